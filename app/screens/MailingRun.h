// The last phase: ask for the sender and the subject, then read every user record in
// record-number order and post the letter privately to each user who matches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/core/MailCriteria.h"
#include "app/core/MailingLoop.h"
#include "msgbase/MessageText.h"

// Why the program stops on a stop request: "Hang-up received, Process Interrupted" or
// "Termination requested, Process Interrupted".
const char* StopRequestLine();

struct MailingCounts {
  int32_t Scanned = 0;
  int32_t Notified = 0;
};

// The run over the open "MAIL" area with the loaded letter, posted in batches
// (PostInBatch). Returns when every user record has been read. ESC ends the program
// (exit 0) after its clean-up, and so does a hang-up or termination request, but never in
// the middle of a batch: the batch in flight is stored first.
MailingCounts RunMailing(const MailCriteria& criteria, std::unique_ptr<MessageText>& text);

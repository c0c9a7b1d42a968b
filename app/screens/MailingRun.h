// The last phase: ask for the sender and the subject, then read every user record in
// record-number order and post the letter privately to each user who matches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/screens/CriteriaScreen.h"
#include "common/AttributeSet.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"

// Every flag 1..24 of criterion is in user (an empty criterion holds for everybody).
bool HasAllOf(const AttributeSet& criterion, const AttributeSet& user);
// No flag 1..24 is in both.
bool HasNoneOf(const AttributeSet& criterion, const AttributeSet& user);
// The level range, then the four sets, in that order; a free record and a record with an
// empty name never match (both are still scanned when not free).
bool UserMatches(const MailCriteria& criteria, const UserRecord& user);

// Why the program stops on a stop request: "Hang-up received, Process Interrupted" or
// "Termination requested, Process Interrupted".
const char* StopRequestLine();

// The one header of a run: all zeros, then the sender, the subject and the run's time
// and date, each taken once from the clock. Every letter of the run is posted with it,
// only ToName changing.
MessageHeader MailingHeader(const std::string& sender, const std::string& subject);

struct MailingCounts {
  int32_t Scanned = 0;
  int32_t Notified = 0;
};

// The run over the open "MAIL" area with the loaded letter, posted in batches
// (PostInBatch). Returns when every user record has been read. ESC ends the program
// (exit 0) after its clean-up, and so does a hang-up or termination request, but never in
// the middle of a batch: the batch in flight is stored first.
MailingCounts RunMailing(const MailCriteria& criteria, std::unique_ptr<MessageText>& text);

// What both programs' mailing runs share: the run's one header.
#pragma once

#include <string>

#include "msgbase/AreaFiles.h"

// The one header of a run: all zeros, then the sender, the subject and the run's time
// and date, each taken once from the clock. Every letter of the run is posted with it,
// only ToName changing.
MessageHeader MailingHeader(const std::string& sender, const std::string& subject);

// What both programs' mailing runs share: the run's one header and the loop over the
// user file.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/PostGaps.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"

// The one header of a run: all zeros, then the sender, the subject and the run's time
// and date, each taken once from the clock. Every letter of the run is posted with it,
// only ToName changing.
MessageHeader MailingHeader(const std::string& sender, const std::string& subject);

// The loop over the user file, the same for the interactive run, letterdrop-send's run
// and its look-up of the names: every record in record-number order from the first, until
// the file ends or the program's steps end it. Steps has
//   bool Stop()                               asked after each record is read: true ends
//                                             the loop there, that record not visited (a
//                                             stop request; ESC);
//   bool Visit(int32_t n, const UserRecord&)  a record that is not free: what the program
//                                             does for one user (the match, the post, the
//                                             counts); false ends the loop after it;
//   void Next(int32_t n)                      after each record the loop goes on from (a
//                                             batch ended when due and the gap after it,
//                                             the counters, the progress).
// Answers the record the loop ended on: one past the last when the file ended.
template <typename Steps>
int32_t ForEachUser(Steps& steps) {
  UserRecord user;
  int32_t n = 1;
  for (; !UserFileAtEnd(); ++n) {
    // A stop of the job asked for during a post is taken here: the batch before is whole
    // and every lock free (a batch ends as soon as a stop of the job is asked for).
    StopBetweenLetters();
    ReadUserRecord(n, user);
    if (steps.Stop()) break;
    if (!user.IsDeleted() && !steps.Visit(n, user)) break;
    steps.Next(n);
  }
  return n;
}

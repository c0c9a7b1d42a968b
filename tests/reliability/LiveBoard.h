// A board that several nodes use at once, for the reliability suites: CONFIG.SL2 with more
// than one node (so every change is made under the region locks), users, aliases and a MAIL
// area that may already hold letters; working directories for the nodes and the letterdrop
// runs; and the area checker's verdict on MAIL.
//
// The suites come in two sizes: the short one runs with every test command; the long one
// (LETTERDROP_RELIABILITY=long, see scripts/reliability) runs more nodes, trials and posts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/boardbuilder/BoardBuilder.h"

// True when LETTERDROP_RELIABILITY is "long".
bool LongForm();
// shortValue in the short form, longValue in the long one.
int Scaled(int shortValue, int longValue);
// A seed for the random moments and choices of a suite: LETTERDROP_RELIABILITY_SEED when
// set (to repeat a run), else from the clock. Printed by the suites.
uint32_t SuiteSeed();

// The programs the suites run.
std::string LetterdropBinary();

struct LiveBoardPlan {
  int users = 40;
  int letters = 0;        // letters already in MAIL
  int16_t nodes = 4;      // NodeCount of CONFIG.SL2
  bool compress = true;   // MAIL stores its lines compressed
  bool areaIndex = true;  // SUBBOARD.SQX is there and current, as on a board in use
  uint32_t seed = 1;
};

class LiveBoard {
 public:
  explicit LiveBoard(const LiveBoardPlan& plan = {});

  const std::string& dir() const { return board_.dir; }  // holds CONFIG.SL2
  const board::BoardResult& built() const { return board_; }
  const std::string& mailDir() const { return mailDir_; }
  // A working directory of that name beside the board (created), with LETTER.TXT in it.
  std::string RunDir(const std::string& name) const;
  // Names a letter may be sent to: live users, aliases, deleted users, nobody.
  const std::vector<std::string>& recipients() const { return recipients_; }

  areacheck::CheckResult Check() const;
  // The same for copies of MAIL's three files in another directory.
  areacheck::CheckResult CheckCopy(const std::string& dir) const;

 private:
  TempDir temp_;
  board::BoardResult board_;
  std::string mailDir_;
  std::string aliasPath_;
  std::vector<std::string> recipients_;
};

// Every problem and warning, one a line, for failure messages.
std::string Findings(const areacheck::CheckResult& r);

// The letter that LETTER.TXT holds in every run directory, as its lines.
const std::vector<std::string>& SysopLetter();

// The keys that take letterdrop through a whole run without a terminal: the criteria as
// they are (ESC), the letter file, Yes, the sender and the subject.
std::string MailingKeys(const std::string& sender, const std::string& subject);

// The area is what its posts made it: consistent, no warnings, count messages, and every
// letter addressed to a member (or a member's alias) in that member's chain.
::testing::AssertionResult AreaHolds(const areacheck::CheckResult& r, int64_t count);

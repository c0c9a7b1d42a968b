// Many mailing runs, each on a board of its own, each sent a signal at a random moment:
// a hang-up, a termination request or a kill. Trials run a few at a time; each one is
// judged by the caller once its run has ended.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/LiveBoard.h"
#include "tests/reliability/ProgramRun.h"

// When a full run of a board of this plan stores its first letter and when it ends, in
// milliseconds from its start.
struct RunTiming {
  double mailStartMs = 0;
  double endMs = 0;
};
RunTiming MeasureRun(const LiveBoardPlan& plan);

struct Trial {
  int index = 0;
  int signal = 0;
  double plannedMs = 0;  // when the signal was to be sent
  // plannedMs counts from the run's first post (seen as MAIL.HDR changing), not from its
  // start: a loaded machine starts and scans later than the run measured alone.
  bool fromMailStart = false;
  double sentMs = -1;    // when it was sent (-1: the run had ended before)
  std::unique_ptr<LiveBoard> board;
  std::string runDir;
  std::string subject;
  RunOutcome outcome;
  // With a follow-up: a second, whole run on the same board once the first has been judged.
  std::string nextDir;
  std::string nextSubject;
  RunOutcome next;
};

// A moment for the trial (plannedMs, fromMailStart): mostly while the run posts, sometimes
// before it does.
void PlanMoment(Trial& trial, const RunTiming& timing, uint32_t& state);

// Runs the trials (signal and plannedMs set by the caller), at most parallel at once, each
// on a fresh board of plan; judge sees each trial after its run has ended. With judgeNext,
// each trial then gets a follow-up run to its end, and judgeNext sees it after that one.
void RunTrials(std::vector<Trial>& trials, int parallel, const LiveBoardPlan& plan,
               const std::function<void(Trial&)>& judge, const std::function<void(Trial&)>& judgeNext = nullptr);

// The run's letters in the area: their recipients, in number order.
std::vector<std::string> RunRecipients(const areacheck::CheckResult& r, const std::string& subject);
// The live users in user record order: the order in which a run sends its letters.
std::vector<std::string> LiveUserNames(const LiveBoard& board);
// True when no process holds the region lock of any of MAIL's three files.
bool MailUnlocked(const LiveBoard& board);

// A mailing run on the board, to its end, with no signal.
RunOutcome FullRun(const LiveBoard& board, const std::string& runDir, const std::string& subject);

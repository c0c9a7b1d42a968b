// Hang-ups and termination requests at random moments of many mailing runs: every run
// finishes the post in progress and leaves through its clean-up, so it ends with exit code
// 0, holds no lock, and leaves the area consistent with the letters it stored, which are
// those of the first users in record order.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "tests/reliability/SignalTrials.h"

namespace {

const char* StopLineFor(int signal) {
  return signal == SIGHUP ? "Hang-up received, Process Interrupted" : "Termination requested, Process Interrupted";
}

}  // namespace

TEST(HangUpTest, RunsStoppedAtRandomMomentsEndCleanlyAndLeaveTheAreaConsistent) {
  const uint32_t seed = SuiteSeed();
  const int hardware = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  const int count = Scaled(12, 150);
  const int parallel = Scaled(std::min(12, hardware), std::max(4, hardware / 2));
  LiveBoardPlan plan;
  // Enough users that posting takes a while (some 100 ms here, the letters in batches of a
  // few microseconds each): most signals then land between two batches, which is what the
  // test is about.
  plan.users = 50000;
  plan.letters = 40;
  plan.seed = seed;
  const RunTiming timing = MeasureRun(plan);
  std::cout << "[ hang-up ] seed " << seed << ", a full run posts from " << timing.mailStartMs << " ms to "
            << timing.endMs << " ms\n";

  uint32_t state = seed;
  std::vector<Trial> trials(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    trials[static_cast<size_t>(i)].index = i + 1;
    trials[static_cast<size_t>(i)].signal = i % 2 == 0 ? SIGHUP : SIGTERM;
    PlanMoment(trials[static_cast<size_t>(i)], timing, state);
  }

  int beforeMailing = 0, duringMailing = 0, afterMailing = 0;
  RunTrials(trials, parallel, plan, [&](Trial& t) {
    SCOPED_TRACE("trial " + std::to_string(t.index) + ", signal " + std::to_string(t.signal) + " at " +
                 std::to_string(t.sentMs) + " ms");
    const RunOutcome& o = t.outcome;
    EXPECT_TRUE(o.exited && o.code == 0) << "exit " << o.code << ", signal " << o.signal << "\n"
                                         << o.screen << o.errors;

    areacheck::CheckResult r = t.board->Check();
    std::vector<std::string> to = RunRecipients(r, t.subject);
    std::vector<std::string> users = LiveUserNames(*t.board);
    EXPECT_TRUE(AreaHolds(r, plan.letters + static_cast<int64_t>(to.size())));
    // Letters go out in user record order and a stop comes between two of them.
    ASSERT_LE(to.size(), users.size());
    EXPECT_TRUE(std::equal(to.begin(), to.end(), users.begin()));
    EXPECT_TRUE(MailUnlocked(*t.board));
    EXPECT_FALSE(std::filesystem::exists(t.runDir + "/TEMPF.$$$"));

    if (to.size() == users.size()) {
      EXPECT_NE(o.screen.find("A total of"), std::string::npos) << o.screen;
      ++afterMailing;
    } else {
      EXPECT_NE(o.screen.find(StopLineFor(t.signal)), std::string::npos) << o.screen;
      ++(to.empty() ? beforeMailing : duringMailing);
    }
  });
  std::cout << "[ hang-up ] " << count << " runs: " << beforeMailing << " stopped before their first letter, "
            << duringMailing << " between two letters, " << afterMailing << " after their last\n";
  EXPECT_GE(duringMailing, 1) << "no signal landed while the letters were being posted";
}

// A node that holds the header file's lock for long: the run waits for it as long as a
// lock is waited for (46 tries), reports the LOCK line and goes on with the next user; its
// summary counts only the letters stored, and nothing already in the area is damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "files/FileLayer.h"
#include "platform/Files.h"
#include "tests/reliability/InProcess.h"
#include "tests/reliability/ProgramRun.h"
#include "tests/reliability/SignalTrials.h"
#include "tests/support/ChildProcess.h"

namespace {

// Another node that takes MAIL.HDR's lock on "hold" and gives it back on "release".
ChildProcess LockHolder(const std::string& headerFile) {
  return ChildProcess([headerFile](ChildProcess::Channel& ch) {
    platform::FileSystem& fs = platform::RealFileSystem();
    platform::FileHandle h = platform::kNoHandle;
    if (fs.Open(headerFile, true, &h) != 0) return 1;
    for (std::string cmd; ch.Receive(&cmd);) {
      int code = fs.Lock(h, cmd == "hold", 0, 12);
      ch.Send(std::to_string(code));
    }
    fs.Close(h);
    return 0;
  });
}

// The screen's rows run together: a report that ran on past the row's end reads whole.
std::string Unwrapped(const std::string& screen) {
  std::string out;
  for (char c : screen)
    if (c != '\n') out += c;
  return out;
}

}  // namespace

TEST(LockHoldTest, TheRunWaitsReportsTheLockAndCountsOnlyWhatWasStored) {
  LiveBoardSpec plan;
  plan.users = 6;
  plan.letters = 20;
  LiveBoard board(plan);
  ChildProcess holder = LockHolder(board.mailDir() + "/MAIL.HDR");
  ASSERT_EQ(holder.Ask("hold"), "0");

  InProcessProgram program(board, board.RunDir("run"));
  // The node lets go while the run waits for its third letter: the first two posts give up.
  int64_t last = 0;
  int lockPauses = 0;
  program.clock.onSleep = [&](int64_t elapsed) {
    int64_t pause = elapsed - last;
    last = elapsed;
    if (pause > 400 && pause < 600 && ++lockPauses == 2 * kLockTries + 3) {
      EXPECT_EQ(holder.Ask("release"), "0");
    }
  };
  EXPECT_EQ(program.RunDriver(MailingKeys("Sysop", "While a node holds the lock")), 0);

  // The report goes where the cursor is, after the counters, and runs on into the next
  // row; a second one takes the same place.
  const std::string screen = program.Screen();
  EXPECT_NE(Unwrapped(screen).find("LOCK Error 33 on file " + board.mailDir() + "/MAIL.HDR"), std::string::npos) << screen;
  const std::vector<std::string> users = LiveUserNames(board);
  EXPECT_NE(screen.find("A total of " + std::to_string(users.size() - 2) + " users were notified!"), std::string::npos)
      << screen;
  EXPECT_EQ(lockPauses, 2 * kLockTries + 3);

  areacheck::CheckResult r = board.Check();
  EXPECT_TRUE(AreaHolds(r, plan.letters + static_cast<int64_t>(users.size()) - 2));
  EXPECT_EQ(RunRecipients(r, "While a node holds the lock"), std::vector<std::string>(users.begin() + 2, users.end()));
}

// The same with the built program and a node that holds the lock for real time: about 23
// seconds of waiting, so only in the long form.
TEST(LockHoldTest, TheProgramWaitsOutTheLockInRealTime) {
  if (!LongForm()) GTEST_SKIP() << "about half a minute: LETTERDROP_RELIABILITY=long (scripts/reliability)";
  LiveBoardSpec plan;
  plan.users = 6;
  plan.letters = 20;
  LiveBoard board(plan);
  ChildProcess holder = LockHolder(board.mailDir() + "/MAIL.HDR");
  ASSERT_EQ(holder.Ask("hold"), "0");
  ProgramRun run(LetterdropBinary(), board.RunDir("run"), {{"SLBBS", board.dir()}},
                 MailingKeys("Sysop", "While a node holds the lock"));
  // 46 tries of about half a second each for the first letter, then the node lets go.
  std::this_thread::sleep_for(std::chrono::seconds(27));
  EXPECT_EQ(holder.Ask("release"), "0");
  RunOutcome o = run.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(o.exited && o.code == 0) << o.screen;
  EXPECT_NE(Unwrapped(o.screen).find("LOCK Error 33 on file " + board.mailDir() + "/MAIL.HDR"), std::string::npos)
      << o.screen;
  const std::vector<std::string> users = LiveUserNames(board);
  EXPECT_EQ(NotifiedCount(o.screen), static_cast<int>(users.size()) - 1) << o.screen;
  areacheck::CheckResult r = board.Check();
  EXPECT_TRUE(AreaHolds(r, plan.letters + static_cast<int64_t>(users.size()) - 1));
  EXPECT_EQ(RunRecipients(r, "While a node holds the lock"), std::vector<std::string>(users.begin() + 1, users.end()));
  std::cout << "[ lock ] the run took " << o.seconds << " s; its last screen:\n" << o.screen;
}

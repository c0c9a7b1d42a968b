// A node that holds the header file's lock for long: the run waits for it as long as a
// lock is waited for (46 tries), reports the LOCK line and goes on with the next user; its
// summary counts only the letters stored, and nothing already in the area is damaged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "files/FileLayer.h"
#include "platform/Files.h"
#include "platform/Signals.h"
#include "tests/reliability/InProcess.h"
#include "tests/reliability/ProgramRun.h"
#include "tests/reliability/SignalTrials.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ModuleHarness.h"

namespace {

// The screen's rows run together: a report that ran on past the row's end reads whole.
std::string Unwrapped(const std::string& screen) {
  std::string out;
  for (char c : screen)
    if (c != '\n') out += c;
  return out;
}

// MAIL's three files, byte for byte.
std::map<std::string, std::string> MailFiles(const LiveBoard& board) {
  std::map<std::string, std::string> files;
  for (const char* name : {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR"}) {
    std::ifstream in(board.mailDir() + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[name] = bytes.str();
  }
  return files;
}

// True once the process has the file open: the run has opened MAIL and posts within
// milliseconds.
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (std::filesystem::read_symlink(fd.path(), ec) == std::filesystem::path(path)) return true;
  return false;
}

}  // namespace

// A stop request while the run waits for another node's lock, on any of the three files
// a post locks, ends the wait at once: the post had written nothing, the run stops as it
// does between two posts, and no LOCK report is given.
TEST(LockHoldTest, AStopEndsTheLockWaitAtOnce) {
  struct Case {
    const char* file;
    int signal;
  };
  const Case cases[] = {{"MAIL.HDR", SIGTERM}, {"MAIL.MSG", SIGHUP}, {"MAIL.MBR", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LiveBoardPlan plan;
    plan.users = 6;
    plan.letters = 20;
    LiveBoard board(plan);
    ChildProcess holder = LockHolder(board.mailDir() + "/" + c.file);
    ASSERT_EQ(holder.Ask("hold"), "0");
    const auto before = MailFiles(board);

    InProcessProgram program(board, board.RunDir("run"));
    int64_t last = 0;
    int lockPauses = 0;
    program.clock.onSleep = [&](int64_t elapsed) {
      int64_t pause = elapsed - last;
      last = elapsed;
      if (pause > 400 && pause < 600 && ++lockPauses == 1) platform::RequestStop(c.signal);
    };
    EXPECT_EQ(program.RunDriver(MailingKeys("Sysop", "Stopped while waiting")), 0);
    EXPECT_EQ(lockPauses, 1);
    const std::string screen = program.Screen();
    EXPECT_EQ(screen.find("LOCK Error"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("A total of"), std::string::npos) << screen;
    // After a hang-up the screen is gone; a termination request says why the run ended.
    if (c.signal == SIGTERM) {
      EXPECT_NE(screen.find("Termination requested, Process Interrupted"), std::string::npos) << screen;
    }
    EXPECT_TRUE(MailFiles(board) == before);
    EXPECT_EQ(holder.Ask("release"), "0");
    EXPECT_TRUE(MailUnlocked(board));
  }
}

// The same with the built program and a real node: the termination request ends the
// 23-second wait at once.
TEST(LockHoldTest, TheProgramStopsAtOnceWhileItWaitsForALock) {
  LiveBoardPlan plan;
  plan.users = 6;
  plan.letters = 20;
  LiveBoard board(plan);
  ChildProcess holder = LockHolder(board.mailDir() + "/MAIL.HDR");
  ASSERT_EQ(holder.Ask("hold"), "0");
  const auto before = MailFiles(board);
  ProgramRun run(LetterdropBinary(), board.RunDir("run"), {{"SLBBS", board.dir()}},
                 MailingKeys("Sysop", "Stopped while waiting"));
  ASSERT_TRUE(run.Started());
  const std::string header = std::filesystem::canonical(board.mailDir() + "/MAIL.HDR").string();
  for (int i = 0; i < 400 && !run.Ended() && !HasOpen(run.pid(), header); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // MAIL is open: the first post is waiting for the lock well within this.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const double sentMs = run.ElapsedMs();
  run.Signal(SIGTERM);
  RunOutcome o = run.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(o.exited && o.code == 0) << o.screen;
  EXPECT_NE(o.screen.find("Termination requested, Process Interrupted"), std::string::npos) << o.screen;
  EXPECT_EQ(o.screen.find("LOCK Error"), std::string::npos) << o.screen;
  // The 46 tries alone would take 23 s; a loaded machine still ends well within 10.
  EXPECT_LT(o.seconds - sentMs / 1000.0, 10.0);
  EXPECT_TRUE(MailFiles(board) == before);
  std::cout << "[ lock ] stopped " << (o.seconds - sentMs / 1000.0) << " s after the termination request\n";
}

TEST(LockHoldTest, TheRunWaitsReportsTheLockAndCountsOnlyWhatWasStored) {
  LiveBoardPlan plan;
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
  EXPECT_NE(Unwrapped(screen).find("LOCK Error 33 on file " + board.mailDir() + "/MAIL.HDR"), std::string::npos)
      << screen;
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
  LiveBoardPlan plan;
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

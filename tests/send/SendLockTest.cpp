// The scripted mailer and another node's lock: a board whose CONFIG.SL2 says one node is
// locked all the same, a stop request ends a wait for the lock at once, and three letters
// in a row refused for their lock give the run up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <thread>

#include "app/send/SendRun.h"
#include "files/FileLayer.h"
#include "msgbase/AreaFiles.h"
#include "tests/send/SendFixture.h"
#include "tests/support/ModuleHarness.h"

extern char** environ;

namespace {

const std::string kLetter = "Hello,\r\nthe board is down on Sunday.\r\n";

class SendLockTest : public SendTest {
 protected:
  // Ten users, none deleted, and a board that says it has one node.
  void SetUp() override {
    SendTest::SetUp();
    board::BoardSpec plan;
    plan.userCount = 10;
    plan.config.nodeCount = 1;
    plan.writeAreaIndex = true;
    plan.areas = board::DefaultAreas();
    b = board::BuildBoard(dir / "b", plan);
    WriteFile(dir / "run/letter.txt", kLetter);
  }
  // Calls onPause with the count of lock pauses (9 ticks each) so far, after each one.
  void OnLockPause(std::function<void(int)> onPause) {
    clock.onSleep = [this, onPause](int64_t elapsed) {
      const int64_t pause = elapsed - last;
      last = elapsed;
      if (pause > 400 && pause < 600) onPause(++lockPauses);
    };
  }
  // Without the gaps: their pauses would be counted with the lock wait's.
  SendResult Run() {
    return Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "--log", "send.jsonl", "--no-gaps"});
  }
  std::string Log() { return ReadFile(dir / "run/send.jsonl"); }

  board::BoardResult b;
  int lockPauses = 0;
  int64_t last = 0;
};

// A stop request at the first pause of a lock wait, on each file a post locks: the wait
// ends there, nothing is written, and the run stops as between two posts, the user whose
// letter waited not reached.
TEST_F(SendLockTest, AStopEndsTheLockWaitAtOnce) {
  for (const char* file : {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR"}) {
    SCOPED_TRACE(file);
    lockPauses = 0;
    std::filesystem::remove(dir / "run/send.jsonl");
    ChildProcess holder = LockHolder(MailDir(b) + file);
    ASSERT_EQ(holder.Ask("hold"), "0");
    const auto before = Snapshot(MailDir(b));
    OnLockPause([](int pauses) {
      if (pauses == 1) platform::RequestStop(SIGTERM);
    });
    SendResult r = Run();
    clock.onSleep = nullptr;
    EXPECT_EQ(r.code, ExitStopped);
    EXPECT_EQ(lockPauses, 1);
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: stopped by SIGTERM after user record 0 of 10: "
                                                     "0 users scanned, 0 notified"});
    EXPECT_TRUE(Snapshot(MailDir(b)) == before);
    const std::vector<JournalLine> log = JournalLines(dir / "run/send.jsonl");
    const std::vector<JournalLine> ends = LinesOf(log, JournalLineKind::End);
    ASSERT_EQ(ends.size(), 1u) << Log();
    const JournalEnd& end = ends[0].End;
    EXPECT_EQ(end.Scanned, 0);
    EXPECT_EQ(end.Matched, 0);
    EXPECT_EQ(end.Notified, 0);
    EXPECT_EQ(end.Stopped, "SIGTERM");
    EXPECT_EQ(end.Exit, ExitStopped);
    EXPECT_EQ(end.GaveUp, "");
    EXPECT_TRUE(LoggedRecipients(log).empty());
  }
}

// A node that holds the area for good: three letters are refused (the LOCK report each),
// then the run gives up instead of waiting some 23 s for every user left.
TEST_F(SendLockTest, ThreeLettersInARowRefusedGiveTheRunUp) {
  ChildProcess holder = LockHolder(MailDir(b) + "MAIL.HDR");
  ASSERT_EQ(holder.Ask("hold"), "0");
  const auto before = Snapshot(MailDir(b));
  OnLockPause([](int) {});
  SendResult r = Run();
  EXPECT_EQ(r.code, ExitUnavailable);
  EXPECT_EQ(lockPauses, 3 * kLockTries);
  const std::vector<std::string> lines = r.ErrLines();
  ASSERT_EQ(lines.size(), 5u) << r.err;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lines[i].find("LOCK Error 33 on file ") != std::string::npos) << lines[i];
  EXPECT_EQ(lines[3],
            "letterdrop-send: gave up after user record 3 of 10: the MAIL area's files stayed locked for 3 "
            "letters in a row: 3 users scanned, 0 notified");
  EXPECT_EQ(lines[4], "letterdrop-send: 3 letters could not be stored: the MAIL area's files stayed locked");
  EXPECT_TRUE(Snapshot(MailDir(b)) == before);
  const std::vector<JournalLine> log = JournalLines(dir / "run/send.jsonl");
  const std::vector<JournalLine> ends = LinesOf(log, JournalLineKind::End);
  ASSERT_EQ(ends.size(), 1u) << Log();
  EXPECT_EQ(ends[0].End.Exit, ExitUnavailable);
  EXPECT_EQ(ends[0].End.GaveUp, "the MAIL area's files stayed locked for 3 letters in a row");
  EXPECT_EQ(ends[0].End.NotStored, 3);
  const std::vector<JournalRecipient> recipients = LoggedRecipients(log);
  ASSERT_EQ(recipients.size(), 3u);
  for (const JournalRecipient& r : recipients) {
    EXPECT_EQ(r.Number, 0);
    EXPECT_EQ(r.Record, 0);
  }
}

// Refusals that a stored letter separates are not "in a row": two refused, one stored, two
// refused again, and the run goes on to its end.
TEST_F(SendLockTest, RefusalsApartDoNotGiveTheRunUp) {
  const size_t messagesBefore = Mail(b).messages.size();
  ChildProcess holder = LockHolder(MailDir(b) + "MAIL.HDR");
  ASSERT_EQ(holder.Ask("hold"), "0");
  OnLockPause([&](int pauses) {
    if (pauses == 2 * kLockTries || pauses == 4 * kLockTries) {
      EXPECT_EQ(holder.Ask("release"), "0");
    }
  });
  // The node takes the lock again once the third letter is stored, before the fourth post:
  // each letter its own batch, so that the run lets the locks go between two letters.
  batch.Letters = 1;
  int32_t firstHighest = -1;
  bool heldAgain = false;
  fs.onOp = [&](platform::FileOp op, int64_t) {
    if (op != platform::FileOp::Lock || heldAgain || TheArea.HeaderFile.LockDepth != 0) return;
    if (firstHighest < 0) firstHighest = TheArea.Status.HighestNumber();
    if (TheArea.Status.HighestNumber() > firstHighest) {
      heldAgain = true;
      EXPECT_EQ(holder.Ask("hold"), "0");
    }
  };
  SendResult r = Run();
  fs.onOp = nullptr;
  EXPECT_TRUE(heldAgain);
  EXPECT_EQ(r.code, ExitUnavailable);
  EXPECT_EQ(lockPauses, 4 * kLockTries);
  EXPECT_EQ(r.err.find("gave up"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("letterdrop-send: 10 users scanned, 6 notified; MAIL area: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("letterdrop-send: 4 letters could not be stored"), std::string::npos) << r.err;
  areacheck::CheckResult area = Mail(b);
  EXPECT_TRUE(area.Ok());
  EXPECT_EQ(area.messages.size(), messagesBefore + 6);
  const std::vector<JournalLine> ends = LinesOf(JournalLines(dir / "run/send.jsonl"), JournalLineKind::End);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].End.GaveUp, "");
  EXPECT_EQ(ends[0].End.NotStored, 4);
}

// A stop of the job (Ctrl+Z) asked for at another moment of each post: taken before the
// next letter, when no lock of MAIL is held and every letter stored so far is whole; the
// run then goes on to its end.
TEST_F(SendLockTest, AStopOfTheJobIsTakenBetweenLettersWithEveryLockFree) {
  const size_t messagesBefore = Mail(b).messages.size();
  int asked = 0, stops = 0, opInPost = 0;
  std::vector<std::string> problems;
  auto atStop = [&] {
    ++stops;
    for (const char* file : {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR"}) {
      platform::FileHandle h = platform::kNoHandle;
      platform::RealFileSystem().Open(MailDir(b) + file, true, &h);
      if (platform::RealFileSystem().Lock(h, true, 0, 12) != 0) problems.push_back(std::string(file) + " is locked");
      platform::RealFileSystem().Close(h);
    }
    areacheck::CheckResult area = Mail(b);
    if (!area.Ok() || area.messages.size() < messagesBefore + static_cast<size_t>(stops))
      problems.push_back("stop " + std::to_string(stops) + ": " + std::to_string(area.messages.size()) + " messages");
  };
  fs.onOp = [&](platform::FileOp op, int64_t) {
    if (op != platform::FileOp::Lock && op != platform::FileOp::Write) return;
    if (TheArea.HeaderFile.LockDepth == 0) {
      opInPost = 0;
      return;
    }
    if (++opInPost != asked + 1 || platform::JobStopSignal() != 0) return;
    ++asked;
    platform::RequestJobStop(SIGTSTP);
    platform::SetJobStopAction(atStop);
  };
  SendResult r = Run();
  fs.onOp = nullptr;
  EXPECT_EQ(r.code, ExitDone) << r.err;
  EXPECT_GE(asked, 3);
  EXPECT_EQ(stops + (platform::JobStopSignal() != 0 ? 1 : 0), asked);
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  areacheck::CheckResult area = Mail(b);
  EXPECT_TRUE(area.Ok());
  EXPECT_EQ(area.messages.size(), messagesBefore + 10);
}

// The built program, a real node holding the lock and Ctrl+C from the shell: the run ends
// at once instead of after the 46 tries, with the stop's exit code.
TEST_F(SendLockTest, TheProgramStopsAtOnceOnCtrlCWhileItWaitsForALock) {
  const std::string send = std::string(LETTERDROP_BINARY_DIR) + "/letterdrop-send";
  ASSERT_TRUE(std::filesystem::exists(send)) << send;
  ChildProcess holder = LockHolder(MailDir(b) + "MAIL.HDR");
  ASSERT_EQ(holder.Ask("hold"), "0");
  const auto before = Snapshot(MailDir(b));
  const std::string errPath = dir / "run/err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {send, "-q", "-b", b.dir, "-l", dir / "run/letter.txt", "-f", "sysop", "-s", "Hi"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, send.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Ten users and no banner: the first post waits for the lock long before this.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  int status = 0;
  for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ExitStopped);
  // The 46 tries alone take 23 s; a loaded machine still ends well within 10.
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(ReadFile(errPath),
            "letterdrop-send: stopped by SIGINT after user record 0 of 10: 0 users scanned, "
            "0 notified\n");
  EXPECT_TRUE(Snapshot(MailDir(b)) == before);
}

}  // namespace

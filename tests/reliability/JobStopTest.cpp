// A run stopped with Ctrl+Z (SIGTSTP) while it posts: the letter being stored is finished
// first, then every lock is free for as long as the job stays stopped, so another node
// gets in; after SIGCONT the run goes on and every letter is whole.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/screens/Driver.h"
#include "msgbase/AreaFiles.h"
#include "platform/Signals.h"
#include "tests/reliability/InProcess.h"
#include "tests/reliability/ProgramRun.h"
#include "tests/reliability/SignalTrials.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ModuleHarness.h"

namespace {

std::string SendBinary() { return std::string(LETTERDROP_BINARY_DIR) + "/letterdrop-send"; }

// The run's letters: each from the sysop with the sysop's letter, its empty line and the
// banner line, in user record order; count of them.
::testing::AssertionResult RunLettersWhole(const LiveBoard& board, const areacheck::CheckResult& r,
                                           const std::string& subject, size_t count) {
  std::vector<std::string> expected = SysopLetter();
  expected.push_back("");
  expected.push_back(BannerLine);
  for (const areacheck::Message& m : r.messages) {
    if (m.subject != subject) continue;
    if (m.from != "SYSOP" || m.lines != expected)
      return ::testing::AssertionFailure() << "the letter to " << m.to << " is not the sysop's whole letter";
  }
  const std::vector<std::string> to = RunRecipients(r, subject);
  const std::vector<std::string> users = LiveUserNames(board);
  if (to.size() != count) return ::testing::AssertionFailure() << to.size() << " letters, expected " << count;
  if (!std::equal(to.begin(), to.end(), users.begin()))
    return ::testing::AssertionFailure() << "the letters are not those of the first users";
  return ::testing::AssertionSuccess();
}

struct Program {
  const char* name;
  bool send;  // letterdrop-send, else letterdrop without a terminal
};

std::unique_ptr<ProgramRun> StartRun(const Program& p, const LiveBoard& board, const std::string& subject) {
  const std::string dir = board.RunDir(std::string(p.name) + "-run");
  if (p.send)
    return std::make_unique<ProgramRun>(SendBinary(), dir, std::map<std::string, std::string>{}, "",
                                        std::vector<std::string>{"-q", "--board", board.dir(), "-l", "LETTER.TXT",
                                                                 "-f", "Sysop", "-s", subject});
  return std::make_unique<ProgramRun>(LetterdropBinary(), dir, std::map<std::string, std::string>{{"SLBBS", board.dir()}},
                                      MailingKeys("Sysop", subject));
}

// Waits (at most 20 s) until a node finds the file's lock held by the run.
bool HeldByTheRun(ChildProcess& probe, ProgramRun& run) {
  for (int i = 0; i < 2000 && !run.Ended(); ++i) {
    if (probe.Ask("try") == "33") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// The stop comes while the first post holds MAIL.HDR and waits for a node's MAIL.MSG: the
// run does not stop there, but once that letter is stored; stopped, it holds no lock, a
// node takes the header lock and finds one whole letter; after SIGCONT the run ends as
// usual with every letter whole.
TEST(JobStopTest, AStoppedRunFinishesItsLetterAndFreesEveryLock) {
  for (const Program& p : {Program{"letterdrop-send", true}, Program{"letterdrop", false}}) {
    SCOPED_TRACE(p.name);
    LiveBoardPlan plan;
    plan.users = 30;
    plan.letters = 20;
    LiveBoard board(plan);
    const std::string subject = std::string("Stopped ") + p.name;
    ChildProcess textNode = LockHolder(board.mailDir() + "/MAIL.MSG");
    ChildProcess headerNode = LockHolder(board.mailDir() + "/MAIL.HDR");
    ASSERT_EQ(textNode.Ask("hold"), "0");
    std::unique_ptr<ProgramRun> run = StartRun(p, board, subject);
    ASSERT_TRUE(run->Started());
    ASSERT_TRUE(HeldByTheRun(headerNode, *run)) << "the first post never took MAIL.HDR";

    run->Signal(SIGTSTP);
    // Holding MAIL.HDR, it goes on waiting for MAIL.MSG rather than stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(ProcessState(run->pid()), 'T') << "stopped while it held MAIL.HDR";
    EXPECT_EQ(headerNode.Ask("try"), "33");
    ASSERT_EQ(textNode.Ask("release"), "0");
    ASSERT_TRUE(WaitForProcessState(run->pid(), true)) << "not stopped after the letter";

    // Stopped: another node takes the header lock, and the checker (under the locks as
    // well) finds the one letter whole.
    EXPECT_EQ(headerNode.Ask("hold"), "0");
    EXPECT_EQ(headerNode.Ask("release"), "0");
    EXPECT_TRUE(MailUnlocked(board));
    areacheck::CheckResult stopped = board.Check();
    EXPECT_TRUE(AreaHolds(stopped, plan.letters + 1));
    EXPECT_TRUE(RunLettersWhole(board, stopped, subject, 1));
    EXPECT_EQ(ProcessState(run->pid()), 'T');

    run->Signal(SIGCONT);
    RunOutcome o = run->Wait(std::chrono::seconds(60));
    ASSERT_TRUE(o.exited && o.code == 0) << "exit " << o.code << ", signal " << o.signal << "\n"
                                         << o.screen << o.errors;
    const size_t users = LiveUserNames(board).size();
    if (!p.send) {
      EXPECT_EQ(NotifiedCount(o.screen), static_cast<int>(users)) << o.screen;
    }
    areacheck::CheckResult after = board.Check();
    EXPECT_TRUE(AreaHolds(after, plan.letters + static_cast<int64_t>(users)));
    EXPECT_TRUE(RunLettersWhole(board, after, subject, users));
    EXPECT_TRUE(MailUnlocked(board));
  }
}

// Waiting for a node's header lock, the scripted mailer holds nothing: Ctrl+Z stops it
// there and then, not after the wait; it goes on waiting after SIGCONT.
TEST(JobStopTest, TheScriptedMailerWaitingForALockStopsAtOnce) {
  LiveBoardPlan plan;
  plan.users = 8;
  plan.letters = 5;
  LiveBoard board(plan);
  ChildProcess headerNode = LockHolder(board.mailDir() + "/MAIL.HDR");
  ASSERT_EQ(headerNode.Ask("hold"), "0");
  std::unique_ptr<ProgramRun> run = StartRun(Program{"letterdrop-send", true}, board, "Waited");
  ASSERT_TRUE(run->Started());
  // Eight users and no banner: the first post waits for the lock well within this.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run->Signal(SIGTSTP);
  ASSERT_TRUE(WaitForProcessState(run->pid(), true)) << "not stopped in the lock wait";
  EXPECT_EQ(headerNode.Ask("release"), "0");
  EXPECT_EQ(ProcessState(run->pid()), 'T');
  run->Signal(SIGCONT);
  RunOutcome o = run->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(o.exited && o.code == 0) << "exit " << o.code << "\n" << o.errors;
  areacheck::CheckResult after = board.Check();
  const size_t users = LiveUserNames(board).size();
  EXPECT_TRUE(AreaHolds(after, plan.letters + static_cast<int64_t>(users)));
  EXPECT_TRUE(RunLettersWhole(board, after, "Waited", users));
}

// In-process, a stop asked for at another moment of each post (its first lock or write,
// its second, ...): it is taken before the next letter, with no lock held and every
// letter stored so far whole.
TEST(JobStopTest, AStopAskedForDuringAPostIsTakenBetweenLetters) {
  LiveBoardPlan plan;
  plan.users = 12;
  plan.letters = 10;
  LiveBoard board(plan);
  const std::string subject = "Stopped in-process";
  InProcessProgram program(board, board.RunDir("in-process"));
  int asked = 0, stops = 0, opInPost = 0;
  std::vector<std::string> problems;
  auto atStop = [&] {
    ++stops;
    if (platform::LocksHeld() != 0) problems.push_back(std::to_string(platform::LocksHeld()) + " locks counted");
    if (!MailUnlocked(board)) problems.push_back("a lock of MAIL is held");
    areacheck::CheckResult r = board.Check();
    const size_t stored = RunRecipients(r, subject).size();
    if (!AreaHolds(r, plan.letters + static_cast<int64_t>(stored)) || !RunLettersWhole(board, r, subject, stored))
      problems.push_back("the area at stop " + std::to_string(stops) + ": " + Findings(r));
  };
  program.fs.onOp = [&](platform::FileOp op, int64_t) {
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
  EXPECT_EQ(program.RunDriver(MailingKeys("Sysop", subject)), 0);
  program.fs.onOp = nullptr;
  // One asked for in the last post has no letter after it to be taken before.
  const int left = platform::JobStopSignal() != 0 ? 1 : 0;
  EXPECT_GE(asked, 3);
  EXPECT_EQ(stops + left, asked);
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  const size_t users = LiveUserNames(board).size();
  EXPECT_EQ(NotifiedCount(program.Screen()), static_cast<int>(users)) << program.Screen();
  EXPECT_TRUE(RunLettersWhole(board, board.Check(), subject, users));
}

// A stop of the job (Ctrl+Z): never while a lock is held, the terminal given back around
// it; with real signals, in processes of their own.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Console.h"
#include "platform/Signals.h"
#include "tests/support/ChildProcess.h"

using namespace platform;

namespace {

// A console that notes when it lets the terminal go and takes it back.
class NotingConsole : public MemoryConsole {
 public:
  explicit NotingConsole(std::vector<std::string>& notes) : notes_(notes) {}
  void Suspend() override { notes_.push_back("suspend"); }
  void Resume() override { notes_.push_back("resume"); }

 private:
  std::vector<std::string>& notes_;
};

class JobStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSignals();
    ConsoleStart(std::make_unique<NotingConsole>(notes));
  }
  void TearDown() override {
    ResetSignals();
    ConsoleStartMemory();
  }
  std::vector<std::string> notes;
};

}  // namespace

TEST_F(JobStopTest, TakenOnlyWhenAskedForAndNoLockIsHeld) {
  struct Case {
    const char* name;
    int asked;  // the signal, 0: none
    int locks;
    bool stops;
  };
  const Case cases[] = {
      {"not asked", 0, 0, false},       {"asked, no lock", SIGTSTP, 0, true},
      {"asked, one lock", SIGTSTP, 1, false}, {"asked, three locks", SIGTTOU, 3, false},
      {"SIGTTIN, no lock", SIGTTIN, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSignals();
    notes.clear();
    SetJobStopAction([&] { notes.push_back("stop, " + std::to_string(LocksHeld()) + " locks"); });
    if (c.asked) RequestJobStop(c.asked);
    for (int i = 0; i < c.locks; ++i) LockTaking();
    EXPECT_EQ(TakeJobStop(), c.stops);
    const std::vector<std::string> taken = {"suspend", "stop, 0 locks", "resume"};
    EXPECT_EQ(notes, c.stops ? taken : std::vector<std::string>{});
    // Once taken it is not taken again; left for later it waits for the last lock.
    EXPECT_EQ(JobStopSignal(), c.stops ? 0 : c.asked);
    for (int i = 0; i < c.locks; ++i) LockReleased();
    EXPECT_EQ(TakeJobStop(), !c.stops && c.asked != 0);
  }
}

// The count is never below what is held: a failed try gives its count back, and a
// release never makes it negative.
TEST_F(JobStopTest, LockCountFollowsTakesAndReleases) {
  LockTaking();
  LockTaking();
  EXPECT_EQ(LocksHeld(), 2);
  LockReleased();
  LockReleased();
  LockReleased();
  EXPECT_EQ(LocksHeld(), 0);
  LockTaking();
  EXPECT_EQ(LocksHeld(), 1);
}

// The real signal, with the handlers of the program without a screen: with no lock held
// the process stops at once; with one held it goes on, and stops where the lock is free.
// SIGCONT lets it go on each time.
TEST(JobStopSignalTest, TheScriptedMailerStopsAtOnceWithoutALockAndLaterWithOne) {
  ChildProcess child([](ChildProcess::Channel& ch) {
    // A group of its own, as a shell gives a job: a group no shell watches is not stopped.
    setpgid(0, 0);
    InstallStopSignalHandlers();
    ch.Send(std::to_string(getpid()));
    raise(SIGTSTP);
    ch.Send("went on");
    LockTaking();
    raise(SIGTSTP);
    ch.Send("asked " + std::to_string(JobStopSignal()));
    LockReleased();
    const bool stopped = TakeJobStop();
    ch.Send(std::string("went on, stopped ") + (stopped ? "yes" : "no"));
    return 0;
  });
  const pid_t pid = std::stoi(child.Receive());
  ASSERT_TRUE(WaitForProcessState(pid, true)) << "not stopped with no lock held";
  kill(pid, SIGCONT);
  EXPECT_EQ(child.Receive(), "went on");
  EXPECT_EQ(child.Receive(), "asked " + std::to_string(SIGTSTP)) << "stopped with a lock held";
  ASSERT_TRUE(WaitForProcessState(pid, true)) << "not stopped once the lock was free";
  kill(pid, SIGCONT);
  EXPECT_EQ(child.Receive(), "went on, stopped yes");
  EXPECT_EQ(child.Wait(), 0);
}

// With the handlers of the program with a screen, a stop is always left for a point
// that takes it (the screen is given back there first).
TEST(JobStopSignalTest, TheProgramWithAScreenStopsOnlyWhereItTakesTheStop) {
  ChildProcess child([](ChildProcess::Channel& ch) {
    setpgid(0, 0);
    InstallSignalHandlers();
    ch.Send(std::to_string(getpid()));
    raise(SIGTSTP);
    ch.Send("asked " + std::to_string(JobStopSignal()));
    const bool stopped = TakeJobStop();
    ch.Send(std::string("went on, stopped ") + (stopped ? "yes" : "no"));
    return 0;
  });
  const pid_t pid = std::stoi(child.Receive());
  EXPECT_EQ(child.Receive(), "asked " + std::to_string(SIGTSTP));
  ASSERT_TRUE(WaitForProcessState(pid, true));
  kill(pid, SIGCONT);
  EXPECT_EQ(child.Receive(), "went on, stopped yes");
  EXPECT_EQ(child.Wait(), 0);
}

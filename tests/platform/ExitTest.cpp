/*
 * Checks how a program ends: handlers pushed on a shared chain run in reverse order, and
 * RunProgram turns a normal return, EndProgram, a run-time error or a failed allocation into an
 * exit code once the chain has run. Run-time errors are also looked for on the memory console's
 * screen.
 */
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Console.h"
#include "platform/Exit.h"

using namespace platform;

// Handlers here write to the fixture's list through a reference, so the chain is emptied before
// the fixture goes away, as well as before each test.
class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetExitChain();
    ConsoleStartMemory();
  }
  void TearDown() override { ResetExitChain(); }
  std::vector<std::string> ran;
};

TEST_F(ExitTest, TheChainRunsLastRegisteredFirstAndEmptiesItself) {
  PushExitHandler([&] { ran.push_back("config"); });
  PushExitHandler([&] { ran.push_back("user files"); });
  PushExitHandler([&] { ran.push_back("area list"); });
  EXPECT_EQ(ExitHandlerCount(), 3u);
  RunExitChain();
  EXPECT_EQ(ran, (std::vector<std::string>{"area list", "user files", "config"}));
  EXPECT_EQ(ExitHandlerCount(), 0u);
  RunExitChain();
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(ExitTest, AHandlerThatEndsTheProgramDoesNotStopTheChain) {
  PushExitHandler([&] { ran.push_back("first"); });
  PushExitHandler([&] {
    ran.push_back("ends");
    EndProgram(2);
  });
  // Pushed last, so it runs first; its exception is swallowed and both earlier handlers still run.
  PushExitHandler([&] { throw std::bad_alloc(); });
  RunExitChain();
  EXPECT_EQ(ran, (std::vector<std::string>{"ends", "first"}));
}

TEST_F(ExitTest, AHandlerRegisteredDuringTheChainStillRuns) {
  PushExitHandler([&] {
    ran.push_back("outer");
    PushExitHandler([&] { ran.push_back("inner"); });
  });
  RunExitChain();
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(ExitTest, RunProgramAnswersTheExitCodeAfterTheChain) {
  struct Case {
    std::function<void()> body;
    int code;
  };
  const Case cases[] = {
      {[] {}, 0},
      {[] { EndProgram(1); }, 1},
      {[] { RunTimeError(101, "Disk write error"); }, 101},
      {[] { throw std::bad_alloc(); }, kOutOfMemoryError},
  };
  for (const Case& c : cases) {
    bool chainRan = false;
    // A handler is pushed for each case because the previous run emptied the chain.
    PushExitHandler([&] { chainRan = true; });
    EXPECT_EQ(RunProgram(c.body), c.code);
    EXPECT_TRUE(chainRan) << c.code;
  }
}

TEST_F(ExitTest, ARunTimeErrorReportsItsNumberOnTheScreen) {
  EXPECT_EQ(RunProgram([] { RunTimeError(101, "Disk write error"); }), 101);
  EXPECT_NE(ConsoleScreen().Text().find("Runtime error 101 (disk write error): Disk write error"), std::string::npos);
}

TEST_F(ExitTest, TheFileARunTimeErrorNamesIsShownWithItsControlBytes) {
  // ESC, BEL and carriage return must appear as \x1B, \x07 and \x0D, so that a file name cannot
  // steer the terminal.
  EXPECT_EQ(RunProgram([] { RunTimeError(101, "write of /bbs/\x1b]0;t\x07\rX"); }), 101);
  EXPECT_NE(ConsoleScreen().Text().find("Runtime error 101 (disk write error): write of /bbs/\\x1B]0;t\\x07\\x0DX"),
            std::string::npos)
      << ConsoleScreen().Text();
}

// Every screen that waits for a key sleeps until one comes: left alone, the program wakes
// at most once a second (counted as the times it gave up the processor of its own accord,
// which a loaded machine does not add to).
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/LetterdropSession.h"

namespace {

using namespace e2ecolour;

constexpr int kSeconds = 2;

}  // namespace

class TerminalIdle : public LetterdropSession {
 protected:
  // The wake-ups of the program, left alone at the screen it shows now.
  long WakeUpsWhileLeftAlone() {
    const pid_t pid = ProgramPid();
    EXPECT_GT(pid, 0);
    if (pid <= 0) return -1;
    // The screen stands; whatever followed the last key (its drawing, an ESC's delay) is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = VoluntarySwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const long after = VoluntarySwitches(pid);
    EXPECT_GE(before, 0);
    return after - before;
  }
};

TEST_F(TerminalIdle, EveryKeyWaitSleepsUntilAKeyComes) {
  board::BoardSpec plan = Plan();
  plan.areas = board::DefaultAreas();
  plan.areas[0].plan.maxLines = 5;  // the letter below is cut: the warning waits for Enter
  MakeBoard(plan);
  WriteWorkFile("LETTER.TXT", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n");

  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());
  EXPECT_LE(WakeUpsWhileLeftAlone(), kSeconds) << "criteria screen";

  tmux.SendKeys({"Escape"});
  ASSERT_NO_FATAL_FAILURE(WaitForLetterFileScreen());
  EXPECT_LE(WakeUpsWhileLeftAlone(), kSeconds) << "letter file name";

  tmux.SendText("letter.txt");
  tmux.SendKeys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(WaitForConfirm());
  EXPECT_LE(WakeUpsWhileLeftAlone(), kSeconds) << "Use this file?";

  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("Press [ENTER]")) << tmux.Capture();
  EXPECT_LE(WakeUpsWhileLeftAlone(), kSeconds) << "the truncation warning";

  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) {
    return p.Row(2) == "What name should these letters be addressed from?" && p.At(27, 3).bg == InputBack;
  })) << tmux.Capture();
  EXPECT_LE(WakeUpsWhileLeftAlone(), kSeconds) << "the sender";

  // A resize wakes it, and it goes back to sleep.
  tmux.Resize(90, 30);
  ASSERT_TRUE(WaitForCursor("2 3")) << Cursor();
  EXPECT_LE(WakeUpsWhileLeftAlone(), kSeconds) << "the sender, after a resize";

  tmux.HangUp();
}

// Without a terminal, keys from a pipe nobody writes to yet: the wait wakes about once a
// second at most (a stop request that slipped in before it is seen by then).
TEST_F(TerminalIdle, WithoutATerminalTheKeyWaitSleepsToo) {
  MakeBoard();
  ASSERT_TRUE(tmux.Start("sleep 60 | " + Binary() + " > screen.txt", workDir, {{"SLBBS", boardDir}}));
  pid_t pid = 0;
  for (int i = 0; i < 250 && pid == 0; ++i) {
    pid = ProgramPid();
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the banner's pause
  EXPECT_LE(WakeUpsWhileLeftAlone(), kSeconds + 1);
}

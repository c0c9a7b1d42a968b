// A stop of the job in a real terminal, under a shell with job control: while letterdrop
// is stopped the terminal is the shell's, as it was before the program started; sent to
// the background it stops again (it cannot work without its terminal); back in the
// foreground its screen is drawn anew and keys work as before.
#include <signal.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/LetterdropSession.h"

TEST_F(LetterdropSession, AStoppedProgramGivesTheTerminalBackAndRedrawsItsScreenWhenItGoesOn) {
  MakeBoard();
  // The sysop's shell: after the stop it says so and waits for a line, then `bg`; in the
  // background the program needs the terminal at once, so it stops again, and after one
  // more line `fg` brings it back.
  WriteWorkFile("job.sh",
                "set -m\n"
                "( echo $BASHPID > letterdrop.pid; exec \"$1\" )\n"
                "echo \"stopped, status $?\"\n"
                "read -r line\n"
                "bg > /dev/null\n"
                "state() { sed 's/.*) //' /proc/$(cat letterdrop.pid)/stat | cut -d' ' -f1; }\n"
                "while [ \"$(state)\" = T ]; do sleep 0.01; done\n"
                "while [ \"$(state)\" != T ]; do sleep 0.01; done\n"
                "clear; echo 'stopped again in the background'\n"
                "read -r line\n"
                "fg > /dev/null\n");
  ASSERT_TRUE(tmux.Start("bash --norc --noprofile job.sh '" + Binary() + "'", workDir, {{"SLBBS", boardDir}}));
  auto criteriaScreen = [](const PaneCells& p) {
    return p.Row(1).find("M A I L") != std::string::npos && p.Row(24).ends_with("Press F10 to exit to DOS") &&
           p.At(36, 5).bg == e2ecolour::InputBack;
  };
  ASSERT_TRUE(WaitForPane(criteriaScreen)) << tmux.Capture();
  const pid_t pid = std::atoi(ReadWorkFile("letterdrop.pid").c_str());
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux.WaitForText("stopped, status 148")) << tmux.Capture();
  // No alternate screen, no keypad mode, and the line discipline echoes again.
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
  tmux.SendText("typed while stopped");
  EXPECT_TRUE(tmux.WaitForText("typed while stopped")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("stopped again in the background")) << tmux.Capture();
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
  tmux.SendKeys({"Enter"});

  // fg: the whole screen again, nothing of the shell's lines left on it.
  ASSERT_TRUE(WaitForPane([&](const PaneCells& p) {
    return criteriaScreen(p) && tmux.Capture().find("stopped again") == std::string::npos;
  })) << tmux.Capture();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  ASSERT_TRUE(WaitForCursor("37 5")) << Cursor();
  tmux.SendKeys({"F10"});
  EXPECT_EQ(WaitForEnd(), 0) << tmux.Capture();
}

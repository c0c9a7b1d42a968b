// One run of the built letterdrop in an 80 x 25 tmux pane, on a board written into a
// temporary directory: the board in DIR/board, the program started in DIR/work (where the
// letter files and QMX.TMP lie) with SLBBS naming the board.
//
//   class TerminalThing : public LetterdropSession {};
//   TEST_F(TerminalThing, Does) {
//     MakeBoard();
//     ReachCriteriaScreen();
//     tmux.SendKeys({"F10"});
//     EXPECT_EQ(tmux.WaitForExit(), 0);
//   }
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/PaneCells.h"
#include "tests/support/TempDir.h"
#include "tests/support/Tmux.h"
#include "tools/boardbuilder/BoardBuilder.h"

// The board's screen colours in these tests: the highlight differs from the input
// foreground and the prompt from the rest of a choice, so a mixed-up colour shows.
namespace e2ecolour {
constexpr int Normal = 7, InputFore = 15, InputBack = 1, Title = 14, Prompt = 11, Error = 12, Highlight = 13,
              ChoiceRest = 3;
}

// The program's banner, last line of its error screens and of every letter.
inline const std::string kBannerLine = "Letterdrop v1.04 -- mass mail for the MAIL area, by the Letterdrop developers";

class LetterdropSession : public ::testing::Test {
 protected:
  static const std::string& Binary();

  void SetUp() override;

  // A board plan with the test colours and the area index already written (so no
  // "Please wait" lands on the first screen).
  static board::BoardSpec Plan();
  void MakeBoard(const board::BoardSpec& plan = Plan());
  void WriteWorkFile(const std::string& name, const std::string& bytes);
  std::string ReadWorkFile(const std::string& name);

  // The program draws a screen in one piece or several, the last at its key wait; so each
  // wait below looks for what the program writes last before it waits for a key. Call
  // them under ASSERT_NO_FATAL_FAILURE.

  // Starts the program and waits until the criteria screen stands, field 1 highlighted.
  void ReachCriteriaScreen();
  // The letter file screen with its empty name field, the cursor in it.
  void WaitForLetterFileScreen();
  // The preview with "Use this file?" and Yes selected.
  void WaitForConfirm();
  // From the criteria screen: ESC, then the letter file named and shown.
  void ReachPreview(const std::string& letterFile);

  PaneCells Pane() { return PaneCells(tmux.CaptureWithEscapes()); }
  // Polls the coloured pane until ready holds; false after the harness's timeout.
  bool WaitForPane(const std::function<bool(const PaneCells&)>& ready);
  // "col row", counted from 1.
  std::string Cursor();
  bool WaitForCursor(const std::string& colRow);
  // The program's exit code once it has ended and tmux has shown all it wrote (its last
  // screen, as text, after the terminal was restored).
  std::optional<int> WaitForEnd();

  // The letterdrop process running in the pane (0 when there is none).
  pid_t ProgramPid();

  TempDir dir;
  std::string boardDir;
  std::string workDir;
  board::BoardResult board;
  Tmux tmux;
};

// Processor time (user and system) a process has used, in seconds; negative when unknown.
double ProcessCpuSeconds(pid_t pid);
// How often a process has given up the processor of its own accord (to wait or sleep):
// each is a wake-up; negative when unknown.
long VoluntarySwitches(pid_t pid);

// The criteria screen in a real terminal: as drawn, edited, left with F10, waited at, and
// through a terminal that is too small for a while.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/LetterdropSession.h"

using namespace e2ecolour;

namespace {

const char* const kFieldRows[] = {
    " 1. Minimum Access Level ..........      0", " 2. Maximum Access Level ..........    255",
    " 3. Require Security Attrib .......",        " 4. Exclude Security Attrib .......",
    " 5. Require Preference Attrib .....",        " 6. Exclude Preference Attrib .....",
};
const std::string kHintBars = "          Press ESC or ^Z when Done     Press F10 to exit to DOS";

// Field 1 highlighted, as the screen first stands.
void ExpectFirstScreen(const PaneCells& pane) {
  EXPECT_EQ(pane.Row(1), std::string(29, ' ') + "M A I L   S P E C");
  EXPECT_TRUE(pane.Coloured(30, 1, 17, Title, 0));
  EXPECT_EQ(pane.Row(5), std::string(kFieldRows[0]) + "  (0-255)");
  for (int row = 6; row <= 10; ++row) EXPECT_EQ(pane.Row(row), kFieldRows[row - 5]) << "row " << row;
  for (int row = 5; row <= 10; ++row) {
    EXPECT_TRUE(pane.Coloured(1, row, 3, Highlight, 0));
    EXPECT_TRUE(pane.Coloured(4, row, 31, Normal, 0));
  }
  // The highlighted level: its cells in the input colours, the range after it plain.
  EXPECT_TRUE(pane.Coloured(36, 5, 8, InputFore, InputBack));
  EXPECT_TRUE(pane.Coloured(44, 5, 8, Normal, 0));
  EXPECT_TRUE(pane.Coloured(36, 6, 8, Normal, 0));
  EXPECT_EQ(pane.Row(24), kHintBars);
  EXPECT_TRUE(pane.Coloured(9, 24, 29, InputFore, InputBack));
  EXPECT_EQ(pane.At(38, 24).bg, 0);
  EXPECT_TRUE(pane.Coloured(39, 24, 28, InputFore, InputBack));
  for (int row : {2, 3, 4, 11, 12, 20, 23, 25}) EXPECT_EQ(pane.Row(row), "") << "row " << row;
}

}  // namespace

class TerminalCriteria : public LetterdropSession {};

TEST_F(TerminalCriteria, IsDrawnInTheBoardsColoursAndF10LeavesARestoredTerminal) {
  MakeBoard();
  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());
  ExpectFirstScreen(Pane());
  EXPECT_TRUE(WaitForCursor("37 5")) << Cursor();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");

  tmux.SendKeys({"F10"});
  EXPECT_EQ(WaitForEnd(), 0);
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
  // F10 leaves an empty screen: nothing of the criteria is left in the pane.
  EXPECT_EQ(tmux.Capture().find_first_not_of(" \n"), std::string::npos) << tmux.Capture();
}

TEST_F(TerminalCriteria, EditsALevelAndALetterFieldAndMovesBetweenFields) {
  MakeBoard();
  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());

  tmux.SendText("50");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Maximum Access Level ..........    255  (0-255)")) << tmux.Capture();
  PaneCells pane = Pane();
  EXPECT_EQ(pane.Row(5), " 1. Minimum Access Level ..........     50");
  EXPECT_TRUE(pane.Coloured(36, 5, 16, Normal, 0));
  EXPECT_TRUE(pane.Coloured(36, 6, 8, InputFore, InputBack));

  tmux.SendKeys({"Down"});
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) { return p.At(36, 7).bg == InputBack; })) << tmux.Capture();
  EXPECT_TRUE(Pane().Coloured(36, 7, 27, InputFore, InputBack));
  EXPECT_TRUE(WaitForCursor("37 7")) << Cursor();

  // Typed letters show upper-cased as they are typed; leaving the field sorts them.
  tmux.SendText("xba");
  ASSERT_TRUE(tmux.WaitForText("Require Security Attrib ....... XBA")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Require Security Attrib ....... ABX")) << tmux.Capture();
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) { return p.At(36, 8).bg == InputBack; })) << tmux.Capture();
  EXPECT_TRUE(Pane().Coloured(36, 7, 27, Normal, 0));

  // Y is no attribute letter; Up leaves the field for the one above.
  tmux.SendText("ally");
  tmux.SendKeys({"Up"});
  ASSERT_TRUE(tmux.WaitForText("Exclude Security Attrib ....... AL\n")) << tmux.Capture();
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) { return p.At(39, 7).glyph == "X" && p.At(39, 7).bg == InputBack; }))
      << tmux.Capture();
  pane = Pane();
  EXPECT_EQ(pane.Row(7), " 3. Require Security Attrib ....... ABX");
  EXPECT_TRUE(pane.Coloured(36, 7, 27, InputFore, InputBack));
  EXPECT_TRUE(pane.Coloured(36, 8, 27, Normal, 0));
  EXPECT_TRUE(WaitForCursor("37 7")) << Cursor();

  tmux.SendKeys({"F10"});
  EXPECT_EQ(WaitForEnd(), 0);
}

TEST_F(TerminalCriteria, WaitingForAKeyCostsNextToNoProcessorTime) {
  MakeBoard();
  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());
  const pid_t pid = ProgramPid();
  ASSERT_GT(pid, 0);
  const double before = ProcessCpuSeconds(pid);
  ASSERT_GE(before, 0);
  const auto start = std::chrono::steady_clock::now();
  // The measurement itself: the program is left alone at its key wait for a while.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double used = ProcessCpuSeconds(pid) - before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(used, 0.05 * wall) << used << " s of processor time in " << wall << " s";
  tmux.SendKeys({"F10"});
  EXPECT_EQ(WaitForEnd(), 0);
}

TEST_F(TerminalCriteria, ATooSmallTerminalGetsAMessageAndTheScreenComesBackWhenItGrows) {
  MakeBoard();
  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());
  tmux.Resize(70, 20);
  ASSERT_TRUE(tmux.WaitForText("Letterdrop needs a terminal of at least 80 x 24")) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("70 x 20"), std::string::npos) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("M A I L"), std::string::npos) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("Keys wait until the window is enlarged; keys typed meanwhile are"), std::string::npos)
      << tmux.Capture();
  tmux.SendKeys({"Down", "Escape"});  // typed blind: not acted on
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  tmux.Resize(80, 25);
  ASSERT_TRUE(tmux.WaitForText("Press F10 to exit to DOS")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForTextGone("Letterdrop needs")) << tmux.Capture();
  ExpectFirstScreen(Pane());
  EXPECT_TRUE(WaitForCursor("37 5")) << Cursor();

  // And the screen still answers keys.
  tmux.SendKeys({"Down"});
  ASSERT_TRUE(tmux.WaitForText("Maximum Access Level ..........    255  (0-255)")) << tmux.Capture();
  tmux.SendKeys({"F10"});
  EXPECT_EQ(WaitForEnd(), 0);
}

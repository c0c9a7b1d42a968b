// The letter file screen in a real terminal: the name field, the coloured preview, No and
// Yes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/LetterdropSession.h"

using namespace e2ecolour;

class TerminalLetterFile : public LetterdropSession {};

TEST_F(TerminalLetterFile, PreviewsInColourAndNoAsksForAnotherFileUntilYes) {
  MakeBoard();
  WriteWorkFile("LETTER.TXT", "Plain start \\YEyellow words\\NO plain again\r\nSecond \\xx line, caf\xC3\xA9\r\n");
  WriteWorkFile("SECOND.TXT", "Another letter\n");
  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());

  tmux.SendKeys({"Escape"});
  ASSERT_NO_FATAL_FAILURE(WaitForLetterFileScreen());
  PaneCells pane = Pane();
  EXPECT_EQ(pane.Row(1), std::string(30, ' ') + "M A I L   F I L E");
  EXPECT_EQ(pane.Row(4), "Enter the name and/or path of the text file with the message text in it:");
  EXPECT_TRUE(pane.Coloured(1, 5, 79, InputFore, InputBack));
  EXPECT_EQ(pane.Row(24), std::string(25, ' ') + "  Press ESC or ^Z to exit");
  EXPECT_TRUE(pane.Coloured(26, 24, 27, InputFore, InputBack));
  EXPECT_TRUE(WaitForCursor("2 5")) << Cursor();

  tmux.SendText("letter.txt");  // typed in upper case
  ASSERT_TRUE(tmux.WaitForText(" LETTER.TXT")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(WaitForConfirm());
  pane = Pane();
  EXPECT_EQ(pane.Row(2), "First 20 Lines of File: LETTER.TXT");
  EXPECT_TRUE(pane.Coloured(1, 2, 34, Title, 0));
  // The codes are applied, not shown; a pair that is no code is shown upper-cased.
  EXPECT_EQ(pane.Row(3), "Plain start yellow words plain again");
  EXPECT_TRUE(pane.Coloured(1, 3, 12, Normal, 0));
  EXPECT_TRUE(pane.Coloured(13, 3, 12, 14, 0));
  EXPECT_TRUE(pane.Coloured(25, 3, 12, Normal, 0));
  EXPECT_EQ(pane.Row(4), "Second \\XX line, caf\xC3\xA9");  // a UTF-8 letter shows its glyphs
  for (int row = 5; row <= 23; ++row) EXPECT_EQ(pane.Row(row), "") << "row " << row;
  EXPECT_EQ(pane.Row(24), "Use this file?  Yes  No");
  EXPECT_TRUE(pane.Coloured(1, 24, 15, Prompt, 0));
  EXPECT_TRUE(pane.Coloured(16, 24, 5, InputFore, InputBack));
  EXPECT_TRUE(pane.Coloured(21, 24, 2, Prompt, 0));
  EXPECT_TRUE(pane.Coloured(23, 24, 2, ChoiceRest, 0));
  EXPECT_TRUE(WaitForCursor("21 24")) << Cursor();

  tmux.SendKeys({"Right"});
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) { return p.At(21, 24).bg == InputBack; })) << tmux.Capture();
  pane = Pane();
  EXPECT_TRUE(pane.Coloured(16, 24, 2, Prompt, 0));
  EXPECT_TRUE(pane.Coloured(18, 24, 3, ChoiceRest, 0));
  EXPECT_TRUE(pane.Coloured(21, 24, 4, InputFore, InputBack));
  EXPECT_TRUE(WaitForCursor("25 24")) << Cursor();

  // Enter on No: the screen starts again with an empty name.
  tmux.SendKeys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(WaitForLetterFileScreen());
  pane = Pane();
  EXPECT_EQ(pane.Row(5), "");
  EXPECT_TRUE(pane.Coloured(1, 5, 79, InputFore, InputBack));
  EXPECT_TRUE(WaitForCursor("2 5")) << Cursor();

  tmux.SendText("second.txt");
  tmux.SendKeys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(WaitForConfirm());
  pane = Pane();
  EXPECT_EQ(pane.Row(2), "First 20 Lines of File: SECOND.TXT");
  EXPECT_EQ(pane.Row(3), "Another letter");
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("What name should these letters be addressed from?")) << tmux.Capture();
  EXPECT_EQ(ReadWorkFile("QMX.TMP"), "Another letter\r\n");
}

struct LetterWayOut {
  const char* name;
  std::vector<std::string> keys;  // tmux key names; a name not known to tmux is typed as text
  const char* shown;
};

void PrintTo(const LetterWayOut& w, std::ostream* os) { *os << w.name; }

class TerminalLetterFileWayOut : public LetterdropSession, public ::testing::WithParamInterface<LetterWayOut> {};

// Ctrl+C and Ctrl+Z reach the program as keys (the terminal is raw): Ctrl+C does nothing
// on the criteria screen, Ctrl+Z ends it like ESC.
TEST_P(TerminalLetterFileWayOut, EndsTheProgramWithItsLineAndExit0) {
  MakeBoard();
  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());
  tmux.SendKeys({"C-c", "C-z"});
  ASSERT_NO_FATAL_FAILURE(WaitForLetterFileScreen());
  tmux.SendKeys(GetParam().keys);
  EXPECT_EQ(WaitForEnd(), 0) << tmux.Capture();
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
  PaneCells pane(tmux.Capture());
  EXPECT_EQ(pane.Row(1), GetParam().shown);
  for (int row = 2; row <= PaneCells::kRows; ++row) EXPECT_EQ(pane.Row(row), "") << "row " << row;
  EXPECT_FALSE(std::filesystem::exists(workDir + "/QMX.TMP"));
}

INSTANTIATE_TEST_SUITE_P(
    Abort, TerminalLetterFileWayOut,
    ::testing::Values(LetterWayOut{"CtrlZOnTheName", {"C-z"}, "No file specified - Aborting"},
                      LetterWayOut{"EscOnTheName", {"Escape"}, "No file specified - Aborting"},
                      LetterWayOut{"EnterOnAnEmptyName", {"Enter"}, "No file specified - Aborting"},
                      LetterWayOut{"AFileThatIsNotThere", {"NOFILE.TXT", "Enter"}, "Error Reading File - Aborting"}),
    [](const auto& info) { return std::string(info.param.name); });

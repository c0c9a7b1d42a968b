/*
 * Drives the text console against a memory backend and reads the result back from its screen
 * cells. Rows and columns count from 1. Writes go in at the cursor with the current colours, wrap
 * after column 80 and scroll at the last row, while key presses come from a script the test fills
 * beforehand. The later tests change the height between 25 and 24 rows and check what happens to
 * the text, the cursor and row 25.
 */
#include "platform/Console.h"

#include <gtest/gtest.h>

using namespace platform;

// Each test starts a fresh memory console, so no text, colour or cursor position carries over. The
// keys pointer refers to the backend that the start call hands back; the fixture does not own it.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { keys = &ConsoleStartMemory(); }
  MemoryConsole* keys = nullptr;
  Screen& screen() { return ConsoleScreen(); }
};

TEST_F(ConsoleTest, StartsLightGreyOnBlackAtTopLeft) {
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(TextForeground(), 7);
  EXPECT_EQ(TextBackgroundColor(), 0);
}

TEST_F(ConsoleTest, WritingPastColumn80WrapsToNextRow) {
  GotoXY(79, 3);
  Write("abc");
  EXPECT_EQ(screen().At(79, 3).ch, 'a');
  EXPECT_EQ(screen().At(80, 3).ch, 'b');
  EXPECT_EQ(screen().At(1, 4).ch, 'c');
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 4);
}

TEST_F(ConsoleTest, LineEndOnLastRowScrollsUp) {
  GotoXY(1, 1);
  Write("top");
  GotoXY(1, 25);
  // The line end on row 25 moves everything up one row: "bottom" lands on row 24, "top" is lost
  // off row 1, and row 25 comes in blank.
  Write("bottom\r\n");
  EXPECT_EQ(screen().Row(24).substr(0, 6), "bottom");
  EXPECT_EQ(screen().Row(25), std::string(80, ' '));
  EXPECT_EQ(screen().Row(1).substr(0, 3), "   ");
  EXPECT_EQ(WhereY(), 25);
  EXPECT_EQ(WhereX(), 1);
}

TEST_F(ConsoleTest, WritingTheLastCellScrolls) {
  GotoXY(80, 25);
  // The wrap happens as soon as the last cell is filled, not at the next character, so the x is
  // already on row 24 when it is looked up.
  Write("x");
  EXPECT_EQ(screen().At(80, 24).ch, 'x');
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 25);
}

TEST_F(ConsoleTest, ColourRules) {
  struct Case {
    int fg;
    int bg;
    uint8_t wantFg;
    bool wantBlink;
    uint8_t wantBg;
  };
  // 142 is 128 + 14, giving colour 14 with blink, and background 9 becomes 1. The last case shows
  // that blink depends on being above 15, not on bit 7: 16 blinks with colour 0.
  const Case cases[] = {
      {14, 1, 14, false, 1},
      {142, 9, 14, true, 1},  // above 15 blinks; background mod 8
      {143, 0, 15, true, 0},
      {16, 15, 0, true, 7},
  };
  for (const Case& c : cases) {
    TextColor(c.fg);
    TextBackground(c.bg);
    GotoXY(1, 1);
    Write("Z");
    const Cell& cell = screen().At(1, 1);
    EXPECT_EQ(cell.fg, c.wantFg) << c.fg;
    EXPECT_EQ(cell.blink, c.wantBlink) << c.fg;
    EXPECT_EQ(cell.bg, c.wantBg) << c.bg;
  }
}

TEST_F(ConsoleTest, SettingOneColourKeepsTheOther) {
  TextColor(12);
  TextBackground(3);
  TextColor(10);
  EXPECT_EQ(TextBackgroundColor(), 3);
  TextBackground(0);
  EXPECT_EQ(TextForeground(), 10);
}

TEST_F(ConsoleTest, ClearScreenUsesCurrentBackground) {
  TextBackground(1);
  ClrScr();
  EXPECT_EQ(screen().At(40, 12).bg, 1);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, ScriptedKeysAndExhaustion) {
  keys->PushKeys("a");
  // An extended key is read as two characters, a 0 and then its code, so this one push answers two
  // ReadChar calls.
  keys->PushExtended(68);
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadChar(), 'a');
  EXPECT_EQ(ReadChar(), 0);
  EXPECT_EQ(ReadChar(), 68);
  EXPECT_FALSE(KeyPressed());
  // An empty script throws instead of waiting, so a test that asks for too many keys fails and
  // does not hang.
  EXPECT_THROW(ReadChar(), KeysExhausted);
}

TEST_F(ConsoleTest, TextDropsTrailingBlanksAndRows) {
  WriteLn("one  ");
  WriteLn("two");
  // Blanks after "one" and the empty rows below "two" are dropped, yet the last row kept still
  // ends in a newline.
  EXPECT_EQ(screen().Text(), "one\ntwo\n");
}

// ---- a terminal of 24 rows ----------------------------------------------------------------

// Text written at the cursor past row 24 (the file layer's reports) scrolls there, as a
// console of that size does; row 25 is never written.
TEST_F(ConsoleTest, OnTwentyFourRowsALineEndOnRow24Scrolls) {
  ConsoleSetRows(24);
  GotoXY(1, 1);
  Write("top");
  GotoXY(1, 23);
  // This line end only moves the cursor to row 24. The next one scrolls, which is why the two
  // reports end on rows 22 and 23 and "last" on 24.
  WriteLn("READ Error 5 on file USER.SL2");
  WriteLn("I/O Error Code = 5");
  Write("last");
  EXPECT_EQ(screen().Row(1).substr(0, 3), "   ");
  EXPECT_EQ(screen().Row(22).substr(0, 29), "READ Error 5 on file USER.SL2");
  EXPECT_EQ(screen().Row(23).substr(0, 18), "I/O Error Code = 5");
  EXPECT_EQ(screen().Row(24).substr(0, 4), "last");
  EXPECT_EQ(screen().Row(25), std::string(80, ' '));
  EXPECT_EQ(WhereY(), 24);
  EXPECT_EQ(keys->lowestCursorRow, 24);
  GotoXY(80, 24);
  Write("x");  // the last cell: wraps, and scrolls
  EXPECT_EQ(screen().At(80, 23).ch, 'x');
  EXPECT_EQ(WhereY(), 24);
}

TEST_F(ConsoleTest, OnTwentyFourRowsRow25IsOutsideTheScreen) {
  ConsoleSetRows(24);
  GotoXY(5, 10);
  // An ignored move leaves both coordinates alone; it is not clamped to row 24, so the cursor
  // stays at 5, 10.
  GotoXY(1, 25);  // ignored, as any place outside the screen
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 10);
  ConsoleSetRows(25);
  GotoXY(1, 25);
  EXPECT_EQ(WhereY(), 25);
}

// The rows the terminal shows are taken as 24 or 25, whatever it has.
TEST_F(ConsoleTest, RowsAreTwentyFourOrTwentyFive) {
  // Each pair is the height asked for and the height kept: 50 comes down to 25 and 20 goes up to
  // 24.
  const int cases[][2] = {{24, 24}, {25, 25}, {50, 25}, {20, 24}};
  for (const auto& c : cases) {
    ConsoleSetRows(c[0]);
    EXPECT_EQ(screen().rows, c[1]) << c[0];
    ConsoleSetRows(25);
  }
}

// A terminal cut from 25 rows to 24 while the cursor stands on row 25: the text moves up
// with it, as on a console; what would stand on row 25 is gone.
TEST_F(ConsoleTest, ShrinkingToTwentyFourRowsKeepsTheCursorRowInSight) {
  GotoXY(1, 1);
  Write("first");
  GotoXY(1, 24);
  Write("row 24");
  GotoXY(1, 25);
  Write("row 25");
  // One scroll brings the cursor's row to 24 and pushes "first" off the top. The column stays at
  // 7, just after the six characters of "row 25".
  ConsoleSetRows(24);
  EXPECT_EQ(screen().Row(24).substr(0, 6), "row 25");
  EXPECT_EQ(screen().Row(23).substr(0, 6), "row 24");
  EXPECT_EQ(screen().Row(1).substr(0, 5), "     ");
  EXPECT_EQ(screen().Row(25), std::string(80, ' '));
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 24);
}

TEST_F(ConsoleTest, ShrinkingWithTheCursorAboveClearsRow25Only) {
  GotoXY(1, 24);
  Write("row 24");
  GotoXY(1, 25);
  Write("row 25");
  // With the cursor moved up to row 4 nothing has to scroll, so row 24 keeps its text and row 25
  // alone is blanked.
  GotoXY(3, 4);
  ConsoleSetRows(24);
  EXPECT_EQ(screen().Row(24).substr(0, 6), "row 24");
  EXPECT_EQ(screen().Row(25), std::string(80, ' '));
  EXPECT_EQ(WhereY(), 4);
}

// A console starts with the rows its backend shows.
TEST(ConsoleRowsTest, AConsoleStartsWithTheRowsOfItsBackend) {
  struct ShortTerminal : MemoryConsole {
    int Rows() override { return 24; }
  };
  ConsoleStart(std::make_unique<ShortTerminal>());
  EXPECT_EQ(ConsoleScreen().rows, 24);
  // Starting again replaces the short backend and takes the height anew, so the 24 rows do not
  // leak into later tests.
  ConsoleStartMemory();
  EXPECT_EQ(ConsoleScreen().rows, 25);
}

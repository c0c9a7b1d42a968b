/*
 * Checks the text console against a screen held in memory, 80 columns by 25 rows, both counted
 * from 1. The tests drive the free console functions and read cells, cursor, colours or text back.
 * Keys come from a script pushed into the MemoryConsole, and ReadChar takes them in the order they
 * were pushed.
 */
#include "platform/Console.h"

#include <gtest/gtest.h>

using namespace platform;

class ConsoleTest : public ::testing::Test {
 protected:
  // A new start for each test matters because position and colours are global state; the first
  // test relies on finding the defaults.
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
  Write("bottom\r\n");
  // The line end on row 25 moves everything up one row: "bottom" lands on row 24 and "top" leaves
  // the screen.
  EXPECT_EQ(screen().Row(24).substr(0, 6), "bottom");
  EXPECT_EQ(screen().Row(25), std::string(80, ' '));
  EXPECT_EQ(screen().Row(1).substr(0, 3), "   ");
  EXPECT_EQ(WhereY(), 25);
  EXPECT_EQ(WhereX(), 1);
}

TEST_F(ConsoleTest, WritingTheLastCellScrolls) {
  GotoXY(80, 25);
  Write("x");
  // Filling column 80 moves the cursor on at once, not at the next character, so the x has already
  // scrolled up to row 24.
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
  // The foreground is taken mod 16: 142 = 128 + 14 gives 14, and 16 gives 0. Both blink, being
  // above 15.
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
  keys->PushExtended(68);
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadChar(), 'a');
  // An extended key takes two reads, a 0 and then its code.
  EXPECT_EQ(ReadChar(), 0);
  EXPECT_EQ(ReadChar(), 68);
  EXPECT_FALSE(KeyPressed());
  // An empty script throws instead of waiting, so a test that reads too many keys fails rather
  // than hangs.
  EXPECT_THROW(ReadChar(), KeysExhausted);
}

TEST_F(ConsoleTest, TextDropsTrailingBlanksAndRows) {
  WriteLn("one  ");
  WriteLn("two");
  EXPECT_EQ(screen().Text(), "one\ntwo\n");
}

// The cells of a tmux pane as the program coloured them: the capture with its escape
// sequences, read back into DOS colour numbers, so tests can say "yellow on black" whether
// the terminal shows bright colours as colours of their own or as bold. Cells the program
// drew from the terminal's line-drawing set (tmux marks them with SO and SI) hold the
// glyphs the terminal shows for them.
//
//   PaneCells pane(tmux.CaptureWithEscapes());
//   EXPECT_EQ(pane.Text(30, 1, 17), "M A I L   S P E C");
//   EXPECT_TRUE(pane.Coloured(30, 1, 17, 14, 0));
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

struct PaneCell {
  std::string glyph = " ";  // one character, UTF-8
  int fg = 7;               // DOS colour number 0..15
  int bg = 0;               // 0..7
  bool blink = false;
};

// The glyph (UTF-8) a VT100-like terminal shows for a letter of its line-drawing set;
// empty for a letter that is none.
std::string LineDrawingGlyph(char letter);

class PaneCells {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  explicit PaneCells(const std::string& captureWithEscapes);

  // Columns and rows count from 1; cells past what tmux sent are blank light grey on black.
  const PaneCell& At(int col, int row) const;
  std::string Text(int col, int row, int count) const;
  std::string Row(int row) const;  // the whole row, trailing blanks dropped

  // count cells from (col, row) on have this foreground and background (a foreground
  // above 15: colour mod 16, blinking).
  ::testing::AssertionResult Coloured(int col, int row, int count, int fg, int bg) const;

 private:
  std::vector<std::vector<PaneCell>> rows_;
};

// Screen expectations for tests on the in-memory console: the expected rows as one text
// block, and colours checked only in the cells where they matter.
//
//   EXPECT_TRUE(ScreenRowsAre(5, R"(
//    1. Minimum Access Level ..........      0
//    2. Maximum Access Level ..........    255
//   )"));
//   EXPECT_TRUE(CellsColoured(36, 5, 8, 15, 1));
#pragma once

#include <gtest/gtest.h>

#include <string_view>

// Rows firstRow, firstRow + 1, ... hold the lines of block (one leading line end is
// dropped, so a raw string can start on its own line). Trailing blanks do not count.
::testing::AssertionResult ScreenRowsAre(int firstRow, std::string_view block);

// The whole screen: rows 1 to 25 as block, rows past its end blank.
::testing::AssertionResult ScreenIs(std::string_view block);

// count cells from (col, row) onwards along the row have these colours; a foreground
// above 15 means colour mod 16, blinking.
::testing::AssertionResult CellsColoured(int col, int row, int count, int fg, int bg);

::testing::AssertionResult CursorAt(int col, int row);

/*
 * Compares the in-memory console with what a test expects and explains a mismatch in the assertion
 * result. The text checks split the expected block into lines, make sure it fits the screen and
 * hand it to CompareRows, which strips trailing blanks on both sides. Colour and cursor checks
 * read the console directly, and nothing here changes it.
 */
#include "tests/support/ScreenExpect.h"

#include <sstream>
#include <string>
#include <vector>

#include "platform/Console.h"

namespace {

// A line end closes a line rather than opening another: "\na\nb\n" gives "a" and "b" with no empty
// third row, while an empty line in the middle is kept as a row.
std::vector<std::string> Lines(std::string_view block) {
  if (!block.empty() && block.front() == '\n') block.remove_prefix(1);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    lines.emplace_back(block.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string Trimmed(std::string s) {
  // For an all-blank string the search returns npos, and npos + 1 wraps to 0, so the whole string
  // is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

::testing::AssertionResult CompareRows(int firstRow, const std::vector<std::string>& want, int lastRow) {
  const platform::Screen& screen = platform::ConsoleScreen();
  std::ostringstream diff;
  bool same = true;
  for (int row = firstRow; row <= lastRow; ++row) {
    const size_t i = static_cast<size_t>(row - firstRow);
    // Rows beyond the expected lines are compared with an empty string, which is how ScreenIs
    // demands that the rest of the screen is blank.
    const std::string expected = i < want.size() ? Trimmed(want[i]) : std::string();
    const std::string actual = Trimmed(screen.Row(row));
    if (expected != actual) {
      same = false;
      diff << "row " << row << "\n  want |" << expected << "|\n  have |" << actual << "|\n";
    }
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "screen differs:\n" << diff.str() << "whole screen:\n" << screen.Text();
}

}  // namespace

::testing::AssertionResult ScreenRowsAre(int firstRow, std::string_view block) {
  const std::vector<std::string> want = Lines(block);
  // Two lines from row 5 end at row 6. An empty block ends one row before it starts, so nothing is
  // compared and the check succeeds.
  const int lastRow = firstRow + static_cast<int>(want.size()) - 1;
  if (firstRow < 1 || lastRow > platform::kScreenRows)
    return ::testing::AssertionFailure() << "expected rows " << firstRow << ".." << lastRow << " do not fit the screen";
  return CompareRows(firstRow, want, lastRow);
}

::testing::AssertionResult ScreenIs(std::string_view block) {
  const std::vector<std::string> want = Lines(block);
  if (static_cast<int>(want.size()) > platform::kScreenRows)
    return ::testing::AssertionFailure() << "expected block has more than 25 rows";
  return CompareRows(1, want, platform::kScreenRows);
}

::testing::AssertionResult CellsColoured(int col, int row, int count, int fg, int bg) {
  const platform::Screen& screen = platform::ConsoleScreen();
  // A foreground of 31 becomes colour 15 with blinking. The blank is only a filler, as the loop
  // compares colours and blinking but not the character.
  const platform::Cell want{' ', static_cast<uint8_t>(fg & 15), static_cast<uint8_t>(bg & 7), (fg & 0xFF) > 15};
  for (int c = col; c < col + count; ++c) {
    const platform::Cell& have = screen.At(c, row);
    if (have.fg != want.fg || have.bg != want.bg || have.blink != want.blink)
      return ::testing::AssertionFailure()
             << "cell " << c << "," << row << " ('" << static_cast<char>(have.ch) << "') is fg " << int(have.fg)
             << (have.blink ? " blinking" : "") << " on " << int(have.bg) << ", want fg " << int(want.fg)
             << (want.blink ? " blinking" : "") << " on " << int(want.bg);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CursorAt(int col, int row) {
  if (platform::WhereX() == col && platform::WhereY() == row) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cursor at " << platform::WhereX() << "," << platform::WhereY() << ", want "
                                       << col << "," << row;
}

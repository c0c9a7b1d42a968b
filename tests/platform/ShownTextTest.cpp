#include <gtest/gtest.h>

#include "platform/ShownText.h"

using namespace platform;

namespace {

struct Case {
  const char* what;
  std::string in;
  std::string board;    // ShownBoardText
  std::string name;     // ShownName
  std::string escaped;  // EscapeControlBytes
};

// The terminal commands a hostile board file can hold, and the text around them.
const Case kCases[] = {
    {"plain text", "MAIL area", "MAIL area", "MAIL area", "MAIL area"},
    {"a title sequence", "\x1b]0;owned\x07x", "\\x1B]0;owned\\x07x", "\\x1B]0;owned\\x07x", "\\x1B]0;owned\\x07x"},
    {"a colour sequence", "\x1b[31mred", "\\x1B[31mred", "\\x1B[31mred", "\\x1B[31mred"},
    {"line ends and a tab", "a\nb\r\tc", "a\\x0Ab\\x0D\\x09c", "a\\x0Ab\\x0D\\x09c", "a\\x0Ab\\x0D\\x09c"},
    {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F", "a\\x00b\\x7F", "a\\x00b\\x7F"},
    // CSI as one C1 byte (8-bit terminals), and as the UTF-8 of U+009B.
    {"C1 CSI", "\x9b" "31m \xc2\x9b" "1m", "\xC2\xA2" "31m \xE2\x94\xAC\xC2\xA2" "1m", "\\x9B31m \\xC2\\x9B1m",
     "\x9b" "31m \xc2\x9b" "1m"},
    // é as code page 437 (0x82) and as UTF-8; a box corner; a byte no UTF-8 has.
    {"letters beyond ASCII", "\x82 \xc3\xa9 \xc9 \xff", "\xC3\xA9 \xE2\x94\x9C\xE2\x8C\x90 \xE2\x95\x94 \xC2\xA0",
     "\\x82 \xc3\xa9 \\xC9 \\xFF", "\x82 \xc3\xa9 \xc9 \xff"},
    {"a UTF-8 sequence cut short", "ab\xe2\x95", "ab\xCE\x93\xC3\xB2", "ab\\xE2\\x95", "ab\xe2\x95"},
    {"backslashes stay", "C:\\MSGS\\MAIL\\", "C:\\MSGS\\MAIL\\", "C:\\MSGS\\MAIL\\", "C:\\MSGS\\MAIL\\"},
};

TEST(ShownTextTest, ControlBytesAndBytesThatAreNoUtf8AreShownAsHex) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShownBoardText(c.in), c.board);
    EXPECT_EQ(ShownName(c.in), c.name);
    EXPECT_EQ(EscapeControlBytes(c.in), c.escaped);
  }
}

// Every output of the three is safe to show again: a line put together from parts
// already shown can be shown whole without a second escape.
TEST(ShownTextTest, ShownTextIsShownAgainUnchanged) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShownName(ShownBoardText(c.in)), ShownBoardText(c.in));
    EXPECT_EQ(ShownName(ShownName(c.in)), ShownName(c.in));
    EXPECT_EQ(ShownBoardText(EscapeControlBytes(c.in)), ShownBoardText(c.in));
  }
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string shown = ShownBoardText(one);
    EXPECT_EQ(ShownName(shown), shown) << b;
  }
}

}  // namespace

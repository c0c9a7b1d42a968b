// The screen and typed text in the locale's character set, through the console probe:
// UTF-8, the C locale's ASCII (in tmux, which marks what is drawn from the line-drawing
// set), and Latin-1 (on a terminal of the test's own, read byte for byte, since tmux
// takes every program's output as UTF-8).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/PaneCells.h"
#include "tests/support/PtyRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/Tmux.h"

namespace {

const std::string kProbe = std::string(LETTERDROP_BINARY_DIR) + "/tests/ld-consoleprobe";

// The probe's row 2 holds the bytes C9 CD BB, B0 B1 B2 DB, 82 9C E1, 01 18 of code page 437.
const std::string kUtf8Row = "\u2554\u2550\u2557 \u2591\u2592\u2593\u2588 \u00E9\u00A3\u00DF \u263A\u2191";
// Without them in the character set: single lines, one shade and the block from the
// line-drawing set, the pound sign too, the arrow; "?" for what it lacks.
const std::string kAsciiRow = "\u250C\u2500\u2510 \u2592\u2592\u2592\u2588 ?\u00A3? ?\u2191";
// The last screen printed in the shell: lines, shades and arrows as plain characters.
const std::string kAsciiText = "+-+ :::# ??? ?^";

struct LocaleCase {
  const char* name;
  const char* env;  // settings before the probe's name, after every locale variable is removed
  bool utf8;
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

const LocaleCase kLocales[] = {
    // Nothing named (common over SSH), or a locale this machine lacks: today's terminals
    // speak UTF-8.
    {"NoneNamed", "", true},
    {"NotInstalledHere", "LANG=xx_XX.UTF-8", true},
    {"CUtf8", "LC_ALL=C.UTF-8", true},
    {"C", "LC_ALL=C", false},
    {"PosixByLang", "LANG=POSIX", false},
    {"LcCtypeOverLang", "LANG=C.UTF-8 LC_CTYPE=C", false},
    {"LcAllOverLcCtype", "LC_CTYPE=C.UTF-8 LC_ALL=POSIX", false},
};

class CharsetTerminalTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    TMUX_REQUIRED();
    ASSERT_TRUE(std::filesystem::exists(kProbe)) << kProbe;
  }
  TempDir dir;
  Tmux tmux;
};

TEST_P(CharsetTerminalTest, TheScreenAndTypedTextAreInTheLocalesCharacterSet) {
  const LocaleCase& c = GetParam();
  ASSERT_TRUE(tmux.Start("env -u LANG -u LC_ALL -u LC_CTYPE " + std::string(c.env) + " " + kProbe + " keys", dir.path()));
  ASSERT_TRUE(tmux.WaitForText("#0 LAST: none.")) << tmux.Capture();
  EXPECT_EQ(PaneCells(tmux.CaptureWithEscapes()).Row(2), c.utf8 ? kUtf8Row : kAsciiRow);

  // An "é" typed (tmux sends UTF-8): its code page 437 byte, or nothing where the
  // character set has no such letter.
  tmux.SendText("\u00E9");
  if (c.utf8) {
    EXPECT_TRUE(tmux.WaitForText("#1 LAST: 130.")) << tmux.Capture();
  } else {
    tmux.SendText("b");
    EXPECT_TRUE(tmux.WaitForText("#1 LAST: 98.")) << tmux.Capture();
  }

  tmux.SendText("q");
  ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find(c.utf8 ? kUtf8Row : kAsciiText), std::string::npos) << tmux.Capture();
}

INSTANTIATE_TEST_SUITE_P(Locales, CharsetTerminalTest, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

// ---- Latin-1 ----------------------------------------------------------------------------

// A Latin-1 locale of the test's own (LOCPATH), made by localedef; empty when this machine
// cannot make one.
const std::string& Latin1Locales() {
  static TempDir dir;
  static const std::string path = [] {
    const std::string target = dir / "en_US.ISO-8859-1";
    const std::string command = "localedef -i en_US -f ISO-8859-1 '" + target + "' > /dev/null 2>&1";
    [[maybe_unused]] int code = std::system(command.c_str());  // warnings give 1 and still make it
    return std::filesystem::exists(target + "/LC_CTYPE") ? dir.path() : std::string();
  }();
  return path;
}

// What a Latin-1 terminal with the VT100 line-drawing set shows for the bytes, as UTF-8:
// control sequences (cursor moves included) left out, so a row drawn in one piece stays
// in one piece.
std::string ShownOnLatin1Terminal(std::string_view bytes) {
  std::string shown;
  bool lineDrawing = false;  // G0 is the line-drawing set
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b && i + 1 < bytes.size()) {
      const char next = bytes[i + 1];
      if (next == '(' && i + 2 < bytes.size()) {
        lineDrawing = bytes[i + 2] == '0';
        i += 2;
      } else if (next == '[') {
        for (i += 2; i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e);) ++i;
      } else {
        ++i;  // ESC and one byte
      }
      continue;
    }
    if (b < 0x20 || b == 0x7f) continue;
    std::string line = lineDrawing ? LineDrawingGlyph(static_cast<char>(b)) : std::string();
    if (!line.empty()) {
      shown += line;
    } else if (b < 0x80) {
      shown += static_cast<char>(b);
    } else {
      shown += static_cast<char>(0xC0 | (b >> 6));
      shown += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return shown;
}

TEST(Latin1TerminalTest, LettersAreLatin1BytesLinesComeFromTheLineDrawingSetAndTypedTextIsRead) {
  const std::string& locales = Latin1Locales();
  if (locales.empty()) GTEST_SKIP() << "no Latin-1 locale can be made here (localedef, en_US and ISO-8859-1 needed)";
  ASSERT_TRUE(std::filesystem::exists(kProbe)) << kProbe;
  TempDir dir;
  PtyRun probe;
  ASSERT_TRUE(probe.Start({kProbe, "keys"}, dir.path(),
                          {{"TERM", "xterm"},
                           {"LOCPATH", locales},
                           {"LC_ALL", "en_US.ISO-8859-1"},
                           {"LANG", std::nullopt},
                           {"LC_CTYPE", std::nullopt}}));
  ASSERT_TRUE(probe.WaitFor("#0 LAST: none.")) << probe.Output();
  const std::string drawn = probe.Output();
  // xterm's line-drawing set has no block and no arrows: curses draws its own stand-ins.
  EXPECT_NE(ShownOnLatin1Terminal(drawn).find("\u250C\u2500\u2510 \u2592\u2592\u2592# \u00E9\u00A3\u00DF ?^"),
            std::string::npos)
      << ShownOnLatin1Terminal(drawn);
  EXPECT_EQ(drawn.find("\xC3\xA9"), std::string::npos) << "no UTF-8 on a Latin-1 terminal";
  EXPECT_EQ(drawn.find("\xE2\x95"), std::string::npos) << "no UTF-8 on a Latin-1 terminal";

  probe.Send("\xE9");  // "é" typed on a Latin-1 terminal
  ASSERT_TRUE(probe.WaitFor("130.", drawn.size())) << probe.Output().substr(drawn.size());
  const size_t typed = probe.Output().size();
  probe.Send("q");
  ASSERT_EQ(probe.WaitForExit(), 0);
  // The last screen, printed in the shell once the terminal is restored, in Latin-1 too.
  const std::string printed = probe.Output().substr(typed);
  EXPECT_NE(printed.find("PROBE READY\r\n+-+ :::# \xE9\xA3\xDF ?^\r\n"), std::string::npos) << printed;
}

}  // namespace

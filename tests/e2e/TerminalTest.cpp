// The real terminal path (ncurses in a tmux pane of 80 x 25), through the console probe.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/Tmux.h"

namespace {

// The probe is a build product, so its path hangs on the build directory that the macro carries,
// and SetUp checks that it is there.
const std::string kProbe = std::string(LETTERDROP_BINARY_DIR) + "/tests/ld-consoleprobe";

// Terminfo files entries under a directory named by their first letter, so "tmux-256color" is
// sought as /usr/share/terminfo/t/tmux-256color and then under the other two roots. An entry kept
// elsewhere counts as missing, and the test that asks is skipped.
bool HasTerminfo(const std::string& name) {
  for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"})
    if (std::filesystem::exists(std::string(dir) + "/" + name[0] + "/" + name)) return true;
  return false;
}

}  // namespace

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMUX_REQUIRED();
    ASSERT_TRUE(std::filesystem::exists(kProbe)) << kProbe;
  }
  // An ASSERT in a helper returns from the helper alone, so after a failed start the calling test
  // still runs on. In "keys" mode the wait for count 0 makes sure the probe is listening before a
  // test sends its first key; the other modes leave the waiting to the test.
  void StartProbe(const std::string& mode, const std::map<std::string, std::string>& env = {}) {
    ASSERT_TRUE(tmux.Start(kProbe + " " + mode, dir.path(), env));
    if (mode == "keys") {
      ASSERT_TRUE(tmux.WaitForText("#0 LAST: none.")) << tmux.Capture();
    }
  }
  // Members are destroyed in reverse order, so tmux goes before the directory that its program
  // runs in. Keep this order.
  TempDir dir;
  Tmux tmux;
};

TEST_F(TerminalTest, TerminalKeysArriveAsDosKeys) {
  StartProbe("keys");
  struct Case {
    std::vector<std::string> keys;
    std::string literal;
    std::string codes;
  };
  // The codes are the numbers the probe prints. A DOS extended key arrives as two of them, 0 and
  // then its scan code, so F1 is "0 59", while an ordinary key is one number.
  const Case cases[] = {
      {{"F1"}, "", "0 59"},    {{"F10"}, "", "0 68"},   {{"Home"}, "", "0 71"},  {{"Up"}, "", "0 72"},
      {{"PPage"}, "", "0 73"}, {{"Left"}, "", "0 75"},  {{"Right"}, "", "0 77"}, {{"End"}, "", "0 79"},
      {{"Down"}, "", "0 80"},  {{"NPage"}, "", "0 81"}, {{"IC"}, "", "0 82"},    {{"DC"}, "", "0 83"},
      {{"BSpace"}, "", "8"},   {{"C-h"}, "", "8"},      {{"Enter"}, "", "13"},   {{"C-c"}, "", "3"},
      {{"C-z"}, "", "26"},     {{"C-s"}, "", "19"},     {{"Escape"}, "", "27"},  {{"Tab"}, "", "9"},
      {{}, "a", "97"},         {{}, "\xC3\xA9", "130"},  // é typed on a UTF-8 terminal: its code page 437 byte
  };
  int group = 0;
  for (const Case& c : cases) {
    if (c.literal.empty())
      tmux.SendKeys(c.keys);
    else
      tmux.SendText(c.literal);
    // The running number tells equal keys apart: BSpace and C-h both give 8, but the waits are for
    // "#13 LAST: 8." and "#14 LAST: 8.", so the second cannot be met by the first one's line. The
    // closing dot keeps 9 from matching 97.
    std::string want = "#" + std::to_string(++group) + " LAST: " + c.codes + ".";
    ASSERT_TRUE(tmux.WaitForText(want)) << want << "\n" << tmux.Capture();
  }
  tmux.SendText("q");
  EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Capture();
}

// A slow link: the pieces of one key come apart; ESCDELAY says how long ESC waits for them.
TEST_F(TerminalTest, AKeyInPiecesIsOneKeyWithinTheEscDelay) {
  StartProbe("keys", {{"ESCDELAY", "1000"}});
  // ESC [ 2 1 ~ is the sequence for F10. Its halves arrive 150 ms apart, within the 1000 ms
  // allowed, and must come out as the one key 0 68.
  tmux.SendBytes("\x1b[");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // more than the usual delay
  tmux.SendBytes("21~");
  ASSERT_TRUE(tmux.WaitForText("#1 LAST: 0 68.")) << tmux.Capture();
  // Nothing follows this ESC, so it counts as a key by itself when the delay runs out. Number 2
  // also shows that the pieces before it made one key and not several.
  tmux.SendBytes("\x1b");
  ASSERT_TRUE(tmux.WaitForText("#2 LAST: 27.")) << tmux.Capture();
  tmux.SendText("q");
  EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Capture();
}

TEST_F(TerminalTest, CellsShowCodePage437GlyphsInDosColours) {
  StartProbe("keys");
  std::string screen = tmux.Capture();
  EXPECT_NE(screen.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88 "
                        "\xC3\xA9\xC2\xA3\xC3\x9F \xE2\x98\xBA\xE2\x86\x91"),  // ╔═╗ ░▒▓█ é£ß ☺↑
            std::string::npos)
      << screen;
  // DOS and the terminal number colours differently: DOS red is 4 and blue 1, while the sequences
  // use 31 for red and 44 for a blue background.
  std::string colours = tmux.CaptureWithEscapes();
  // An 8-colour terminal: yellow is bold brown (curses yellow, 33) on blue (44).
  EXPECT_NE(colours.find("\x1b[1m\x1b[33m\x1b[44mYELLOW ON BLUE"), std::string::npos) << colours;
  EXPECT_NE(colours.find("\x1b[5m\x1b[37m\x1b[40m BLINK"), std::string::npos) << colours;
  EXPECT_NE(colours.find("\x1b[31m\x1b[40m RED"), std::string::npos) << colours;
}

TEST_F(TerminalTest, BrightColoursAreColoursOfTheirOwnOnA16ColourTerminal) {
  if (!HasTerminfo("tmux-256color")) GTEST_SKIP() << "no tmux-256color terminfo";
  StartProbe("keys", {{"TERM", "tmux-256color"}});
  std::string colours = tmux.CaptureWithEscapes();
  // 93 is the bright yellow foreground. With it in use, bold must not appear anywhere, or
  // brightness would be expressed twice.
  EXPECT_NE(colours.find("\x1b[93m\x1b[44mYELLOW ON BLUE"), std::string::npos) << colours;
  EXPECT_EQ(colours.find("\x1b[1m"), std::string::npos) << colours;
}

TEST_F(TerminalTest, ASmallTerminalGetsAMessageAndTheScreenComesBackWhole) {
  StartProbe("keys");
  tmux.Resize(60, 20);
  ASSERT_TRUE(tmux.WaitForText("Letterdrop needs a terminal of at least 80 x 24")) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("60 x 20"), std::string::npos);
  tmux.SendText("a");  // typed blind: dropped
  // Let the probe read it before the size changes back (the resize could overtake it).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Resize(80, 25);
  ASSERT_TRUE(tmux.WaitForText("PROBE READY")) << tmux.Capture();
  EXPECT_TRUE(tmux.WaitForText("BOTTOM ROW"));
  EXPECT_EQ(tmux.Capture().find("Letterdrop needs"), std::string::npos);
  // The dropped "a" must not have been counted. Had it been kept, "b" would come as number 2 or
  // share the line with 97, and "#1 LAST: 98." would not appear.
  tmux.SendText("b");
  EXPECT_TRUE(tmux.WaitForText("#1 LAST: 98.")) << tmux.Capture();
}

TEST_F(TerminalTest, LeavingRestoresTheTerminalAndLeavesTheLastScreenReadable) {
  StartProbe("keys");
  // Seeing the alternate screen on first gives the 0 after the exit its meaning: the program
  // switched it off.
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  tmux.SendText("x");
  EXPECT_EQ(tmux.WaitForExit(), 7);
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
  // The alternate screen is off by now, so this text stands on the normal screen. 120 is the "x"
  // that ended the probe with code 7.
  std::string screen = tmux.Capture();
  EXPECT_NE(screen.find("YELLOW ON BLUE BLINK RED"), std::string::npos) << screen;
  EXPECT_NE(screen.find("#1 LAST: 120."), std::string::npos) << screen;
  EXPECT_NE(screen.find("BOTTOM ROW"), std::string::npos) << screen;
}

TEST_F(TerminalTest, AHangUpEndsAKeyWaitThroughTheExitChain) {
  StartProbe("keys");
  tmux.HangUp();
  std::string note;
  // The result is read from a file because the hang-up takes the terminal away. A file that is
  // absent or still empty leaves the note empty, and the loop tries again for up to 250 x 20 ms,
  // or 5 seconds.
  for (int i = 0; i < 250 && note.empty(); ++i) {
    std::ifstream in(dir / "probe.exit");
    std::getline(in, note);
    if (note.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(note, "stop 1");  // SIGHUP
}

class FatalSignalTest : public TerminalTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FatalSignalTest, StillRestoresTheTerminal) {
  StartProbe(GetParam());
  auto code = tmux.WaitForExit();
  // The value is read on the next line, so a wait that yields none has to stop the test here.
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag}"), "0 0");
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest, ::testing::Values("segv", "abort"));

TEST_F(TerminalTest, ManyQuickWritesAreAllShownOnceTheProgramWaits) {
  StartProbe("flood");
  ASSERT_TRUE(tmux.WaitForText("FLOOD DONE", std::chrono::seconds(60))) << tmux.Capture();
  // The last line must still be in view when the end mark shows, so output may not be lost however
  // fast it was written.
  EXPECT_NE(tmux.Capture().find("line 20000"), std::string::npos);
}

TEST_F(TerminalTest, TheScreenIsShownWhileTheProgramSleeps) {
  StartProbe("sleep");
  ASSERT_TRUE(tmux.WaitForText("BEFORE SLEEP")) << tmux.Capture();
  // The capture has to be taken before the sleep ends; the missing second text proves the first
  // one was shown during it.
  EXPECT_EQ(tmux.Capture().find("AFTER SLEEP"), std::string::npos);
}

TEST_F(TerminalTest, WithoutATerminalKeysComeFromStandardInputAndTheScreenGoesToOutput) {
  ASSERT_TRUE(tmux.Start("printf 'a\\033' | " + kProbe + " keys > screen.txt", dir.path()));
  // A pipeline's exit status is that of its last command, here the probe.
  EXPECT_EQ(tmux.WaitForExit(), 0);  // input ran out while the probe waited for a key
  std::ifstream in(dir / "screen.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("PROBE READY\n"), std::string::npos) << text.str();
  // Both bytes, "a" and ESC, come under one count, and the rows are plain lines because the output
  // is a file.
  EXPECT_NE(text.str().find("#1 LAST: 97 27.\n"), std::string::npos) << text.str();
}

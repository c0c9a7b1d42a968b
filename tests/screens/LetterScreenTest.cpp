/*
 * Checks how a letter file is rewrapped into the scratch file, how its colour codes are drawn in
 * the preview, and how the screen around both behaves, down to single cells and the cursor.
 * LetterTest gives each test its own directory, a memory console, a virtual clock and a
 * configuration in memory, and its tests call the rewrap and preview functions directly.
 * LetterScreenTest adds configuration and user files on disk and sends scripted keys through the
 * whole screen with Run, which turns the ending into a number. Console, clock and file system are
 * installed process-wide, so a test that installs its own has to take it out again before the
 * object dies. Several table tests call SetUp again for each case, to start from a new console and
 * open files.
 */
#include "app/screens/LetterScreen.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/KeyReader.h"
#include "app/core/LineFile.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/Signals.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/KeyScript.h"
#include "tests/support/ScreenExpect.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace {

// Colours chosen apart from each other and from the console's start colour.
constexpr int kNormal = 11, kInputFore = 15, kInputBack = 1, kTitle = 14, kPrompt = 10, kError = 12, kChoiceRest = 3;

// The fixtures pass the directory with a slash at its end. The same plan serves the configuration
// in memory and the one written as CONFIG.SL2, so both fixtures expect the same colours.
board::ConfigSpec BoardConfig(const std::string& dataPath) {
  board::ConfigSpec plan;
  plan.dataPath = dataPath;
  plan.colorNormal = kNormal;
  plan.colorInputFore = kInputFore;
  plan.colorInputBack = kInputBack;
  plan.colorTitle = kTitle;
  plan.colorPrompt = kPrompt;
  plan.colorError = kError;
  plan.colorChoiceRest = kChoiceRest;
  return plan;
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The lines as QMX.TMP holds them.
std::string Crlf(const std::vector<std::string>& lines) {
  // The last line gets its line end too. That keeps two results apart: no lines at all give an
  // empty string, while one empty line gives "\r\n".
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Bytes are taken over one to one, so a comparison with this text also checks line ends and code
// page 437 letters.
std::string FileText(const std::string& path) {
  board::Bytes b = board::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// Nothing is added or translated: a letter that needs line ends, a Ctrl+Z or a byte-order mark
// must bring them in its text.
void WriteText(const std::string& path, const std::string& text) {
  board::WriteFileBytes(path, board::Bytes(text.begin(), text.end()));
}

// Each test runs in a directory of its own, where QMX.TMP is written.
class LetterTest : public ::testing::Test {
 protected:
  // Also called by tests in the middle of a loop, with no TearDown between. Each call starts a new
  // memory console and points keys at it, so a pointer to the earlier console must not be used
  // afterwards.
  void SetUp() override {
    platform::ResetExitChain();
    keys = &platform::ConsoleStartMemory();
    platform::SetClock(&clock);
    DetectMultitasker();
    ConfigInit();
    board::Bytes config = board::BuildConfig(BoardConfig(dir.path() + "/"));
    // The image is copied straight into Config, so these tests need no configuration file on disk.
    // The copy has no length check of its own: Config.bytes must be at least as long as the image.
    std::copy(config.begin(), config.end(), Config.bytes.begin());
    FileLayerInit();
    UserFilesInit();
  }
  // Closes what a test may leave open: an accepted letter leaves the scratch file, the user files
  // and the configuration open. The clock is taken out because it is a member of this fixture and
  // dies with it.
  void TearDown() override {
    CloseScratchFile();
    CloseUserFiles();
    CloseConfig();
    platform::ResetExitChain();
    platform::SetClock(nullptr);
  }

  // The letter written as LETTER.TXT and wrapped; answers QMX.TMP's bytes.
  std::string Wrap(const std::string& letter) {
    // Written by its full path but opened below by its bare name, which works because inDir has
    // made the test's directory the current one.
    WriteText(dir / "LETTER.TXT", letter);
    LineFile f;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
    // function that answers a string.
    EXPECT_EQ(LineFileOpenRead(f, "LETTER.TXT"), 0);
    WrapLetterFile(f);
    LineFileClose(f);
    // Read from disk by name after the rewrap, so the result is what really reached the file. An
    // earlier scratch file needs no removal first; tests call this several times in one directory.
    return FileText(dir / ScratchFileName);
  }

  // Must stay declared before inDir, which is built from its path. Members die in reverse order,
  // so the directory also outlives inDir.
  TempDir dir;
  CurrentDir inDir{dir.path()};
  platform::VirtualClock clock;
  platform::MemoryConsole* keys = nullptr;
};

// ---- WrapLetterFile

// 80 characters with blanks at positions 70 and 78 only.
std::string Blanks70And78() {
  // Positions in the test names count from 1, indexes from 0: position 70 is s[69]. A break there
  // leaves 69 characters, and the rest is 7 x, the blank of position 78, and 2 x.
  std::string s = Repeat('x', 80);
  s[69] = ' ';
  s[77] = ' ';
  return s;
}

// Each row gives a letter and the exact lines expected from it. The limit is 76 columns: 100 y
// without a blank become 76 and a leftover of 24, which goes in front of the next line with one
// blank between, "yyy... tail". An empty line, or a next line too long to take it, leaves the
// leftover on a line of its own.
TEST_F(LetterTest, WrapTable) {
  const std::string s76 = "Dear user, " + Repeat('w', 65);  // 76 characters, one blank
  const std::string y100 = Repeat('y', 100);
  std::string e80;  // 80 characters of two bytes each
  // 160 bytes, but 80 columns. The expected split is 76 and 4 characters; a count of bytes would
  // already break after 38.
  for (int i = 0; i < 80; ++i) e80 += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string letter;
    std::vector<std::string> lines;
  };
  // Some literals are cut in two, as in "\xE1" followed by "e": a hex escape takes every hex digit
  // after it, so an e in the same literal would become part of the number. For the limit of 255,
  // 300 z are cut to 76 + 76 + 76 + 27. A leftover of 24, a blank and 250 v would make 275, so
  // there the leftover stays alone and the 250 split into 76 + 76 + 76 + 22.
  const Case cases[] = {
      {"a line of 76 is written unchanged", s76 + "\r\nnext\r\n", {s76, "next"}},
      {"77 ending in a blank is trimmed to 76", s76 + " \r\nnext\r\n", {s76, "next"}},
      {"80 with blanks at 70 and 78 breaks at 70",
       Blanks70And78() + "\r\nnext\r\n",
       {Repeat('x', 69), "xxxxxxx xx next"}},
      {"80 with blanks at 70 and 78, nothing after", Blanks70And78() + "\r\n", {Repeat('x', 69), "xxxxxxx xx"}},
      {"100 without a blank: 76, the rest joined to the next line",
       y100 + "\r\ntail\r\n",
       {Repeat('y', 76), Repeat('y', 24) + " tail"}},
      {"a blank-only line after a whole line is an empty line", "hello\r\n   \r\nworld\r\n", {"hello", "", "world"}},
      {"an empty line after a whole line is an empty line", "hello\r\n\r\nworld\r\n", {"hello", "", "world"}},
      {"a leftover before an empty line is its own line",
       y100 + "\r\n\r\nafter\r\n",
       {Repeat('y', 76), Repeat('y', 24), "after"}},
      {"short lines are never merged", "one\r\ntwo\r\n", {"one", "two"}},
      {"indentation and trailing blanks go, tabs stay", "   indented  \r\n\tTab \r\n", {"indented", "\tTab"}},
      {"a line over 255 keeps its first 255",
       Repeat('z', 300) + "\r\nend\r\n",
       {Repeat('z', 76), Repeat('z', 76), Repeat('z', 76), Repeat('z', 27) + " end"}},
      {"a leftover joined to a long line loses nothing of it",
       y100 + "\r\n" + Repeat('v', 250) + "\r\n",
       {Repeat('y', 76), Repeat('y', 24), Repeat('v', 76), Repeat('v', 76), Repeat('v', 76), Repeat('v', 22)}},
      {"two blanks at 76 and 77: the first stays at the end of the line",
       Repeat('a', 75) + "  bbb\r\n",
       {Repeat('a', 75) + " ", "bbb"}},
      {"two blanks at 77 and 78: the second starts the leftover",
       Repeat('a', 76) + "  ccc\r\n",
       {Repeat('a', 76), " ccc"}},
      {"a leftover's leading blank goes when it is joined",
       Repeat('a', 76) + "  ccc\r\nddd\r\n",
       {Repeat('a', 76), "ccc ddd"}},
      {"no line end after the last line", "one\r\ntwo", {"one", "two"}},
      {"lone LF and lone CR end lines", "a\nb\rc\r\nd\n", {"a", "b", "c", "d"}},
      {"CR CR is two line ends", "a\r\rb\r\n", {"a", "", "b"}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"Ctrl+Z ends the file", "one\r\ntwo\x1Athree\r\n", {"one", "two"}},
      {"Ctrl+Z right after a line end", "one\r\n\x1A\r\nmore\r\n", {"one"}},
      {"an empty file", "", {}},
      {"a file of only Ctrl+Z", "\x1A", {}},
      {"a file of one line end", "\r\n", {""}},
      {"code page 437 bytes stay as they are",
       "Gr\x81\xE1"
       "e \xC9\xCD\xBB\r\n",
       {"Gr\x81\xE1"
        "e \xC9\xCD\xBB"}},
      {"UTF-8 becomes code page 437",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x95\x94\r\n",
       {"Gr\x81\xE1"
        "e \xC9"}},
      {"UTF-8 without a code page 437 form becomes ?", "\xE2\x82\xAC 5 \xE6\x97\xA5\r\n", {"? 5 ?"}},
      {"a UTF-8 byte-order mark is dropped", "\xEF\xBB\xBFhello\r\n", {"hello"}},
      {"UTF-8 columns count characters", e80 + "\r\n", {Repeat('\x82', 76), Repeat('\x82', 4)}},
  };
  // All cases share one directory, so from the second on the rewrap also has to replace the
  // scratch file of the case before. A single stale line would show in the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Wrap(c.letter), Crlf(c.lines));
  }
}

// The letter is read in pieces of 4096 bytes. With lines of 17 bytes the CR of line 241
// is the last byte of the first piece and its LF the first of the next: still one line
// end. The UTF-8 test covers the whole letter, not its first piece.
TEST_F(LetterTest, WrapAcrossReadPieces) {
  std::string letter;
  std::vector<std::string> lines;
  while (letter.size() < 10000) {
    letter += Repeat('k', 13) + "\xC3\xA9\r\n";
    lines.push_back(Repeat('k', 13) + "\x82");
  }
  // Guards the arithmetic above: if the line length is changed, the line end no longer straddles
  // the two pieces and the test would pass without testing anything.
  ASSERT_EQ(letter.substr(4095, 2), "\r\n");
  EXPECT_EQ(Wrap(letter), Crlf(lines));

  // One byte that is not UTF-8 at the very end: the whole letter is taken as it is.
  letter[letter.size() - 3] = '\xFF';
  std::string raw = Wrap(letter);
  EXPECT_EQ(raw.substr(0, 17), Repeat('k', 13) + "\xC3\xA9\r\n");
  EXPECT_EQ(raw.size(), letter.size());
}

// An earlier QMX.TMP goes and the new one is made for this user alone; the old file is
// not written through another name it has.
TEST_F(LetterTest, WrapReplacesAnEarlierScratchFile) {
  WriteText(dir / ScratchFileName, "old letter\r\nmore of it\r\n");
  // Wide permissions on the old file make the difference visible: a file merely emptied and
  // written again would keep them, and would also change the text seen through the hard link
  // OLD.TMP.
  std::filesystem::permissions(dir / ScratchFileName, std::filesystem::perms::all);
  std::filesystem::create_hard_link(dir / ScratchFileName, dir / "OLD.TMP");
  EXPECT_EQ(Wrap("new\r\n"), "new\r\n");
  EXPECT_EQ(std::filesystem::status(dir / ScratchFileName).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(FileText(dir / "OLD.TMP"), "old letter\r\nmore of it\r\n");
}

// QMX.TMP gets what any area's letter can use and one line more; the letter file is read
// no further than that.
TEST_F(LetterTest, WrapStopsAtTheLinesALetterCanUse) {
  std::string letter;
  for (int i = 1; i <= 20000; ++i) letter += "line " + std::to_string(i) + "\r\n";
  WriteText(dir / "LETTER.TXT", letter);
  platform::FaultFileSystem fs;
  // Installed after the letter is written, so the count covers only what opening and rewrapping
  // read. It is a local object and is taken out again before the test ends.
  platform::SetFileSystem(&fs);
  LineFile f;
  ASSERT_EQ(LineFileOpenRead(f, "LETTER.TXT"), 0);
  WrapLetterFile(f);
  LineFileClose(f);
  platform::SetFileSystem(nullptr);
  std::vector<std::string> lines;
  for (int i = 1; i <= ScratchLineMax; ++i) lines.push_back("line " + std::to_string(i));
  EXPECT_EQ(FileText(dir / ScratchFileName), Crlf(lines));
  // The UTF-8 check reads the whole letter; the rewrap only the lines it writes.
  EXPECT_LT(fs.BytesRead(), static_cast<int64_t>(letter.size() + Crlf(lines).size()) + 2 * 4096);
}

// Both endings are accepted, so the exit is caught and ignored. What counts is that the file
// behind the link keeps its text.
TEST_F(LetterTest, WrapDoesNotFollowALinkPlantedAsScratchFile) {
  WriteText(dir / "victim", "keep me");
  std::filesystem::create_symlink(dir / "victim", dir / ScratchFileName);
  try {
    Wrap("text\r\n");  // refused, or written as a file of its own
  } catch (const platform::ProgramExit&) {
  }
  EXPECT_EQ(FileText(dir / "victim"), "keep me");
}

TEST_F(LetterTest, TextLinesAreCutToTheirLongestAndTheRestSkipped) {
  WriteText(dir / "T.TXT", "abcdef\r\ngh\n");
  LineFile f;
  ASSERT_EQ(LineFileOpenRead(f, "T.TXT"), 0);
  // The limit is 3 characters: "def" is dropped together with the line end, so the next call
  // starts at "gh" and not in the middle of the first line.
  EXPECT_EQ(LineFileReadLine(f, 3), "abc");
  EXPECT_FALSE(LineFileAtEnd(f));
  EXPECT_EQ(LineFileReadLine(f, 3), "gh");
  EXPECT_TRUE(LineFileAtEnd(f));
  // Reading past the end gives an empty string, the same as an empty line would. A caller has to
  // ask LineFileAtEnd to tell them apart.
  EXPECT_EQ(LineFileReadLine(f, 3), "");
}

// ---- RenderPreviewLine

struct Colours {
  // Columns count from 1. Blinking is part of fg as 128 added to the colour: blinking yellow is
  // 128 + 14 = 142.
  int col, count, fg, bg;
};

struct PreviewCase {
  const char* name;
  std::vector<std::string> lines;  // rendered one after the other from row 3
  std::string lastRow;             // what the last of them shows
  std::vector<Colours> colours;    // cells of the last row
};

// Codes are a backslash and two letters and take up no column. IV sets the background to the
// foreground mod 8, so light red 12 gives 4 and yellow 14 gives 6. A pair that is no code is
// shown, three columns wide, and leaves the colours alone.
TEST_F(LetterTest, PreviewColourCodes) {
  const PreviewCase cases[] = {
      {"colours after each code",
       {"\\YEyel\\RDred\\BKbk\\WHwh"},
       "yelredbkwh",
       {{1, 3, 14, 0}, {4, 3, 4, 0}, {7, 2, 0, 0}, {9, 2, 15, 0}}},
      {"every colour code",
       {"\\BK0\\BL1\\GR2\\CY3\\RD4\\MG5\\BR6\\GY7\\DG8\\LB9\\LGa\\LCb\\LRc\\LMd\\YEe\\WHf"},
       "0123456789abcdef",
       {{1, 1, 0, 0},
        {2, 1, 1, 0},
        {3, 1, 2, 0},
        {4, 1, 3, 0},
        {5, 1, 4, 0},
        {6, 1, 5, 0},
        {7, 1, 6, 0},
        {8, 1, 7, 0},
        {9, 1, 8, 0},
        {10, 1, 9, 0},
        {11, 1, 10, 0},
        {12, 1, 11, 0},
        {13, 1, 12, 0},
        {14, 1, 13, 0},
        {15, 1, 14, 0},
        {16, 1, 15, 0}}},
      {"blinking keeps blinking through colour codes",
       {"ab\\BIcd\\GRef\\BI\\WHgh"},
       "abcdefgh",
       {{1, 2, kNormal, 0}, {3, 2, 128 + kNormal, 0}, {5, 2, 130, 0}, {7, 2, 143, 0}}},
      {"IV: background from the foreground, mod 8",
       {"\\LRa\\IVb\\GRc"},
       "abc",
       {{1, 1, 12, 0}, {2, 1, 12, 4}, {3, 1, 2, 4}}},
      {"IV while blinking", {"\\BI\\YE\\IVz"}, "z", {{1, 1, 142, 6}}},
      {"BI keeps both colours", {"\\LB\\IV\\BIq"}, "q", {{1, 1, 128 + 9, 1}}},
      {"NO: normal on black, not blinking", {"\\YE\\IV\\BIa\\NOb"}, "ab", {{1, 1, 142, 6}, {2, 1, kNormal, 0}}},
      {"an unknown pair is shown upper-cased; codes after it work",
       {"a\\xxb\\YEc"},
       "a\\XXbc",
       {{1, 5, kNormal, 0}, {6, 1, 14, 0}}},
      {"codes in lower and mixed case", {"\\ye1\\Ye2\\yE3\\rd4"}, "1234", {{1, 3, 14, 0}, {4, 1, 4, 0}}},
      {"a backslash at the end of the line", {"end\\"}, "end\\", {{1, 4, kNormal, 0}}},
      {"a backslash and one character at the end", {"end\\q"}, "end\\Q", {}},
      {"a backslash takes the next backslash as part of its pair", {"\\\\YEx"}, "\\\\YEx", {{1, 5, kNormal, 0}}},
      {"letters beyond ASCII are not upper-cased", {"\\\x82x"}, "\\\x82X", {}},
      {"colours carry to the next line", {"\\RD\\IVred", "next"}, "next", {{1, 4, 4, 4}}},
  };
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ConsoleStartMemory();
    // Start colours are set for each case because the codes work on the console's current colours,
    // which carry over from line to line.
    platform::TextColor(kNormal);
    platform::TextBackground(0);
    platform::GotoXY(1, 3);
    for (const std::string& line : c.lines) RenderPreviewLine(line);
    // The first line is drawn on row 3, so one line ends on row 3 and two on row 4.
    const int row = 2 + static_cast<int>(c.lines.size());
    std::string shown = platform::ConsoleScreen().Row(row);
    // On a row of blanks nothing is found, and npos + 1 wraps to 0, so the whole row is erased and
    // compares as empty.
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, c.lastRow);
    for (const Colours& k : c.colours) EXPECT_TRUE(CellsColoured(k.col, row, k.count, k.fg, k.bg));
    // The cursor stands at the start of the next row, so RenderPreviewLine ends its line itself
    // and calls can simply follow each other.
    EXPECT_TRUE(CursorAt(1, row + 1));
  }
}

// ---- the screen

// The memory console that runs swap once, at the first key read of the "Use this file?"
// question.
class SwapAtKeyConsole : public platform::MemoryConsole {
 public:
  uint8_t ReadByte() override {
    // An empty swap is allowed and makes this an ordinary memory console; the loop that uses it
    // relies on that in its first round. The screen text is looked at before the byte is handed
    // out, so the swap happens after the preview is drawn and before the answer is known.
    if (swap && !swapped && platform::ConsoleScreen().Text().find("Use this file?") != std::string::npos) {
      swapped = true;
      swap();
    }
    return MemoryConsole::ReadByte();
  }
  std::function<void()> swap;
  bool swapped = false;
};

class LetterScreenTest : public LetterTest {
 protected:
  // The base puts a configuration in memory; here it is written and loaded as a file, and the user
  // file is opened, so that ExpectClosedUp has something to find closed. When a test calls this
  // itself, a failed ASSERT ends only this function and the test goes on.
  void SetUp() override {
    LetterTest::SetUp();
    board::WriteConfig(dir / "CONFIG.SL2", BoardConfig(dir.path() + "/"));
    ASSERT_TRUE(LoadConfig());
    board::WriteUserFile(dir / "USER.SL2", {});
    ASSERT_TRUE(OpenUserFiles());
    WriteText(dir / "letter.txt", "Hello \\YEthere\\NO!\r\nSecond line\r\n");
  }

  // Runs the screen on the keys; answers the exit code, or -1 when the screen returned
  // with a letter accepted, or -2 when it was still waiting for a key.
  int Run(const Script& script) {
    PushScript(*keys, script);
    try {
      RunLetterFileScreen();
    } catch (const platform::ProgramExit& e) {
      return e.code;
    } catch (const platform::KeysExhausted&) {
      return -2;
    }
    return -1;
  }

  void ExpectClosedUp() {
    EXPECT_FALSE(UserFile.IsOpen);
    EXPECT_FALSE(ConfigIsOpen());
  }
};

// Negative, so they cannot be mistaken for the exit code 0 of an abort.
constexpr int kAccepted = -1, kWaiting = -2;

TEST_F(LetterScreenTest, FirstScreenWaitsForTheName) {
  EXPECT_EQ(Run({}), kWaiting);
  // The title is on row 1, three line ends lead to the request on row 4, and twenty more to the
  // hint on row 24.
  EXPECT_TRUE(ScreenIs(Repeat(' ', 30) + "M A I L   F I L E\n\n\n" +
                       "Enter the name and/or path of the text file with the message text in it:" + Repeat('\n', 20) +
                       Repeat(' ', 27) + "Press ESC or ^Z to exit"));
  EXPECT_TRUE(CellsColoured(31, 1, 17, kTitle, 0));
  // The bar is wider than its text: the 23 characters start at column 28, with two coloured blanks
  // on either side, which makes 27 cells from column 26.
  EXPECT_TRUE(CellsColoured(26, 24, 27, kInputFore, kInputBack));
  EXPECT_TRUE(CellsColoured(1, 4, 10, kNormal, 0));
  EXPECT_TRUE(CellsColoured(1, 5, 79, kInputFore, kInputBack));
  // The name field covers 79 cells of row 5 from column 1, but typing starts in column 2.
  EXPECT_TRUE(CursorAt(2, 5));
}

TEST_F(LetterScreenTest, PreviewThenYesAccepts) {
  EXPECT_EQ(Run({"letter.txt", KeyEnter}), kWaiting);
  EXPECT_TRUE(ScreenIs("\n\nFirst 20 Lines of File: LETTER.TXT\nHello there!\nSecond line" + Repeat('\n', 20) +
                       "Use this file?  Yes  No"));
  EXPECT_TRUE(CellsColoured(1, 2, 34, kTitle, 0));
  EXPECT_TRUE(CellsColoured(1, 3, 6, kNormal, 0));
  EXPECT_TRUE(CellsColoured(7, 3, 5, 14, 0));
  EXPECT_TRUE(CellsColoured(12, 3, 1, kNormal, 0));
  EXPECT_TRUE(CellsColoured(1, 24, 15, kPrompt, 0));
  // The selected choice is a box with a blank on each side, " Yes " in columns 16 to 20. The other
  // choice shows its blank and first letter in the prompt colour (21 and 22) and its remaining
  // cells in kChoiceRest (23 and 24). The cursor stands right after the selected box.
  EXPECT_TRUE(CellsColoured(16, 24, 5, kInputFore, kInputBack));
  EXPECT_TRUE(CellsColoured(21, 24, 2, kPrompt, 0));
  EXPECT_TRUE(CellsColoured(23, 24, 2, kChoiceRest, 0));
  EXPECT_TRUE(CursorAt(21, 24));

  // Starts the screen over with the same name, this time with an answer. The name was typed in
  // lower case and is kept in upper case.
  EXPECT_EQ(Run({"letter.txt", KeyEnter, 'Y'}), kAccepted);
  EXPECT_EQ(LetterFileName, "LETTER.TXT");
  // The colour codes stay in the scratch file as typed; the preview interprets them only while
  // drawing.
  EXPECT_EQ(FileText(dir / ScratchFileName), "Hello \\YEthere\\NO!\r\nSecond line\r\n");
  EXPECT_TRUE(UserFile.IsOpen);
  EXPECT_TRUE(ConfigIsOpen());
}

// A No is seen as kWaiting: the screen goes back to the name field and waits there. Right, Left
// and Backspace are three switches from Yes, so Enter then answers No. Esc, which aborts at the
// name field, does nothing at this question.
TEST_F(LetterScreenTest, SelectorKeys) {
  struct Case {
    const char* name;
    Script keys;
    int outcome;
  };
  const Case cases[] = {
      {"Enter on Yes", {KeyEnter}, kAccepted},
      {"y answers Yes with No selected", {' ', 'y'}, kAccepted},
      {"Space twice is Yes again", {' ', ' ', KeyEnter}, kAccepted},
      {"Right, Left, Backspace each switch", {KeyRight, KeyLeft, KeyBackspace, KeyEnter}, kWaiting},
      {"other keys change nothing", {'x', KeyUp, KeyEsc, KeyEnter}, kAccepted},
      {"N answers No with Yes selected", {'N'}, kWaiting},
      {"Enter on No", {KeyRight, KeyEnter}, kWaiting},
  };
  // The cases share one console and one set of open files. Each script has to be used up by its
  // own case, or the keys left would be typed into the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = {"letter.txt", KeyEnter};
    script.insert(script.end(), c.keys.begin(), c.keys.end());
    EXPECT_EQ(Run(script), c.outcome);
  }
}

TEST_F(LetterScreenTest, NoSelectedIsDrawnWithTheCursorAfterIt) {
  EXPECT_EQ(Run({"letter.txt", KeyEnter, KeyRight}), kWaiting);
  EXPECT_TRUE(ScreenRowsAre(24, "Use this file?  Yes  No"));
  // The mirror image of Yes selected: blank and Y in 16 and 17, "es " in 18 to 20, then the box "
  // No " in 21 to 24 and the cursor in 25.
  EXPECT_TRUE(CellsColoured(16, 24, 2, kPrompt, 0));
  EXPECT_TRUE(CellsColoured(18, 24, 3, kChoiceRest, 0));
  EXPECT_TRUE(CellsColoured(21, 24, 4, kInputFore, kInputBack));
  EXPECT_TRUE(CursorAt(25, 24));
}

TEST_F(LetterScreenTest, NoReturnsToAnEmptyNameField) {
  WriteText(dir / "OTHER.TXT", "The other letter\r\n");
  EXPECT_EQ(Run({"letter.txt", KeyEnter, 'n'}), kWaiting);
  EXPECT_TRUE(ScreenRowsAre(1, "                              M A I L   F I L E"));
  EXPECT_TRUE(ScreenRowsAre(5, ""));
  EXPECT_TRUE(CursorAt(2, 5));

  // The second letter is rewrapped over the first, so the scratch file must hold just the letter
  // that was accepted in the end.
  EXPECT_EQ(Run({"letter.txt", KeyEnter, 'n', "other.txt", KeyEnter, 'Y'}), kAccepted);
  EXPECT_EQ(LetterFileName, "OTHER.TXT");
  EXPECT_EQ(FileText(dir / ScratchFileName), "The other letter\r\n");
}

// What another user of the directory may put at QMX.TMP before the letter is prepared:
// the program ends with the report that names it, and leaves it as it is.
TEST_F(LetterScreenTest, APlantedLinkFifoOrDirectoryAtTheScratchNameIsRefused) {
  WriteText(dir / "secret", "root only\r\n");
  const std::filesystem::path scratch = dir / ScratchFileName;
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* why;
  };
  const Case cases[] = {
      {"a link to a file", [&] { std::filesystem::create_symlink(dir / "secret", scratch); }, "is a symbolic link"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", scratch); }, "is a symbolic link"},
      {"a link to nowhere", [&] { std::filesystem::create_symlink(dir / "nowhere", scratch); }, "is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(scratch.c_str(), 0666), 0); }, "is a FIFO"},
      {"a directory", [&] { std::filesystem::create_directory(scratch); }, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.plant();
    // symlink_status looks at the link itself. Following it would report the type of the target,
    // or nothing for the link to nowhere.
    const auto planted = std::filesystem::symlink_status(scratch).type();
    EXPECT_EQ(Run({"letter.txt", KeyEnter, 'Y'}), platform::kErrAccessDenied);
    std::string flat;
    // A long report runs over the end of a screen row. Dropping the row ends joins it again, so
    // that a path split between two rows is still found.
    for (char ch : platform::ConsoleScreen().Text())
      if (ch != '\n') flat += ch;
    EXPECT_NE(flat.find(std::string("Runtime error 5 (") + c.why + "): creating " + scratch.string()),
              std::string::npos)
        << flat;
    EXPECT_EQ(std::filesystem::symlink_status(scratch).type(), planted);
    EXPECT_EQ(FileText(dir / "secret"), "root only\r\n");
    // Creating a file through the dangling link would have made this target appear.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    // Clears the name for the next case, whose own plant would otherwise fail because something is
    // already there.
    std::filesystem::remove(scratch);
  }
}

// Another user of the directory swaps QMX.TMP for a link to a file only root may read,
// once it is written (before the preview) or while the question is asked: the preview and
// the letter accepted are still what was written.
TEST_F(LetterScreenTest, ASwapOfTheScratchNameChangesNothingReadBack) {
  WriteText(dir / "secret", "root only\r\n");
  const std::filesystem::path scratch = dir / ScratchFileName;
  auto swap = [&] {
    std::filesystem::remove(scratch);
    std::filesystem::create_symlink(dir / "secret", scratch);
  };
  for (bool atTheQuestion : {false, true}) {
    SCOPED_TRACE(atTheQuestion ? "swapped at the question" : "swapped before the preview");
    SetUp();
    auto console = std::make_unique<SwapAtKeyConsole>();
    SwapAtKeyConsole& swapper = *console;
    platform::ConsoleStart(std::move(console));
    // SetUp has just pointed keys at the console it started, which this one replaces. Run pushes
    // its script through keys, so it has to follow.
    keys = &swapper;
    platform::FaultFileSystem fs;
    bool swapped = false;
    if (atTheQuestion) {
      swapper.swap = swap;
    } else {
      // The letter file is closed between the rewrap and the preview.
      fs.onOp = [&](platform::FileOp op, int64_t) {
        // Once one file has been created, the scratch file, the next close is that of the letter.
        // The swap itself goes through std::filesystem, not through fs, so it does not disturb
        // these counts.
        if (op == platform::FileOp::Close && fs.Count(platform::FileOp::Create) == 1 && !swapped) {
          swapped = true;
          swap();
        }
      };
    }
    platform::SetFileSystem(&fs);
    const int outcome = Run({"letter.txt", KeyEnter, 'Y'});
    platform::SetFileSystem(nullptr);
    EXPECT_EQ(outcome, kAccepted);
    // Without this the test could pass with no swap at all, for instance if the order of file
    // operations changed.
    EXPECT_TRUE(swapped || swapper.swapped);
    EXPECT_TRUE(ScreenRowsAre(3, "Hello there!\nSecond line\n"));
    // Reads through the file the screen left open and not through its name, which by now leads to
    // the other file.
    LineFileRewind(ScratchFile);
    EXPECT_EQ(LineFileReadLine(ScratchFile, LetterLineMax), "Hello \\YEthere\\NO!");
    EXPECT_EQ(LineFileReadLine(ScratchFile, LetterLineMax), "Second line");
    EXPECT_TRUE(LineFileAtEnd(ScratchFile));
    CloseScratchFile();
    std::filesystem::remove(scratch);
  }
}

TEST_F(LetterScreenTest, PreviewShowsTwentyLines) {
  std::string letter;
  for (int i = 1; i <= 25; ++i) letter += "line " + std::to_string(i) + "\r\n";
  WriteText(dir / "LONG.TXT", letter);
  EXPECT_EQ(Run({"long.txt", KeyEnter}), kWaiting);
  EXPECT_TRUE(ScreenRowsAre(3, "line 1"));
  EXPECT_TRUE(ScreenRowsAre(22, "line 20\n\nUse this file?  Yes  No"));
}

// An empty letter is no error: an empty scratch file is made and the question is asked as usual,
// on row 24, 22 rows below the heading.
TEST_F(LetterScreenTest, EmptyLetterPreviewsAsEmptyLines) {
  WriteText(dir / "EMPTY.TXT", "");
  EXPECT_EQ(Run({"empty.txt", KeyEnter}), kWaiting);
  EXPECT_TRUE(
      ScreenRowsAre(2, "First 20 Lines of File: EMPTY.TXT" + std::string(22, '\n') + "Use this file?  Yes  No"));
  EXPECT_EQ(FileText(dir / ScratchFileName), "");
}

TEST_F(LetterScreenTest, NoNameAborts) {
  // Enter on an empty field, and Esc or Ctrl+Z after a name has been typed: the typed name does
  // not count in the last two.
  const Script scripts[] = {{KeyEnter}, {"letter.txt", KeyEsc}, {"letter.txt", KeyCtrlZ}};
  for (const Script& s : scripts) {
    SetUp();
    EXPECT_EQ(Run(s), 0);
    EXPECT_TRUE(ScreenIs("No file specified - Aborting"));
    EXPECT_TRUE(CellsColoured(1, 1, 28, kError, 0));
    ExpectClosedUp();
  }
}

TEST_F(LetterScreenTest, UnreadableFileAborts) {
  std::filesystem::create_directory(dir / "ADIR");
  // Only plain files are letters: a device never ends, a FIFO waits for a writer.
  ASSERT_EQ(mkfifo((dir / "FIFO").c_str(), 0644), 0);
  // The name is that of an ordinary text file, so the refusal has to come from what the link leads
  // to.
  std::filesystem::create_symlink("/dev/zero", dir / "ZERO.TXT");
  const char* names[] = {"missing.txt", "nodir\\letter.txt", "adir", "fifo", "/dev/zero", "zero.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The abort before has closed the user file and the configuration and left its message on the
    // screen; each name needs them open and the screen new.
    SetUp();
    EXPECT_EQ(Run({name, KeyEnter}), 0);
    EXPECT_TRUE(ScreenIs("Error Reading File - Aborting"));
    EXPECT_TRUE(CellsColoured(1, 1, 29, kError, 0));
    EXPECT_TRUE(CursorAt(1, 3));
    ExpectClosedUp();
  }
}

// A hang-up or termination request while a large letter is read and rewrapped ends the
// program there (exit code 0, saying why), not after the whole file.
TEST_F(LetterScreenTest, AStopWhileTheLetterIsReadEndsTheProgram) {
  // Lines of 72 bytes, 14564 of them to pass 1 MiB, make 1048608 bytes: 256 full pieces, one of 32
  // bytes and the read that finds the end, so checkReads is 258.
  std::string line(70, 'x');
  line += "\r\n";
  std::string letter;
  while (letter.size() < (1u << 20)) letter += line;
  WriteText(dir / "BIG.TXT", letter);
  // The UTF-8 check reads the whole letter in pieces of 4096 bytes and one read more that
  // finds its end; the rewrap then reads it again, up to the lines QMX.TMP is given.
  const int checkReads = static_cast<int>(letter.size() / 4096) + 2;
  // The second stop falls on the fifth read of the rewrap, after about 227 lines. ScratchLineMax
  // has to stay above that, or the rewrap would finish before the stop is requested.
  for (int stopAt : {2, checkReads + 5}) {  // while it is checked for UTF-8, while it is rewrapped
    SCOPED_TRACE(stopAt);
    SetUp();
    platform::FaultFileSystem fs;
    fs.onOp = [&](platform::FileOp op, int64_t n) {
      if (op == platform::FileOp::Read && n == stopAt) platform::RequestStop(SIGTERM);
    };
    platform::SetFileSystem(&fs);
    const int code = Run({"big.txt", KeyEnter});
    platform::SetFileSystem(nullptr);
    // The request would otherwise still be pending in the next round and end it at once.
    platform::ResetSignals();
    EXPECT_EQ(code, 0);
    // No further piece is read once the stop has been requested.
    EXPECT_LE(fs.Count(platform::FileOp::Read), stopAt);
    EXPECT_TRUE(ScreenIs("Termination requested, Process Interrupted"));
    ExpectClosedUp();
  }
}

// Backslashes separate directories in the typed name, and case is ignored on the way to
// "Letters/june.txt". The name kept is the typed one in upper case, not the spelling on disk.
TEST_F(LetterScreenTest, LetterInASubdirectoryByDosPath) {
  std::filesystem::create_directory(dir / "Letters");
  WriteText(dir / "Letters/june.txt", "June news\r\n");
  EXPECT_EQ(Run({"letters\\june.txt", KeyEnter, 'Y'}), kAccepted);
  EXPECT_EQ(LetterFileName, "LETTERS\\JUNE.TXT");
  EXPECT_EQ(FileText(dir / ScratchFileName), "June news\r\n");
}

// The field holds code page 437 (é is 0x82); on disk the name is UTF-8, or, copied from
// DOS, the code page 437 bytes themselves.
TEST_F(LetterScreenTest, ANameBeyondAsciiFindsItsFileOnDisk) {
  struct Case {
    const char* onDisk;
    const char* dirOnDisk;
    std::string typed;
  };
  const Case cases[] = {
      {"caf\xc3\xa9.txt", nullptr,
       "caf\x82"
       ".txt"},
      {"Brief.txt",
       "Gr\xc3\xb6\xc3\x9f"
       "e",
       "gr\x94\xe1"
       "e\\brief.txt"},  // Größe
      {"caf\x82"
       ".txt",
       nullptr,
       "CAF\x82"
       ".TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDisk);
    SetUp();
    std::filesystem::path where = dir.path();
    // The /= also moves where into the new directory, so the letter is written there and removed
    // from there.
    if (c.dirOnDisk) std::filesystem::create_directory(where /= c.dirOnDisk);
    WriteText(where / c.onDisk, "Found\r\n");
    EXPECT_EQ(Run({c.typed, KeyEnter, 'Y'}), kAccepted);
    EXPECT_EQ(FileText(dir / ScratchFileName), "Found\r\n");
    // The first and last cases type the same name but for case. If the UTF-8 file stayed, the last
    // case could find it and say nothing about the name in code page 437 bytes.
    std::filesystem::remove(where / c.onDisk);
  }
}

}  // namespace

// The run-time report keeps its number and says why, and where, in words.
TEST_F(LetterScreenTest, AScratchFileThatCannotBeCreatedIsReportedWithItsPath) {
  // A directory cannot be replaced by the new file, so the program ends while preparing the
  // letter, before the question; the script therefore needs no answer.
  std::filesystem::create_directory(dir / ScratchFileName);
  EXPECT_EQ(Run({"letter.txt", KeyEnter}), platform::kErrAccessDenied);
  const std::string screen = platform::ConsoleScreen().Text();
  // The start of the report fits on one row and is looked for as shown. The path may run on to the
  // next row and is looked for in the joined text.
  EXPECT_NE(screen.find("Runtime error 5 (is a directory): creating"), std::string::npos) << screen;
  std::string flat;
  for (char c : screen)
    if (c != '\n') flat += c;
  EXPECT_NE(flat.find(dir / ScratchFileName), std::string::npos) << screen;
}

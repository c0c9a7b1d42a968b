// Every screen of the program fits 80 x 24: run whole, along each of its ways, the cursor
// never reaches row 25 and nothing is left there, so a terminal of 24 rows shows it all.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/screens/Driver.h"
#include "app/screens/KeyReader.h"
#include "tests/screens/BoardRunFixture.h"
#include "tests/support/KeyScript.h"

namespace {

const Script kLetterAccepted = {"letter.txt", KeyEnter, "Y"};
const Script kSenderAndSubject = {"sysop", KeyEnter, "Board news", KeyEnter};

Script Keys(std::initializer_list<Script> parts) {
  Script all;
  for (const Script& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A letter longer than the preview, its lines as wide as a stored line gets, with colour
// codes and a code the preview shows as it stands.
std::string LongLetter(int lines) {
  std::string letter;
  for (int i = 1; i <= lines; ++i)
    letter += "\\YELine " + std::to_string(i) + "\\NO \\QQ " + std::string(70, static_cast<char>('a' + i % 26)) + "\r\n";
  return letter;
}

struct RowsCase {
  const char* name;
  int parameters = 0;
  int16_t maxLines = 100;
  // Runs on the built board before the program starts (a file taken away, a letter).
  std::function<void(const std::string& boardDir, const std::string& workDir)> prepare;
  Script keys;
  const char* shows;  // on the last screen, or on one seen at a key
};
void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

void Letter(const std::string& workDir, const std::string& bytes) {
  board::WriteFileBytes(workDir + "/LETTER.TXT", board::Bytes(bytes.begin(), bytes.end()));
}

auto WithLetter(int lines) {
  return [lines](const std::string&, const std::string& workDir) { Letter(workDir, LongLetter(lines)); };
}

auto Without(const char* boardFile) {
  return [boardFile](const std::string& boardDir, const std::string& workDir) {
    std::filesystem::remove(boardDir + "/" + boardFile);
    Letter(workDir, LongLetter(3));
  };
}

const RowsCase kCases[] = {
    {"CriteriaScreenEveryField", 0, 100, WithLetter(3),
     {"10", KeyEnter, "200", KeyEnter, "ab", KeyEnter, "c", KeyEnter, "d", KeyEnter, "e", KeyDown, KeyUp, KeyF10},
     "Exclude Preference Attrib ..... E"},
    {"WholeRunWithALongLetterRefusedOnce", 0, 100, WithLetter(40),
     Keys({{KeyEsc, "letter.txt", KeyEnter, "N"}, kLetterAccepted, kSenderAndSubject}),
     "First 20 Lines of File: LETTER.TXT"},
    {"EscHaltsTheRun", 0, 100, WithLetter(3), Keys({{KeyEsc}, kLetterAccepted, kSenderAndSubject, {KeyEsc}}),
     "ESC Pressed, Process Interrupted"},
    {"TruncationWarning", 0, 10, WithLetter(30), Keys({{KeyEsc}, kLetterAccepted, {KeyEnter}, kSenderAndSubject}),
     "File truncated"},
    {"NoFileSpecified", 0, 100, WithLetter(3), {KeyEsc, KeyEnter}, "No file specified - Aborting"},
    {"ErrorReadingFile", 0, 100, WithLetter(3), {KeyEsc, "missing.txt", KeyEnter}, "Error Reading File - Aborting"},
    {"Parameters", 1, 100, WithLetter(3), {}, "No fish are needed"},
    {"NoConfiguration", 0, 100, Without("CONFIG.SL2"), {}, "Use SET SLBBS"},
    {"NoUserFile", 0, 100, Without("DATA/USER.SL2"), {}, "Could not find/read USER.SL2"},
    {"NoAreaList", 0, 100, Without("DATA/SUBBOARD.SL2"), {}, "Could not initialize subboards!"},
    {"NoMailArea", 0, 100, Without("MSGS/MAIL/MAIL.HDR"), Keys({{KeyEsc}, kLetterAccepted}),
     "Could not open the MAIL message area!"},
};

class ScreenRowsTest : public BoardRunFixture, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(ScreenRowsTest, NothingReachesRow25) {
  const RowsCase& c = GetParam();
  board::BoardSpec plan;
  plan.userCount = 30;
  plan.aliasEvery = 0;
  plan.areas = board::DefaultAreas();
  plan.areas[0].plan.maxLines = c.maxLines;
  Build(plan);
  c.prepare(BoardDir(), dir.path());
  PushScript(*keys, c.keys);
  const int parameters = c.parameters;
  EXPECT_EQ(platform::RunProgram([parameters] { DriverRun(parameters); }), 0);
  EXPECT_EQ(keys->KeysLeft(), 0u) << "the way was not run to its end";
  const std::string last = platform::ConsoleScreen().Text();
  EXPECT_TRUE(last.find(c.shows) != std::string::npos || !keys->ShotWith(c.shows).empty()) << last;
  EXPECT_LE(keys->lowestCursorRow, 24);
  const platform::Screen& screen = platform::ConsoleScreen();
  for (int col = 1; col <= platform::kScreenCols; ++col) {
    EXPECT_EQ(screen.At(col, 25).ch, ' ') << col;
    EXPECT_EQ(screen.At(col, 25).bg, 0) << col;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, ScreenRowsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RowsCase>& info) { return info.param.name; });

}  // namespace

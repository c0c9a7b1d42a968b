// The whole program in-process on a built board, driven by scripted keys from the criteria
// screen to the summary line, and its ways out on the way; the MAIL area read back by the
// area checker afterwards.
#include "app/screens/Driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/screens/KeyReader.h"
#include "tests/screens/BoardRunFixture.h"
#include "tests/support/BoardPatch.h"
#include "tests/support/KeyScript.h"
#include "tests/support/ScreenExpect.h"

namespace {

const std::string kBanner = BannerLine;

class DriverRunTest : public BoardRunFixture {
 protected:
  int Run(const Script& script) {
    PushScript(*keys, script);
    return platform::RunProgram([] { DriverRun(0); });
  }
  void WriteLetter(const std::string& bytes) {
    board::WriteFileBytes(dir / "LETTER.TXT", board::Bytes(bytes.begin(), bytes.end()));
  }
  // The files of an area as they lie on disk, to show that nothing was written.
  std::vector<board::Bytes> AreaBytes(const std::string& areaDir, const std::string& name) const {
    std::vector<board::Bytes> files;
    for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
      const std::string path = areaDir + "/" + name + ext;
      files.push_back(std::filesystem::exists(path) ? board::ReadFileBytes(path) : board::Bytes{});
    }
    return files;
  }
};

// The letter file is named in any case (the name field types upper case) and accepted.
const Script kLetterAccepted = {"letter.txt", KeyEnter, "Y"};
const Script kSenderAndSubject = {"sysop", KeyEnter, "Board news", KeyEnter};

Script Keys(std::initializer_list<Script> parts) {
  Script all;
  for (const Script& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(DriverRunTest, ALevelRangeIsMailedFromTheCriteriaToTheSummary) {
  board::BoardSpec plan;
  plan.userCount = 36;
  plan.seed = 3;
  plan.deletedEvery = 7;
  plan.aliasEvery = 5;
  Build(plan);
  // A line of 84 characters is broken at its last blank within 77; the rest joins the next.
  WriteLetter("Dear member,\r\n\r\n" + std::string(70, 'a') + " bbbbbbbbbb cc\r\nnext line\r\n");
  const std::vector<std::string> stored = {"Dear member,", "", std::string(70, 'a'), "bbbbbbbbbb cc next line", "",
                                           kBanner};

  EXPECT_EQ(Run(Keys({{"20", KeyEnter, "100", KeyEnter, KeyEsc}, kLetterAccepted, kSenderAndSubject})), 0);

  const std::vector<std::string> expected =
      MemberNames([](const board::UserSpec& u) { return u.accessLevel >= 20 && u.accessLevel <= 100; });
  const int live = static_cast<int>(MemberNames([](const board::UserSpec&) { return true; }).size());
  ASSERT_GT(expected.size(), 0u);
  ASSERT_LT(static_cast<int>(expected.size()), live) << "the range should leave some users out";
  EXPECT_TRUE(ScreenRowsAre(7, "A total of " + std::to_string(expected.size()) + " users were notified!"));
  EXPECT_TRUE(CursorAt(1, 9)) << "two line ends after the summary";
  EXPECT_EQ(keys->KeysLeft(), 0u);
  EXPECT_EQ(platform::ExitHandlerCount(), 0u);

  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(Holders(r), expected);
  for (const areacheck::Message& m : r.messages) {
    SCOPED_TRACE(m.number);
    EXPECT_EQ(m.lines, stored);
    EXPECT_EQ(m.from, "SYSOP");
    EXPECT_EQ(m.subject, "Board news");
  }
}

// Another user of the run's directory swaps QMX.TMP for a link to a file only root may
// read while the preview asks its question: every letter posted is the one previewed.
TEST_F(DriverRunTest, ASwapOfTheScratchFileDuringThePreviewChangesNothingPosted) {
  Build({BoardUser("Sysop", 255), BoardUser("Ann Reader", 10), BoardUser("Bob Writer", 20)});
  WriteLetter("The letter as previewed\r\n");
  board::WriteFileBytes(dir / "secret", board::Bytes{'r', 'o', 'o', 't', ' ', 'o', 'n', 'l', 'y', '\r', '\n'});
  std::filesystem::permissions(dir / "secret",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  bool swapped = false;
  keys->onKeyRead = [&](const std::string& screen) {
    if (swapped || screen.find("Use this file?") == std::string::npos) return;
    swapped = true;
    std::filesystem::remove(dir / "QMX.TMP");
    std::filesystem::create_symlink(dir / "secret", dir / "QMX.TMP");
  };

  EXPECT_EQ(Run(Keys({{KeyEsc}, kLetterAccepted, kSenderAndSubject})), 0);
  ASSERT_TRUE(swapped);
  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  ASSERT_EQ(r.messages.size(), 3u);
  for (const areacheck::Message& m : r.messages)
    EXPECT_EQ(m.lines, (std::vector<std::string>{"The letter as previewed", "", kBanner}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "QMX.TMP")) << "the swapped name is left alone";
}

TEST_F(DriverRunTest, F10OnTheCriteriaScreenLeavesACleanScreen) {
  Build({BoardUser("Sysop", 255)});
  EXPECT_EQ(Run({KeyF10}), 0);
  EXPECT_TRUE(ScreenIs(""));
  for (int row = 1; row <= platform::kScreenRows; ++row) EXPECT_TRUE(CellsColoured(1, row, 80, 7, 0));
  EXPECT_FALSE(ConfigIsOpen());
  EXPECT_FALSE(UserFile.IsOpen);
  EXPECT_FALSE(std::filesystem::exists(dir / "QMX.TMP")) << "the letter file screen never came";
}

TEST_F(DriverRunTest, AMissingAreaListShowsItsErrorScreen) {
  Build({BoardUser("Sysop", 255)});
  std::filesystem::remove(built.dataDir + "/SUBBOARD.SL2");
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(ScreenRowsAre(1, R"(
Error! Could not initialize subboards!
Possible Solutions to problems:
Check paths in CONFIG program to make sure they are valid

)" + kBanner));
  EXPECT_TRUE(CellsColoured(1, 1, 38, 143, 0));
  EXPECT_TRUE(CellsColoured(1, 2, 31, 14, 0));
  EXPECT_TRUE(CellsColoured(1, 3, 57, 12, 0));
  EXPECT_TRUE(CellsColoured(1, 5, static_cast<int>(kBanner.size()), 7, 0));
  EXPECT_FALSE(ConfigIsOpen());
  EXPECT_FALSE(UserFile.IsOpen);
}

// ---- the MAIL area cannot be opened ---------------------------------------------------------

struct NoMailCase {
  const char* name;
  const char* removed;  // the MAIL file taken away, or nullptr: no MAIL area in the list
};
void PrintTo(const NoMailCase& c, std::ostream* os) { *os << c.name; }

class DriverNoMailTest : public DriverRunTest, public ::testing::WithParamInterface<NoMailCase> {};

TEST_P(DriverNoMailTest, NothingIsPostedAndTheErrorScreenShows) {
  const NoMailCase& c = GetParam();
  board::BoardSpec plan;
  plan.users = {BoardUser("Sysop", 255), BoardUser("Alice Able", 10)};
  plan.areas = board::DefaultAreas();
  if (c.removed == nullptr) plan.areas.erase(plan.areas.begin());
  Build(plan);
  if (c.removed != nullptr) std::filesystem::remove(MailFile(c.removed));
  const std::string firstArea = plan.areas[0].plan.name;
  const std::vector<board::Bytes> before = AreaBytes(built.areaDirs[0], firstArea);
  WriteLetter("Hello.\r\n");

  EXPECT_EQ(Run(Keys({{KeyEsc}, kLetterAccepted})), 0);
  EXPECT_TRUE(ScreenRowsAre(1, R"(
Error! Could not open the MAIL message area!
Possible Solutions to problems:
Check paths in CONFIG program to make sure they are valid

)" + kBanner));
  EXPECT_TRUE(CellsColoured(1, 1, 44, 143, 0));
  EXPECT_TRUE(CellsColoured(1, 2, 31, 14, 0));
  EXPECT_TRUE(CellsColoured(1, 3, 57, 12, 0));
  EXPECT_TRUE(CellsColoured(1, 5, static_cast<int>(kBanner.size()), 7, 0));
  EXPECT_EQ(keys->KeysLeft(), 0u);
  EXPECT_EQ(AreaBytes(built.areaDirs[0], firstArea), before);
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
  EXPECT_EQ(ScratchFile.Handle, platform::kNoHandle) << "the exit chain closes the letter's scratch file";
  EXPECT_FALSE(ConfigIsOpen());
  EXPECT_FALSE(UserFile.IsOpen);
}

const NoMailCase kNoMailCases[] = {
    {"HeaderFileMissing", ".HDR"},
    {"MemberFileMissing", ".MBR"},
    {"NotInTheAreaList", nullptr},
};

INSTANTIATE_TEST_SUITE_P(NoMail, DriverNoMailTest, ::testing::ValuesIn(kNoMailCases),
                         [](const ::testing::TestParamInfo<NoMailCase>& info) { return info.param.name; });

// MAIL's path in the area list longer than its field: refused, not cut (nothing is opened),
// and the screen says so in one more line.
TEST_F(DriverRunTest, AMailPathTooLongForItsFieldIsRefusedWithItsLine) {
  board::BoardSpec plan;
  plan.users = {BoardUser("Sysop", 255), BoardUser("Alice Able", 10)};
  plan.areas = board::DefaultAreas();
  Build(plan);
  PatchMessagePathLength(built.dataDir + "/SUBBOARD.SL2", "MAIL", 82);
  const std::vector<board::Bytes> before = AreaBytes(built.areaDirs[0], "MAIL");
  WriteLetter("Hello.\r\n");

  EXPECT_EQ(Run(Keys({{KeyEsc}, kLetterAccepted})), 0);
  EXPECT_TRUE(ScreenRowsAre(1, R"(
Error! Could not open the MAIL message area!
Possible Solutions to problems:
Check paths in CONFIG program to make sure they are valid
The MAIL area's path in SUBBOARD.SL2 is too long: at most 81 characters

)" + kBanner));
  EXPECT_TRUE(CellsColoured(1, 4, 71, 12, 0));
  EXPECT_EQ(AreaBytes(built.areaDirs[0], "MAIL"), before);
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
}

// ---- the area's line limit ------------------------------------------------------------------

// A MAIL area of 10 lines a message: 8 lines of letter, the empty line and the banner.
struct LimitCase {
  const char* name;
  int letterLines;
  bool warned;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DriverLineLimitTest : public DriverRunTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DriverLineLimitTest, TheLetterIsCutToTheAreasLimit) {
  const LimitCase& c = GetParam();
  Build({BoardUser("Sysop", 255), BoardUser("Alice Able", 10)}, 10);
  std::string letter;
  for (int i = 1; i <= c.letterLines; ++i) letter += "line " + std::to_string(i) + "\r\n";
  WriteLetter(letter);

  Script script = Keys({{KeyEsc}, kLetterAccepted});
  if (c.warned) script.push_back(KeyEnter);
  EXPECT_EQ(Run(Keys({script, kSenderAndSubject})), 0);
  EXPECT_EQ(keys->KeysLeft(), 0u);

  const std::string warning = keys->ShotWith("Warning!");
  if (c.warned) {
    EXPECT_NE(warning.find("Warning!  File was more than 10 lines.  File truncated\n\n\nPress [ENTER]"),
              std::string::npos)
        << warning;
  } else {
    EXPECT_EQ(warning, "");
  }
  EXPECT_TRUE(ScreenRowsAre(7, "A total of 2 users were notified!"));

  std::vector<std::string> stored;
  for (int i = 1; i <= 8; ++i) stored.push_back("line " + std::to_string(i));
  stored.push_back("");
  stored.push_back(kBanner);
  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  ASSERT_EQ(r.messages.size(), 2u);
  for (const areacheck::Message& m : r.messages) EXPECT_EQ(m.lines, stored);
}

const LimitCase kLimitCases[] = {
    {"MaxLinesLessTwoIsWhole", 8, false},
    {"OneLineMoreIsCut", 9, true},
};

INSTANTIATE_TEST_SUITE_P(LineLimit, DriverLineLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

}  // namespace

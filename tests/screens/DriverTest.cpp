#include "app/screens/Driver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/ProcessEnv.h"
#include "tests/support/BoardPatch.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/ScreenExpect.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

namespace {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = &platform::ConsoleStartMemory();
    platform::SetClock(&clock);
    platform::SetFileSystem(&fs);
    platform::ResetExitChain();
    platform::SetEnvOverride("SLBBS", std::nullopt);
  }
  void TearDown() override {
    platform::SetFileSystem(nullptr);
    platform::SetClock(nullptr);
    platform::ClearEnvOverrides();
    platform::ResetExitChain();
  }
  int Run(int parameters) {
    return platform::RunProgram([parameters] { DriverRun(parameters); });
  }
  platform::MemoryConsole* keys = nullptr;
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
  TempDir dir;
};

TEST_F(DriverTest, AnyParameterIsRefusedWithoutOpeningAFile) {
  CurrentDir cd(dir.path());
  EXPECT_EQ(Run(1), 0);
  EXPECT_TRUE(ScreenIs(R"(
STUPID! YOU SOOOOOOOO STUPID!
No fish are needed for the enjoyment of this program.
)"));
  EXPECT_TRUE(CellsColoured(1, 1, 29, 142, 0));
  EXPECT_TRUE(CellsColoured(1, 2, 53, 12, 0));
  EXPECT_EQ(fs.TotalCount(), 0);
  // The banner's pause, then the message's.
  EXPECT_EQ(clock.ElapsedMs(), 1500 + 5000);
}

TEST_F(DriverTest, MissingConfigurationShowsItsErrorScreen) {
  CurrentDir cd(dir.path());
  EXPECT_EQ(Run(0), 0);
  EXPECT_TRUE(ScreenIs(R"(
Error! Could not find/read CONFIG.SL2 file!
Possible Solutions to problems:
SLBBS Environment Variable not set:
  Use SET SLBBS=<path to CONFIG.SL2 for current node>

CONFIG.SL2 could be corrupt:
  Run the CONFIG program with /R parameter.  Example: CONFIG /R

Letterdrop v1.04 -- mass mail for the MAIL area, by the Letterdrop developers
)"));
  EXPECT_TRUE(CellsColoured(1, 1, 43, 143, 0));
  EXPECT_TRUE(CellsColoured(1, 2, 31, 14, 0));
  EXPECT_TRUE(CellsColoured(1, 3, 35, 12, 0));
  EXPECT_TRUE(CellsColoured(1, 7, 63, 12, 0));
  EXPECT_TRUE(CellsColoured(1, 9, 16, 7, 0));
  EXPECT_EQ(platform::ExitHandlerCount(), 0u);
}

// A path refused for its length adds one line to the screen, below the advice.
TEST_F(DriverTest, APathTooLongForItsFieldAddsItsLineToTheConfigurationErrorScreen) {
  struct Case {
    const char* what;
    bool slbbs;  // else the data path
    const char* line;
  };
  const Case cases[] = {
      {"SLBBS", true, "The path in SLBBS is too long: at most 60 characters"},
      {"the data path", false, "The data path in CONFIG.SL2 is too long: at most 79 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keys = &platform::ConsoleStartMemory();
    platform::SetEnvOverride("SLBBS", std::nullopt);
    std::filesystem::remove(dir / "CONFIG.SL2");
    if (c.slbbs) {
      platform::SetEnvOverride("SLBBS", dir / std::string(70, 'n'));
    } else {
      board::WriteConfig(dir / "CONFIG.SL2", board::ConfigSpec{});
      PatchDataPathLength(dir / "CONFIG.SL2", 80);
    }
    CurrentDir cd(dir.path());
    EXPECT_EQ(Run(0), 0);
    EXPECT_TRUE(ScreenIs(std::string(R"(
Error! Could not find/read CONFIG.SL2 file!
Possible Solutions to problems:
SLBBS Environment Variable not set:
  Use SET SLBBS=<path to CONFIG.SL2 for current node>

CONFIG.SL2 could be corrupt:
  Run the CONFIG program with /R parameter.  Example: CONFIG /R
)") + c.line + R"(

Letterdrop v1.04 -- mass mail for the MAIL area, by the Letterdrop developers
)"));
    EXPECT_TRUE(CellsColoured(1, 8, static_cast<int>(std::string(c.line).size()), 12, 0));
    EXPECT_FALSE(ConfigIsOpen());
  }
}

TEST_F(DriverTest, ShortConfigurationIsAVersionMismatch) {
  board::ConfigSpec plan;
  plan.fileSize = 6857;
  board::WriteConfig(dir / "CONFIG.SL2", plan);
  CurrentDir cd(dir.path());
  EXPECT_EQ(Run(0), 1);
  EXPECT_TRUE(ScreenIs("Version mismatch -- Please run CONFIG program\n"));
  EXPECT_EQ(fs.Count(platform::FileOp::Open), 0);
}

}  // namespace

namespace {

TEST_F(DriverTest, MissingUserFileShowsItsErrorScreenAndTheOpenCode) {
  board::ConfigSpec plan;
  plan.dataPath = dir / "DATA/";
  std::filesystem::create_directory(dir / "DATA");
  board::WriteConfig(dir / "CONFIG.SL2", plan);
  CurrentDir cd(dir.path());
  EXPECT_EQ(Run(0), 0);
  EXPECT_TRUE(ScreenIs(R"(
Error! Could not find/read USER.SL2 file!
Possible Solutions to problems:
User file could be corrupt:
  Run the User/Balance command

Check paths in CONFIG program to make sure they are valid

Letterdrop v1.04 -- mass mail for the MAIL area, by the Letterdrop developers
I/O Error Code = 2
)"));
  EXPECT_TRUE(CellsColoured(1, 1, 41, 143, 0));
  EXPECT_TRUE(CellsColoured(1, 2, 31, 14, 0));
  EXPECT_TRUE(CellsColoured(1, 6, 57, 12, 0));
  EXPECT_TRUE(CellsColoured(1, 8, 16, 7, 0));
}

}  // namespace

#include <string>

#include "app/screens/LetterScreen.h"
#include "app/core/LineFile.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "msgbase/MessageText.h"

namespace {

class LoadLetterTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    cd = std::make_unique<CurrentDir>(dir.path());
    EmsReset();
    EmsStart();
    RecordStoreStart();
    TextInit(text);
  }
  void TearDown() override {
    CloseScratchFile();
    platform::RunExitChain();
    RecordStoreReset();
    EmsReset();
    cd.reset();
    DriverTest::TearDown();
  }
  // QMX.TMP as the letter screen leaves it: written and held open for the loading.
  void WriteScratch(int lines) {
    LineFileCreate(ScratchFile, ScratchFileName);
    for (int i = 1; i <= lines; ++i) LineFileWriteLine(ScratchFile, "line " + std::to_string(i));
    LineFileRewind(ScratchFile);
  }
  std::unique_ptr<CurrentDir> cd;
  MessageText text;
};

TEST_F(LoadLetterTest, ExactlyTheLimitLoadsWholeWithoutWarning) {
  WriteScratch(8);
  EXPECT_EQ(LoadLetterText(text, 10), 8);
  ASSERT_EQ(text.LineCount, 10);
  EXPECT_EQ(TextGetLine(text, 8), "line 8");
  EXPECT_EQ(TextGetLine(text, 9), "");
  EXPECT_EQ(TextGetLine(text, 10), BannerLine);
  EXPECT_TRUE(ScreenIs(""));
}

TEST_F(LoadLetterTest, OneLineMoreIsCutWithAWarningNamingMaxLines) {
  WriteScratch(9);
  keys->PushKeys("x\r");
  EXPECT_EQ(LoadLetterText(text, 10), 8);
  ASSERT_EQ(text.LineCount, 10);
  EXPECT_EQ(TextGetLine(text, 8), "line 8");
  EXPECT_EQ(TextGetLine(text, 10), BannerLine);
  EXPECT_TRUE(ScreenIs(R"(
Warning!  File was more than 10 lines.  File truncated


Press [ENTER]
)"));
  EXPECT_EQ(keys->KeysLeft(), 0u);
}

TEST_F(LoadLetterTest, AnEmptyLetterIsTheEmptyLineAndTheBanner) {
  WriteScratch(0);
  EXPECT_EQ(LoadLetterText(text, 100), 0);
  ASSERT_EQ(text.LineCount, 2);
  EXPECT_EQ(TextGetLine(text, 1), "");
  EXPECT_EQ(TextGetLine(text, 2), BannerLine);
}

TEST_F(LoadLetterTest, MaxLinesAboveWhatAMessageHoldsStillWarns) {
  WriteScratch(1200);
  keys->PushKeys("\r");
  EXPECT_EQ(LoadLetterText(text, 1500), 998);
  ASSERT_EQ(text.LineCount, 1000);
  EXPECT_EQ(TextGetLine(text, 998), "line 998");
  EXPECT_EQ(TextGetLine(text, 1000), BannerLine);
  // The warning names the limit applied, not the area's MaxLines.
  EXPECT_TRUE(ScreenRowsAre(1, "Warning!  File was more than 1000 lines.  File truncated"));
}

TEST_F(LoadLetterTest, OnlyEnterEndsTheWait) {
  keys->PushKeys("a \x1b");
  keys->PushExtended(28);
  keys->PushKeys("\r");
  WaitForEnter();
  EXPECT_EQ(keys->KeysLeft(), 0u);
  EXPECT_TRUE(CellsColoured(1, 2, 7, Config.ColorNormal(), 0));
}

}  // namespace

/*
 * Checks where LoadConfig looks for CONFIG.SL2, which files it accepts and what it leaves behind
 * when it refuses one. The tests write such files into a temporary directory, steer the search
 * with the current directory and SLBBS, and then compare the global results, such as Config,
 * ConfigDirectory, ConfigRefusal and MultiNode. That state is shared by the whole process, so
 * ConfigInit comes before each load and CloseConfig before the next test. An end of the program
 * arrives as a ProgramExit exception.
 */
#include "files/Config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/ProcessEnv.h"
#include "tests/support/BoardPatch.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // The screen goes to memory so that messages can be compared, and SLBBS starts out unset so that
  // the tester's own environment cannot lead a load elsewhere. Both directories start empty; a
  // test decides which one gets a file.
  void SetUp() override {
    platform::ConsoleStartMemory();
    platform::ResetExitChain();
    platform::SetEnvOverride("SLBBS", std::nullopt);
    ConfigInit();
    std::filesystem::create_directory(home / "cwd");
    std::filesystem::create_directory(home / "node1");
  }
  void TearDown() override {
    // This also runs when nothing was loaded or the test has closed the file itself, so
    // CloseConfig must bear being called with no file open.
    CloseConfig();
    platform::ClearEnvOverrides();
    platform::ResetExitChain();
  }
  // Runs LoadConfig and answers the exit code it ended the program with, or -1.
  int LoadEnds() {
    // The answer of LoadConfig is dropped, so -1 says that it returned, not that it found a file.
    try {
      LoadConfig();
      return -1;
    } catch (const platform::ProgramExit& e) {
      return e.code;
    }
  }
  TempDir home;
};

TEST_F(ConfigTest, CurrentDirectoryWinsOverSlbbs) {
  board::ConfigSpec here;
  here.dataPath = "HERE\\";
  board::WriteConfig(home / "cwd/CONFIG.SL2", here);
  board::ConfigSpec there;
  there.dataPath = "THERE\\";
  board::WriteConfig(home / "node1/CONFIG.SL2", there);
  platform::SetEnvOverride("SLBBS", home / "node1");
  CurrentDir cd(home / "cwd");
  ASSERT_TRUE(LoadConfig());
  // An empty directory stands for the current one. The two different data paths show which file
  // was read.
  EXPECT_EQ(ConfigDirectory, "");
  EXPECT_EQ(Config.DataPath(), "HERE\\");
  EXPECT_TRUE(ConfigIsOpen());
}

TEST_F(ConfigTest, SlbbsWithAndWithoutBackslashAndThroughADrive) {
  board::ConfigSpec plan;
  plan.dataPath = "C:\\BBS\\DATA\\";
  board::WriteConfig(home / "node1/CONFIG.SL2", plan);
  platform::SetEnvOverride("LETTERDROP_DRIVE_C", home.path());
  // The current directory is searched first, so it must be one without a CONFIG.SL2 for SLBBS to
  // matter.
  CurrentDir cd(home / "cwd");
  struct Case {
    std::string slbbs;
    std::string directory;
  };
  // A backslash is added unless one is there already, and a slash does not count as one: "node1/"
  // becomes "node1/\". Drive C is mapped to home, where the directory is called node1, so
  // "C:\NODE1" must be found whatever its case.
  const Case cases[] = {
      {home / "node1", home / "node1\\"},
      {home / "node1/", home / "node1/\\"},
      {"C:\\NODE1", "C:\\NODE1\\"},
      {"C:\\node1\\", "C:\\node1\\"},
  };
  for (const Case& c : cases) {
    ConfigInit();
    platform::SetEnvOverride("SLBBS", c.slbbs);
    EXPECT_TRUE(LoadConfig()) << c.slbbs;
    EXPECT_EQ(ConfigDirectory, c.directory);
    EXPECT_EQ(Config.DataPath(), "C:\\BBS\\DATA\\");
    CloseConfig();
  }
}

TEST_F(ConfigTest, NotFoundAnywhere) {
  CurrentDir cd(home / "cwd");
  EXPECT_FALSE(LoadConfig());
  EXPECT_FALSE(ConfigIsOpen());
  ConfigInit();
  platform::SetEnvOverride("SLBBS", home / "node1");
  EXPECT_FALSE(LoadConfig());
  ConfigInit();
  // A drive without a mapping is answered like an empty directory: false, and no end of the
  // program.
  platform::SetEnvOverride("SLBBS", "D:\\UNMAPPED");
  EXPECT_FALSE(LoadConfig());
}

TEST_F(ConfigTest, WrongSizeOrOldRevisionIsAVersionMismatch) {
  struct Case {
    size_t size;
    int16_t revision;
    int exitCode;
  };
  // The size must match exactly, so one byte less and one byte more both fail. Revision 200 is the
  // lowest accepted; 199 fails and a later 310 loads.
  const Case cases[] = {
      {ConfigSize - 1, 200, 1}, {ConfigSize + 1, 200, 1}, {ConfigSize, 199, 1},
      {ConfigSize, 200, -1},    {ConfigSize, 310, -1},
  };
  CurrentDir cd(home / "cwd");
  for (const Case& c : cases) {
    ConfigInit();
    // A fresh screen for each case, or the message of the case before would still be in the text
    // compared below.
    platform::ConsoleStartMemory();
    board::ConfigSpec plan;
    plan.fileSize = c.size;
    plan.revision = c.revision;
    board::WriteConfig(home / "cwd/CONFIG.SL2", plan);
    EXPECT_EQ(LoadEnds(), c.exitCode) << c.size << " " << c.revision;
    if (c.exitCode == 1) {
      EXPECT_EQ(platform::ConsoleScreen().Text(), "Version mismatch -- Please run CONFIG program\n");
      EXPECT_FALSE(ConfigIsOpen());
    }
    CloseConfig();
  }
}

TEST_F(ConfigTest, DerivedSettings) {
  struct Case {
    int16_t nodes;
    uint8_t delay;
    bool multiNode;
  };
  // Two nodes are the first count that makes a board multinode; 0 and 1 do not. The delay method
  // is taken over as it stands.
  const Case cases[] = {{0, 0, false}, {1, 2, false}, {2, 3, true}, {250, 1, true}};
  CurrentDir cd(home / "cwd");
  for (const Case& c : cases) {
    ConfigInit();
    // This sets MultiNode back to false, so a value left by the case before cannot pass for this
    // one's.
    FileLayerInit();
    board::ConfigSpec plan;
    plan.nodeCount = c.nodes;
    plan.delayMethod = c.delay;
    plan.colorTitle = 13;
    board::WriteConfig(home / "cwd/CONFIG.SL2", plan);
    ASSERT_TRUE(LoadConfig());
    EXPECT_EQ(MultiNode, c.multiNode) << c.nodes;
    EXPECT_EQ(DelayMethod, c.delay);
    EXPECT_EQ(Config.ColorTitle(), 13);
    CloseConfig();
  }
}

TEST_F(ConfigTest, AddTrailingBackslash) {
  struct Case {
    std::string in, out;
  };
  // An empty path and a bare drive stay as they are, since a backslash would turn either into a
  // root directory: "C:" means the current directory of the drive, "C:\" its root.
  const Case cases[] = {
      {"", ""}, {"C:", "C:"}, {"C:\\BBS\\", "C:\\BBS\\"}, {"C:\\BBS", "C:\\BBS\\"}, {"/srv/bbs", "/srv/bbs\\"}};
  for (const Case& c : cases) {
    std::string p = c.in;
    AddTrailingBackslash(p);
    EXPECT_EQ(p, c.out);
  }
}

TEST_F(ConfigTest, SixtyCharacterSlbbsKeepsItsBackslash) {
  std::string dir = home / "cwd";
  // The name is padded to exactly 60 characters: a dir of 20 takes a slash and 39 letters. The
  // subtraction is unsigned, so dir has to be shorter than 60.
  std::string deep = dir + "/" + std::string(60 - dir.size() - 1, 'n');
  ASSERT_EQ(deep.size(), 60u);
  std::filesystem::create_directory(deep);
  board::WriteConfig(deep + "/CONFIG.SL2", board::ConfigSpec{});
  platform::SetEnvOverride("SLBBS", deep);
  CurrentDir cd(home / "node1");
  ASSERT_TRUE(LoadConfig());
  // The added backslash makes 61 characters, so the limit of 60 applies to SLBBS before it is
  // added.
  EXPECT_EQ(ConfigDirectory, deep + "\\");
}

// An SLBBS that does not fit is refused, never cut: cut to 60 characters, the 61 of
// ".../node12" would name node1's board. One more character that is only the separator
// at its end cuts nothing away.
TEST_F(ConfigTest, AnSlbbsLongerThan60CharactersIsRefusedNotCut) {
  const std::string prefix = home.path() + "/";
  const std::string node1 = prefix + std::string(60 - prefix.size() - 1, 'n') + "1";
  ASSERT_EQ(node1.size(), 60u);
  struct Case {
    const char* what;
    std::string slbbs;
    bool loads;
  };
  // One separator at the end is left out of the count. In the last case that still leaves 61
  // characters, so it is refused.
  const Case cases[] = {
      {"60 characters", node1, true},
      {"61 with a slash at the end", node1 + "/", true},
      {"61 with a backslash at the end", node1 + "\\", true},
      {"61: node12", node1 + "2", false},
      {"62 with a slash at the end", node1 + "2/", false},
  };
  std::filesystem::create_directory(node1);
  board::ConfigSpec plan;
  plan.dataPath = "NODE1\\";
  board::WriteConfig(node1 + "/CONFIG.SL2", plan);
  std::filesystem::create_directory(node1 + "2");
  // The longer directory has a file of its own, so a refusal cannot be mistaken for a file not
  // found.
  board::WriteConfig(node1 + "2/CONFIG.SL2", board::ConfigSpec{});
  CurrentDir cd(home / "cwd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigInit();
    platform::SetEnvOverride("SLBBS", c.slbbs);
    EXPECT_EQ(LoadConfig(), c.loads);
    EXPECT_EQ(ConfigIsOpen(), c.loads);
    EXPECT_EQ(ConfigRefusal, c.loads ? ConfigPathRefusal::None : ConfigPathRefusal::Slbbs);
    if (c.loads) {
      EXPECT_EQ(Config.DataPath(), "NODE1\\");
    } else {
      EXPECT_EQ(ConfigDirectory, "");
      EXPECT_EQ(Config.DataPath(), "");
    }
    CloseConfig();
  }
}

// A DataPath whose length byte says more than its 79 characters of room is refused: read
// cut to 79 it would name another directory. The file is closed and Config left as it was.
TEST_F(ConfigTest, ADataPathLongerThanItsFieldIsRefused) {
  CurrentDir cd(home / "cwd");
  // 79 fills the field, 80 is the first length too long and 255 the largest a byte can hold. The
  // text stays 79 characters; only the length byte is patched.
  for (int length : {79, 80, 255}) {
    SCOPED_TRACE(length);
    ConfigInit();
    board::ConfigSpec plan;
    plan.dataPath = std::string(79, 'D');
    plan.nodeCount = 3;
    board::WriteConfig(home / "cwd/CONFIG.SL2", plan);
    PatchDataPathLength(home / "cwd/CONFIG.SL2", static_cast<uint8_t>(length));
    const bool fits = length <= 79;
    EXPECT_EQ(LoadConfig(), fits);
    EXPECT_EQ(ConfigIsOpen(), fits);
    EXPECT_EQ(ConfigRefusal, fits ? ConfigPathRefusal::None : ConfigPathRefusal::DataPath);
    // The node count is the witness: 3 if the record was taken over, 0 if Config was left
    // untouched.
    EXPECT_EQ(Config.NodeCount(), fits ? 3 : 0);
    CloseConfig();
  }
}

}  // namespace

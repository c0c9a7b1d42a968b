#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/ProcessEnv.h"
#include "tests/support/TempDir.h"

using namespace platform;
namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "BBS/Data");
    std::ofstream(dir / "BBS/Data/USER.SL2") << "x";
    std::ofstream(dir / "BBS/config.sl2") << "x";
    SetEnvOverride("LETTERDROP_DRIVE_C", dir.path());
  }
  // The override lives outside the fixture, so without this a later test would still see drive C
  // pointing at this directory.
  void TearDown() override { ClearEnvOverrides(); }
  TempDir dir;
};

TEST_F(PathsTest, BoardNamesResolveToTheFilesAsTheyAreSpelledOnDisk) {
  struct Case {
    std::string name;
    std::string want;
  };
  const std::string d = dir.path();
  // In the first row C: becomes the temporary directory, each backslash a slash, and DATA takes
  // the disk's spelling, Data.
  const Case cases[] = {
      {"C:\\BBS\\DATA\\USER.SL2", d + "/BBS/Data/USER.SL2"},
      {"c:\\bbs\\data\\user.sl2", d + "/BBS/Data/USER.SL2"},  // drive letter in lower case
      {"C:\\BBS\\CONFIG.SL2", d + "/BBS/config.sl2"},
      {"C:/BBS/Data/USER.SL2", d + "/BBS/Data/USER.SL2"},
      {"C:\\BBS\\DATA\\", d + "/BBS/Data/"},                 // a directory keeps its slash
      {"C:\\BBS\\DATA\\NEW.TMP", d + "/BBS/Data/NEW.TMP"},   // a file to be made: as spelled
      {d + "/bbs/DATA/user.sl2", d + "/BBS/Data/USER.SL2"},  // Linux path, case-blind below
      {d + "\\BBS\\Data\\USER.SL2", d + "/BBS/Data/USER.SL2"},
  };
  for (const Case& c : cases) {
    int code = -1;
    EXPECT_EQ(ResolvePath(c.name, &code), c.want) << c.name;
    EXPECT_EQ(code, 0) << c.name;
  }
}

TEST_F(PathsTest, RelativeNamesStayRelativeToTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is put back at the end; a failing
  // ASSERT in between would return before that.
  fs::path before = fs::current_path();
  fs::current_path(dir.path() + "/BBS");
  EXPECT_EQ(ResolvePath("DATA\\user.sl2"), "Data/USER.SL2");
  EXPECT_EQ(ResolvePath("QMX.TMP"), "QMX.TMP");
  FileHandle h;
  EXPECT_EQ(Fs().Open("data/USER.sl2", false, &h), 0);
  Fs().Close(h);
  fs::current_path(before);
}

TEST_F(PathsTest, AnUnmappedDriveIsPathNotFound) {
  int code = 0;
  ResolvePath("Q:\\BBS\\USER.SL2", &code);
  EXPECT_EQ(code, kErrPathNotFound);
  SetEnvOverride("LETTERDROP_DRIVE_C", std::string());  // set but empty: still unmapped
  ResolvePath("C:\\BBS\\CONFIG.SL2", &code);
  EXPECT_EQ(code, kErrPathNotFound);
  FileHandle h;
  EXPECT_EQ(Fs().Open("Q:\\BBS\\USER.SL2", false, &h), kErrPathNotFound);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(Fs().Create("Q:\\NEW.TMP", &h), kErrPathNotFound);
}

// No file has a zero byte in its name; the system would take the part before it, which
// is another file: every operation refuses such a name as path not found.
TEST_F(PathsTest, ANameWithAZeroByteIsPathNotFoundNotThePartBeforeIt) {
  const std::string name = dir.path() + "/BBS/config.sl2" + std::string("\0.OLD", 5);
  int code = 0;
  ResolvePath(name, &code);
  EXPECT_EQ(code, kErrPathNotFound);
  FileHandle h;
  EXPECT_EQ(Fs().Open(name, false, &h), kErrPathNotFound);
  EXPECT_EQ(h, kNoHandle);
  FoundFile found;
  EXPECT_EQ(Fs().Find(name, &found), kErrPathNotFound);
  EXPECT_EQ(Fs().Create(name, &h), kErrPathNotFound);
  EXPECT_EQ(Fs().Erase(name), kErrPathNotFound);
  EXPECT_TRUE(fs::exists(dir / "BBS/config.sl2"));
}

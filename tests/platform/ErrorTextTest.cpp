/*
 * Checks the words given for a failed open: what stands at the path decides them, and the error
 * code's own text is the fallback.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "tests/support/TempDir.h"

using namespace platform;

// Why an open failed is said by what stands at the name before the code's own words.
TEST(ErrorTextTest, AnOpenFailureIsNamedByWhatStandsAtTheName) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  std::filesystem::create_directory(dir / "dir");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link points to itself, so following it never reaches a file.
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  struct Case {
    const char* name;
    int code;
    std::string words;
  };
  const Case cases[] = {
      {"file", kErrAccessDenied, "access denied"},
      {"missing", kErrFileNotFound, "no such file"},
      {"dir", kErrAccessDenied, "is a directory"},
      {"fifo", kErrAccessDenied, "not a plain file"},
      {"loop", kErrAccessDenied, "a loop of symbolic links"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenErrorText(dir / c.name, c.code), c.words) << c.name;
    // The plain-file text must be empty exactly when the expected words are the code's own, as for
    // "file" and "missing"; for "dir" it must not be.
    EXPECT_EQ(NotAPlainFileText(dir / c.name).empty(), c.words == ErrorText(c.code)) << c.name;
  }
}

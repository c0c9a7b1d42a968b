// Start-up in a real terminal: a board that cannot be found.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "tests/e2e/LetterdropSession.h"

struct NoConfigCase {
  const char* name;
  bool slbbsToEmptyDir;  // else SLBBS is not set at all
};

void PrintTo(const NoConfigCase& c, std::ostream* os) { *os << c.name; }

class TerminalStartup : public LetterdropSession, public ::testing::WithParamInterface<NoConfigCase> {};

TEST_P(TerminalStartup, WithoutConfigTheErrorScreenStaysReadableAfterExit0) {
  std::string command = "unset SLBBS; " + Binary();
  if (GetParam().slbbsToEmptyDir) {
    std::filesystem::create_directories(dir / "elsewhere");
    command = "SLBBS='" + (dir / "elsewhere") + "' " + Binary();
  }
  ASSERT_TRUE(tmux.Start(command, workDir));
  EXPECT_EQ(WaitForEnd(), 0) << tmux.Capture();

  // The program has left the terminal as it found it, and its last screen stands as text.
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
  PaneCells pane(tmux.Capture());
  const char* const lines[] = {
      "Error! Could not find/read CONFIG.SL2 file!",
      "Possible Solutions to problems:",
      "SLBBS Environment Variable not set:",
      "  Use SET SLBBS=<path to CONFIG.SL2 for current node>",
      "",
      "CONFIG.SL2 could be corrupt:",
      "  Run the CONFIG program with /R parameter.  Example: CONFIG /R",
      "",
      kBannerLine.c_str(),
  };
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(pane.Row(row), lines[row - 1]) << "row " << row;
  for (int row = 10; row <= PaneCells::kRows; ++row) EXPECT_EQ(pane.Row(row), "") << "row " << row;
  EXPECT_FALSE(std::filesystem::exists(workDir + "/QMX.TMP"));
}

INSTANTIATE_TEST_SUITE_P(NoConfig, TerminalStartup,
                         ::testing::Values(NoConfigCase{"SlbbsUnset", false},
                                           NoConfigCase{"SlbbsNamesADirectoryWithoutIt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal that cannot place the cursor gets one line saying why and exit code 78 before
// anything else: no banner, no key taken, no board file touched.
TEST_F(LetterdropSession, ATerminalThatCannotPlaceTheCursorIsRefusedWithExit78) {
  MakeBoard();
  std::map<std::string, std::filesystem::file_time_type> before;
  for (const auto& e : std::filesystem::directory_iterator(boardDir)) before[e.path()] = e.last_write_time();
  ASSERT_TRUE(tmux.Start(Binary(), workDir, {{"SLBBS", boardDir}, {"TERM", "dumb"}}));
  // No key is sent: the program must end by itself, and keys typed while it ends would
  // echo into the pane after its line.
  EXPECT_EQ(tmux.WaitForExit(), 78) << tmux.Capture();
  std::string screen = tmux.Capture();
  EXPECT_EQ(screen.substr(0, screen.find_last_not_of('\n') + 1),
            "letterdrop: TERM=dumb cannot place the cursor, and the screens need it");
  std::map<std::string, std::filesystem::file_time_type> after;
  for (const auto& e : std::filesystem::directory_iterator(boardDir)) after[e.path()] = e.last_write_time();
  EXPECT_TRUE(before == after);
  EXPECT_FALSE(std::filesystem::exists(workDir + "/QMX.TMP"));
}

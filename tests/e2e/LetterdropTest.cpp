// The built letterdrop program in a real terminal.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/Tmux.h"

namespace {
const std::string kLetterdrop = std::string(LETTERDROP_BINARY_DIR) + "/letterdrop";
}

TEST(LetterdropTest, AnyParameterGivesTheTwoLinesAndExitCode0) {
  TMUX_REQUIRED();
  ASSERT_TRUE(std::filesystem::exists(kLetterdrop)) << kLetterdrop;
  TempDir dir;
  Tmux tmux;
  // The test writes no board and names none, so the two lines and exit code 0 have to come without
  // one. The directory is a fresh temporary one, and /X stands for any parameter at all.
  ASSERT_TRUE(tmux.Start(kLetterdrop + " /X", dir.path()));
  EXPECT_TRUE(tmux.WaitForText("STUPID! YOU SOOOOOOOO STUPID!")) << tmux.Capture();
  EXPECT_TRUE(tmux.WaitForText("No fish are needed for the enjoyment of this program.")) << tmux.Capture();
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

// The scripted mailer on boards with odd settings or a damaged optional file: what it
// says on standard error, and that the letters still go where they belong.
#include <gtest/gtest.h>

#include "app/SendRun.h"
#include "tests/send/SendFixture.h"

namespace {

// A MaxLines above what a message holds cuts the letter at 1000 lines, and the warning
// names that limit, not the area's MaxLines.
TEST_F(SendTest, TheTruncationWarningNamesTheLimitApplied) {
  std::string letter;
  for (int i = 1; i <= 1200; ++i) letter += "line " + std::to_string(i) + "\n";
  WriteFile(dir / "run/letter.txt", letter);
  board::BoardResult b = Board("b", 3, 1500);
  SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "-q"});
  ASSERT_EQ(r.code, SendExitDone) << r.err;
  EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: warning: the letter is more than 1000 lines "
                                                   "(the most a message holds); it is cut there"});
  areacheck::CheckResult area = Mail(b);
  ASSERT_TRUE(area.Ok());
  ASSERT_FALSE(area.messages.empty());
  EXPECT_EQ(area.messages.back().lines.size(), 1000u);
}

}  // namespace

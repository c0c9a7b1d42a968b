#include <gtest/gtest.h>

#include "platform/Assert.h"

namespace {

// The test builds check the code's stated rules: a broken one stops the program at once,
// saying what and where, rather than letting it write from a stale copy.
TEST(AssertDeathTest, ABrokenRuleStopsTheProgramWithWhatAndWhere) {
#ifdef LETTERDROP_ASSERTIONS
  int lockDepth = 0;
  EXPECT_DEATH(LD_ASSERT(lockDepth > 0), "assertion failed: lockDepth > 0 \\(.*AssertTest.cpp:[0-9]+\\)");
  lockDepth = 1;
  LD_ASSERT(lockDepth > 0);  // a rule that holds costs nothing more
#else
  GTEST_SKIP() << "built without LETTERDROP_ASSERTIONS";
#endif
}

}  // namespace

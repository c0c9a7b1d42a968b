// The gaps of a mailing run on the virtual clock, whatever the hour it runs at: the PC
// tick count starts again at midnight, and a run that crosses it keeps its gaps, or the
// other nodes would be shut out from then on.
#include "app/core/PostGaps.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Clock.h"

namespace {

constexpr int64_t kPostMs = 50;        // one post
constexpr int64_t kPostingMs = 20000;  // posting time of the run, gaps not counted
constexpr int64_t kStretchMs = 5218;   // the default 95 ticks
constexpr int64_t kGapMs = 549;        // the default 10 ticks
constexpr int64_t kTickMs = 55;

TEST(PostGaps, ARunKeepsItsGapsAcrossMidnight) {
  struct Case {
    const char* what;
    platform::DateTime start;
  } cases[] = {
      {"noon", {2026, 12, 22, 2, 12, 0, 0, 0}},
      {"two seconds before midnight", {2026, 12, 22, 2, 23, 59, 58, 0}},
      {"one tick before midnight", {2026, 12, 22, 2, 23, 59, 59, 95}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::VirtualClock clock(c.start);
    platform::SetClock(&clock);
    GapsStart(GapPlan{});
    std::vector<int64_t> stretches;
    int64_t sinceGap = 0;
    for (int64_t posted = 0; posted < kPostingMs; posted += kPostMs) {
      clock.Advance(kPostMs);
      sinceGap += kPostMs;
      const int64_t before = clock.ElapsedMs();
      if (!GapAfterPost()) continue;
      EXPECT_EQ(clock.ElapsedMs() - before, kGapMs);
      stretches.push_back(sinceGap);
      sinceGap = 0;
    }
    EXPECT_EQ(GapsTaken(), 3);
    EXPECT_EQ(stretches.size(), 3u);
    for (int64_t ms : stretches) {
      EXPECT_GE(ms, kStretchMs - kTickMs);  // counted from a tick that had begun
      EXPECT_LE(ms, kStretchMs + kPostMs + kTickMs);
    }
    GapsReset();
    platform::SetClock(nullptr);
  }
}

}  // namespace

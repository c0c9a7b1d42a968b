/*
 * Checks a clock whose time a test moves by hand, the packing of a date and time into 32 bits, and
 * a real pause that outlasts a stop request. The sleep helpers work on whichever clock SetClock
 * last put in use, so tests that change it or request a stop must undo that for the tests after
 * them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/Clock.h"
#include "platform/Signals.h"

using namespace platform;

TEST(VirtualClockTest, TimePassesOnlyBySleepingOrAdvancing) {
  VirtualClock clock(DateTime{2026, 12, 31, 4, 23, 59, 59, 50});
  DateTime t = clock.Now();
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.hundredths, 50);
  // 59.50 s plus 600 ms is 60.10 s, so each field up to the year carries and 10 hundredths remain.
  clock.SleepMs(600);  // into the new year
  t = clock.Now();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.dayOfWeek, 5);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.hundredths, 10);
  // 1 January plus 31 days is 1 February, and 28 more is 1 March; a leap year would give 29
  // February. LL is needed because the product, 5,097,600,000, overflows a 32-bit int.
  clock.Advance(59LL * 86400000);  // 59 days on: 2027 is no leap year
  t = clock.Now();
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(clock.sleeps, 1);
}

TEST(VirtualClockTest, TicksCount18Point2ASecondFromMidnight) {
  VirtualClock clock(DateTime{2026, 1, 1, 4, 0, 0, 0, 0});
  EXPECT_EQ(clock.Ticks(), 0u);
  clock.Advance(10000);
  EXPECT_EQ(clock.Ticks(), 182u);
  clock.Advance(3600000 - 10000);
  // A flat 18.2 a second would give 65520 here; the finer rate, about 18.2065, gives 65543.
  EXPECT_EQ(clock.Ticks(), 65543u);  // one hour
}

TEST(VirtualClockTest, SleepTicksSleepsOnTheClockInUse) {
  VirtualClock clock;
  std::vector<int64_t> seen;
  clock.onSleep = [&](int64_t elapsed) { seen.push_back(elapsed); };
  SetClock(&clock);
  SleepTicks(9);
  SleepTicks(0);  // no pause at all
  SleepTicks(18);
  // The clock is a local, so it must be out of use before it is destroyed.
  SetClock(nullptr);
  // Nine ticks round to 494 ms and eighteen to 989; the callback gets the running total, not each
  // pause.
  EXPECT_EQ(seen, (std::vector<int64_t>{494, 494 + 989}));
  EXPECT_EQ(clock.sleeps, 2);
}

TEST(DosDateTimeTest, PacksAndUnpacks) {
  struct Case {
    DateTime t;
    uint32_t packed;
  };
  const Case cases[] = {
      {DateTime{1980, 1, 1, 0, 0, 0, 0, 0}, 0x00210000},
      {DateTime{2026, 12, 22, 0, 2, 12, 34, 0}, 0x5D961191},
      {DateTime{2107, 12, 31, 0, 23, 59, 58, 0}, 0xFF9FBF7D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackDosDateTime(c.t), c.packed) << c.t.year;
    DateTime u = UnpackDosDateTime(c.packed);
    // Weekday and hundredths are left out, as the packed form has no room for them.
    EXPECT_EQ(std::tie(u.year, u.month, u.day, u.hour, u.minute, u.second),
              std::tie(c.t.year, c.t.month, c.t.day, c.t.hour, c.t.minute, c.t.second));
  }
  // Seconds are kept in two-second steps.
  EXPECT_EQ(PackDosDateTime(DateTime{2026, 12, 22, 0, 2, 12, 35, 0}), 0x5D961191u);
}

// A stop cuts the real clock's pauses short, except the one a stop itself still needs
// (the journal's lock, waited for after the letters went out).
TEST(RealClockTest, ASleepThroughAStopSleepsItsWholeTime) {
  platform::SetClock(nullptr);
  platform::RequestStop(15);
  const auto start = std::chrono::steady_clock::now();
  platform::SleepTicksThroughStop(2);
  const auto slept = std::chrono::steady_clock::now() - start;
  platform::ResetSignals();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(slept).count(), platform::TicksToMs(2));
}

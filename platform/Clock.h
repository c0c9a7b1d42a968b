// Date, time of day, the PC tick count (18.2 ticks a second) and sleeping. The real clock
// reads the system; the virtual clock lets tests run 46 lock tries of 9 ticks at no cost.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

struct DateTime {
  int year = 1980, month = 1, day = 1;  // full year, 1..12, 1..31
  int dayOfWeek = 0;                    // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

inline constexpr double kTicksPerSecond = 1193180.0 / 65536.0;  // about 18.2

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual DateTime Now() = 0;
  // Ticks since midnight, as the PC's timer counts them.
  virtual uint32_t Ticks() = 0;
  // Microseconds from some fixed moment, never going back: for spans far shorter than a
  // tick (how long a batch of letters has held the area's locks).
  virtual int64_t Micros() = 0;
  virtual void SleepMs(int ms) = 0;
  // The same, but a stop request does not cut it short: for a wait whose end the stop
  // itself needs (the journal's last line after the letters went out).
  virtual void SleepMsThroughStop(int ms) { SleepMs(ms); }
};

// The clock in use: the real one unless a test has put another in place.
ClockSource& TheClock();
void SetClock(ClockSource* clock);  // nullptr puts the real clock back

class VirtualClock : public ClockSource {
 public:
  // Starts on Tuesday 22 December 2026 at 12:00:00 unless told otherwise.
  explicit VirtualClock(DateTime start = DateTime{2026, 12, 22, /*dayOfWeek*/ 2, /*hour*/ 12, 0, 0, 0});
  DateTime Now() override;
  uint32_t Ticks() override;
  // Moves only when the test moves it (Advance, AdvanceMicros) or something sleeps.
  int64_t Micros() override { return elapsedMs_ * 1000 + elapsedUs_; }
  void SleepMs(int ms) override;
  void Advance(int64_t ms) { elapsedMs_ += ms; }
  // Time that passes below the millisecond: the date, the time and the ticks do not see it.
  void AdvanceMicros(int64_t us) { elapsedUs_ += us; }
  int64_t ElapsedMs() const { return elapsedMs_; }
  int sleeps = 0;
  // Called after every sleep, with the total slept so far: lets a test act "meanwhile".
  std::function<void(int64_t elapsedMs)> onSleep;

 private:
  DateTime start_;
  int64_t elapsedMs_ = 0;
  int64_t elapsedUs_ = 0;
};

// Sleeps the given number of ticks of 1/18.2 s on the clock in use.
void SleepTicks(int ticks);
// The same, whole even when a stop has been requested.
void SleepTicksThroughStop(int ticks);
// How long that many ticks last, in whole milliseconds (10 ticks: 549).
int TicksToMs(int ticks);

// DOS packed date-time: date in the high word ((year-1980)<<9 | month<<5 | day),
// time in the low word (hour<<11 | minute<<5 | second/2).
uint32_t PackDosDateTime(const DateTime& t);
DateTime UnpackDosDateTime(uint32_t packed);

// How far local time at t (a local date and time) is ahead of UTC, in minutes, as the
// system's time zone says for that moment.
int UtcOffsetMinutes(const DateTime& t);
// A local date and time as seconds since 1970 (mktime: daylight saving as the zone has it
// then); -1 when it cannot be told.
int64_t LocalSeconds(const DateTime& t);

}  // namespace platform

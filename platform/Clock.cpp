/*
 * Tells the time and sleeps through one replaceable clock. Callers go through TheClock, which
 * hands out the clock given to SetClock or else the system's; the tick sleeps convert to
 * milliseconds and end there too. The virtual clock works out date and ticks from its start plus
 * the time slept or advanced, so no real time passes. The remaining functions turn a DateTime into
 * the DOS format and back, or into seconds and an offset by the system's time zone.
 */
#include "platform/Clock.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/Console.h"
#include "platform/Signals.h"

namespace platform {
namespace {

class RealClock : public ClockSource {
 public:
  DateTime Now() override {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The calendar of a second is worked out once: a run asks for the time at every post.
    if (secs != lastSecond_) {
      // lastTm_ holds the calendar of lastSecond_, so the two must change together.
      localtime_r(&secs, &lastTm_);
      lastSecond_ = secs;
    }
    const std::tm& tm = lastTm_;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
                    tm.tm_hour,        tm.tm_min,     tm.tm_sec,  static_cast<int>(ms / 10)};
  }
  // Noon is 43200 s and gives 786520 ticks; the count starts again from 0 at midnight, so a later
  // reading can be smaller than an earlier one.
  uint32_t Ticks() override {
    DateTime t = Now();
    double secs = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
    return static_cast<uint32_t>(secs * kTicksPerSecond);
  }
  int64_t Micros() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // A stop request cuts a pause short: whoever paused (a lock wait, a screen's pause)
  // looks at the request next, and nothing waits half a second to hear it.
  void SleepMs(int ms) override {
    ConsoleFlush();  // a sleeping program shows what it has written
    if (ms <= 0 || StopRequested()) return;
    struct timespec left {
      ms / 1000, (ms % 1000) * 1000000L
    };
    // nanosleep writes the time still to go into left, so a signal that asks for no stop resumes
    // the pause where it broke off instead of starting it again.
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
      if (StopRequested()) return;
  }
  void SleepMsThroughStop(int ms) override {
    ConsoleFlush();
    if (ms <= 0) return;
    struct timespec left {
      ms / 1000, (ms % 1000) * 1000000L
    };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
  std::time_t lastSecond_ = -1;
  std::tm lastTm_{};
};

ClockSource* g_clock = nullptr;

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

ClockSource& TheClock() {
  static RealClock real;
  return g_clock ? *g_clock : real;
}

void SetClock(ClockSource* clock) { g_clock = clock; }

VirtualClock::VirtualClock(DateTime start) : start_(start) {}

DateTime VirtualClock::Now() {
  DateTime t = start_;
  // Milliseconds since midnight of the start day. From 12:00 with 13 hours elapsed that is
  // 43200000 + 46800000 = 90000000: one whole day, and 3600000 left over, which is 01:00 on the
  // next day.
  int64_t totalMs = elapsedMs_ + t.hundredths * 10 + 1000LL * (t.second + 60LL * (t.minute + 60LL * t.hour));
  int64_t days = totalMs / 86400000LL;
  totalMs %= 86400000LL;
  t.hour = static_cast<int>(totalMs / 3600000);
  t.minute = static_cast<int>(totalMs / 60000 % 60);
  t.second = static_cast<int>(totalMs / 1000 % 60);
  t.hundredths = static_cast<int>(totalMs / 10 % 100);
  for (; days > 0; --days) {
    t.dayOfWeek = (t.dayOfWeek + 1) % 7;
    if (++t.day > DaysInMonth(t.year, t.month)) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        ++t.year;
      }
    }
  }
  return t;
}

uint32_t VirtualClock::Ticks() {
  DateTime t = Now();
  double secs = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
  return static_cast<uint32_t>(secs * kTicksPerSecond);
}

void VirtualClock::SleepMs(int ms) {
  // Even a sleep of 0 ms counts and calls onSleep. The time moves before that call, so a Now()
  // inside it sees the sleep as over.
  ++sleeps;
  if (ms > 0) elapsedMs_ += ms;
  if (onSleep) onSleep(elapsedMs_);
}

// Adding 0.5 rounds to the nearest millisecond: 9 ticks are 494.33 ms and give 494, 1 tick is
// 54.93 ms and gives 55.
int TicksToMs(int ticks) { return ticks <= 0 ? 0 : static_cast<int>(ticks * 1000.0 / kTicksPerSecond + 0.5); }

void SleepTicks(int ticks) {
  if (ticks <= 0) return;
  TheClock().SleepMs(TicksToMs(ticks));
}

void SleepTicksThroughStop(int ticks) {
  if (ticks <= 0) return;
  TheClock().SleepMsThroughStop(TicksToMs(ticks));
}

uint32_t PackDosDateTime(const DateTime& t) {
  // 22 December 2026 packs as 46<<9 | 12<<5 | 22 = 0x5D96 and 12:00:00 as 0x6000, together
  // 0x5D966000. Seven bits hold the years 1980 to 2107, and halving loses odd seconds: 59 comes
  // back as 58.
  uint32_t date = static_cast<uint32_t>(((t.year - 1980) & 0x7F) << 9 | (t.month & 15) << 5 | (t.day & 31));
  uint32_t time = static_cast<uint32_t>((t.hour & 31) << 11 | (t.minute & 63) << 5 | ((t.second / 2) & 31));
  return date << 16 | time;
}

DateTime UnpackDosDateTime(uint32_t packed) {
  DateTime t;
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>(date >> 5 & 15);
  t.day = static_cast<int>(date & 31);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>(time >> 5 & 63);
  t.second = static_cast<int>((time & 31) * 2);
  return t;
}

}  // namespace platform

namespace platform {

int64_t LocalSeconds(const DateTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // -1 lets mktime decide whether daylight saving holds; 0 would read a summer time as standard
  // time.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

int UtcOffsetMinutes(const DateTime& t) {
  const std::time_t secs = static_cast<std::time_t>(LocalSeconds(t));
  if (secs == static_cast<std::time_t>(-1)) return 0;
  std::tm local{};
  localtime_r(&secs, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace platform

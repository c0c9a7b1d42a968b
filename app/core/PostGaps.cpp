#include "app/core/PostGaps.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Signals.h"

namespace {

constexpr uint32_t kTicksPerDay = 0x1800B0;  // the PC timer's count wraps at midnight
constexpr int kGapSliceMs = 10;

struct GapState {
  GapPlan Plan;
  uint32_t StretchStart = 0;
  int32_t Taken = 0;
};
GapState gaps;

uint32_t TicksSince(uint32_t start) {
  const uint32_t now = platform::TheClock().Ticks();
  return now >= start ? now - start : now + kTicksPerDay - start;
}

}  // namespace

void GapsStart(const GapPlan& plan) {
  gaps = GapState{};
  gaps.Plan = plan;
  gaps.StretchStart = platform::TheClock().Ticks();
}

bool GapAfterPost(const std::function<bool()>& cutShort) {
  if (!gaps.Plan.On || TicksSince(gaps.StretchStart) < static_cast<uint32_t>(gaps.Plan.EveryTicks)) return false;
  // A real pause whatever the board's DelayMethod says: the gap is for the other nodes.
  // It is slept in slices short enough that ESC ends the run within 50 ms of being seen.
  for (int left = platform::TicksToMs(gaps.Plan.GapTicks); left > 0; left -= kGapSliceMs) {
    if (cutShort && cutShort()) break;
    platform::TheClock().SleepMs(std::min(left, kGapSliceMs));
  }
  ++gaps.Taken;
  // The gap itself is not posting time: the next stretch starts when it ends.
  gaps.StretchStart = platform::TheClock().Ticks();
  return true;
}

bool StopBetweenLetters() {
  if (!platform::TakeJobStop()) return false;
  gaps.StretchStart = platform::TheClock().Ticks();
  return true;
}

int32_t GapsTaken() { return gaps.Taken; }

void GapsReset() { gaps = GapState{}; }

#include "app/PostGaps.h"

#include "platform/Clock.h"
#include "platform/Signals.h"

namespace {

constexpr uint32_t kTicksPerDay = 0x1800B0;  // the PC timer's count wraps at midnight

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

bool GapAfterPost() {
  if (!gaps.Plan.On || TicksSince(gaps.StretchStart) < static_cast<uint32_t>(gaps.Plan.EveryTicks)) return false;
  // A real pause whatever the board's DelayMethod says: the gap is for the other nodes.
  platform::SleepTicks(gaps.Plan.GapTicks);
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

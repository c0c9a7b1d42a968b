// Gaps in a mailing run, so that other nodes get in. A post holds the area's three locks
// for nearly all of its time and takes them again moments after releasing them, while a
// board node that finds a lock held tries again only after a pause of 9 ticks (46 tries
// in all): without gaps it would hardly ever get in during a long run. So after each
// stretch of posting the run leaves every lock free for a little longer than that pause,
// and each polling node makes at least one try inside the gap.
#pragma once

#include <cstdint>
#include <functional>

inline constexpr int32_t kGapEveryTicksDefault = 95;  // about 5.2 s of posting
inline constexpr int16_t kGapTicksDefault = 10;       // a node pauses 9 ticks between tries
inline constexpr int16_t kGapTicksMin = 10;
inline constexpr int16_t kGapTicksMax = 182;  // 10 s

struct GapPlan {
  bool On = true;
  int32_t EveryTicks = kGapEveryTicksDefault;  // posting between two gaps
  int16_t GapTicks = kGapTicksDefault;         // every lock left free this long
};

// The run begins: the first stretch of posting is counted from now.
void GapsStart(const GapPlan& plan);
// Called between two posts, with every lock of the area released: pauses for a gap once
// the stretch is over, then starts the next one. Answers whether it paused. The gap is
// cut short as soon as cutShort answers true (ESC, a stop: the run ends anyway), which is
// asked every few milliseconds while it lasts.
bool GapAfterPost(const std::function<bool()>& cutShort = {});
// Called between two letters, with every lock of the area released: a stop of the job
// asked for (Ctrl+Z; platform/Signals.h) is taken here, so that no node waits for a
// stopped job's lock. The other nodes had every lock for as long as the job was stopped:
// the next stretch of posting is counted from the moment it goes on. Answers whether the
// program stopped.
bool StopBetweenLetters();
// Gaps taken since GapsStart.
int32_t GapsTaken();
void GapsReset();

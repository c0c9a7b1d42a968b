// What the benchmarks measure of a run beside its time: the longest stretch the area's
// locks were held at once, and the heap in use.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/FaultFileSystem.h"

// The heap in use, mapped blocks included.
int64_t HeapInUse();

// The lock calls of a run, as the file layer passes them on (FaultFileSystem::onOp): a
// stretch (a post, or a batch of them) begins with a lock taken while none is held and ends
// with the release that leaves none. The heap in use is taken as each stretch begins.
struct LockStretches {
  void Note(platform::FileOp op);
  // The heap a letter took from the stretch a fifth of the way through on, the stretches
  // taken as posting as many letters each; 0 for a run of fewer than five.
  double HeapPerLetter(int64_t letters) const;

  int held = 0;
  std::vector<int64_t> heapAtStart;
  double longestMs = 0;
  std::chrono::steady_clock::time_point begun;
};

// What the benchmarks measure of a run beside its time: the longest stretch the area's
// locks were held at once, and the heap in use.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/FaultFileSystem.h"

// The heap in use, mapped blocks included.
int64_t HeapInUse();

// The lock calls of a run, as the file layer passes them on (FaultFileSystem::onOp): a
// stretch begins with a lock taken while none is held and ends with the release that
// leaves none. The heap in use is taken as stretch number sampleAt (from 0) begins.
struct LockStretches {
  explicit LockStretches(int64_t sample = -1) : sampleAt(sample) {}
  void Note(platform::FileOp op);

  int held = 0;
  int64_t stretches = 0;
  int64_t sampleAt;
  int64_t heapAtSample = -1;
  double longestMs = 0;
  std::chrono::steady_clock::time_point begun;
};

#include "RunMeasures.h"

#include <malloc.h>

#include <algorithm>

int64_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

void LockStretches::Note(platform::FileOp op) {
  if (op == platform::FileOp::Lock && held++ == 0) {
    if (stretches++ == sampleAt) heapAtSample = HeapInUse();
    begun = std::chrono::steady_clock::now();
  } else if (op == platform::FileOp::Unlock && held > 0 && --held == 0) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
    longestMs = std::max(longestMs, ms);
  }
}

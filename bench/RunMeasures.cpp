/*
 * Tracks lock depth to time the outermost stretches and sample the heap, from which growth per
 * letter is worked out.
 */
#include "RunMeasures.h"

#include <malloc.h>

#include <algorithm>

int64_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

void LockStretches::Note(platform::FileOp op) {
  if (op == platform::FileOp::Lock && held++ == 0) {
    heapAtStart.push_back(HeapInUse());
    // Set after the heap sample, so taking that sample does not count as time held.
    begun = std::chrono::steady_clock::now();
  } else if (op == platform::FileOp::Unlock && held > 0 && --held == 0) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
    longestMs = std::max(longestMs, ms);
  }
}

double LockStretches::HeapPerLetter(int64_t letters) const {
  const size_t stretches = heapAtStart.size();
  if (stretches < 5 || letters <= 0) return 0;
  const size_t from = stretches / 5;
  // With 10 stretches and 100 letters, from is 2 and after is 80.
  const double after =
      static_cast<double>(letters) * static_cast<double>(stretches - from) / static_cast<double>(stretches);
  return static_cast<double>(HeapInUse() - heapAtStart[from]) / after;
}

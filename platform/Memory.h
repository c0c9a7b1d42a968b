// Heap queries: the largest free block and the total free memory. Linux has no DOS
// arena to measure, so the real answers are generous fixed amounts; tests set their own
// to drive the small-memory paths.
#pragma once

#include <cstdint>

namespace platform {

int64_t HeapLargestFree();
int64_t HeapTotalFree();
void SetHeapOverride(int64_t largestFree, int64_t totalFree);
void ClearHeapOverride();

}  // namespace platform

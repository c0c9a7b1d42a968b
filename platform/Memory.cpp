#include "platform/Memory.h"

namespace platform {
namespace {
// Enough that no bound of the program's buffers is reached in normal use.
constexpr int64_t kRealLargestFree = 64LL << 20;
constexpr int64_t kRealTotalFree = 256LL << 20;
bool g_override = false;
int64_t g_largest = 0, g_total = 0;
}  // namespace

int64_t HeapLargestFree() { return g_override ? g_largest : kRealLargestFree; }
int64_t HeapTotalFree() { return g_override ? g_total : kRealTotalFree; }

void SetHeapOverride(int64_t largestFree, int64_t totalFree) {
  g_override = true;
  g_largest = largestFree;
  g_total = totalFree;
}

void ClearHeapOverride() { g_override = false; }

}  // namespace platform

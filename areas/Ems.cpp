// The expanded-memory interface and the page provider behind it.
//
//   provider   pages from the heap up to the limit, handles numbered from 1
//   interface  EmsStart .. EmsShutdown, in the manager's terms (status codes, 1-based pages)
#include "areas/Ems.h"

#include <memory>
#include <new>

#include "platform/Exit.h"

// Stands in for an expanded-memory manager by handing out heap pages under numbered handles and
// letting callers reach them through four frame addresses. EmsStart decides whether a manager
// exists; without one, allocating, mapping and releasing do nothing. EmsAllocate takes pages and
// notes the handle in EmsHandleTable, EmsMap points a frame address at one of them, and a release
// returns them to the count that ProviderFree measures against the limit. EmsShutdown releases
// whatever the table still lists.
bool EmsPresent = false;
uint16_t EmsStatus = 0;
std::array<uint8_t*, 4> EmsPageAddress{};
std::vector<uint16_t> EmsHandleTable;

namespace {

struct ProviderHandle {
  bool held = false;
  std::vector<std::unique_ptr<uint8_t[]>> pages;
};

struct Provider {
  int32_t limit = EmsDefaultPageLimit;
  std::vector<ProviderHandle> handles = std::vector<ProviderHandle>(1);  // index = handle number; 0 is never handed out
  int pagesHeld = 0;
  EmsProviderCounts counts;
  // What is mapped where: an unmapped physical page shows the frame's own bytes.
  std::unique_ptr<uint8_t[]> frame;
  std::array<uint16_t, 4> mappedHandle{};
};

Provider g;

bool HandleHeld(uint16_t h) { return h != 0 && h < g.handles.size() && g.handles[h].held; }

void UnmapPhysical(int index) {
  g.mappedHandle[static_cast<size_t>(index)] = 0;
  EmsPageAddress[static_cast<size_t>(index)] = g.frame.get() + index * EmsPageSize;
}

// The limit can be lowered below what is already held, which counts as no free pages. The result
// is capped to 16 bits: a limit of 70000 with nothing held reports 65535.
uint16_t ProviderFree() {
  if (g.limit <= g.pagesHeld) return 0;
  int32_t free = g.limit - g.pagesHeld;
  return free > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(free);
}

void TrackHandle(uint16_t h) {
  for (auto& slot : EmsHandleTable) {
    if (slot == 0) {
      slot = h;
      return;
    }
  }
  EmsHandleTable.push_back(h);
}

}  // namespace

void EmsStart() {
  EmsPresent = g.limit != EmsNoManager;
  EmsStatus = 0;
  EmsPageAddress = {};
  EmsHandleTable.clear();
  if (EmsPresent) {
    g.frame = std::make_unique<uint8_t[]>(4 * EmsPageSize);
    for (int i = 0; i < 4; ++i) UnmapPhysical(i);
    // EmsPresent has to be set by now, as EmsFreePages answers 0 without it.
    EmsHandleTable.assign(EmsFreePages(), 0);
  }
  platform::PushExitHandler(EmsShutdown);
}

uint16_t EmsFreePages() {
  if (!EmsPresent) return 0;
  EmsStatus = 0;
  return ProviderFree();
}

uint16_t EmsAllocate(uint16_t pages) {
  if (!EmsPresent) return 0;
  if (pages == 0) {
    EmsStatus = EmsErrZeroPages;
    return 0;
  }
  if (pages > ProviderFree()) {
    EmsStatus = EmsErrNoPagesLeft;
    return 0;
  }
  // The lowest free number is taken, so released handles are reused: with 1 and 3 held, the next
  // is 2.
  uint16_t h = 1;
  while (h < g.handles.size() && g.handles[h].held) ++h;
  if (h == 0xFFFF) {  // every handle number in use
    EmsStatus = EmsErrFailure;
    return 0;
  }
  // Pages gather in a local first, so running out of memory halfway frees them again and leaves
  // the provider's counts and handles untouched.
  ProviderHandle fresh;
  for (uint16_t i = 0; i < pages; ++i) {
    std::unique_ptr<uint8_t[]> page(new (std::nothrow) uint8_t[EmsPageSize]);
    if (!page) {
      EmsStatus = EmsErrFailure;
      return 0;
    }
    fresh.pages.push_back(std::move(page));
  }
  fresh.held = true;
  if (h == g.handles.size()) g.handles.emplace_back();
  g.handles[h] = std::move(fresh);
  g.pagesHeld += pages;
  ++g.counts.handlesHeld;
  g.counts.pagesHeld = g.pagesHeld;
  EmsStatus = 0;
  TrackHandle(h);
  return h;
}

void EmsMap(uint16_t physicalPage, uint16_t logicalPage, uint16_t handle) {
  if (!EmsPresent) return;
  if (!HandleHeld(handle)) {
    EmsStatus = EmsErrBadHandle;
    return;
  }
  if (physicalPage < 1 || physicalPage > 4) {
    EmsStatus = EmsErrPhysicalPage;
    return;
  }
  auto& pages = g.handles[handle].pages;
  if (logicalPage < 1 || logicalPage > pages.size()) {
    EmsStatus = EmsErrLogicalPage;
    return;
  }
  // Mapping copies nothing: writes through the address land in the page itself. A call refused
  // above leaves the earlier mapping in place.
  g.mappedHandle[physicalPage - 1] = handle;
  EmsPageAddress[physicalPage - 1] = pages[logicalPage - 1].get();
  EmsStatus = 0;
}

void EmsRelease(uint16_t handle) {
  if (!EmsPresent) return;
  if (!HandleHeld(handle)) {
    EmsStatus = EmsErrBadHandle;
    ++g.counts.failedReleases;
    return;
  }
  // Frame addresses showing this handle's pages must move away before the pages are freed, or they
  // would dangle.
  for (int i = 0; i < 4; ++i) {
    if (g.mappedHandle[static_cast<size_t>(i)] == handle) UnmapPhysical(i);
  }
  g.pagesHeld -= static_cast<int>(g.handles[handle].pages.size());
  g.handles[handle] = ProviderHandle{};
  --g.counts.handlesHeld;
  g.counts.pagesHeld = g.pagesHeld;
  ++g.counts.releases;
  EmsStatus = 0;
}

void EmsReleaseTracked(uint16_t handle) {
  if (!EmsPresent) return;
  EmsRelease(handle);
  // Emptying the slot lets TrackHandle use it again and keeps EmsShutdown from releasing the
  // number a second time.
  for (auto& slot : EmsHandleTable) {
    if (slot == handle) {
      slot = 0;
      break;
    }
  }
}

void EmsShutdown() {
  if (EmsPresent) {
    for (uint16_t h : EmsHandleTable) {
      if (h != 0) EmsRelease(h);
    }
  }
  EmsHandleTable.clear();
  EmsHandleTable.shrink_to_fit();
}

// Any negative limit becomes EmsNoManager. Until the next EmsStart, pages already held can still
// be mapped and released, but no new ones are given.
void EmsSetPageLimit(int32_t pages) { g.limit = pages < 0 ? EmsNoManager : pages; }

EmsProviderCounts EmsCounts() { return g.counts; }

void EmsReset() {
  g = Provider{};
  EmsPresent = false;
  EmsStatus = 0;
  EmsPageAddress = {};
  EmsHandleTable.clear();
}

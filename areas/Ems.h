// Expanded memory for the record store: 16384-byte pages, each page a handle of its own.
// Linux has no expanded-memory manager, so the manager here is a page provider over
// process memory: pages come from the heap up to a page limit, and the page frame is four
// addresses that a mapping points at the mapped page. A normal run keeps its whole record
// store in these pages; tests lower the limit, or take the manager away entirely, to drive
// the record store onto its temporary file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

inline constexpr int EmsPageSize = 16384;

// Status codes of a failed call, as the manager reports them.
inline constexpr uint16_t EmsErrFailure = 0x80;  // no memory for the pages
inline constexpr uint16_t EmsErrBadHandle = 0x83;
inline constexpr uint16_t EmsErrNoPagesLeft = 0x88;
inline constexpr uint16_t EmsErrZeroPages = 0x89;
inline constexpr uint16_t EmsErrLogicalPage = 0x8A;
inline constexpr uint16_t EmsErrPhysicalPage = 0x8B;

extern bool EmsPresent;
extern uint16_t EmsStatus;  // of the last call; 0 is success
// Physical pages 1 to 4 of the frame at index 0 to 3: after EmsMap, the address of the
// bytes of the mapped page. All null without a manager.
extern std::array<uint8_t*, 4> EmsPageAddress;
// The handles this run allocated, 0 for an empty slot; released at the end of the run.
// Sized by the free pages at start, and grown when a handle finds no empty slot, so
// that no handle escapes the release at exit.
extern std::vector<uint16_t> EmsHandleTable;

void EmsStart();
uint16_t EmsFreePages();
uint16_t EmsAllocate(uint16_t pages);
// physicalPage 1..4, logicalPage 1.. of the handle.
void EmsMap(uint16_t physicalPage, uint16_t logicalPage, uint16_t handle);
void EmsRelease(uint16_t handle);
void EmsReleaseTracked(uint16_t handle);
void EmsShutdown();

// The page limit of the provider: pages a run may hold at once. Takes effect at once
// (as when other programs take or free pages); EmsNoManager makes the next EmsStart find
// no manager at all.
inline constexpr int32_t EmsNoManager = -1;
inline constexpr int32_t EmsDefaultPageLimit = 2048;  // 32 MB
void EmsSetPageLimit(int32_t pages);

// Tests: what the provider holds, and a reset that drops every page and handle without
// running anything, and puts the default limit back.
struct EmsProviderCounts {
  int handlesHeld = 0;
  int pagesHeld = 0;
  int releases = 0;        // successful releases since the reset
  int failedReleases = 0;  // releases of a handle that was not held
};
EmsProviderCounts EmsCounts();
void EmsReset();

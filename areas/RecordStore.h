// The record store: numbered blocks of bytes kept outside ordinary memory, in 16384-byte
// pages of expanded memory while the manager has pages to give, else in pages of the
// temporary file "TEMPF.$$$" in the current directory. Ordinary memory holds only the
// handle directory and one small extent node per run of bytes.
//
// Space is handed out in 16-byte units. The free list is kept sorted by (kind, page,
// offset), so expanded memory always comes before file space and one walk finds every
// pair of neighbours to merge; an expanded-memory page goes back to the manager the
// moment it is wholly free, while file pages stay (the file only grows during a run).
#pragma once

#include <cstdint>
#include <vector>

using StoreHandle = uint16_t;  // 1 to 32768; 0 names no block

inline constexpr int StorePageSize = 16384;
inline constexpr int StoreMaxHandles = 32768;
inline constexpr uint8_t StoreKindEms = 0;
inline constexpr uint8_t StoreKindFile = 2;
inline constexpr const char* StoreTempFileName = "TEMPF.$$$";

// One run of bytes on one page.
struct StoreExtent {
  uint8_t kind = 0;     // StoreKindEms or StoreKindFile
  uint16_t page = 0;    // the expanded-memory handle owning the page, or the file's page 1..
  uint16_t offset = 0;  // 1-based position of the first byte within the page
  uint16_t length = 0;  // bytes in the run; a free run is a multiple of 16 at 16k + 1
  StoreExtent* next = nullptr;
};

void RecordStoreStart();  // after EmsStart
void RecordStoreShutdown();

// A new block of exactly size bytes (contents undefined), or 0 when no handle can be made
// or no page at all can be had (what was taken is then given back).
StoreHandle StoreAllocate(int32_t size);
void StoreFree(StoreHandle h);

// Transfers by 1-based byte position; a request reaching past the end of the block moves
// only the part inside it, and a handle without a block moves nothing.
void StoreWrite(StoreHandle h, const void* buffer, int32_t position, uint16_t length);
void StoreRead(StoreHandle h, void* buffer, int32_t position, uint16_t length);
// The whole block from its start; the buffer must hold StoreSize(h) bytes.
void StoreReadAll(StoreHandle h, void* buffer);
// Fixed-size records numbered from 1: record n is at position (n - 1) * size + 1.
void StoreWriteRecord(StoreHandle h, const void* buffer, int32_t number, uint16_t size);
void StoreReadRecord(StoreHandle h, void* buffer, int32_t number, uint16_t size);

// The block's size in bytes, 0 for a handle without a block.
int32_t StoreSize(StoreHandle h);

// For tests and checks: copies of a block's chain and of the free list, in order (their
// next fields are null), whether the temporary file is open, and how many handles the
// directory can name now.
std::vector<StoreExtent> StoreChain(StoreHandle h);
std::vector<StoreExtent> StoreFreeList();
bool StoreFileOpen();
int32_t StoreCapacity();
// Tests: drops every block, the free list and the directory, and closes and erases the
// temporary file, without running the exit chain.
void RecordStoreReset();

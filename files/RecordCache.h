// The record cache of a shared record file: lives only while this node holds the file's
// lock, so no other node can change the records it keeps or see its deferred writes.
// Reads fetch up to 1024 bytes of consecutive records at once; writes wait in their
// slots until a slot is reused or the lock ends, then go out as runs of neighbouring
// records. One module with files/SharedFile.h, in two files: the cache's fields are in
// SharedFile, and its writes keep the write order stated there.
#pragma once

#include <cstdint>

#include "files/SharedFile.h"

inline constexpr int kCacheMinSlots = 5;
inline constexpr int kReadAheadBytes = 1024;
inline constexpr int kLinkReadAheadBytes = 4096;  // free links read at once, beside the cache
inline constexpr int64_t kCacheBlockMax = 65000;
inline constexpr int64_t kCacheMemoryReserve = 17408;  // free memory the cache never takes

// Called by SharedLock when it takes the lock: a cache of up to slots slots, bounded by
// free memory and (unless the file's CacheMany asks for more) by one block of 65000 bytes;
// none below 5 slots.
void CacheSetup(SharedFile& f, int16_t slots);
// Called by SharedUnlock when it releases the lock: every dirty record is written (none
// after a write that failed, see WriteFailed), then the cache is freed.
void CacheDrop(SharedFile& f);
// Frees the cache without writing anything (a close after a failed flush, a reopen).
void CacheRelease(SharedFile& f);

// Slot (from 1) holding record n, or 0.
int16_t CacheFind(const SharedFile& f, int32_t n);
// Puts record n into a slot: a free one, else the next one round robin (written first
// when dirty, after what the owner's BeforeEarlyWrite writes).
void CacheAdd(SharedFile& f, int32_t n, const void* data, bool dirty);
// Record n was just taken from the free chain: its slot, if any, holds a new record.
void CacheMarkFresh(SharedFile& f, int32_t n);
// Writes the dirty slot a together with the dirty slots after it that continue its run
// of records, in the write order: records taken from the free chain first.
void CacheFlushSlot(SharedFile& f, int16_t a);
// Every dirty record in the write order, each run of neighbouring records of one kind with
// one write.
void CacheFlushAll(SharedFile& f);
// The dirty records taken from the free chain during this hold, the same way.
void CacheFlushFresh(SharedFile& f);

// The cache's side of SharedReadRecord, SharedWriteRecord and SharedReadRecordLink.
void CacheReadRecord(SharedFile& f, int32_t n, void* buffer);
void CacheWriteRecord(SharedFile& f, int32_t n, const void* buffer);
void CacheReadRecordLink(SharedFile& f, int32_t n, uint8_t* buffer);

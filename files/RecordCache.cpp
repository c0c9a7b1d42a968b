#include "files/RecordCache.h"

#include <algorithm>
#include <cstring>

#include "files/FileLayer.h"
#include "platform/Assert.h"
#include "platform/Memory.h"

namespace {

uint8_t* SlotData(SharedFile& f, int16_t slot) {
  return f.CacheData.data() + static_cast<size_t>(slot - 1) * f.RecordSize;
}

CacheSlot& Slot(SharedFile& f, int16_t slot) { return f.CacheSlots[static_cast<size_t>(slot - 1)]; }

}  // namespace

void CacheSetup(SharedFile& f, int16_t slots) {
  f.CacheCapacity = 0;
  f.CacheCount = 0;
  f.CacheNext = 0;
  f.CacheIndex.Clear();
  if (slots <= 0 || f.RecordSize == 0) {
    CacheRelease(f);
    return;
  }
  f.CacheNext = 1;
  const int64_t perSlot = static_cast<int64_t>(f.RecordSize) + 5;
  // Never one block over 65000 bytes (unless the owner asked for many slots), never the
  // last 17408 bytes of free memory.
  int64_t k = slots;
  const int64_t block =
      f.CacheMany ? platform::HeapLargestFree() : std::min(kCacheBlockMax, platform::HeapLargestFree());
  k = std::min(k, block / perSlot);
  k = std::min(k, (platform::HeapTotalFree() - kCacheMemoryReserve) / perSlot);
  if (k < kCacheMinSlots) {
    CacheRelease(f);
    return;
  }
  f.CacheCapacity = static_cast<int16_t>(k);
  // The memory of the last hold's cache is taken again as it is: a slot's record is
  // always copied in before it is read.
  f.CacheSlots.assign(static_cast<size_t>(k), CacheSlot{});
  f.CacheData.resize(static_cast<size_t>(k) * f.RecordSize);
}

void CacheRelease(SharedFile& f) {
  f.CacheCapacity = 0;
  f.CacheCount = 0;
  f.CacheNext = 0;
  std::vector<CacheSlot>().swap(f.CacheSlots);
  std::vector<uint8_t>().swap(f.CacheData);
  f.CacheIndex.Release();
}

void CacheDrop(SharedFile& f) {
  if (f.CacheCapacity <= 0) return;
  if (!WriteFailed) CacheFlushAll(f);
  // The memory stays for the next hold of the file (freed at the close).
  f.CacheIndex.Clear();
  f.CacheCapacity = 0;
  f.CacheCount = 0;
  f.CacheNext = 0;
}

namespace {

// Up to this many slots a record is looked for slot by slot; a larger cache keeps an index.
constexpr int16_t kCacheScanSlots = 32;

bool Indexed(const SharedFile& f) { return f.CacheCapacity > kCacheScanSlots; }

}  // namespace

int16_t CacheFind(const SharedFile& f, int32_t n) {
  if (Indexed(f)) return static_cast<int16_t>(f.CacheIndex.Find(n));
  for (int16_t s = 1; s <= f.CacheCount; ++s)
    if (f.CacheSlots[static_cast<size_t>(s - 1)].Record == n) return s;
  return 0;
}

void CacheAdd(SharedFile& f, int32_t n, const void* data, bool dirty) {
  if (f.CacheCapacity <= 0) return;
  int16_t slot;
  if (f.CacheCount < f.CacheCapacity) {
    slot = ++f.CacheCount;
  } else {
    slot = f.CacheNext;
    // The owner's files go out together, in their order, before this one writes early.
    if (Slot(f, slot).Dirty && f.BeforeEarlyWrite != nullptr) f.BeforeEarlyWrite();
    if (Slot(f, slot).Dirty) CacheFlushSlot(f, slot);
    if (++f.CacheNext > f.CacheCount) f.CacheNext = 1;
    if (Indexed(f)) f.CacheIndex.Erase(Slot(f, slot).Record);
  }
  Slot(f, slot) = CacheSlot{n, dirty, SharedHoldAllocated(f, n)};
  if (Indexed(f)) f.CacheIndex.Set(n, slot);
  std::memcpy(SlotData(f, slot), data, f.RecordSize);
}

void CacheMarkFresh(SharedFile& f, int32_t n) {
  if (f.CacheCapacity <= 0) return;
  if (int16_t slot = CacheFind(f, n)) Slot(f, slot).Fresh = true;
}

namespace {

bool Fresh(const SharedFile& f, int16_t slot) { return f.CacheSlots[static_cast<size_t>(slot - 1)].Fresh; }

// A slot the cache has just written (after the write, which counted it as taken): its
// record is on the file, and a later write of it goes with the other records (see the
// write order in SharedFile.h).
void WrittenOut(SharedFile& f, int16_t slot) {
  CacheSlot& s = Slot(f, slot);
  if (!s.Fresh) return;
  s.Fresh = false;
  SharedNoteWrittenOut(f, s.Record);
}

bool BySlotRecord(const SharedFile& f, int16_t a, int16_t b) {
  return f.CacheSlots[static_cast<size_t>(a - 1)].Record < f.CacheSlots[static_cast<size_t>(b - 1)].Record;
}

}  // namespace

namespace {

// Writes the dirty records of one kind (taken from the free chain in this hold, or not)
// lowest first, each run of neighbouring records with one write. What is written is what
// a flush slot by slot writes, in fewer writes.
// Answers whether any was dirty.
bool FlushRuns(SharedFile& f, bool fresh, bool headerFirst) {
  // Scratch kept from one flush to the next (a flush never starts another).
  static std::vector<int16_t> dirty;
  static std::vector<uint8_t> run;
  dirty.clear();
  for (int16_t s = 1; s <= f.CacheCount; ++s)
    if (Slot(f, s).Dirty && Fresh(f, s) == fresh) dirty.push_back(s);
  if (dirty.empty()) return false;
  if (headerFirst) SharedWriteHeldHeader(f);
  // Mostly in order already (a batch of letters under one hold: thousands of slots).
  std::sort(dirty.begin(), dirty.end(), [&f](int16_t a, int16_t b) { return BySlotRecord(f, a, b); });
  // Gathering is on where a flush slot by slot would gather (half the slots in use and room
  // for 3 records). Writing everything, it then takes a whole run in one write, as far as
  // memory allows: a post's text blocks go out together.
  const int64_t largest = platform::HeapLargestFree() / f.RecordSize;
  const bool gather = std::min<int64_t>(f.CacheCount / 2, largest) > 2;
  const size_t room = gather ? static_cast<size_t>(std::min<int64_t>(f.CacheCount, largest)) : 1;
  for (size_t i = 0; i < dirty.size();) {
    size_t end = i + 1;
    while (end < dirty.size() && end - i < room && Slot(f, dirty[end]).Record == Slot(f, dirty[end - 1]).Record + 1)
      ++end;
    const int32_t first = Slot(f, dirty[i]).Record;
    // Records taken and written one after the other lie in neighbouring slots, whose
    // memory is one block already.
    bool inSlotOrder = true;
    for (size_t k = i + 1; k < end && inSlotOrder; ++k) inSlotOrder = dirty[k] == dirty[k - 1] + 1;
    if (inSlotOrder) {
      for (size_t k = i; k < end; ++k) Slot(f, dirty[k]).Dirty = false;
      SharedWriteBytesNow(f, SlotData(f, dirty[i]), RecordPosition(f, first),
                          static_cast<uint32_t>((end - i) * f.RecordSize));
    } else {
      run.resize((end - i) * f.RecordSize);
      for (size_t k = i; k < end; ++k) {
        std::memcpy(run.data() + (k - i) * f.RecordSize, SlotData(f, dirty[k]), f.RecordSize);
        Slot(f, dirty[k]).Dirty = false;
      }
      SharedWriteBytesNow(f, run.data(), RecordPosition(f, first), static_cast<uint32_t>(run.size()));
    }
    for (size_t k = i; k < end; ++k) WrittenOut(f, dirty[k]);
    i = end;
  }
  return true;
}

}  // namespace

void CacheFlushFresh(SharedFile& f) { FlushRuns(f, true, true); }

void CacheFlushSlot(SharedFile& f, int16_t a) {
  // The order of SharedFlush: the held header, then the new records, then the rest; a run
  // is made of records of one kind only.
  SharedWriteHeldHeader(f);
  const bool fresh = Fresh(f, a);
  if (!fresh) CacheFlushFresh(f);
  const int half = f.CacheCount / 2;
  int64_t limit = std::min<int64_t>(half, platform::HeapLargestFree() / f.RecordSize);
  // Gathering pays only from 3 records on; below that each record goes alone.
  if (limit <= 2) limit = 0;
  std::vector<uint8_t> run(static_cast<size_t>(limit) * f.RecordSize);

  int32_t next = Slot(f, a).Record;
  int32_t first = 0;
  int visited = 0;
  int64_t gathered = 0;
  int16_t s = a;
  int16_t alone = 0;
  std::vector<int16_t> runSlots;
  // Follows the slots in order from a, over at most half of those in use, taking the
  // dirty ones that continue the run; the others stay dirty for a later flush.
  for (;;) {
    CacheSlot& slot = Slot(f, s);
    if (slot.Dirty) {
      if (limit > 0 && slot.Record == next && Fresh(f, s) == fresh) {
        if (gathered == 0) first = slot.Record;
        std::memcpy(run.data() + static_cast<size_t>(gathered) * f.RecordSize, SlotData(f, s), f.RecordSize);
        ++gathered;
        slot.Dirty = false;
        runSlots.push_back(s);
        next = slot.Record + 1;
      } else if (visited == 0) {
        slot.Dirty = false;
        SharedWriteBytesNow(f, SlotData(f, s), RecordPosition(f, slot.Record), f.RecordSize);
        alone = s;
      }
    }
    ++visited;
    if (++s > f.CacheCount) s = 1;
    if (visited >= half || gathered >= limit) break;
  }
  if (gathered > 0)
    SharedWriteBytesNow(f, run.data(), RecordPosition(f, first), static_cast<uint32_t>(gathered * f.RecordSize));
  if (alone != 0) WrittenOut(f, alone);
  for (int16_t w : runSlots) WrittenOut(f, w);
}

void CacheFlushAll(SharedFile& f) {
  // In the order of a flush slot by slot: the held header, the new records, the rest; the
  // owner's waiting writes (which name new records) after the new records. A new record and
  // an old one beside it that names it never share a write: a write cut short (a full disk)
  // keeps only its beginning, which could be the old record alone.
  const bool wroteFresh = FlushRuns(f, true, true);
  SharedWriteLaterBytes(f);
  FlushRuns(f, false, !wroteFresh);
}

void CacheReadRecord(SharedFile& f, int32_t n, void* buffer) {
  LD_ASSERT(f.LockDepth > 0);  // the cache lives only while the lock is held
  if (int16_t slot = CacheFind(f, n)) {
    std::memcpy(buffer, SlotData(f, slot), f.RecordSize);
    return;
  }
  const int64_t size = f.RecordSize;
  int64_t k = kReadAheadBytes / size;
  k = std::min<int64_t>(k, f.CacheCapacity);
  // Files of more than 32767 records are not expected; a longer rest still reads ahead.
  k = std::min<int64_t>(k, std::min<int64_t>(static_cast<int64_t>(SharedRecordCount(f)) - n + 1, 32767));
  k = std::min<int64_t>(k, platform::HeapLargestFree() / (size + 1));
  if (k <= 1) {
    SharedReadBytes(f, buffer, RecordPosition(f, n), f.RecordSize);
    CacheAdd(f, n, buffer, false);
    return;
  }
  // Scratch kept from one read to the next (a read never starts another).
  static std::vector<uint8_t> block;
  static std::vector<bool> cached;
  block.resize(static_cast<size_t>(k * size));
  SharedReadBytes(f, block.data(), RecordPosition(f, n), static_cast<uint32_t>(block.size()));
  std::memcpy(buffer, block.data(), f.RecordSize);
  // A record already cached, dirty or not, is newer than or the same as what was read.
  cached.assign(static_cast<size_t>(k), false);
  for (int64_t i = 1; i < k; ++i) cached[static_cast<size_t>(i)] = CacheFind(f, n + static_cast<int32_t>(i)) != 0;
  CacheAdd(f, n, block.data(), false);
  for (int64_t i = 1; i < k; ++i)
    if (!cached[static_cast<size_t>(i)])
      CacheAdd(f, n + static_cast<int32_t>(i), block.data() + static_cast<size_t>(i * size), false);
}

void CacheWriteRecord(SharedFile& f, int32_t n, const void* buffer) {
  LD_ASSERT(f.LockDepth > 0);
  if (int16_t slot = CacheFind(f, n)) {
    std::memcpy(SlotData(f, slot), buffer, f.RecordSize);
    Slot(f, slot).Dirty = true;
    return;
  }
  CacheAdd(f, n, buffer, true);
}

void CacheReadRecordLink(SharedFile& f, int32_t n, uint8_t* buffer) {
  if (int16_t slot = CacheFind(f, n)) {
    std::memcpy(buffer, SlotData(f, slot), RecordLinkSize);
    return;
  }
  // The free chain an extension made runs through records one after the other, and a post
  // takes several in a row: the records that follow come with this one, outside the cache.
  if (f.LinkWindowCount > 0 && n >= f.LinkWindowFirst && n - f.LinkWindowFirst < f.LinkWindowCount) {
    std::memcpy(buffer, f.LinkWindow.data() + static_cast<size_t>(n - f.LinkWindowFirst) * f.RecordSize,
                RecordLinkSize);
    return;
  }
  const int64_t size = f.RecordSize;
  int64_t k = std::max<int64_t>(1, kLinkReadAheadBytes / size);
  // A hold takes about as many records as the one before it (a post of the same letter).
  if (f.LastHoldAllocations > 0) k = std::min<int64_t>(k, f.LastHoldAllocations + 1);
  k = std::min<int64_t>(k, static_cast<int64_t>(SharedRecordCount(f)) - n + 1);
  k = std::min<int64_t>(k, platform::HeapLargestFree() / (size + 1));
  if (k <= 1) {
    SharedReadBytes(f, buffer, RecordPosition(f, n), RecordLinkSize);
    return;
  }
  f.LinkWindowCount = 0;
  // The record before comes with the same read, into the cache: a post takes a header
  // record and then links the area's last message, the one before it, to it.
  const bool before =
      n > 1 && f.CacheCount < f.CacheCapacity && CacheFind(f, n - 1) == 0 && !SharedHoldAllocated(f, n - 1);
  const int64_t from = before ? 1 : 0;
  f.LinkWindow.resize(static_cast<size_t>((k + from) * size));
  SharedReadBytes(f, f.LinkWindow.data(), RecordPosition(f, n - static_cast<int32_t>(from)),
                  static_cast<uint32_t>((k + from) * size));
  if (before) {
    CacheAdd(f, n - 1, f.LinkWindow.data(), false);
    f.LinkWindow.erase(f.LinkWindow.begin(), f.LinkWindow.begin() + size);
  }
  f.LinkWindowFirst = n;
  f.LinkWindowCount = static_cast<int32_t>(k);
  std::memcpy(buffer, f.LinkWindow.data(), RecordLinkSize);
}

// The record store.
//
//   state       handle directory, free list, next-handle hint, the temporary file
//   pages       supplying the head of the free list from expanded memory or the file
//   allocation  finding a handle, carving a block, giving it back
//   transfers   the chain walk shared by every read and write
//   lifecycle   start, shutdown, reset
#include "areas/RecordStore.h"

#include <array>
#include <cstring>
#include <new>
#include <string>

#include "areas/Ems.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Memory.h"

namespace {

constexpr int kDirectorySlots = 256;
constexpr int kMaxDirectoryBlocks = StoreMaxHandles / kDirectorySlots;
// What one directory block took on the machine the store was made for; a new one is
// added only while the heap has more than this to give.
constexpr int64_t kDirectoryBlockBytes = 1024;
constexpr int64_t kMaxFilePages = 0xFFFF;  // page numbers are 16-bit

using DirectoryBlock = std::array<StoreExtent*, kDirectorySlots>;

struct State {
  // Every slot holds the first extent of its block's chain, or null for a free handle.
  // Directory blocks are never given back during a run.
  std::vector<DirectoryBlock> directory;
  // All handles below the hint are in use; the search for a free one starts here.
  uint16_t hint = 1;
  // Sorted ascending by (kind, page, offset); every run a multiple of 16 at 16k + 1.
  StoreExtent* freeHead = nullptr;
  bool fileOpen = false;
  platform::FileHandle file = platform::kNoHandle;
};

State g;

int64_t Align16(int64_t n) { return (n + 15) / 16 * 16; }

StoreExtent* NewExtent(uint8_t kind, uint16_t page, uint16_t offset, uint16_t length) {
  auto* e = new (std::nothrow) StoreExtent{kind, page, offset, length, nullptr};
  if (!e) platform::RunTimeError(platform::kOutOfMemoryError, "Heap overflow");
  return e;
}

void DeleteChain(StoreExtent* e) {
  while (e) {
    StoreExtent* next = e->next;
    delete e;
    e = next;
  }
}

int32_t Capacity() { return static_cast<int32_t>(g.directory.size()) * kDirectorySlots; }

// The slot of handle h, or null when h names no slot.
StoreExtent** Slot(StoreHandle h) {
  if (h == 0 || h > Capacity()) return nullptr;
  const auto slot = static_cast<size_t>(h - 1);
  return &g.directory[slot / kDirectorySlots][slot % kDirectorySlots];
}

StoreExtent* Chain(StoreHandle h) {
  StoreExtent** slot = Slot(h);
  return slot ? *slot : nullptr;
}

bool KeyBelow(const StoreExtent* a, const StoreExtent* b) {
  if (a->kind != b->kind) return a->kind < b->kind;
  if (a->page != b->page) return a->page < b->page;
  return a->offset < b->offset;
}

// ---- the temporary file ----

[[noreturn]] void FileFailure(int code, const char* what) {
  platform::RunTimeError(code, std::string(what) + " " + platform::AbsolutePath(StoreTempFileName));
}

// Created new, for this user only, and then used through its handle alone. A plain file
// of the name is an earlier run's, and goes; a link, FIFO, device or directory put there
// is refused, not followed, and ends the run. Any other failure (a directory this user
// may not write) leaves the file closed, to be tried again at the next need.
void CreateTempFile() {
  if (g.fileOpen) return;
  platform::FileHandle h;
  int code = platform::Fs().CreateNew(StoreTempFileName, &h);
  if (code == platform::kErrNone) {
    g.file = h;
    g.fileOpen = true;
    return;
  }
  const std::string why = platform::NotPlainFileText(StoreTempFileName);
  if (!why.empty()) platform::RunTimeError(code, "creating " + platform::AbsolutePath(StoreTempFileName), why);
}

// Appends one page to the file; its number, or 0 when the file is not open or no page
// number is left.
uint16_t AppendFilePage() {
  if (!g.fileOpen) return 0;
  int64_t length = 0;
  int code = platform::Fs().Length(g.file, &length);
  if (code != platform::kErrNone) FileFailure(code, "length of");
  if (length / StorePageSize >= kMaxFilePages) return 0;
  static const std::array<uint8_t, StorePageSize> kBlankPage{};
  uint32_t done = 0;
  code = platform::Fs().Write(g.file, length, kBlankPage.data(), StorePageSize, &done);
  if (code != platform::kErrNone || done != StorePageSize) {
    FileFailure(code != platform::kErrNone ? code : platform::kErrDiskWrite, "writing");
  }
  return static_cast<uint16_t>((length + StorePageSize) / StorePageSize);
}

// ---- pages ----

// Makes sure the free list has a head to carve from. New space comes from expanded memory
// whenever the manager has a free page; free space already in the file is used only while
// it has none; a new file page only when the free list is empty. False: no space at all.
bool SupplyHead() {
  uint16_t freePages = EmsFreePages();
  StoreExtent* head = g.freeHead;
  if (head && head->kind == StoreKindEms) return true;
  if (head && freePages == 0) return true;
  uint8_t kind = StoreKindEms;
  uint16_t page = 0;
  if (freePages > 0) page = EmsAllocate(1);
  if (page == 0 && !head) {
    kind = StoreKindFile;
    CreateTempFile();
    page = AppendFilePage();
  }
  if (page == 0) return head != nullptr;
  // A new expanded-memory page sorts before any file space, and a new file page goes
  // into an empty list, so putting it in front keeps the order.
  StoreExtent* fresh = NewExtent(kind, page, 1, StorePageSize);
  fresh->next = head;
  g.freeHead = fresh;
  return true;
}

void MergeFreeList() {
  StoreExtent* e = g.freeHead;
  while (e) {
    StoreExtent* n = e->next;
    if (n && n->kind == e->kind && n->page == e->page && e->offset + e->length == n->offset) {
      e->length = static_cast<uint16_t>(e->length + n->length);
      e->next = n->next;
      delete n;
    } else {
      e = n;
    }
  }
}

// Every wholly free expanded-memory page goes back to the manager at once; file pages
// stay in the free list.
void GiveBackPages() {
  StoreExtent** link = &g.freeHead;
  while (*link && (*link)->kind == StoreKindEms) {
    StoreExtent* e = *link;
    if (e->offset == 1 && e->length == StorePageSize) {
      EmsReleaseTracked(e->page);
      *link = e->next;
      delete e;
    } else {
      link = &e->next;
    }
  }
}

// ---- allocation ----

StoreHandle FindHandle() {
  int32_t capacity = Capacity();
  for (int32_t h = g.hint; h <= capacity; ++h) {
    if (!*Slot(static_cast<StoreHandle>(h))) {
      g.hint = static_cast<uint16_t>(h + 1);
      return static_cast<StoreHandle>(h);
    }
  }
  if (static_cast<int>(g.directory.size()) >= kMaxDirectoryBlocks) return 0;
  if (platform::HeapLargestFree() <= kDirectoryBlockBytes) return 0;
  int32_t h = capacity + 1;
  g.hint = static_cast<uint16_t>(h + 1);
  g.directory.emplace_back();
  g.directory.back().fill(nullptr);
  return static_cast<StoreHandle>(h);
}

}  // namespace

StoreHandle StoreAllocate(int32_t size) {
  if (size < 0) return 0;
  StoreHandle h = FindHandle();
  if (h == 0) return 0;

  // The chain grows in the handle's slot, so that a fatal end in the middle leaves
  // nothing unreachable.
  StoreExtent** tail = Slot(h);
  int64_t space = Align16(size);  // to take
  int64_t bytes = size;           // to record
  bool lastChunk = false;
  while (!lastChunk) {
    int64_t chunkSpace, chunkBytes;
    if (space > StorePageSize) {
      chunkSpace = chunkBytes = StorePageSize;
      space -= StorePageSize;
      bytes -= StorePageSize;
    } else {
      chunkSpace = space;
      chunkBytes = bytes;
      lastChunk = true;
    }
    for (;;) {
      if (!SupplyHead()) {
        // No page to be had anywhere: give back what this block took.
        StoreFree(h);
        if (h < g.hint) g.hint = h;
        return 0;
      }
      StoreExtent* head = g.freeHead;
      auto take = static_cast<uint16_t>(chunkSpace < head->length ? chunkSpace : head->length);
      StoreExtent* piece = NewExtent(head->kind, head->page, head->offset, take);
      head->offset = static_cast<uint16_t>(head->offset + take);
      head->length = static_cast<uint16_t>(head->length - take);
      if (head->length == 0) {
        g.freeHead = head->next;
        delete head;
      }
      *tail = piece;
      tail = &piece->next;
      if (take == chunkSpace) {
        // The last piece records only the bytes asked for; up to 15 more stay its own.
        piece->length = static_cast<uint16_t>(chunkBytes);
        break;
      }
      chunkSpace -= take;
      chunkBytes -= take;
    }
  }
  return h;
}

void StoreFree(StoreHandle h) {
  StoreExtent** slot = Slot(h);
  if (!slot || !*slot) return;
  StoreExtent* e = *slot;
  *slot = nullptr;
  while (e) {
    StoreExtent* next = e->next;
    e->length = static_cast<uint16_t>(Align16(e->length));
    if (e->length == 0) {
      // The run of an empty block holds no space; in the free list it could only sit
      // as a zero-length head in front of real space.
      delete e;
    } else {
      StoreExtent** link = &g.freeHead;
      while (*link && KeyBelow(*link, e)) link = &(*link)->next;
      e->next = *link;
      *link = e;
    }
    e = next;
  }
  if (h < g.hint) g.hint = h;
  MergeFreeList();
  GiveBackPages();
}

// ---- transfers ----

namespace {

// Moves count bytes between the buffer and the extent's bytes from within (0-based).
void MoveBytes(const StoreExtent* e, int64_t within, uint8_t* buffer, int64_t count, bool toStore) {
  if (count <= 0) return;
  if (e->kind == StoreKindEms) {
    // On DOS the mapping and the copy ran with hardware interrupts off, as the page frame
    // is shared by everything on the machine; here the frame is this process's own.
    EmsMap(1, 1, e->page);
    uint8_t* frame = EmsPageAddress[0];
    if (!frame) return;
    uint8_t* at = frame + (e->offset - 1) + within;
    if (toStore) {
      std::memcpy(at, buffer, static_cast<size_t>(count));
    } else {
      std::memcpy(buffer, at, static_cast<size_t>(count));
    }
    return;
  }
  int64_t at = static_cast<int64_t>(e->page - 1) * StorePageSize + (e->offset - 1) + within;
  uint32_t done = 0;
  auto n = static_cast<uint32_t>(count);
  if (toStore) {
    int code = platform::Fs().Write(g.file, at, buffer, n, &done);
    if (code != platform::kErrNone || done != n) {
      FileFailure(code != platform::kErrNone ? code : platform::kErrDiskWrite, "writing");
    }
  } else {
    int code = platform::Fs().Read(g.file, at, buffer, n, &done);
    if (code != platform::kErrNone || done != n) {
      FileFailure(code != platform::kErrNone ? code : platform::kErrReadPastEnd, "reading");
    }
  }
}

void Transfer(StoreHandle h, uint8_t* buffer, int64_t position, uint16_t length, bool toStore) {
  if (position < 1) return;
  int64_t base = 1;    // block position of the current extent's first byte
  int64_t filled = 0;  // next byte of the caller's buffer
  int64_t left = length;
  for (StoreExtent* e = Chain(h); e; e = e->next) {
    if (left > 0 && base + e->length - 1 >= position) {
      int64_t count = e->length - (position - base);
      if (left < count) count = left;
      MoveBytes(e, position - base, buffer + filled, count, toStore);
      filled += count;
      left -= count;
      position = base + e->length;
    }
    base += e->length;
  }
}

int64_t RecordPosition(int32_t number, uint16_t size) {
  if (number < 1) return 0;
  return static_cast<int64_t>(number - 1) * size + 1;
}

}  // namespace

void StoreWrite(StoreHandle h, const void* buffer, int32_t position, uint16_t length) {
  // Writing never changes the caller's bytes; the walk is shared with reading.
  Transfer(h, static_cast<uint8_t*>(const_cast<void*>(buffer)), position, length, true);
}

void StoreRead(StoreHandle h, void* buffer, int32_t position, uint16_t length) {
  Transfer(h, static_cast<uint8_t*>(buffer), position, length, false);
}

void StoreReadAll(StoreHandle h, void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  for (StoreExtent* e = Chain(h); e; e = e->next) {
    MoveBytes(e, 0, out, e->length, false);
    out += e->length;
  }
}

void StoreWriteRecord(StoreHandle h, const void* buffer, int32_t number, uint16_t size) {
  Transfer(h, static_cast<uint8_t*>(const_cast<void*>(buffer)), RecordPosition(number, size), size, true);
}

void StoreReadRecord(StoreHandle h, void* buffer, int32_t number, uint16_t size) {
  Transfer(h, static_cast<uint8_t*>(buffer), RecordPosition(number, size), size, false);
}

int32_t StoreSize(StoreHandle h) {
  int32_t size = 0;
  for (StoreExtent* e = Chain(h); e; e = e->next) size += e->length;
  return size;
}

// ---- inspection ----

std::vector<StoreExtent> StoreChain(StoreHandle h) {
  std::vector<StoreExtent> out;
  for (StoreExtent* e = Chain(h); e; e = e->next)
    out.push_back(StoreExtent{e->kind, e->page, e->offset, e->length, nullptr});
  return out;
}

std::vector<StoreExtent> StoreFreeList() {
  std::vector<StoreExtent> out;
  for (StoreExtent* e = g.freeHead; e; e = e->next)
    out.push_back(StoreExtent{e->kind, e->page, e->offset, e->length, nullptr});
  return out;
}

bool StoreFileOpen() { return g.fileOpen; }
int32_t StoreCapacity() { return Capacity(); }

// ---- lifecycle ----

namespace {

// The extents are this module's own heap records, whatever pages they describe.
void DeleteExtents() {
  for (auto& block : g.directory) {
    for (StoreExtent*& chain : block) {
      DeleteChain(chain);
      chain = nullptr;
    }
  }
  DeleteChain(g.freeHead);
  g.freeHead = nullptr;
}

}  // namespace

void RecordStoreReset() {
  DeleteExtents();
  if (g.fileOpen) {
    platform::Fs().Close(g.file);
    platform::Fs().Erase(StoreTempFileName);
  }
  g = State{};
}

void RecordStoreStart() {
  RecordStoreReset();
  platform::PushExitHandler(RecordStoreShutdown);
}

// Blocks are not freed one by one at the end; the expanded-memory handler, which runs
// after this one, releases the pages still held. The extents that describe them go here:
// a way out that skips TextFree (a file layer stop in the middle of a run) would leave
// them behind.
void RecordStoreShutdown() {
  DeleteExtents();
  g.directory.clear();
  g.hint = 1;
  if (!g.fileOpen) return;
  g.fileOpen = false;
  int code = platform::Fs().Close(g.file);
  g.file = platform::kNoHandle;
  // Erased even when the close failed, so no stray file is left in the board's directory.
  platform::Fs().Erase(StoreTempFileName);
  if (code != platform::kErrNone) FileFailure(code, "closing");
}

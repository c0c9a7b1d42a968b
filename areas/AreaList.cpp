#include "areas/AreaList.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "areas/AreaLookup.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/KeyedIndex.h"
#include "platform/Console.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Memory.h"

// ---- Records and entries

int32_t SubboardRecord::TreeLeft() const { return GetI32(&bytes[TreeLeftOffset]); }
int32_t SubboardRecord::TreeRight() const { return GetI32(&bytes[TreeRightOffset]); }
std::string SubboardRecord::AreaName() const { return ReadPString(&bytes[AreaNameOffset], AreaNameMax); }
std::string SubboardRecord::MessagePath() const { return ReadPString(&bytes[MessagePathOffset], MessagePathMax); }
AttributeSet SubboardRecord::MirrorFlags() const { return ReadAttributeSet(&bytes[MirrorFlagsOffset]); }

uint16_t AreaIndexEntry::RecordNumber() const { return GetU16(&bytes[RecordNumberOffset]); }
void AreaIndexEntry::SetRecordNumber(uint16_t n) { PutU16(&bytes[RecordNumberOffset], n); }
std::string AreaIndexEntry::AreaName() const { return ReadPString(&bytes[AreaNameOffset], AreaNameMax); }
void AreaIndexEntry::SetAreaName(const std::string& name) { WritePString(&bytes[AreaNameOffset], AreaNameMax, name); }
AttributeSet AreaIndexEntry::MirrorFlags() const { return ReadAttributeSet(&bytes[MirrorFlagsOffset]); }
void AreaIndexEntry::SetMirrorFlags(const AttributeSet& s) { WriteAttributeSet(&bytes[MirrorFlagsOffset], s); }

// ---- Module state and start

namespace {

std::array<AreaList, 2> g_lists;
bool g_started = false;

constexpr int64_t kBatchReserve = 4096;  // ordinary memory left free while batching
constexpr int64_t kBatchMax = 65520;

void ResetList(AreaList& a) {
  SharedResetState(a.ListFile);
  a.IndexHandle = 0;
  a.EntryCount = 0;
  a.IndexTime = 0;
  a.IndexChanged = false;
  a.IndexSaveError = 0;
}

void AreaListStart() {
  for (AreaList& a : g_lists) ResetList(a);
  platform::PushExitHandler(AreaListShutdown);
  AreaLookupEmptyCache();
  g_started = true;
}

std::string IndexPath(int list) { return Config.DataPath() + AreaIndexFileName(list); }
std::string ListPath(int list) { return Config.DataPath() + AreaListFileName(list); }

// The batch in which index files are moved: as many whole entries as fit in the largest
// free block less a reserve, at most 65520 bytes, and never less than one entry.
std::vector<uint8_t> BatchBuffer() {
  int64_t room = std::min(platform::HeapLargestFree() - kBatchReserve, kBatchMax);
  int64_t entries = std::max<int64_t>(room / AreaIndexEntry::Size, 1);
  return std::vector<uint8_t>(static_cast<size_t>(entries) * AreaIndexEntry::Size);
}

// Entries the index block has room for.
int32_t BlockRoom(const AreaList& a) {
  return a.IndexHandle != 0 ? StoreSize(a.IndexHandle) / AreaIndexEntry::Size : 0;
}

void CloseOrStop(platform::FileHandle h, const std::string& path) {
  int code = platform::Fs().Close(h);
  if (code != platform::kErrNone) platform::RunTimeError(code, "close of " + platform::AbsolutePath(path));
}

uint32_t FileTimeOf(platform::FileHandle h) {
  uint32_t t = 0;
  if (platform::Fs().GetFileTime(h, &t) != platform::kErrNone) return 0;
  return t;
}

}  // namespace

AreaList* AreaListOf(int list) {
  if (list != AreaListMessages && list != AreaListDirectories) return nullptr;
  return &g_lists[static_cast<size_t>(list - 1)];
}

std::string AreaListFileName(int list) { return list == AreaListDirectories ? "FILEDIR.SL2" : "SUBBOARD.SL2"; }
std::string AreaIndexFileName(int list) { return list == AreaListDirectories ? "FILEDIR.SQX" : "SUBBOARD.SQX"; }

void AreaListReset() {
  for (AreaList& a : g_lists) {
    SharedClose(a.ListFile);
    ResetList(a);
  }
  AreaLookupEmptyCache();
  g_started = false;
}

// ---- Staleness and open

bool AreaIndexStale(int findCode, uint32_t listTime, uint32_t indexTime) {
  return findCode != platform::kErrNone || listTime > indexTime;
}

bool AreaListOpen(int list) {
  if (!g_started) AreaListStart();
  AreaList* a = AreaListOf(list);
  if (!a) return false;
  AreaListClose(list);
  // This run has neither loaded nor written the index file of this opening yet.
  a->IndexTime = 0;
  a->IndexSaveError = 0;

  AssignFile(a->ListFile.File, ListPath(list));
  if (!SharedOpen(a->ListFile)) return false;
  const uint16_t size = a->ListFile.RecordSize;
  if (size < SubboardRecord::MinSize || size > SubboardRecordMax) {
    // Records that overrun the record buffers, or end before the fields read, are not
    // trusted: the driver shows the area list error screen.
    SharedRefuseLayout(a->ListFile);
    return false;
  }

  a->EntryCount = static_cast<uint16_t>(IndexKeyCount(a->ListFile));
  a->IndexHandle = StoreAllocate(static_cast<int32_t>(a->EntryCount) * AreaIndexEntry::Size);
  // Without a block there is no index to fill: lookups then find nothing.
  if (a->IndexHandle == 0) a->EntryCount = 0;

  const uint32_t listTime = FileTimeOf(a->ListFile.File.Handle);
  platform::FoundFile found;
  int findCode = platform::Fs().Find(IndexPath(list), &found);

  if (AreaIndexStale(findCode, listTime, found.dosDateTime) || !AreaIndexLoad(list)) {
    platform::Write("Please wait");
    AreaIndexBuild(*a);
    // An index file written without a block would hold no entries and look current.
    if (a->IndexHandle != 0) AreaIndexSave(list);
  }
  return true;
}

// ---- The name-tree walk

void AreaIndexBuild(AreaList& a) {
  SharedFile& f = a.ListFile;
  const int32_t room = std::min<int32_t>(BlockRoom(a), a.EntryCount);
  const int32_t records = SharedRecordCount(f);
  const int32_t root = IndexRoot(f);

  // A record may enter the walk once; a link to a visited record or outside the file is
  // a damaged tree and is taken as no subtree.
  std::vector<bool> visited(static_cast<size_t>(records) + 1, false);
  auto enters = [&](int32_t n) {
    if (n < 1 || n > records || visited[static_cast<size_t>(n)]) return false;
    visited[static_cast<size_t>(n)] = true;
    return true;
  };

  SubboardRecord work;
  int32_t held = 0;  // the record now in work
  auto read = [&](int32_t n) {
    if (held == n) return;
    work.bytes.fill(0);
    SharedReadRecord(f, n, work.bytes.data());
    held = n;
  };

  // In order without recursion: the path of nodes whose left subtree is being walked.
  std::vector<int32_t> path;
  int32_t k = 0;
  int32_t n = root;
  while (k < room) {
    while (n != 0 && enters(n)) {
      read(n);
      path.push_back(n);
      n = work.TreeLeft();
    }
    if (path.empty()) break;
    n = path.back();
    path.pop_back();
    read(n);  // the left subtree's walk reused the buffer

    ++k;
    AreaIndexEntry e;
    e.SetRecordNumber(static_cast<uint16_t>(n & 0xFFFF));
    // The name field as the record has it, length byte and all 8 places.
    std::memcpy(&e.bytes[AreaIndexEntry::AreaNameOffset], &work.bytes[SubboardRecord::AreaNameOffset],
                AreaIndexEntry::AreaNameMax + 1);
    e.bytes[AreaIndexEntry::AreaNameOffset] =
        std::min<uint8_t>(e.bytes[AreaIndexEntry::AreaNameOffset], AreaIndexEntry::AreaNameMax);
    e.SetMirrorByte(work.MirrorByte());
    e.SetMirrorFlags(work.MirrorFlags());
    StoreWriteRecord(a.IndexHandle, e.bytes.data(), k, AreaIndexEntry::Size);

    n = work.TreeRight();
  }
  // A tree with fewer nodes than its key count leaves no undefined entries behind.
  a.EntryCount = static_cast<uint16_t>(k);
}

// ---- Index file save and load

void AreaIndexSave(int list) {
  AreaList* a = AreaListOf(list);
  // A run that opened the board for reading only keeps a rebuilt index in memory.
  if (!a || !DataFilesWritable) return;
  const std::string path = IndexPath(list);
  platform::FileHandle h = platform::kNoHandle;
  // A new index file takes the list file's owner and mode: one written by a run as root
  // must stay writable for the board's own user and nodes.
  if (int code = platform::Fs().CreateBeside(path, ListPath(list), &h); code != platform::kErrNone) {
    a->IndexSaveError = code;
    return;
  }

  std::vector<uint8_t> batch = BatchBuffer();
  const int32_t capacity = static_cast<int32_t>(batch.size() / AreaIndexEntry::Size);
  for (int32_t i = 1; i <= a->EntryCount;) {
    const int32_t c = std::min<int32_t>(capacity, a->EntryCount - i + 1);
    const int32_t bytes = c * AreaIndexEntry::Size;
    const int32_t position = (i - 1) * AreaIndexEntry::Size;
    StoreRead(a->IndexHandle, batch.data(), position + 1, static_cast<uint16_t>(bytes));
    uint32_t done = 0;
    int code = platform::Fs().Write(h, position, batch.data(), static_cast<uint32_t>(bytes), &done);
    if (code == platform::kErrNone && done < static_cast<uint32_t>(bytes)) code = platform::kErrDiskWrite;
    if (code != platform::kErrNone) {
      // What was written is dated now: it would look current to every node (this one's
      // next start too) and hide the areas it lacks. No index file is rebuilt instead.
      platform::Fs().Close(h);
      platform::Fs().Erase(path);
      platform::RunTimeError(code, "write of " + platform::AbsolutePath(path));
    }
    i += c;
  }
  // On the disk before anyone relies on it: an index file whose length and date survive a
  // power cut but whose entries do not reads as zeros, dated now. Errors ignored: such a
  // file is rebuilt at the next start (AreaIndexLoad checks its entries).
  platform::Fs().Sync(h);
  a->IndexTime = FileTimeOf(h);
  CloseOrStop(h, path);
}

namespace {

// Entries a build could have written, for a list of that many records: none all zeros
// (record number and name), none naming a record past the list's end (record numbers keep
// their low 16 bits only, so only a list shorter than that can tell), no name longer than
// its 8 places.
bool EntriesSound(const uint8_t* entries, int32_t count, int32_t records) {
  for (int32_t i = 0; i < count; ++i) {
    AreaIndexEntry e;
    std::memcpy(e.bytes.data(), entries + static_cast<size_t>(i) * AreaIndexEntry::Size, AreaIndexEntry::Size);
    const uint8_t nameLength = e.bytes[AreaIndexEntry::AreaNameOffset];
    if (e.RecordNumber() == 0 && nameLength == 0) return false;
    if (records < 0x10000 && e.RecordNumber() > records) return false;
    if (nameLength > AreaIndexEntry::AreaNameMax) return false;
  }
  return true;
}

}  // namespace

bool AreaIndexLoad(int list) {
  AreaList* a = AreaListOf(list);
  if (!a) return false;
  const std::string path = IndexPath(list);
  platform::FileHandle h = platform::kNoHandle;
  if (platform::Fs().Open(path, true, &h) != platform::kErrNone) return false;

  int64_t length = 0;
  int code = platform::Fs().Length(h, &length);
  if (code != platform::kErrNone) platform::RunTimeError(code, "file size of " + platform::AbsolutePath(path));
  const int64_t entries = length / AreaIndexEntry::Size;  // a partial last entry is ignored
  // More areas than the list's tree says it holds: the file belongs to another list.
  // Fewer: another node is writing it right now (it starts empty), or a write of it was
  // cut short; either way areas would be missing from this run, so it is rebuilt.
  if (entries > BlockRoom(*a) || entries < a->EntryCount) {
    CloseOrStop(h, path);
    return false;
  }
  const uint16_t treeCount = a->EntryCount;
  a->EntryCount = static_cast<uint16_t>(entries);

  std::vector<uint8_t> batch = BatchBuffer();
  const int32_t capacity = static_cast<int32_t>(batch.size() / AreaIndexEntry::Size);
  const int32_t records = SharedRecordCount(a->ListFile);
  for (int32_t i = 1; i <= a->EntryCount;) {
    const int32_t c = std::min<int32_t>(capacity, a->EntryCount - i + 1);
    const int32_t bytes = c * AreaIndexEntry::Size;
    const int32_t position = (i - 1) * AreaIndexEntry::Size;
    std::fill(batch.begin(), batch.begin() + bytes, 0);
    uint32_t done = 0;  // a short read is not an error
    code = platform::Fs().Read(h, position, batch.data(), static_cast<uint32_t>(bytes), &done);
    if (code != platform::kErrNone) platform::RunTimeError(code, "read of " + platform::AbsolutePath(path));
    // A file that fails the checks (zeros where a power cut lost its entries, say) is
    // rebuilt like a stale one, not trusted for every later start.
    if (!EntriesSound(batch.data(), c, records)) {
      a->EntryCount = treeCount;
      CloseOrStop(h, path);
      return false;
    }
    StoreWrite(a->IndexHandle, batch.data(), position + 1, static_cast<uint16_t>(bytes));
    i += c;
  }
  a->IndexTime = FileTimeOf(h);
  CloseOrStop(h, path);
  return true;
}

// ---- Close and shutdown

void AreaListClose(int list) {
  AreaList* a = AreaListOf(list);
  if (!a) return;
  // A run that opened the board for reading only changes no file, dates included.
  if (a->ListFile.IsOpen && !DataFilesWritable) SharedClose(a->ListFile);
  if (a->ListFile.IsOpen) {
    SharedCommit(a->ListFile);
    const uint32_t listTime = FileTimeOf(a->ListFile.File.Handle);
    SharedClose(a->ListFile);
    // Another node changed the list while the index stayed as it was: carry the list's
    // date-time over, so the next start does not rebuild for nothing. An index file this
    // run never loaded or wrote (its save failed) is left stale, to be rebuilt. A link put
    // at its name is not followed: the date would go to whatever file it names.
    if (!a->IndexChanged && a->IndexTime != 0 && listTime > a->IndexTime) {
      platform::FileHandle h = platform::kNoHandle;
      if (platform::Fs().OpenNoFollow(IndexPath(list), true, &h) == platform::kErrNone) {
        platform::Fs().SetFileTime(h, listTime);  // a failure is ignored
        platform::Fs().Close(h);
      }
    }
  }
  if (a->IndexChanged) AreaIndexSave(list);
  if (a->IndexHandle != 0) StoreFree(a->IndexHandle);
  a->IndexHandle = 0;
  a->EntryCount = 0;
  a->IndexChanged = false;
  AreaLookupEmptyCache();
}

void AreaListShutdown() {
  if (!g_started) return;
  AreaListClose(AreaListMessages);
  AreaListClose(AreaListDirectories);
}

#include "msgbase/HeaderIndex.h"

#include <algorithm>
#include <array>

#include "common/Text.h"
#include "files/FileLayer.h"
#include "platform/Exit.h"
#include "platform/Memory.h"

namespace {

// An absent table is empty.
std::array<std::vector<LookupEntry>, 2> lookupCaches;

int32_t TablePosition(int kind) { return kind == KindNumber ? NumberIndexPosition : KeyIndexPosition; }

int32_t BucketOf(int32_t key) { return key % BucketCount; }  // negative for a key below 0

// Headers a walk may visit: a chain holding more than the file's records loops.
bool InFile(int32_t record, int32_t count) { return record >= 1 && record <= count; }

[[noreturn]] void ReportDamagedChain() {
  LastFileError = platform::kErrReadPastEnd;
  ReportFileError(TheArea.HeaderFile.File, FileKind::Read, LastFileError);
  // ReportFileError ends the program for a read; this is never reached.
  platform::EndProgram(2);
}

}  // namespace

int32_t HeaderKey(const MessageHeader& h, int kind) {
  return h.Get32(kind == KindNumber ? MessageHeader::MessageNumberOffset : MessageHeader::MessageKeyOffset);
}

void SetHeaderKey(MessageHeader& h, int kind, int32_t key) {
  h.Set32(kind == KindNumber ? MessageHeader::MessageNumberOffset : MessageHeader::MessageKeyOffset, key);
}

int32_t HeaderLink(const MessageHeader& h, int kind) {
  return h.Get32(kind == KindNumber ? MessageHeader::NextByNumberOffset : MessageHeader::NextByKeyOffset);
}

void SetHeaderLink(MessageHeader& h, int kind, int32_t record) {
  h.Set32(kind == KindNumber ? MessageHeader::NextByNumberOffset : MessageHeader::NextByKeyOffset, record);
}

// ---- bucket heads

int32_t BucketHead(int kind, int32_t i) {
  if (i < 0 || i >= BucketCount) return 0;
  uint8_t bytes[4];
  SharedReadBytes(TheArea.HeaderFile, bytes, TablePosition(kind) + 4 * i, 4);
  return GetI32(bytes);
}

void SetBucketHead(int kind, int32_t i, int32_t record) {
  if (i < 0 || i >= BucketCount) return;
  uint8_t bytes[4];
  PutI32(bytes, record);
  SharedWriteBytes(TheArea.HeaderFile, bytes, TablePosition(kind) + 4 * i, 4);
}

// ---- search

int32_t FindHeader(MessageHeader& buffer, int kind, int32_t key, int32_t hint) {
  const int32_t count = SharedRecordCount(TheArea.HeaderFile);

  // The record the caller expects it in: a post knows where the area's last message and
  // the recipient's last letter lie.
  if (InFile(hint, count)) {
    ReadHeader(buffer, hint);
    if (!buffer.IsFree() && HeaderKey(buffer, kind) == key) {
      CacheStore(buffer, hint);
      return hint;
    }
  }

  int32_t r = CacheLookup(kind, key);
  if (InFile(r, count)) {
    ReadHeader(buffer, r);
    // Another node deleted it since we saw it; a deleted message is not in any chain.
    if (buffer.IsFree()) return 0;
    if (HeaderKey(buffer, kind) == key) return r;
  }

  r = BucketHead(kind, BucketOf(key));
  if (!InFile(r, count)) return 0;
  ReadHeader(buffer, r);
  int32_t visited = 1;
  // Keys fall along a chain: stop at the first one not above the key sought.
  while (HeaderKey(buffer, kind) > key) {
    r = HeaderLink(buffer, kind);
    if (r == 0) return 0;
    if (!InFile(r, count) || visited >= count) return 0;  // a damaged chain
    ReadHeader(buffer, r);
    ++visited;
  }
  if (HeaderKey(buffer, kind) != key || buffer.IsFree()) return 0;
  CacheStore(buffer, r);
  return r;
}

// ---- insertion

bool InsertInChain(MessageHeader& header, int kind, int32_t record) {
  const int32_t key = HeaderKey(header, kind);
  const int32_t i = BucketOf(key);
  int32_t cur = BucketHead(kind, i);
  if (cur == 0) {
    SetHeaderLink(header, kind, 0);
    WriteHeader(header, record);
    SetBucketHead(kind, i, record);
    return true;
  }
  const int32_t count = SharedRecordCount(TheArea.HeaderFile);
  MessageHeader h;
  int32_t prev = 0;
  int32_t visited = 0;
  for (;;) {
    // The new record is not in any chain yet: meeting it would link it to itself.
    if (!InFile(cur, count) || cur == record || visited >= count) ReportDamagedChain();
    ReadHeader(h, cur);
    ++visited;
    const int32_t curKey = HeaderKey(h, kind);
    if (curKey == key) return false;
    if (curKey < key) {
      SetHeaderLink(header, kind, cur);
      WriteHeader(header, record);
      if (prev == 0) {
        SetBucketHead(kind, i, record);
      } else {
        ReadHeader(h, prev);
        SetHeaderLink(h, kind, record);
        WriteHeader(h, prev);
      }
      return true;
    }
    prev = cur;
    cur = HeaderLink(h, kind);
    if (cur == 0) {
      SetHeaderLink(header, kind, 0);
      WriteHeader(header, record);
      ReadHeader(h, prev);
      SetHeaderLink(h, kind, record);
      WriteHeader(h, prev);
      return true;
    }
  }
}

int32_t LinkHeader(MessageHeader& header, int32_t record) {
  if (record == 0) {
    record = SharedAllocateRecord(TheArea.HeaderFile);
    header.SetStatus(0);
  }
  bool retried = false;
  while (!InsertInChain(header, KindNumber, record)) {
    // Every number up to the largest taken: only a damaged index holds them all.
    if (header.MessageNumber() == INT32_MAX) ReportDamagedChain();
    header.SetMessageNumber(header.MessageNumber() + 1);
    retried = true;
  }
  while (!InsertInChain(header, KindKey, record)) {
    header.SetMessageKey(header.MessageKey() - 1);
    retried = true;
  }
  // The number chain's write carried the number and key as they were then.
  if (retried) WriteHeader(header, record);
  CacheStore(header, record);
  return record;
}

// ---- lookup cache

namespace {

LookupEntry* SlotOf(int kind, int32_t key) {
  std::vector<LookupEntry>& table = lookupCaches[kind == KindNumber ? 0 : 1];
  if (table.empty() || key < 0) return nullptr;
  return &table[static_cast<size_t>(key % LookupCacheEntries)];
}

}  // namespace

int32_t CacheLookup(int kind, int32_t key) {
  const LookupEntry* e = SlotOf(kind, key);
  return e != nullptr && e->Key == key ? e->Record : 0;
}

void CacheStore(const MessageHeader& header, int32_t record) {
  for (int kind : {KindNumber, KindKey}) {
    int32_t key = HeaderKey(header, kind);
    if (LookupEntry* e = SlotOf(kind, key)) *e = LookupEntry{key, record};
  }
}

void LookupCachesCreate() {
  for (int kind : {KindKey, KindNumber}) {
    std::vector<LookupEntry>& table = lookupCaches[kind];
    if (!table.empty()) continue;
    if (platform::HeapTotalFree() > LookupCacheMemoryNeed) table.assign(LookupCacheEntries, LookupEntry{});
  }
}

void LookupCachesClear() {
  for (auto& table : lookupCaches) std::fill(table.begin(), table.end(), LookupEntry{});
}

void LookupCachesRelease() {
  for (auto& table : lookupCaches) std::vector<LookupEntry>().swap(table);
}

bool LookupCachePresent(int kind) { return !lookupCaches[kind == KindNumber ? 0 : 1].empty(); }

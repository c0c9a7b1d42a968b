#include "msgbase/HeaderIndex.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <map>

#include "common/Text.h"
#include "files/FileLayer.h"
#include "platform/Assert.h"
#include "platform/Exit.h"
#include "platform/Memory.h"

namespace {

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
  // Under the lock it waits for the release: the header it names goes out first, once,
  // with all its links.
  SharedWriteBytesLater(TheArea.HeaderFile, bytes, TablePosition(kind) + 4 * i, 4);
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

// ---- what this node has learned of the chains (TheArea.Index, OpenArea.h)

// The memory of one chain.

const KnownChain::Known* KnownChain::Above(int64_t key) const {
  if (known_.empty()) return nullptr;
  if (rising_) {
    if (known_.back().Key <= key) return nullptr;
    if (known_.front().Key > key) return &known_.front();
    return &*std::upper_bound(known_.begin(), known_.end(), key, [](int64_t k, const Known& e) { return k < e.Key; });
  }
  if (known_.back().Key > key) return &known_.back();
  if (known_.front().Key <= key) return nullptr;
  return &*std::prev(FirstNotAbove(key));
}

const KnownChain::Known* KnownChain::Below(int64_t key) const {
  if (known_.empty()) return nullptr;
  if (rising_) {
    if (known_.back().Key < key) return &known_.back();
    if (known_.front().Key >= key) return nullptr;
    return &*std::prev(
        std::lower_bound(known_.begin(), known_.end(), key, [](const Known& e, int64_t k) { return e.Key < k; }));
  }
  if (known_.front().Key < key) return &known_.front();
  if (known_.back().Key >= key) return nullptr;
  return &*std::partition_point(known_.begin(), known_.end(), [key](const Known& e) { return e.Key >= key; });
}

KnownHeader& KnownChain::Entry(int32_t key) {
  if (known_.empty() || (rising_ ? known_.back().Key < key : known_.back().Key > key)) return Add(known_.end(), key);
  if (known_.back().Key == key) return known_.back().Header;
  auto at = rising_ ? std::lower_bound(known_.begin(), known_.end(), key,
                                       [](const Known& e, int32_t k) { return e.Key < k; })
                    : FirstNotAbove(key);
  if (at != known_.end() && at->Key == key) return at->Header;
  return Add(at, key);
}

std::vector<KnownChain::Known>::const_iterator KnownChain::FirstNotAbove(int64_t key) const {
  return std::partition_point(known_.begin(), known_.end(), [key](const Known& e) { return e.Key > key; });
}

std::vector<KnownChain::Known>::iterator KnownChain::FirstNotAbove(int64_t key) {
  return std::partition_point(known_.begin(), known_.end(), [key](const Known& e) { return e.Key > key; });
}

KnownHeader& KnownChain::Add(std::vector<Known>::iterator at, int32_t key) {
  if (known_.size() == known_.capacity()) {
    const auto index = at - known_.begin();
    known_.reserve(known_.size() + known_.size() / 8 + 4);
    at = known_.begin() + index;
  }
  return known_.insert(at, Known{key, KnownHeader{}})->Header;
}

namespace {

constexpr int64_t kAboveEveryKey = int64_t{INT32_MAX} + 1;

// ---- when the memory is trusted
//
// Only while this node holds the header file's lock in a hold begun by LockArea: no other
// node can change the area then. From one such hold to the next, only while the area is as
// this node left it at its last outermost release: a node that posts or deletes changes a
// count or a number of the status block, or a free chain, which is in a file's header, so
// an area found the same has not been changed by anybody else in between. What is still
// changed in place without such a trace is caught where the memory is used: the header
// before an insertion is read anyway and checked against what memory says (InsertOnce).
// (The shared file layer keeps a file's length by the same sign, its header as left.)

std::array<uint8_t, FileHeaderSize> HeaderBytes(const SharedFile& f) {
  std::array<uint8_t, FileHeaderSize> bytes;
  EncodeFileHeader(f.Header, bytes.data());
  return bytes;
}

// The area now; valid only while updates hold all three headers, so that each is the
// file's (written at the release when it changed).
AreaFingerprint AreaNow() {
  AreaFingerprint now;
  now.Valid = TheArea.HeaderFile.HeaderHoldDepth == 1 && TheArea.TextFile.HeaderHoldDepth == 1 &&
              TheArea.MemberFile.HeaderHoldDepth == 1;
  now.Header = HeaderBytes(TheArea.HeaderFile);
  now.Text = HeaderBytes(TheArea.TextFile);
  now.Member = HeaderBytes(TheArea.MemberFile);
  now.Status = TheArea.Status;
  return now;
}

bool MemoryTrusted() {
  // A hold begun by LockArea ends at its outermost release or at the close.
  LD_ASSERT(!TheArea.Index.Held || TheArea.HeaderFile.LockDepth > 0);
  return TheArea.Index.Held && TheArea.HeaderFile.LockDepth > 0;
}

KindMemory* MemoryInUse(int kind) {
  if (!MemoryTrusted()) {
    // A change made outside such a hold is not followed: nothing learned before it holds.
    IndexMemoryForget();
    return nullptr;
  }
  TheArea.Index.Empty = false;
  return &TheArea.Index.Kinds[kind == KindNumber ? 0 : 1];
}

void MarkTaken(KindMemory& m, int32_t key) {
  if (key < 0) return;
  auto next = m.taken.upper_bound(key);
  if (next != m.taken.begin()) {
    auto before = std::prev(next);
    if (before->second >= key) return;
    if (before->second == key - 1) {
      before->second = key;
      if (next != m.taken.end() && int64_t{next->first} == int64_t{key} + 1) {
        before->second = next->second;
        m.taken.erase(next);
      }
      return;
    }
  }
  if (next != m.taken.end() && int64_t{next->first} == int64_t{key} + 1) {
    int32_t last = next->second;
    m.taken.erase(next);
    m.taken.emplace(key, last);
    return;
  }
  m.taken.emplace(key, key);
}

// The interval of known taken keys that holds key, or null.
const std::pair<const int32_t, int32_t>* TakenAround(const KindMemory& m, int32_t key) {
  auto it = m.taken.upper_bound(key);
  if (it == m.taken.begin()) return nullptr;
  --it;
  return it->second >= key ? &*it : nullptr;
}

// The known header of a chain that follows one with key aboveKey (the head: above every
// key), when it is the one at record: with keys falling along the chain it is the known
// header with the largest key below aboveKey.
const KnownHeader* KnownAt(const KnownChain& chain, int64_t aboveKey, int32_t record, int32_t* key) {
  const KnownChain::Known* below = chain.Below(aboveKey);
  if (below == nullptr || below->Header.Record != record) return nullptr;
  *key = below->Key;
  return &below->Header;
}

void ForgetChain(KindMemory& m, int32_t i) {
  m.disordered[static_cast<size_t>(i)] = true;
  m.chains[static_cast<size_t>(i)].clear();
  m.heads[static_cast<size_t>(i)] = IndexHeadUnknown;
}

// The first number at or above n that is not known to be taken; INT32_MAX when every one
// up to the top is (the loop then meets the damaged index as a walk would).
int32_t PassTakenNumbers(int32_t n) {
  if (!MemoryTrusted()) return n;
  const auto* taken = TakenAround(TheArea.Index.Kinds[0], n);
  if (taken == nullptr) return n;
  return taken->second == INT32_MAX ? INT32_MAX : taken->second + 1;
}

// The first key at or below k that is not known to be taken.
int32_t PassTakenKeys(int32_t k) {
  if (!MemoryTrusted()) return k;
  const auto* taken = TakenAround(TheArea.Index.Kinds[1], k);
  return taken == nullptr ? k : taken->first - 1;
}

}  // namespace

void IndexMemoryForget() {
  TheArea.Index.AsLeft.Valid = false;
  if (TheArea.Index.Empty) return;
  for (KindMemory& m : TheArea.Index.Kinds) {
    m.heads.fill(IndexHeadUnknown);
    for (auto& chain : m.chains) chain.clear();
    m.disordered.reset();
    m.taken.clear();
  }
  TheArea.Index.Empty = true;
}

void IndexMemoryBeginHold() {
  LD_ASSERT(TheArea.HeaderFile.LockDepth == 1);  // the outermost lock, just taken
  const AreaFingerprint now = AreaNow();
  const bool unchanged = TheArea.Index.AsLeft.Valid && TheArea.Index.AsLeft.Header == now.Header && TheArea.Index.AsLeft.Text == now.Text &&
                         TheArea.Index.AsLeft.Member == now.Member && TheArea.Index.AsLeft.Status.bytes == now.Status.bytes;
  if (!unchanged) IndexMemoryForget();
  TheArea.Index.Held = true;
}

void IndexMemoryEndHold() {
  // Each header as held (written at its end when it changed) and the status block (written
  // when dirty, else as loaded): what the three files hold once released.
  TheArea.Index.AsLeft = AreaNow();
  TheArea.Index.Held = false;
}

// ---- insertion

namespace {

enum class Insertion { Done, Taken, Stale };

// What this node remembered of a chain is not what the file holds: another node changed it
// in place (re-dated a message, rebuilt the index) without a trace in the status block or
// the files' headers. Nothing has been written; forgotten, the chains are walked afresh.
Insertion Stale() {
  IndexMemoryForget();
  return Insertion::Stale;
}

Insertion InsertOnce(MessageHeader& header, int kind, int32_t record) {
  const int32_t key = HeaderKey(header, kind);
  const int32_t i = BucketOf(key);
  KindMemory* m = MemoryInUse(kind);
  // The chain as known, or null: walked from its head as the file says.
  KnownChain* chain = nullptr;
  if (m != nullptr && i >= 0 && i < BucketCount && !m->disordered[static_cast<size_t>(i)])
    chain = &m->chains[static_cast<size_t>(i)];

  // The walk starts after the known header with the smallest key above this one: every
  // header before it has a larger key still.
  int32_t prev = 0;
  int64_t prevKey = kAboveEveryKey;
  int32_t cur;
  // Where the walk stands was taken from memory, not from the file; a head from memory.
  bool remembered = false, headRemembered = false;
  const KnownChain::Known* above = chain != nullptr ? chain->Above(key) : nullptr;
  if (above != nullptr) {
    prev = above->Header.Record;
    prevKey = above->Key;
    cur = above->Header.Link;
    remembered = true;
  } else if (chain != nullptr) {
    int32_t& head = m->heads[static_cast<size_t>(i)];
    headRemembered = remembered = head != IndexHeadUnknown;
    if (head == IndexHeadUnknown) head = BucketHead(kind, i);
    cur = head;
  } else {
    cur = BucketHead(kind, i);
  }

  int32_t count = -1;  // records in the file, asked for only when one must be read
  MessageHeader h;
  int32_t visited = 0;
  while (cur != 0) {
    int32_t curKey = 0, curLink = 0;
    const KnownHeader* known = chain != nullptr ? KnownAt(*chain, prevKey, cur, &curKey) : nullptr;
    if (known != nullptr) {
      // Keys fall along what memory knows of a chain, so a walk through it ends.
      LD_ASSERT(curKey < prevKey);
      curLink = known->Link;
      remembered = true;
    } else {
      if (count < 0) count = SharedRecordCount(TheArea.HeaderFile);
      // The new record is not in any chain yet: meeting it would link it to itself.
      if (!InFile(cur, count) || cur == record || visited >= count) {
        if (remembered) return Stale();
        ReportDamagedChain();
      }
      ReadHeader(h, cur);
      ++visited;
      curKey = HeaderKey(h, kind);
      curLink = HeaderLink(h, kind);
      const bool inPlace = BucketOf(curKey) == i && curKey < prevKey;
      if (!inPlace && remembered) return Stale();
      if (m != nullptr && BucketOf(curKey) == i) MarkTaken(*m, curKey);
      if (chain != nullptr && !inPlace) {
        ForgetChain(*m, i);
        chain = nullptr;
      }
      if (chain != nullptr) chain->Entry(curKey) = KnownHeader{cur, curLink};
    }
    if (curKey == key) return Insertion::Taken;
    if (curKey < key) break;
    prev = cur;
    prevKey = curKey;
    cur = curLink;
  }

  // Between prev (0: the bucket head) and cur (0: the end of the chain). The header before
  // is read anyway, to be linked to the new one: it must still be where memory put it, and
  // still link to cur. A head from memory has no header to show it: it is read again.
  MessageHeader before;
  if (prev != 0) {
    ReadHeader(before, prev);
    if (remembered && (before.IsFree() || HeaderKey(before, kind) != prevKey || HeaderLink(before, kind) != cur))
      return Stale();
  } else if (headRemembered && BucketHead(kind, i) != cur) {
    return Stale();
  }
  SetHeaderLink(header, kind, cur);
  WriteHeader(header, record);
  if (prev == 0) {
    SetBucketHead(kind, i, record);
    if (chain != nullptr) m->heads[static_cast<size_t>(i)] = record;
  } else {
    SetHeaderLink(before, kind, record);
    WriteHeader(before, prev);
    if (chain != nullptr) chain->Entry(static_cast<int32_t>(prevKey)).Link = record;
  }
  if (m != nullptr) MarkTaken(*m, key);
  if (chain != nullptr) chain->Entry(key) = KnownHeader{record, cur};
  return Insertion::Done;
}

}  // namespace

bool InsertInChain(MessageHeader& header, int kind, int32_t record) {
  Insertion result = InsertOnce(header, kind, record);
  if (result == Insertion::Stale) result = InsertOnce(header, kind, record);
  return result == Insertion::Done;
}

int32_t LinkHeader(MessageHeader& header, int32_t record) {
  if (record == 0) {
    record = SharedAllocateRecord(TheArea.HeaderFile);
    header.SetStatus(0);
  }
  const int32_t drawnNumber = header.MessageNumber();
  const int32_t drawnKey = header.MessageKey();
  // Numbers and keys known to be taken are passed over at once: each is one the loops
  // would have tried in vain.
  // A memory found stale is forgotten, and that kind starts again from the drawn value,
  // walking the chains as the file says.
  header.SetMessageNumber(PassTakenNumbers(drawnNumber));
  for (Insertion result; (result = InsertOnce(header, KindNumber, record)) != Insertion::Done;) {
    if (result == Insertion::Stale) {
      header.SetMessageNumber(drawnNumber);
      continue;
    }
    // Every number up to the largest taken: only a damaged index holds them all.
    if (header.MessageNumber() == INT32_MAX) ReportDamagedChain();
    header.SetMessageNumber(PassTakenNumbers(header.MessageNumber() + 1));
  }
  header.SetMessageKey(PassTakenKeys(drawnKey));
  for (Insertion result; (result = InsertOnce(header, KindKey, record)) != Insertion::Done;)
    header.SetMessageKey(result == Insertion::Stale ? drawnKey : PassTakenKeys(header.MessageKey() - 1));
  // The number chain's write carried the number and key as they were then.
  if (header.MessageNumber() != drawnNumber || header.MessageKey() != drawnKey) WriteHeader(header, record);
  CacheStore(header, record);
  return record;
}

// ---- lookup cache

namespace {

LookupEntry* SlotOf(int kind, int32_t key) {
  std::vector<LookupEntry>& table = TheArea.LookupCaches[kind == KindNumber ? 0 : 1];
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
    std::vector<LookupEntry>& table = TheArea.LookupCaches[kind == KindNumber ? 0 : 1];
    if (!table.empty()) continue;
    if (platform::HeapTotalFree() > LookupCacheMemoryNeed) table.assign(LookupCacheEntries, LookupEntry{});
  }
}

void LookupCachesClear() {
  for (auto& table : TheArea.LookupCaches) std::fill(table.begin(), table.end(), LookupEntry{});
}

void LookupCachesRelease() {
  for (auto& table : TheArea.LookupCaches) std::vector<LookupEntry>().swap(table);
}

bool LookupCachePresent(int kind) { return !TheArea.LookupCaches[kind == KindNumber ? 0 : 1].empty(); }

#include "msgbase/MemberFile.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "files/KeyedIndex.h"
#include "msgbase/AreaFiles.h"

int32_t MemberRecord::TreeLeft() const { return GetI32(&bytes[TreeLeftOffset]); }
int32_t MemberRecord::TreeRight() const { return GetI32(&bytes[TreeRightOffset]); }
std::string MemberRecord::MemberName() const { return ReadPString(&bytes[MemberNameOffset], NameMax); }
void MemberRecord::SetMemberName(const std::string& name) { WritePString(&bytes[MemberNameOffset], NameMax, name); }
int32_t MemberRecord::FirstLetter() const { return GetI32(&bytes[FirstLetterOffset]); }
void MemberRecord::SetFirstLetter(int32_t v) { PutI32(&bytes[FirstLetterOffset], v); }
int32_t MemberRecord::LastLetter() const { return GetI32(&bytes[LastLetterOffset]); }
void MemberRecord::SetLastLetter(int32_t v) { PutI32(&bytes[LastLetterOffset], v); }
int32_t MemberRecord::LastLetterRecord() const { return GetI32(&bytes[LastLetterRecordOffset]); }
void MemberRecord::SetLastLetterRecord(int32_t v) { PutI32(&bytes[LastLetterRecordOffset], v); }

std::string MemberKey(const std::string& name) {
  std::string key = name.substr(0, MemberRecord::NameMax);
  UpperAscii(key);
  return key;
}

namespace {

// A counted name as it lies in a record, without copying it.
std::string_view NameIn(const uint8_t* record) {
  const uint8_t* field = record + MemberRecord::MemberNameOffset;
  return std::string_view(reinterpret_cast<const char*>(field + 1), std::min<size_t>(field[0], MemberRecord::NameMax));
}

}  // namespace

CompareResult CompareMemberNames(const uint8_t* key, const uint8_t* node) {
  // string_view compares through char_traits<char>, which orders bytes as unsigned values.
  int c = NameIn(key).compare(NameIn(node));
  return c < 0 ? KeyLess : c > 0 ? KeyGreater : KeyEqual;
}

namespace {

// The member map: for each name the tree search finds, the record it finds it in, read
// from the whole file once a run. A walk reads a record at each level of the tree; the
// map names the record at once, and the record the post reads anyway tells whether it
// still holds that member. Another node may add, remove or move members meanwhile: a
// record found free or holding another name, or a name the map does not have, is looked
// up by the walk, as the file says.
struct MemberMap {
  bool Built = false;
  // Open addressing over a power of two of slots, at most half of them used. A slot keeps
  // the name's hash only, small enough for the table to stay in the processor's caches:
  // the record it names is read anyway and tells whether it holds the name. Of two names
  // with one hash the first is mapped; the other is left to the walk.
  struct Slot {
    uint32_t Hash = 0;
    int32_t Record = 0;  // 0: empty
  };
  std::vector<Slot> Slots;
  size_t Used = 0;
};
MemberMap memberMap;

uint32_t NameHash(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// The slot of the hash, or the empty one where it would go.
MemberMap::Slot& SlotFor(uint32_t hash) {
  const size_t mask = memberMap.Slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    MemberMap::Slot& s = memberMap.Slots[i];
    if (s.Record == 0 || s.Hash == hash) return s;
  }
}

void MapName(std::string_view name, int32_t record) {
  const uint32_t hash = NameHash(name);
  MemberMap::Slot& s = SlotFor(hash);
  if (s.Record != 0) return;  // a walk stops at the first of two such nodes: kept as it is
  s.Hash = hash;
  s.Record = record;
  ++memberMap.Used;
}

constexpr int32_t kMapReadRecords = 512;  // records read at once while the map is built

// The tree read from the whole file, each node mapped when the walk to its name would
// stop at it: above every name on its path it lies right of, below every one it lies
// left of. Nodes outside those bounds and free nodes leave their names to the walk; a
// loop or a link out of the file leaves the whole map empty.
void BuildMemberMap() {
  memberMap.Built = true;
  memberMap.Slots.clear();
  memberMap.Used = 0;
  SharedFile& f = TheArea.MemberFile;
  const int32_t root = IndexRoot(f);
  const int32_t count = SharedRecordCount(f);
  if (root == 0 || count <= 0 || f.RecordSize != MemberRecordSize) return;
  std::vector<uint8_t> all(static_cast<size_t>(count) * f.RecordSize);
  for (int32_t first = 1; first <= count; first += kMapReadRecords) {
    const int32_t n = std::min(kMapReadRecords, count - first + 1);
    SharedReadBytes(f, all.data() + static_cast<size_t>(first - 1) * f.RecordSize, RecordPosition(f, first),
                    static_cast<uint32_t>(n) * f.RecordSize);
  }
  auto record = [&](int32_t r) { return all.data() + static_cast<size_t>(r - 1) * f.RecordSize; };
  struct Visit {
    int32_t Record;
    const uint8_t* Low;   // the node's name must sort above this record's (null: no bound)
    const uint8_t* High;  // ... and below this one's
  };
  std::vector<bool> seen(static_cast<size_t>(count) + 1, false);
  std::vector<Visit> todo{{root, nullptr, nullptr}};
  size_t slots = 16;
  while (slots < 2 * static_cast<size_t>(count)) slots *= 2;
  memberMap.Slots.assign(slots, MemberMap::Slot{});
  while (!todo.empty()) {
    const Visit v = todo.back();
    todo.pop_back();
    if (v.Record < 1 || v.Record > count || seen[static_cast<size_t>(v.Record)]) {
      memberMap.Slots.clear();
      memberMap.Used = 0;
      return;
    }
    seen[static_cast<size_t>(v.Record)] = true;
    const uint8_t* node = record(v.Record);
    const bool inPlace = (v.Low == nullptr || CompareMemberNames(node, v.Low) == KeyGreater) &&
                         (v.High == nullptr || CompareMemberNames(node, v.High) == KeyLess);
    if (inPlace && node[0] != FreeRecordMark) MapName(NameIn(node), v.Record);
    const int32_t left = GetI32(node + MemberRecord::TreeLeftOffset);
    const int32_t right = GetI32(node + MemberRecord::TreeRightOffset);
    if (left != 0) todo.push_back(Visit{left, v.Low, node});
    if (right != 0) todo.push_back(Visit{right, node, v.High});
  }
}

// The record the map names for the key, when it still holds that member (read into the
// buffer either way); 0: not known, or no longer there.
int32_t MappedMember(std::string_view key, MemberRecord& buffer) {
  if (memberMap.Slots.empty()) return 0;
  const int32_t record = SlotFor(NameHash(key)).Record;
  if (record == 0) return 0;
  ReadMember(buffer, record);
  if (buffer.bytes[0] == FreeRecordMark || NameIn(buffer.bytes.data()) != key) return 0;
  return record;
}

}  // namespace

void MemberMapForget() {
  memberMap.Built = false;
  std::vector<MemberMap::Slot>().swap(memberMap.Slots);
  memberMap.Used = 0;
}

int64_t MemberMapSize() { return memberMap.Built ? static_cast<int64_t>(memberMap.Used) : -1; }

int32_t FindMember(const std::string& name, MemberRecord& buffer) {
  if (!TheArea.MemberFile.IsOpen) return 0;
  const std::string wanted = MemberKey(name);
  // The map is read under the lock, where no other node changes the tree.
  if (TheArea.MemberFile.LockDepth > 0) {
    if (!memberMap.Built) BuildMemberMap();
    MemberRecord found;
    if (int32_t r = MappedMember(wanted, found)) {
      buffer = found;
      return r;
    }
  }
  // The search copies the matching node into the key record: it has room for a whole one.
  MemberRecord key;
  key.SetMemberName(wanted);
  TreeSearchResult r = TreeSearch(TheArea.MemberFile, key.bytes, CompareMemberNames);
  if (r.Outcome != KeyEqual) return 0;
  ReadMember(buffer, r.FoundRecord);
  return r.FoundRecord;
}

void ReadMember(MemberRecord& buffer, int32_t record) {
  if (record <= 0) return;
  SharedReadRecord(TheArea.MemberFile, record, buffer.bytes.data());
}

void WriteMember(const MemberRecord& buffer, int32_t record) {
  if (record <= 0) return;
  SharedWriteRecord(TheArea.MemberFile, record, buffer.bytes.data());
}

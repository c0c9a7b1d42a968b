#include "msgbase/MemberFile.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "files/KeyedIndex.h"
#include "msgbase/AreaFiles.h"
#include "platform/Assert.h"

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

// The member map (TheArea.Members, OpenArea.h): for each name the tree search finds, the
// record it finds it in, read from the whole file once an open area. A walk reads a record at each level of the tree; the
// map names the record at once, and the record the post reads anyway tells whether it
// still holds that member. Another node may add, remove or move members meanwhile: a
// record found free or holding another name, or a name the map does not have, is looked
// up by the walk, as the file says.
//
// The map is read without any lock, between posts, so that no other node waits while
// the file is read: a tree caught half changed at worst leaves a name to the walk. And it
// is read only once the walks have cost about what reading it costs (a record a walk reads
// costs some eight times a record of the map's reading), so that a run of a few letters on
// a large board never reads the whole file.
constexpr int64_t kWalkReadsToRecords = 8;

uint32_t NameHash(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// The slot of the hash, or the empty one where it would go.
MemberMap::Slot& SlotFor(uint32_t hash) {
  const size_t mask = TheArea.Members.Slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    MemberMap::Slot& s = TheArea.Members.Slots[i];
    if (s.Record == 0 || s.Hash == hash) return s;
  }
}

void MapName(std::string_view name, int32_t record) {
  const uint32_t hash = NameHash(name);
  MemberMap::Slot& s = SlotFor(hash);
  if (s.Record != 0) return;  // a walk stops at the first of two such nodes: kept as it is
  s.Hash = hash;
  s.Record = record;
  ++TheArea.Members.Used;
}

constexpr int32_t kMapReadRecords = 512;  // records read at once while the map is built

// What the map's reading keeps of a node: its links, whether it is free, and its name.
struct MapNode {
  int32_t Left = 0, Right = 0;
  bool Free = false;
  uint8_t NameLength = 0;
  char Name[MemberRecord::NameMax] = {};
  std::string_view NameView() const { return std::string_view(Name, NameLength); }
};

// The whole file, a node for each record; false when it cannot be read whole.
bool ReadMapNodes(SharedFile& f, int32_t count, std::vector<MapNode>& nodes) {
  nodes.resize(static_cast<size_t>(count) + 1);
  std::vector<uint8_t> chunk(static_cast<size_t>(kMapReadRecords) * f.RecordSize);
  for (int32_t first = 1; first <= count; first += kMapReadRecords) {
    const int32_t n = std::min(kMapReadRecords, count - first + 1);
    if (!SharedPeekBytes(f, chunk.data(), RecordPosition(f, first), static_cast<uint32_t>(n) * f.RecordSize))
      return false;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* record = chunk.data() + static_cast<size_t>(i) * f.RecordSize;
      MapNode& node = nodes[static_cast<size_t>(first + i)];
      node.Left = GetI32(record + MemberRecord::TreeLeftOffset);
      node.Right = GetI32(record + MemberRecord::TreeRightOffset);
      node.Free = record[0] == FreeRecordMark;
      const std::string_view name = NameIn(record);
      node.NameLength = static_cast<uint8_t>(name.size());
      std::memcpy(node.Name, name.data(), name.size());
    }
  }
  return true;
}

// The tree read from the whole file, without any lock, each node mapped when the walk to
// its name would stop at it: above every name on its path it lies right of, below every
// one it lies left of. Nodes outside those bounds and free nodes leave their names to the
// walk; a loop, a link out of the file or a file that cannot be read whole leaves the
// whole map empty, to be read again once the walks have cost as much again.
void BuildMemberMap() {
  TheArea.Members.Built = true;
  TheArea.Members.Slots.clear();
  TheArea.Members.Used = 0;
  auto failed = [] {
    TheArea.Members.Built = false;
    TheArea.Members.Slots.clear();
    TheArea.Members.Used = 0;
    TheArea.Members.WalkReads = 0;
  };
  SharedFile& f = TheArea.MemberFile;
  uint8_t rootBytes[4];
  const int64_t length = SharedPeekLength(f);
  if (f.RecordSize != MemberRecordSize || length < 0 || !SharedPeekBytes(f, rootBytes, kIndexHeaderOffset, 4))
    return failed();
  const int32_t root = GetI32(rootBytes);
  // Only records whose every byte has a 32-bit position count, as for the file layer.
  const int64_t usable = std::min<int64_t>(length, INT32_MAX) - f.DataOffset;
  const int32_t count = usable > 0 ? static_cast<int32_t>(usable / f.RecordSize) : 0;
  if (root == 0 || count <= 0) return;
  TheArea.Members.Records = count;
  std::vector<MapNode> nodes;
  if (!ReadMapNodes(f, count, nodes)) return failed();
  struct Visit {
    int32_t Record;
    int32_t Low;   // the node's name must sort above this record's (0: no bound)
    int32_t High;  // ... and below this one's
  };
  std::vector<bool> seen(static_cast<size_t>(count) + 1, false);
  std::vector<Visit> todo{{root, 0, 0}};
  size_t slots = 16;
  while (slots < 2 * static_cast<size_t>(count)) slots *= 2;
  TheArea.Members.Slots.assign(slots, MemberMap::Slot{});
  while (!todo.empty()) {
    const Visit v = todo.back();
    todo.pop_back();
    if (v.Record < 1 || v.Record > count || seen[static_cast<size_t>(v.Record)]) return failed();
    seen[static_cast<size_t>(v.Record)] = true;
    const MapNode& node = nodes[static_cast<size_t>(v.Record)];
    const std::string_view name = node.NameView();
    // string_view compares through char_traits<char>, which orders bytes as unsigned values.
    const bool inPlace = (v.Low == 0 || name > nodes[static_cast<size_t>(v.Low)].NameView()) &&
                         (v.High == 0 || name < nodes[static_cast<size_t>(v.High)].NameView());
    if (inPlace && !node.Free) MapName(name, v.Record);
    if (node.Left != 0) todo.push_back(Visit{node.Left, v.Low, v.Record});
    if (node.Right != 0) todo.push_back(Visit{node.Right, v.Record, v.High});
  }
}

// The record the map names for the key, when it still holds that member (read into the
// buffer either way); 0: not known, or no longer there.
int32_t MappedMember(std::string_view key, MemberRecord& buffer) {
  if (TheArea.Members.Slots.empty()) return 0;
  const int32_t record = SlotFor(NameHash(key)).Record;
  if (record == 0) return 0;
  LD_ASSERT(record >= 1 && record <= TheArea.Members.Records);
  ReadMember(buffer, record);
  if (buffer.bytes[0] == FreeRecordMark || NameIn(buffer.bytes.data()) != key) return 0;
  return record;
}

}  // namespace

void MemberMapPrepare() {
  const SharedFile& f = TheArea.MemberFile;
  if (TheArea.Members.Built || !f.IsOpen || f.LockDepth > 0) return;
  if (TheArea.Members.WalkReads == 0 || TheArea.Members.WalkReads * kWalkReadsToRecords < TheArea.Members.WalkRecords) return;
  BuildMemberMap();
}

void MemberMapBuild() {
  if (TheArea.MemberFile.IsOpen) BuildMemberMap();
}

int64_t MemberMapSize() { return TheArea.Members.Built ? static_cast<int64_t>(TheArea.Members.Used) : -1; }

int32_t FindMember(const std::string& name, MemberRecord& buffer) {
  SharedFile& f = TheArea.MemberFile;
  if (!f.IsOpen) return 0;
  const std::string wanted = MemberKey(name);
  // The map is used under the lock, where no other node changes the tree.
  const bool held = f.LockDepth > 0;
  if (held && TheArea.Members.Built) {
    MemberRecord found;
    if (int32_t r = MappedMember(wanted, found)) {
      buffer = found;
      return r;
    }
  }
  // The search copies the matching node into the key record: it has room for a whole one.
  MemberRecord key;
  key.SetMemberName(wanted);
  TreeSearchResult r = TreeSearch(f, key.bytes, CompareMemberNames);
  if (held && !TheArea.Members.Built) {
    TheArea.Members.WalkReads += r.NodesRead;
    TheArea.Members.WalkRecords = SharedRecordCount(f);
  }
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

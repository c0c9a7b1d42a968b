#include "areas/AreaLookup.h"

#include "common/Text.h"

SubboardRecord AreaRecordBuffer;
int CachedKind = 0;
uint16_t CachedPosition = 0;

namespace {

AreaIndexEntry ReadEntry(const AreaList& a, int32_t k) {
  AreaIndexEntry e;
  StoreReadRecord(a.IndexHandle, e.bytes.data(), k, AreaIndexEntry::Size);
  return e;
}

bool BeginsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The first entry, in index order, whose name begins with name; a later one that is
// name exactly wins. 0 when none. Entries naming no record are passed over.
uint16_t PrefixScan(const AreaList& a, const std::string& name) {
  uint16_t p = 0;
  for (int32_t k = 1; k <= a.EntryCount; ++k) {
    AreaIndexEntry e = ReadEntry(a, k);
    if (e.RecordNumber() == 0) continue;
    const std::string entryName = e.AreaName();
    if (!BeginsWith(entryName, name)) continue;
    const bool exact = entryName.size() == name.size();
    if (p == 0 || exact) p = static_cast<uint16_t>(k);
    if (exact) break;
  }
  return p;
}

// The first entry whose name contains name; an empty name is in no name.
uint16_t SubstringScan(const AreaList& a, const std::string& name) {
  if (name.empty()) return 0;
  for (int32_t k = 1; k <= a.EntryCount; ++k) {
    AreaIndexEntry e = ReadEntry(a, k);
    if (e.RecordNumber() != 0 && e.AreaName().find(name) != std::string::npos) return static_cast<uint16_t>(k);
  }
  return 0;
}

}  // namespace

void AreaLookupEmptyCache() {
  CachedKind = 0;
  CachedPosition = 0;
}

uint16_t IndexFind(int list, const std::string& name) {
  const AreaList* a = AreaListOf(list);
  if (!a || a->EntryCount == 0) return 0;
  int32_t lo = 1;
  int32_t hi = a->EntryCount;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    switch (CompareNoCase(ReadEntry(*a, mid).AreaName(), name)) {
      case CompareLess: lo = mid + 1; break;
      case CompareEqual: return static_cast<uint16_t>(mid);
      default: hi = mid - 1; break;
    }
  }
  return 0;
}

const SubboardRecord* AreaFind(int list, const std::string& name) {
  AreaList* a = AreaListOf(list);
  if (!a) return nullptr;
  if (CachedKind == list && AreaRecordBuffer.AreaName() == name) return &AreaRecordBuffer;

  uint16_t p = IndexFind(list, name);
  if (p == 0) p = PrefixScan(*a, name);
  if (p == 0) p = SubstringScan(*a, name);
  if (p == 0) return nullptr;

  const AreaIndexEntry e = ReadEntry(*a, p);
  if (e.RecordNumber() == 0) return nullptr;  // the cache stays as it was
  AreaRecordBuffer.bytes.fill(0);
  SharedReadRecord(a->ListFile, e.RecordNumber(), AreaRecordBuffer.bytes.data());
  CachedKind = list;
  CachedPosition = p;
  return &AreaRecordBuffer;
}

void AreaUpdateEntry(const std::string& name, uint16_t value, const AttributeSet& flags) {
  AreaList* a = AreaListOf(AreaListMessages);
  const uint16_t p = IndexFind(AreaListMessages, name);
  if (p == 0) return;
  AreaIndexEntry e = ReadEntry(*a, p);
  const bool changed = e.MirrorByte() != value || !(e.MirrorFlags() == flags);
  e.SetMirrorByte(static_cast<uint8_t>(value & 0xFF));
  e.SetMirrorFlags(flags);
  // The cached record mirrors the status block as it was; the next lookup reads it anew.
  if (CachedKind == AreaListMessages && CachedPosition == p) AreaLookupEmptyCache();
  if (changed) {
    a->IndexChanged = true;
    StoreWriteRecord(a->IndexHandle, e.bytes.data(), p, AreaIndexEntry::Size);
  }
}

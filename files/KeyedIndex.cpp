#include "files/KeyedIndex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Text.h"

IndexHeader ReadIndexHeader(SharedFile& file) {
  // Straight from the file: another node may have rebalanced the tree since any cached
  // copy was taken, and a stale root would send the walk through nodes that moved.
  uint8_t raw[kIndexHeaderSize];
  SharedReadBytes(file, raw, kIndexHeaderOffset, kIndexHeaderSize);
  IndexHeader h;
  h.RootRecord = GetI32(raw);
  h.Reserved = GetI32(raw + 4);
  h.KeyCount = GetI32(raw + 8);
  return h;
}

int32_t IndexRoot(SharedFile& file) { return ReadIndexHeader(file).RootRecord; }

int32_t IndexKeyCount(SharedFile& file) { return ReadIndexHeader(file).KeyCount; }

TreeSearchResult TreeSearch(SharedFile& file, std::span<uint8_t> key, KeyCompare compare) {
  std::vector<uint8_t> node(std::max<size_t>(file.RecordSize, kNodeBufferMin), 0);
  int32_t next = IndexRoot(file);
  TreeSearchResult r;
  int32_t last = 0;
  // A sound tree has no path longer than the records it holds; a longer walk is a loop.
  const int32_t records = next != 0 ? SharedRecordCount(file) : 0;
  int32_t visited = 0;
  while (next != 0) {
    if (next < 1 || next > records || visited == records) {
      // A loop, or a link outside the file: the key is not in this tree. (Only a
      // comparison that did not match can have led here.)
      break;
    }
    SharedReadRecord(file, next, node.data());
    ++visited;
    r.Outcome = compare(key.data(), node.data());
    last = next;
    switch (r.Outcome) {
      case KeyLess: next = GetI32(&node[kNodeTreeLeft]); break;
      case KeyGreater: next = GetI32(&node[kNodeTreeRight]); break;
      case KeyEqual: next = 0; break;
    }
    if (r.Outcome != KeyEqual) r.ParentRecord = last;
  }
  r.FoundRecord = last;
  r.NodesRead = visited;
  if (r.Outcome == KeyEqual) {
    size_t n = std::min<size_t>(file.RecordSize, key.size());
    std::memcpy(key.data(), node.data(), n);
  }
  return r;
}

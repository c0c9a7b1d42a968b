// The board's keyed index: a binary search tree whose nodes are the records of a shared
// record file. The IndexHeader lies right after the FileHeader; every node begins with
// Status, TreeLeft and TreeRight, and the key follows at an offset each file defines,
// which only the caller's compare routine knows. This program only searches the trees;
// it never inserts into them or changes their links.
#pragma once

#include <cstdint>
#include <span>

#include "files/SharedFile.h"

inline constexpr int32_t kIndexHeaderOffset = 12;
inline constexpr uint32_t kIndexHeaderSize = 12;

// Node layout shared by every tree file.
inline constexpr size_t kNodeStatus = 0;
inline constexpr size_t kNodeTreeLeft = 1;
inline constexpr size_t kNodeTreeRight = 5;
inline constexpr size_t kTreeNodeSize = 9;

// A compare routine's answer for the caller's key record against a node record.
enum CompareResult : uint8_t { KeyLess = 0, KeyEqual = 1, KeyGreater = 2 };

// Reads the key of each record at the file's key offset; must be a strict total order
// consistent with the one the tree was built in. The node record always has at least
// kNodeBufferMin bytes, whatever the file's RecordSize, so a compare routine reading a
// field inside the first 256 bytes never reads outside the buffer.
using KeyCompare = CompareResult (*)(const uint8_t* key, const uint8_t* node);
inline constexpr size_t kNodeBufferMin = 256;

struct IndexHeader {
  int32_t RootRecord = 0;  // 0 = empty tree
  int32_t Reserved = 0;    // file offset 16, not used here
  int32_t KeyCount = 0;
};

// The 12 bytes at offset 12, read from the file itself (never from a record cache).
IndexHeader ReadIndexHeader(SharedFile& file);
int32_t IndexRoot(SharedFile& file);
int32_t IndexKeyCount(SharedFile& file);

struct TreeSearchResult {
  CompareResult Outcome = KeyLess;
  // On a match: the matching node and the node visited just before it (0 at the root).
  // Without one: both are the last node visited, under which the key would be inserted
  // (left child for KeyLess, right for KeyGreater); both 0 for an empty tree.
  int32_t FoundRecord = 0;
  int32_t ParentRecord = 0;
  int32_t NodesRead = 0;
};

// Walks the tree from its root. On a match the whole node record is copied into key (as
// much of it as key has room for). A tree that loops, or a link outside the records the
// file holds, ends the walk without a match: at most SharedRecordCount nodes are read,
// and never a record beyond the file's end.
TreeSearchResult TreeSearch(SharedFile& file, std::span<uint8_t> key, KeyCompare compare);

// The board's two area lists: message areas in SUBBOARD.SL2 and file directories in
// FILEDIR.SL2, each a shared record file whose records form a name tree, with beside it a
// flat index (SUBBOARD.SQX, FILEDIR.SQX) of one 16-byte entry per area in name order.
// Opening a list brings its index into the record store: loaded from the index file when
// that is current, rebuilt from the tree when it is missing, older than the list, cannot
// be opened or is larger than the tree says. The index file is written again at close
// when an entry changed during the run.
//
// Sections of AreaList.cpp: records and entries; module state and start; staleness and
// open; the name-tree walk; index file save and load; close and shutdown.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "areas/RecordStore.h"
#include "common/AttributeSet.h"
#include "files/SharedFile.h"

inline constexpr int AreaListMessages = 1;     // SUBBOARD.SL2, SUBBOARD.SQX
inline constexpr int AreaListDirectories = 2;  // FILEDIR.SL2, FILEDIR.SQX

// The buffers that hold a list record; a list file with longer records is refused.
inline constexpr uint16_t SubboardRecordMax = 160;

// One record of a list file, kept whole: the record's RecordSize bytes, then zeros up
// to the buffer's end.
struct SubboardRecord {
  static constexpr size_t TreeLeftOffset = 1;
  static constexpr size_t TreeRightOffset = 5;
  static constexpr size_t AreaNameOffset = 17;
  static constexpr size_t AreaNameMax = 8;
  static constexpr size_t MessagePathOffset = 26;
  static constexpr size_t MessagePathMax = 81;  // its room ends at offset 107
  static constexpr size_t MirrorByteOffset = 108;
  static constexpr size_t MirrorFlagsOffset = 110;
  // Records must reach through MirrorFlags: shorter ones would fill the index with
  // whatever the buffer held before.
  static constexpr uint16_t MinSize = 114;

  std::array<uint8_t, SubboardRecordMax> bytes{};

  int32_t TreeLeft() const;
  int32_t TreeRight() const;
  std::string AreaName() const;
  std::string MessagePath() const;
  // The path's length as its length byte says, which may exceed its room.
  size_t MessagePathLength() const { return bytes[MessagePathOffset]; }
  uint8_t MirrorByte() const { return bytes[MirrorByteOffset]; }
  AttributeSet MirrorFlags() const;
};

// One entry of the index block and of the index file.
struct AreaIndexEntry {
  static constexpr uint16_t Size = 16;
  static constexpr size_t RecordNumberOffset = 0;
  static constexpr size_t AreaNameOffset = 2;
  static constexpr size_t AreaNameMax = 8;
  static constexpr size_t MirrorByteOffset = 11;
  static constexpr size_t MirrorFlagsOffset = 12;

  std::array<uint8_t, Size> bytes{};

  // The low 16 bits of the area's record number in the list file; 0 names no record.
  uint16_t RecordNumber() const;
  void SetRecordNumber(uint16_t n);
  std::string AreaName() const;
  void SetAreaName(const std::string& name);  // cut to 8 characters
  uint8_t MirrorByte() const { return bytes[MirrorByteOffset]; }
  void SetMirrorByte(uint8_t b) { bytes[MirrorByteOffset] = b; }
  AttributeSet MirrorFlags() const;
  void SetMirrorFlags(const AttributeSet& s);
};

// One list. Entry k (from 1) of the index is record k of size 16 of the IndexHandle
// block. IndexTime is the DOS date-time (date in the high half) of the index file when
// this run last loaded or wrote it, 0 when it has not.
struct AreaList {
  SharedFile ListFile;
  StoreHandle IndexHandle = 0;
  uint16_t EntryCount = 0;
  uint32_t IndexTime = 0;
  bool IndexChanged = false;  // an entry changed in memory: the file is written at close
  int IndexSaveError = 0;     // why this opening's latest save could not create the file (0: none failed)
};

// The list of a list number, nullptr for any other number.
AreaList* AreaListOf(int list);
std::string AreaListFileName(int list);   // "SUBBOARD.SL2", "FILEDIR.SL2"
std::string AreaIndexFileName(int list);  // "SUBBOARD.SQX", "FILEDIR.SQX"

// Opens DataPath + the list file and brings its index into memory, writing "Please wait"
// at the cursor when the index has to be rebuilt from the tree. False when the list file
// cannot be opened or its records do not fit SubboardRecord (114 to 160 bytes); the list
// then holds nothing. The first call starts the module and registers AreaListShutdown.
bool AreaListOpen(int list);
// Closes the list file, brings the index file up to date and frees the index block; the
// lookup cache is emptied. Harmless on a list that is not open.
void AreaListClose(int list);
// The exit handler: closes both lists.
void AreaListShutdown();

// Fills the index block from the list file's name tree, in order. Every record is read
// at most twice and no link is followed into a record already visited or outside the
// file, so a looping or damaged tree ends the walk instead of hanging it; the walk keeps
// its path on a stack of its own, so a tree shaped like a list is no danger either.
// EntryCount becomes the number of entries made (at most the block's room).
void AreaIndexBuild(AreaList& a);
// Writes EntryCount entries to the index file and forces it to the disk; a file that
// cannot be created is left as it was, IndexTime unchanged, and the code kept in
// IndexSaveError.
void AreaIndexSave(int list);
// Loads the index file into the block. False, with nothing loaded, when the file cannot
// be opened, holds more entries than the block has room for or fewer than the list's key
// count, or holds entries a build could not have written (an entry of zeros, a record
// past the list's end, a name longer than 8): such a file is rebuilt like a stale one.
bool AreaIndexLoad(int list);

// The staleness rule: the index is stale when its directory search failed (findCode not
// 0) or the list file's date-time is later than the index file's. DOS date-times order
// as unsigned numbers (dates past 2043 set the top bit).
bool AreaIndexStale(int findCode, uint32_t listTime, uint32_t indexTime);

// Tests: forgets both lists and the lookup cache without saving or freeing anything, and
// marks the module not started (so the next open registers its exit handler again).
void AreaListReset();

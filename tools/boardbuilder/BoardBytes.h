// Byte-level pieces of the board's file formats, written from the record layouts alone.
//
// Sections: little-endian fields and counted strings; attribute letters; the two key orders
// of the board's name trees; shared record file images (12-byte header, records from 1, free
// chain); tree building and walking; whole-file read/write and pokes for hostile fixtures.
//
// Nothing here includes the program's own headers: a fixture written by this code must not
// share a mistake with the code that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace board {

using Bytes = std::vector<uint8_t>;

// ---- fields ---------------------------------------------------------------------------------
// Every Put grows the buffer when the field lies past its end.
void PutU8(Bytes& b, size_t offset, uint8_t v);
void PutU16(Bytes& b, size_t offset, uint16_t v);
void PutI16(Bytes& b, size_t offset, int16_t v);
void PutI32(Bytes& b, size_t offset, int32_t v);
void PutBytes(Bytes& b, size_t offset, const Bytes& v);
uint8_t GetU8(const Bytes& b, size_t offset);
uint16_t GetU16(const Bytes& b, size_t offset);
int16_t GetI16(const Bytes& b, size_t offset);
int32_t GetI32(const Bytes& b, size_t offset);

// A counted string: length byte, then room for maxLength characters (maxLength + 1 bytes in
// all). Text longer than maxLength is cut; the unused room is zero-filled.
void PutPString(Bytes& b, size_t offset, const std::string& text, size_t maxLength);
std::string GetPString(const Bytes& b, size_t offset);

// ---- attribute sets -------------------------------------------------------------------------
// Flag n is bit n mod 8 of byte n div 8, so as a little-endian 32-bit value flag n is bit n.
// Letters A..X are flags 1..24; lower case letters count as upper case; other bytes are ignored.
uint32_t Attributes(const std::string& letters);
std::string AttributeLetters(uint32_t bits);
void PutAttributes(Bytes& b, size_t offset, uint32_t bits);
uint32_t GetAttributes(const Bytes& b, size_t offset);

// ---- key orders -----------------------------------------------------------------------------
// Exact: bytes by unsigned value, a prefix sorts first (alias and member trees).
// NoCase: a-z folded to A-Z, bytes compared as signed 8-bit, a prefix sorts first (area list).
enum class KeyOrder { Exact, NoCase };
// <0, 0 or >0 like strcmp.
int CompareKeys(KeyOrder order, const std::string& a, const std::string& b);
// Folds a-z only; bytes 128..255 are left alone.
std::string UpperAscii(std::string s);

// ---- shared record file images --------------------------------------------------------------
constexpr uint8_t FreeRecordMark = 0xFF;
constexpr size_t FileHeaderSize = 12;

struct RecordFile {
  uint16_t headerWord0 = 0;  // first header word, not interpreted by the program
  uint16_t recordSize = 0;
  int32_t dataOffset = FileHeaderSize;
  int32_t freeHead = 0;
  Bytes ownerArea;             // bytes 12 .. dataOffset-1 (zero-padded or cut to that size)
  std::vector<Bytes> records;  // record n is records[n-1]; each padded or cut to recordSize
};

// The whole file: header, owner area, records.
Bytes BuildRecordFile(const RecordFile& f);

// A free record: 0xFF, 0, then the 32-bit link to the next free record (0 ends the chain).
Bytes FreeRecord(size_t recordSize, int32_t nextFree);

// Appends count free records chained in ascending order, the last linking to the old free
// head, and makes the first of them the new free head (what the program's extension does).
void AppendFreeRecords(RecordFile& f, int count);

// Marks the given records (numbers from 1) free, chained in the order given, in front of the
// current free chain.
void FreeRecordsInChain(RecordFile& f, const std::vector<int32_t>& recordNumbers);

// ---- trees ----------------------------------------------------------------------------------
// Node layout shared by every tree file: Status at 0, TreeLeft at 1, TreeRight at 5; the
// IndexHeader (RootRecord, unused, KeyCount) lies at file offset 12.
constexpr size_t IndexHeaderSize = 12;
constexpr size_t TreeLeftOffset = 1;
constexpr size_t TreeRightOffset = 5;

enum class TreeShape {
  Balanced,        // median of the sorted keys at every level
  InsertionOrder,  // plain binary-search-tree insertion in record order (sorted input = a list)
};

struct TreeKey {
  int32_t record = 0;  // record number, from 1
  std::string key;     // exactly as stored in the record (already cut/upper-cased)
};

struct TreeLinks {
  int32_t root = 0;
  // left/right child per record number (index = record number; entry 0 unused).
  std::vector<int32_t> left, right;
};

TreeLinks BuildTree(std::vector<TreeKey> keys, KeyOrder order, TreeShape shape);

// Writes TreeLeft/TreeRight into every keyed record and RootRecord/KeyCount into the owner area.
void ApplyTree(RecordFile& f, const TreeLinks& links, int32_t keyCount);

// The IndexHeader fields of a file image.
int32_t IndexRoot(const Bytes& file);
int32_t IndexKeyCount(const Bytes& file);

// In-order walk of a tree file image, by its own header. Returns false (with the records seen
// so far) when a link points outside the file or the walk revisits a record (a loop).
bool WalkTree(const Bytes& file, std::vector<int32_t>& inOrder);

// Record n of a file image, by the image's own header (empty when outside the file).
Bytes RecordOf(const Bytes& file, int32_t n);

// ---- files ----------------------------------------------------------------------------------
// A file or directory of the board that could not be made or written: what() is the line to
// print ("cannot create PATH: access denied"), err the system's error number behind it (0
// when there is none, a link in the way say), written true when the file was made but its
// bytes could not all be written.
struct BoardFileError : std::runtime_error {
  BoardFileError(const std::string& line, int error, bool inWrite = false)
      : std::runtime_error(line), err(error), written(inWrite) {}
  int err;
  bool written;
};

// The words for a system error number, as the board's programs say them ("access denied",
// "no such file", "disk full", ...).
std::string ErrorWords(int err);

// These throw BoardFileError on failure: fixtures that cannot be written are a broken test.
void WriteFileBytes(const std::string& path, const Bytes& bytes);
// Writes the bytes as a new file at path, as a board is written over whatever stands
// there: a plain file, a link or a FIFO of that name is removed first, never followed or
// written through, and the file is then created exclusively, so that one put at the name
// in between is refused; a directory there is refused.
void WriteNewFile(const std::string& path, const Bytes& bytes);
using FileWriter = void (*)(const std::string& path, const Bytes& bytes);
// Makes dir, which lies below base, and the directories between them; a symbolic link
// (or anything that is no directory) among them is refused, so that nothing is written
// through a link put into a board. base itself is taken as given.
void MakeDirectoriesBelow(const std::string& base, const std::string& dir);
Bytes ReadFileBytes(const std::string& path);

// Hostile-file pokes on a file on disk.
void PokeBytes(const std::string& path, size_t offset, const Bytes& bytes);
void PokeU16(const std::string& path, size_t offset, uint16_t v);
void PokeI32(const std::string& path, size_t offset, int32_t v);
void SetRecordSize(const std::string& path, uint16_t recordSize);  // header bytes 2..3
void SetDataOffset(const std::string& path, int32_t dataOffset);   // header bytes 4..7
void SetFreeHead(const std::string& path, int32_t freeHead);       // header bytes 8..11
void SetIndexRoot(const std::string& path, int32_t root);          // file bytes 12..15
void SetIndexKeyCount(const std::string& path, int32_t count);     // file bytes 20..23
// Sets one tree link of record n, using the file's own RecordSize and DataOffset
// (e.g. make a node point at one of its ancestors to build a loop).
void SetTreeLink(const std::string& path, int32_t record, bool right, int32_t target);
void TruncateFile(const std::string& path, size_t length);
// Moves a file's modification time by the given seconds (negative: into the past), e.g. to
// make SUBBOARD.SQX older or newer than SUBBOARD.SL2. Use steps of 2 s or more: the board's
// date-times count in 2-second units.
void ShiftModifiedTime(const std::string& path, int seconds);

}  // namespace board

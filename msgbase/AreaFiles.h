// The message files of one area: NAME.HDR (status block, two bucket tables, one header per
// message), NAME.MSG (message texts as chains of 250-byte pieces) and NAME.MBR (member
// records in a name tree). The board's other nodes read and write the same files at the
// same time, so these layouts are the board's own and every change is made under the
// files' locks, always taken header, text, member and released in the reverse order.
//
// Sections of AreaFiles.cpp: record images; module state and start; open and close; the
// status block; locking the three files; headers; writing a message text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/AttributeSet.h"
#include "files/SharedFile.h"
#include "msgbase/MessageText.h"

// ---- record images -------------------------------------------------------------------------
// Every record is kept whole, as it lies in the file, so bytes this program does not
// interpret travel unchanged. Numbers are little-endian; 32-bit fields are signed.

// Bytes 12 to 139 of the header file.
struct AreaStatus {
  static constexpr size_t Size = 128;
  static constexpr int32_t FilePosition = 12;
  static constexpr size_t MirrorValueOffset = 0;
  static constexpr size_t MirrorSetOffset = 2;
  static constexpr size_t MaxLinesOffset = 77;
  static constexpr size_t DerivedFlagOffset = 80;
  static constexpr size_t CompressTextOffset = 82;
  static constexpr size_t MessageCountOffset = 83;
  static constexpr size_t HighestNumberOffset = 87;
  static constexpr size_t FirstNumberOffset = 91;
  static constexpr size_t LastNumberOffset = 95;
  static constexpr size_t DerivedWordsOffset = 99;  // three 16-bit words
  static constexpr size_t MailAreaFlagOffset = 113;
  static constexpr size_t LastHeaderRecordOffset = 114;

  std::array<uint8_t, Size> bytes{};

  uint16_t MirrorValue() const;
  AttributeSet MirrorSet() const;
  int16_t MaxLines() const;
  uint8_t DerivedFlag() const { return bytes[DerivedFlagOffset]; }
  uint8_t CompressText() const { return bytes[CompressTextOffset]; }
  int32_t MessageCount() const;
  int32_t HighestNumber() const;
  int32_t FirstNumber() const;
  int32_t LastNumber() const;
  uint8_t MailAreaFlag() const { return bytes[MailAreaFlagOffset]; }
  int32_t LastHeaderRecord() const;

  void SetMessageCount(int32_t v);
  void SetHighestNumber(int32_t v);
  void SetFirstNumber(int32_t v);
  void SetLastNumber(int32_t v);
  void SetLastHeaderRecord(int32_t v);
};

// One 256-byte header record of the header file.
struct MessageHeader {
  static constexpr size_t Size = 256;
  static constexpr size_t StatusOffset = 0;
  static constexpr size_t MessageNumberOffset = 1;
  static constexpr size_t MessageKeyOffset = 5;
  static constexpr size_t NextByNumberOffset = 9;
  static constexpr size_t NextByKeyOffset = 13;
  static constexpr size_t TextRecordOffset = 17;
  static constexpr size_t FromNameOffset = 21;   // 25 characters
  static constexpr size_t ToNameOffset = 51;     // 25 characters
  static constexpr size_t SubjectOffset = 81;    // 40 characters
  static constexpr size_t PostTimeOffset = 122;  // hour, minute
  static constexpr size_t PostDateOffset = 124;  // year mod 100, month, day
  static constexpr size_t ReplyCountOffset = 131;
  static constexpr size_t PrevInAreaOffset = 198;
  static constexpr size_t NextInAreaOffset = 202;
  static constexpr size_t PrevInThreadOffset = 206;
  static constexpr size_t NextInThreadOffset = 210;
  static constexpr size_t ThreadRootOffset = 214;
  static constexpr size_t ThreadTailOffset = 218;
  static constexpr size_t ReplyToOffset = 222;
  static constexpr size_t PrevLetterOffset = 226;
  static constexpr size_t NextLetterOffset = 230;
  static constexpr size_t NextInAreaRecordOffset = 236;
  static constexpr size_t NextLetterRecordOffset = 240;
  static constexpr size_t NameMax = 25;
  static constexpr size_t SubjectMax = 40;

  std::array<uint8_t, Size> bytes{};

  // Any 32-bit field by its offset.
  int32_t Get32(size_t offset) const;
  void Set32(size_t offset, int32_t v);

  uint8_t Status() const { return bytes[StatusOffset]; }
  void SetStatus(uint8_t v) { bytes[StatusOffset] = v; }
  bool IsFree() const { return Status() == FreeRecordMark; }

  int32_t MessageNumber() const { return Get32(MessageNumberOffset); }
  void SetMessageNumber(int32_t v) { Set32(MessageNumberOffset, v); }
  int32_t MessageKey() const { return Get32(MessageKeyOffset); }
  void SetMessageKey(int32_t v) { Set32(MessageKeyOffset, v); }
  int32_t NextByNumber() const { return Get32(NextByNumberOffset); }
  void SetNextByNumber(int32_t v) { Set32(NextByNumberOffset, v); }
  int32_t NextByKey() const { return Get32(NextByKeyOffset); }
  void SetNextByKey(int32_t v) { Set32(NextByKeyOffset, v); }
  int32_t TextRecord() const { return Get32(TextRecordOffset); }
  void SetTextRecord(int32_t v) { Set32(TextRecordOffset, v); }

  std::string FromName() const;
  void SetFromName(const std::string& s);  // cut to 25 characters
  std::string ToName() const;
  void SetToName(const std::string& s);
  std::string Subject() const;
  void SetSubject(const std::string& s);  // cut to 40 characters

  // PostTime: hour, minute. PostDate: year modulo 100, month, day.
  uint8_t PostHour() const { return bytes[PostTimeOffset]; }
  uint8_t PostMinute() const { return bytes[PostTimeOffset + 1]; }
  uint8_t PostYear() const { return bytes[PostDateOffset]; }
  uint8_t PostMonth() const { return bytes[PostDateOffset + 1]; }
  uint8_t PostDay() const { return bytes[PostDateOffset + 2]; }
  void SetPostTime(const uint8_t time[2]);
  void SetPostDate(const uint8_t date[3]);

  int32_t ReplyCount() const { return Get32(ReplyCountOffset); }
  int32_t PrevInArea() const { return Get32(PrevInAreaOffset); }
  void SetPrevInArea(int32_t v) { Set32(PrevInAreaOffset, v); }
  int32_t NextInArea() const { return Get32(NextInAreaOffset); }
  void SetNextInArea(int32_t v) { Set32(NextInAreaOffset, v); }
  int32_t PrevInThread() const { return Get32(PrevInThreadOffset); }
  void SetPrevInThread(int32_t v) { Set32(PrevInThreadOffset, v); }
  int32_t NextInThread() const { return Get32(NextInThreadOffset); }
  void SetNextInThread(int32_t v) { Set32(NextInThreadOffset, v); }
  int32_t ThreadRoot() const { return Get32(ThreadRootOffset); }
  void SetThreadRoot(int32_t v) { Set32(ThreadRootOffset, v); }
  int32_t ThreadTail() const { return Get32(ThreadTailOffset); }
  void SetThreadTail(int32_t v) { Set32(ThreadTailOffset, v); }
  int32_t ReplyTo() const { return Get32(ReplyToOffset); }
  void SetReplyTo(int32_t v) { Set32(ReplyToOffset, v); }
  int32_t PrevLetter() const { return Get32(PrevLetterOffset); }
  void SetPrevLetter(int32_t v) { Set32(PrevLetterOffset, v); }
  int32_t NextLetter() const { return Get32(NextLetterOffset); }
  void SetNextLetter(int32_t v) { Set32(NextLetterOffset, v); }
  int32_t NextInAreaRecord() const { return Get32(NextInAreaRecordOffset); }
  void SetNextInAreaRecord(int32_t v) { Set32(NextInAreaRecordOffset, v); }
  int32_t NextLetterRecord() const { return Get32(NextLetterRecordOffset); }
  void SetNextLetterRecord(int32_t v) { Set32(NextLetterRecordOffset, v); }
};

// One 256-byte record of the text file: up to 250 bytes of a message's text stream.
struct TextBlock {
  static constexpr size_t Size = 256;
  static constexpr size_t BlockFlagOffset = 0;
  static constexpr size_t BlockUsedOffset = 1;
  static constexpr size_t BlockDataOffset = 2;
  static constexpr size_t DataSize = 250;
  static constexpr size_t NextBlockOffset = 252;

  std::array<uint8_t, Size> bytes{};

  uint8_t BlockFlag() const { return bytes[BlockFlagOffset]; }
  uint8_t BlockUsed() const { return bytes[BlockUsedOffset]; }
  uint8_t* BlockData() { return bytes.data() + BlockDataOffset; }
  int32_t NextBlock() const;
  void SetNextBlock(int32_t v);
};

// Record sizes the layouts need; an area file with another is not trusted.
inline constexpr uint16_t HeaderRecordSize = 256;
inline constexpr uint16_t TextRecordSize = 256;
inline constexpr uint16_t MemberRecordSize = 128;
// The header file's records begin after the two bucket tables at the latest.
inline constexpr int32_t HeaderTablesEnd = 8332;
inline constexpr int32_t MemberIndexEnd = 24;

inline constexpr size_t AreaNameMax = 8;

// Selection bits of OpenArea.
inline constexpr int SelectHeaderFile = 1;
inline constexpr int SelectTextFile = 2;
inline constexpr int SelectMemberFile = 4;
inline constexpr int SelectAllFiles = 7;

// Write-behind cache sizes of the outer lock of a post, and of WriteText on its own.
inline constexpr int16_t MemberCacheSlots = 6;
inline constexpr int16_t WriteTextCacheSlots = 25;

// The one open area. Every call of this module works on it: one area is open at a time.
//
// Status is the board's block only while this node holds the header file's lock: it is
// read at open (unlocked, for the area's limits and flags) and read again at every
// outermost LockArea, so a post always numbers from what the other nodes have given
// out. Between locks it is this node's last copy, which other nodes may have passed.
// Changes made under the lock only mark StatusDirty; the block is written once, at the
// outermost UnlockArea, while the lock is still held.
//
// A batch hold (LockAreaForBatch) keeps every record its letters write in the three files'
// caches until its release, where they go out in the area's order (text, headers, member
// records, the status block last); should a cache be full all the same, the three files
// are written out together in that order before any one of them writes early. Batch says
// whether the hold in place is such a one.
struct AreaFiles {
  SharedFile HeaderFile;
  SharedFile TextFile;
  SharedFile MemberFile;
  std::string OpenAreaName;  // as the caller spelled it, at most 8 characters
  AreaStatus Status;
  bool StatusDirty = false;
  bool Batch = false;
};

extern AreaFiles TheArea;

// Module start, before anything is opened: the three files closed, the generator for the
// random part of message keys seeded from the time of day of the clock in use, and the
// exit handler (closes the area, releases the lookup caches) put on the exit chain.
void MessageBaseStart();
// Tests: closes the area, releases the lookup caches and forgets that an area was ever
// opened, without touching the exit chain.
void MessageBaseReset();
// The exit handler.
void MessageBaseShutdown();

// A pseudo-random number from 0 to 127, for the low bits of a message key.
uint8_t MessageKeyRandom();

// Opens the area's files that selection names (1 header, 2 text, 4 member) in its
// MessagePath from the area list, under the name exactly as spelled. True when every
// selected file opened; once one fails, the ones after it are named but not opened.
// With the header file selected the area is closed first, and on success the name is
// kept, the status loaded and its mirror values handed to the area list. A file whose
// record layout is not the one these files have (record sizes 256, 256, 128, records
// after the tables) counts as not opened, with LastFileError 100.
bool OpenArea(const std::string& name, int selection);
// The last OpenArea found the area's MessagePath longer than the room its field keeps: a
// cut one could name another area's directory, so it is refused and nothing is opened.
extern bool AreaPathTooLong;
// The same in a given directory, for callers that found it themselves (and tests).
bool OpenAreaIn(const std::string& messagePath, const std::string& name, int selection);
// Closes whichever files are open (dropping a lock still held, cached records written
// in the area's order: a batch hold between two letters is released as UnlockArea
// releases it) and clears the lookup caches.
void CloseArea();
// Forces what this node wrote to the area's files since they were opened (or since the
// last call) to the disk: fdatasync of each file written, once, the text file first, then
// the header file, then the member file (a letter's text is on the disk before a header
// that names it can be). 0, or the first failure.
int SyncArea();
// For a run that ends with SyncArea: after each outermost UnlockArea, with every lock
// released, the area's files start what they will not change again for the disk
// (SharedStartWriteback), so that the sync at the end has little left to wait for. Off at
// the module's start and reset.
void SetAreaWritebackAhead(bool on);

// Reads the status block and sets DerivedFlag from the words at 99, 101 and 103.
void LoadStatus();
// Writes the status block now when the header file is not locked (taking the lock around
// the write, as every change is made under it), else marks it for the outermost release.
void SaveStatus();

// Locks header, text and member file in that order (n cache slots for the first
// two, 6 for the member file); the outermost lock reloads the status. On a failure what
// was taken is released again and the answer is false.
bool LockArea(int16_t slots);
// LockArea for a batch of letters under one hold (see AreaFiles): caches of up to
// BatchCacheSlots slots each, and the whole of both bucket tables read with the status.
bool LockAreaForBatch();
inline constexpr int16_t BatchCacheSlots = 16384;
// Releases member, text, header; the outermost release writes what the hold deferred in
// the area's order (the text, the headers, the member records) and a dirty status block
// last, before the header file's records and lock.
void UnlockArea();
// Writes what the hold in place has deferred in the three files, in the area's order,
// keeping the locks (nothing after a failed write).
void WriteAreaHold();

void ReadHeader(MessageHeader& buffer, int32_t record);
void WriteHeader(const MessageHeader& buffer, int32_t record);

// Writes the text's lines (each compressed when compress is not 0, each ended by byte 13)
// as a chain of 250-byte blocks. The first block's record, or 0 when nothing was written
// (no lines, or the text file's lock could not be taken). The text is not changed.
int32_t WriteText(const MessageText& text, uint8_t compress);
// The bytes WriteText writes for the text, in their order along the chain.
std::vector<uint8_t> TextStreamOf(const MessageText& text, uint8_t compress);
// The stored text of the message whose chain of blocks starts at record first: the used
// bytes of each block in turn, until the chain ends or more than max bytes are read. False
// when the chain leaves the file, comes back on itself, or holds a block that is free or
// is no text block: then it is no text this program wrote whole.
bool ReadTextStream(int32_t first, size_t max, std::vector<uint8_t>& out);

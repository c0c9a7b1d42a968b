// The records of an area's message files as they lie on disk: the header file's status
// block and headers, the text file's blocks, and the layout constants of all three (the
// member file's records are in MemberFile.h). The files themselves: AreaFiles.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/AttributeSet.h"
#include "files/SharedFile.h"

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

// The header file's two bucket tables (by number, by key) of 1024 heads each, after the
// status block.
inline constexpr int32_t BucketCount = 1024;
inline constexpr int32_t NumberIndexPosition = 140;
inline constexpr int32_t KeyIndexPosition = 4236;

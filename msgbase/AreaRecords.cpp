/*
 * Converts fields of the status, header and text block images between raw bytes and numbers or
 * strings, at fixed offsets. A setter changes only the image in memory, so a change reaches the
 * file when the whole record is written, with every untouched byte as it was read.
 */
#include "msgbase/AreaRecords.h"

#include <algorithm>

#include "common/Text.h"

uint16_t AreaStatus::MirrorValue() const { return GetU16(&bytes[MirrorValueOffset]); }
AttributeSet AreaStatus::MirrorSet() const { return ReadAttributeSet(&bytes[MirrorSetOffset]); }
int16_t AreaStatus::MaxLines() const { return GetI16(&bytes[MaxLinesOffset]); }
// Offsets count from the block, not the file: the count at 83 lies at file byte 12 + 83 = 95.
// Being odd, it rules out a plain int32_t pointer.
int32_t AreaStatus::MessageCount() const { return GetI32(&bytes[MessageCountOffset]); }
int32_t AreaStatus::HighestNumber() const { return GetI32(&bytes[HighestNumberOffset]); }
int32_t AreaStatus::FirstNumber() const { return GetI32(&bytes[FirstNumberOffset]); }
int32_t AreaStatus::LastNumber() const { return GetI32(&bytes[LastNumberOffset]); }
int32_t AreaStatus::LastHeaderRecord() const { return GetI32(&bytes[LastHeaderRecordOffset]); }
void AreaStatus::SetMessageCount(int32_t v) { PutI32(&bytes[MessageCountOffset], v); }
void AreaStatus::SetHighestNumber(int32_t v) { PutI32(&bytes[HighestNumberOffset], v); }
void AreaStatus::SetFirstNumber(int32_t v) { PutI32(&bytes[FirstNumberOffset], v); }
void AreaStatus::SetLastNumber(int32_t v) { PutI32(&bytes[LastNumberOffset], v); }
void AreaStatus::SetLastHeaderRecord(int32_t v) { PutI32(&bytes[LastHeaderRecordOffset], v); }

// The offset is not checked; it must be 252 or less for four bytes to fit.
int32_t MessageHeader::Get32(size_t offset) const { return GetI32(&bytes[offset]); }
void MessageHeader::Set32(size_t offset, int32_t v) { PutI32(&bytes[offset], v); }
std::string MessageHeader::FromName() const { return ReadPString(&bytes[FromNameOffset], NameMax); }
void MessageHeader::SetFromName(const std::string& s) { WritePString(&bytes[FromNameOffset], NameMax, s); }
std::string MessageHeader::ToName() const { return ReadPString(&bytes[ToNameOffset], NameMax); }
void MessageHeader::SetToName(const std::string& s) { WritePString(&bytes[ToNameOffset], NameMax, s); }
std::string MessageHeader::Subject() const { return ReadPString(&bytes[SubjectOffset], SubjectMax); }
// Length byte plus 40 characters fill bytes 81 to 121, right up to the post time at 122.
void MessageHeader::SetSubject(const std::string& s) { WritePString(&bytes[SubjectOffset], SubjectMax, s); }
void MessageHeader::SetPostTime(const uint8_t time[2]) { std::copy(time, time + 2, &bytes[PostTimeOffset]); }
void MessageHeader::SetPostDate(const uint8_t date[3]) { std::copy(date, date + 3, &bytes[PostDateOffset]); }

// The link takes the last four bytes, 252 to 255, directly after the data (2 + 250).
int32_t TextBlock::NextBlock() const { return GetI32(&bytes[NextBlockOffset]); }
void TextBlock::SetNextBlock(int32_t v) { PutI32(&bytes[NextBlockOffset], v); }

// Writers for each kind of board file: CONFIG.SL2, USER.SL2, ALIAS.SL2, SUBBOARD.SL2 with
// SUBBOARD.SQX, and an area's .HDR, .MSG and .MBR.
//
// Each kind has a Build... function giving the file's bytes (for tests that inspect or damage
// them before writing) and a Write... function that writes them in one piece.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/boardbuilder/BoardBytes.h"

namespace board {

// ---- CONFIG.SL2 -----------------------------------------------------------------------------
constexpr size_t ConfigSize = 6858;
namespace config {
constexpr size_t NodeCount = 0x3B;
constexpr size_t ConfigRevision = 0x3D;
constexpr size_t DataPath = 0x9B;
constexpr size_t DataPathMax = 79;  // room kept for the path; the next field read is far later
constexpr size_t DelayMethod = 0x330;
constexpr size_t ColorNormal = 0x863;
constexpr size_t ColorInputFore = 0x864;
constexpr size_t ColorInputBack = 0x865;
constexpr size_t ColorTitle = 0x868;
constexpr size_t ColorPrompt = 0x86A;
constexpr size_t ColorError = 0x86B;
constexpr size_t ColorHighlight = 0x86C;
constexpr size_t ColorChoiceRest = 0x86D;
}  // namespace config

struct ConfigSpec {
  int16_t nodeCount = 1;
  int16_t revision = 200;
  std::string dataPath;  // stored as given: it must carry its own trailing separator
  uint8_t delayMethod = 0;
  uint8_t colorNormal = 7;
  uint8_t colorInputFore = 15;
  uint8_t colorInputBack = 1;
  uint8_t colorTitle = 14;
  uint8_t colorPrompt = 11;
  uint8_t colorError = 12;
  uint8_t colorHighlight = 15;
  uint8_t colorChoiceRest = 3;
  size_t fileSize = ConfigSize;  // anything else makes a file the program must refuse
  uint8_t filler = 0;            // value of the bytes the program does not read
};

Bytes BuildConfig(const ConfigSpec& plan);
void WriteConfig(const std::string& path, const ConfigSpec& plan);

// ---- USER.SL2 -------------------------------------------------------------------------------
namespace user {
constexpr size_t Status = 0;
constexpr size_t UserName = 17;  // 25 characters
constexpr size_t PreferenceFlags = 136;
constexpr size_t SecurityFlags = 202;
constexpr size_t AccessLevel = 206;
constexpr size_t MinRecordSize = 208;
constexpr size_t MaxRecordSize = 256;
}  // namespace user

struct UserSpec {
  std::string name;
  int16_t accessLevel = 10;
  uint32_t security = 0;  // AttributeSet bits; Attributes("ABC") gives them from letters
  uint32_t preference = 0;
  std::string alias;     // written to ALIAS.SL2 by BuildBoard when not empty
  bool deleted = false;  // Status 0xFF, the rest of the record kept
  uint8_t status = 0;    // Status of a live user (anything but 0xFF)
};

struct UserFileOptions {
  uint16_t recordSize = 240;  // 208..256 is what the program accepts
  int32_t dataOffset = 12;
  int freeRecords = 0;        // chained free records appended after the users
  bool chainDeleted = false;  // also put deleted users into the free chain
  uint8_t filler = 0;         // bytes of each record the program does not read
};

Bytes BuildUserFile(const std::vector<UserSpec>& users, const UserFileOptions& options = {});
void WriteUserFile(const std::string& path, const std::vector<UserSpec>& users, const UserFileOptions& options = {});

// ---- keyed-index files (alias, member, area list) -------------------------------------------
struct TreeFileOptions {
  uint16_t recordSize = 0;  // 0: the kind's default
  int32_t dataOffset = 24;  // header + IndexHeader
  TreeShape shape = TreeShape::Balanced;
  int freeRecords = 0;  // chained free records appended after the nodes
  // Record numbers (from 1, counted over the nodes) to leave free in the middle of the file:
  // a free record is inserted before the node that would have had that number.
  std::vector<int32_t> holes;
  int32_t keyCountAdjust = 0;  // added to KeyCount (a wrong count for hostile tests)
};

// ---- ALIAS.SL2 ------------------------------------------------------------------------------
namespace alias {
constexpr size_t UserName = 17;  // 25 characters
constexpr size_t Alias = 43;     // 25 characters, the tree key (exact)
constexpr uint16_t DefaultRecordSize = 80;
}  // namespace alias

struct AliasSpec {
  std::string alias;
  std::string userName;
};

Bytes BuildAliasFile(const std::vector<AliasSpec>& aliases, const TreeFileOptions& options = {});
void WriteAliasFile(const std::string& path, const std::vector<AliasSpec>& aliases,
                    const TreeFileOptions& options = {});

// ---- SUBBOARD.SL2 and SUBBOARD.SQX ----------------------------------------------------------
namespace subboard {
constexpr size_t AreaName = 17;     // 8 characters, the tree key (no case)
constexpr size_t MessagePath = 26;  // counted string up to offset 107
constexpr size_t MessagePathMax = 81;
constexpr size_t MirrorByte = 108;
constexpr size_t MirrorFlags = 110;
constexpr uint16_t DefaultRecordSize = 144;
constexpr size_t MaxRecordSize = 160;
constexpr size_t IndexEntrySize = 16;
}  // namespace subboard

// ---- area files -----------------------------------------------------------------------------
namespace status {  // AreaStatus, offsets within the block; the block lies at file offset 12
constexpr size_t FileOffset = 12;
constexpr size_t Size = 128;
constexpr size_t MirrorValue = 0;
constexpr size_t MirrorSet = 2;
constexpr size_t MaxLines = 77;
constexpr size_t DerivedFlag = 80;
constexpr size_t CompressText = 82;
constexpr size_t MessageCount = 83;
constexpr size_t HighestNumber = 87;
constexpr size_t FirstNumber = 91;
constexpr size_t LastNumber = 95;
constexpr size_t DerivedWords = 99;  // three 16-bit words
constexpr size_t MailAreaFlag = 113;
constexpr size_t LastHeaderRecord = 114;
}  // namespace status

namespace hdr {
constexpr size_t NumberIndex = 140;
constexpr size_t KeyIndex = 4236;
constexpr size_t Buckets = 1024;
constexpr int32_t DataOffset = 8332;
constexpr uint16_t RecordSize = 256;
}  // namespace hdr

namespace header {  // MessageHeader
constexpr size_t Status = 0;
constexpr size_t MessageNumber = 1;
constexpr size_t MessageKey = 5;
constexpr size_t NextByNumber = 9;
constexpr size_t NextByKey = 13;
constexpr size_t TextRecord = 17;
constexpr size_t FromName = 21;  // 25
constexpr size_t ToName = 51;    // 25
constexpr size_t Subject = 81;   // 40
constexpr size_t PostTime = 122;
constexpr size_t PostDate = 124;
constexpr size_t ReplyCount = 131;
constexpr size_t PrevInArea = 198;
constexpr size_t NextInArea = 202;
constexpr size_t PrevInThread = 206;
constexpr size_t NextInThread = 210;
constexpr size_t ThreadRoot = 214;
constexpr size_t ThreadTail = 218;
constexpr size_t ReplyTo = 222;
constexpr size_t PrevLetter = 226;
constexpr size_t NextLetter = 230;
constexpr size_t NextInAreaRecord = 236;
constexpr size_t NextLetterRecord = 240;
}  // namespace header

namespace block {  // TextBlock of the .MSG file
constexpr uint16_t RecordSize = 256;
constexpr size_t BlockFlag = 0;
constexpr size_t BlockUsed = 1;
constexpr size_t BlockData = 2;
constexpr size_t DataSize = 250;
constexpr size_t NextBlock = 252;
}  // namespace block

namespace member {  // MemberRecord of the .MBR file
constexpr uint16_t RecordSize = 128;
constexpr size_t MemberName = 17;  // 25, upper case, the tree key (exact)
constexpr size_t FirstLetter = 53;
constexpr size_t LastLetter = 57;
constexpr size_t LastLetterRecord = 61;
}  // namespace member

struct AreaSpec {
  std::string name;         // at most 8 characters
  std::string messagePath;  // as stored in SUBBOARD.SL2, with its trailing separator
  std::string directory;    // where the files are written on this machine (empty: messagePath)
  int16_t maxLines = 100;
  bool compressText = false;
  bool mailArea = false;     // MailAreaFlag
  uint16_t mirrorValue = 0;  // status block MirrorValue / SUBBOARD MirrorByte
  uint32_t mirrorSet = 0;    // status block MirrorSet / SUBBOARD MirrorFlags
  uint16_t derivedWords[3] = {0, 0, 0};
};

struct SubboardFileOptions : TreeFileOptions {
  SubboardFileOptions() { recordSize = subboard::DefaultRecordSize; }
};

Bytes BuildSubboardFile(const std::vector<AreaSpec>& areas, const SubboardFileOptions& options = {});
void WriteSubboardFile(const std::string& path, const std::vector<AreaSpec>& areas,
                       const SubboardFileOptions& options = {});

// SUBBOARD.SQX as the program writes it: one 16-byte entry per node of the list file's tree,
// in tree order, no header. Built from the list file's bytes.
Bytes BuildAreaIndex(const Bytes& subboardFile);
void WriteAreaIndex(const std::string& path, const Bytes& subboardFile);

// One message to pre-fill an area with.
struct MessageSpec {
  std::string from;
  std::string to;
  std::string subject;
  std::vector<std::string> lines;                                // stored plain, each followed by byte 13
  uint8_t year = 24, month = 1, day = 1, hour = 12, minute = 0;  // PostDate / PostTime
};

struct MemberSpec {
  std::string name;  // upper-cased when written
};

struct AreaFileOptions {
  std::vector<MessageSpec> messages;  // posted in order as numbers firstNumber, firstNumber+1...
  int32_t firstNumber = 1;
  uint32_t keySeed = 1;  // random low bits of MessageKey
  TreeShape memberShape = TreeShape::Balanced;
  int memberFreeRecords = 0;
  int headerFreeRecords = 0;  // free header records appended after the messages
  int textFreeRecords = 0;
  int32_t hdrDataOffset = hdr::DataOffset;
  int32_t msgDataOffset = 12;
  int32_t mbrDataOffset = 24;
  // A letter to a name that has no member record is chained to the member named by the
  // matching alias's user, in a mail area (MailAreaFlag set, or the area named exactly MAIL).
  std::vector<AliasSpec> aliases;
};

struct AreaFileImages {
  Bytes hdr, msg, mbr;
};

AreaFileImages BuildAreaFiles(const AreaSpec& area, const std::vector<MemberSpec>& members,
                              const AreaFileOptions& options = {});
// Writes dir/NAME.HDR, dir/NAME.MSG, dir/NAME.MBR (the name as spelled in the plan) with
// write; dir is made first when it is missing.
void WriteAreaFiles(const std::string& dir, const AreaSpec& area, const std::vector<MemberSpec>& members,
                    const AreaFileOptions& options = {}, FileWriter write = WriteFileBytes);

// The packed key of a message posted at that date and time with random part r (0..127).
int32_t MakeMessageKey(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t r);

}  // namespace board

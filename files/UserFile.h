// The board's users: USER.SL2, one record per user, read by number for the mailing run,
// and ALIAS.SL2, the users' aliases as a keyed index, searched when a letter's recipient
// has no member record under that name. Both are only read, never written or locked.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/AttributeSet.h"
#include "files/KeyedIndex.h"
#include "files/SharedFile.h"

// The most a record buffer of this program holds.
inline constexpr uint16_t kRecordBufferSize = 256;

// One record of USER.SL2, kept whole so that the bytes not read here stay as they came.
struct UserRecord {
  static constexpr size_t StatusOffset = 0;
  static constexpr size_t UserNameOffset = 17;  // 25 characters
  static constexpr size_t PreferenceFlagsOffset = 136;
  static constexpr size_t SecurityFlagsOffset = 202;
  static constexpr size_t AccessLevelOffset = 206;
  static constexpr size_t NameMax = 25;
  static constexpr uint16_t MinSize = 208;  // through AccessLevel

  std::array<uint8_t, kRecordBufferSize> bytes{};

  uint8_t Status() const { return bytes[StatusOffset]; }
  bool IsDeleted() const { return Status() == FreeRecordMark; }
  std::string UserName() const;
  bool HasName() const { return bytes[UserNameOffset] != 0; }  // UserName() is not empty
  AttributeSet PreferenceFlags() const;
  AttributeSet SecurityFlags() const;
  int16_t AccessLevel() const;
};

// One record of ALIAS.SL2: a tree node whose key is Alias, exact (no case folding).
struct AliasRecord {
  static constexpr size_t UserNameOffset = 17;  // the user who goes by this alias
  static constexpr size_t AliasOffset = 43;
  static constexpr size_t NameMax = 25;
  static constexpr uint16_t MinSize = 69;  // through Alias

  std::array<uint8_t, kRecordBufferSize> bytes{};

  std::string UserName() const;
  std::string Alias() const;
  void SetAlias(const std::string& alias);  // cut to 25 characters
};

// Module state: DataPath + "USER.SL2" and DataPath + "ALIAS.SL2".
extern SharedFile UserFile;
extern SharedFile AliasFile;
// ALIAS.SL2 is there but damaged (its header or record size unusable): OpenUserFiles left
// it closed, as on a board without one. A program that can say so does.
extern bool AliasFileDamaged;

// Module start: both files closed; registers the exit step that closes them when the
// program ends with USER.SL2 still open.
void UserFilesInit();

// True when USER.SL2 was opened. ALIAS.SL2 is opened too when it can be; a missing one
// does not change the result. A file whose records would not fit the record buffers
// (USER.SL2 records of 208 to 256 bytes, ALIAS.SL2 of 69 to 256) is not trusted: a user
// file that fails is closed again and the answer is false; an alias file that fails is
// closed, AliasFileDamaged is set, and the answer stays true.
bool OpenUserFiles();
void CloseUserFiles();

// Record n of USER.SL2, the first user being 1.
void ReadUserRecord(int32_t n, UserRecord& buffer);
// True when the end of the latest transfer on USER.SL2 (its header right after opening,
// record n after ReadUserRecord(n)) is at or beyond the file's length.
bool UserFileAtEnd();
// Back to the state right after opening, for a second pass over the users: the next
// UserFileAtEnd asks about the header again.
void UserFileRewind();

void ReadAliasRecord(int32_t n, AliasRecord& buffer);
// The number of the record whose Alias is name (cut to 25 characters, case kept), with
// it read into buffer; 0, buffer unchanged, when there is none or ALIAS.SL2 is not open.
int32_t FindAlias(const std::string& name, AliasRecord& buffer);
// Alias of key against Alias of node: bytes by unsigned value, a prefix sorts first.
CompareResult CompareAliasKeys(const uint8_t* key, const uint8_t* node);

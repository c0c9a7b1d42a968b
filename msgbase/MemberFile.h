// The member file of an area: one record per user who has a record in the area, in a
// name tree keyed by the member's name in upper case. Each record carries the ends of the
// member's letter chain, which runs through the headers of the letters addressed to the
// member. This program only finds members and updates their chain ends: it never adds,
// removes or moves a record of the tree.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "files/KeyedIndex.h"
#include "files/SharedFile.h"

struct MemberRecord {
  static constexpr size_t Size = 128;
  static constexpr size_t StatusOffset = 0;
  static constexpr size_t TreeLeftOffset = 1;
  static constexpr size_t TreeRightOffset = 5;
  static constexpr size_t MemberNameOffset = 17;  // 25 characters, upper case
  static constexpr size_t FirstLetterOffset = 53;
  static constexpr size_t LastLetterOffset = 57;
  static constexpr size_t LastLetterRecordOffset = 61;
  static constexpr size_t NameMax = 25;

  std::array<uint8_t, Size> bytes{};

  uint8_t Status() const { return bytes[StatusOffset]; }
  int32_t TreeLeft() const;
  int32_t TreeRight() const;
  std::string MemberName() const;
  void SetMemberName(const std::string& name);  // as given, cut to 25 characters
  int32_t FirstLetter() const;
  void SetFirstLetter(int32_t v);
  int32_t LastLetter() const;  // 0: the chain is empty
  void SetLastLetter(int32_t v);
  int32_t LastLetterRecord() const;  // header record of the message numbered LastLetter
  void SetLastLetterRecord(int32_t v);
};

// The search key of a name: its first 25 characters with a-z made A-Z, other bytes kept.
std::string MemberKey(const std::string& name);

// The number of the member record whose MemberName is the name's key, read into buffer;
// 0, buffer unchanged, when there is none or the member file of TheArea is not open. The
// walk reads at most as many nodes as the file has records, so a looping tree ends it.
int32_t FindMember(const std::string& name, MemberRecord& buffer);
// Under the member file's lock FindMember names the member's record from a map of the
// tree, when it has one, and checks it against the record it reads. The map is read from
// the whole file, without any lock, by MemberMapPrepare, which a post calls before it
// takes the area's locks (TheArea.Members, OpenArea.h): once the walks under the lock have read an eighth as many
// records as the file holds, so that a run of a few letters never reads it.
void MemberMapPrepare();
// The map read now, without any lock, whatever the walks have cost.
void MemberMapBuild();
// Records the member map names, for tests; -1 while it is not built.
int64_t MemberMapSize();
// Member record n of TheArea; nothing for n below 1.
void ReadMember(MemberRecord& buffer, int32_t record);
void WriteMember(const MemberRecord& buffer, int32_t record);

// MemberName of key against node: bytes by unsigned value, a prefix sorts first.
CompareResult CompareMemberNames(const uint8_t* key, const uint8_t* node);

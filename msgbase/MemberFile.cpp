#include "msgbase/MemberFile.h"

#include "common/Text.h"
#include "msgbase/AreaFiles.h"

int32_t MemberRecord::TreeLeft() const { return GetI32(&bytes[TreeLeftOffset]); }
int32_t MemberRecord::TreeRight() const { return GetI32(&bytes[TreeRightOffset]); }
std::string MemberRecord::MemberName() const { return ReadPString(&bytes[MemberNameOffset], NameMax); }
void MemberRecord::SetMemberName(const std::string& name) {
  WritePString(&bytes[MemberNameOffset], NameMax, name);
}
int32_t MemberRecord::FirstLetter() const { return GetI32(&bytes[FirstLetterOffset]); }
void MemberRecord::SetFirstLetter(int32_t v) { PutI32(&bytes[FirstLetterOffset], v); }
int32_t MemberRecord::LastLetter() const { return GetI32(&bytes[LastLetterOffset]); }
void MemberRecord::SetLastLetter(int32_t v) { PutI32(&bytes[LastLetterOffset], v); }
int32_t MemberRecord::LastLetterRecord() const { return GetI32(&bytes[LastLetterRecordOffset]); }
void MemberRecord::SetLastLetterRecord(int32_t v) { PutI32(&bytes[LastLetterRecordOffset], v); }

std::string MemberKey(const std::string& name) {
  std::string key = name.substr(0, MemberRecord::NameMax);
  UpperAscii(key);
  return key;
}

CompareResult CompareMemberNames(const uint8_t* key, const uint8_t* node) {
  const std::string a = ReadPString(key + MemberRecord::MemberNameOffset, MemberRecord::NameMax);
  const std::string b = ReadPString(node + MemberRecord::MemberNameOffset, MemberRecord::NameMax);
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  int c = a.compare(b);
  return c < 0 ? KeyLess : c > 0 ? KeyGreater : KeyEqual;
}

int32_t FindMember(const std::string& name, MemberRecord& buffer) {
  if (!TheArea.MemberFile.IsOpen) return 0;
  // The search copies the matching node into the key record: it has room for a whole one.
  MemberRecord key;
  key.SetMemberName(MemberKey(name));
  TreeSearchResult r = TreeSearch(TheArea.MemberFile, key.bytes, CompareMemberNames);
  if (r.Outcome != KeyEqual) return 0;
  ReadMember(buffer, r.FoundRecord);
  return r.FoundRecord;
}

void ReadMember(MemberRecord& buffer, int32_t record) {
  if (record <= 0) return;
  SharedReadRecord(TheArea.MemberFile, record, buffer.bytes.data());
}

void WriteMember(const MemberRecord& buffer, int32_t record) {
  if (record <= 0) return;
  SharedWriteRecord(TheArea.MemberFile, record, buffer.bytes.data());
}

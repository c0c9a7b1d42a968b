#include "files/UserFile.h"

#include <algorithm>

#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "platform/Exit.h"
#include "platform/Files.h"

SharedFile UserFile;
SharedFile AliasFile;

namespace {

// End of the latest transfer on USER.SL2's handle: what a DOS end-of-file test looks at.
// Only this module reads the file, so it can keep the position itself.
int64_t g_userPosition = 0;

bool RecordSizeFits(const SharedFile& f, uint16_t least) {
  return f.RecordSize >= least && f.RecordSize <= kRecordBufferSize;
}

// A file whose records overrun the buffers they are read into, or end before the fields
// this program reads, is not trusted.
void RefuseBoth() {
  SharedClose(AliasFile);
  SharedClose(UserFile);
  LastFileError = platform::kErrReadPastEnd;
}

}  // namespace

std::string UserRecord::UserName() const { return ReadPString(&bytes[UserNameOffset], NameMax); }
AttributeSet UserRecord::PreferenceFlags() const { return ReadAttributeSet(&bytes[PreferenceFlagsOffset]); }
AttributeSet UserRecord::SecurityFlags() const { return ReadAttributeSet(&bytes[SecurityFlagsOffset]); }
int16_t UserRecord::AccessLevel() const { return GetI16(&bytes[AccessLevelOffset]); }

std::string AliasRecord::UserName() const { return ReadPString(&bytes[UserNameOffset], NameMax); }
std::string AliasRecord::Alias() const { return ReadPString(&bytes[AliasOffset], NameMax); }
void AliasRecord::SetAlias(const std::string& alias) { WritePString(&bytes[AliasOffset], NameMax, alias); }

void UserFilesInit() {
  SharedResetState(UserFile);
  SharedResetState(AliasFile);
  g_userPosition = 0;
  platform::PushExitHandler([] {
    if (UserFile.IsOpen) CloseUserFiles();
  });
}

bool OpenUserFiles() {
  AssignFile(UserFile.File, Config.DataPath() + "USER.SL2");
  if (!SharedOpen(UserFile)) return false;
  if (!RecordSizeFits(UserFile, UserRecord::MinSize)) {
    RefuseBoth();
    return false;
  }
  g_userPosition = kFileHeaderSize;

  // The alias index is optional: a board without one simply finds no aliases.
  AssignFile(AliasFile.File, Config.DataPath() + "ALIAS.SL2");
  if (SharedOpen(AliasFile) && !RecordSizeFits(AliasFile, AliasRecord::MinSize)) {
    RefuseBoth();
    return false;
  }
  return true;
}

void CloseUserFiles() {
  SharedClose(UserFile);
  if (AliasFile.IsOpen) SharedClose(AliasFile);
}

void ReadUserRecord(int32_t n, UserRecord& buffer) {
  SharedReadRecord(UserFile, n, buffer.bytes.data());
  g_userPosition = static_cast<int64_t>(RecordPosition(UserFile, n)) + UserFile.RecordSize;
}

bool UserFileAtEnd() {
  int64_t length = 0;
  int code = platform::Fs().Length(UserFile.File.Handle, &length);
  if (code != platform::kErrNone) platform::RunTimeError(code, "end-of-file test on " + UserFile.File.Name);
  return g_userPosition >= length;
}

void ReadAliasRecord(int32_t n, AliasRecord& buffer) { SharedReadRecord(AliasFile, n, buffer.bytes.data()); }

CompareResult CompareAliasKeys(const uint8_t* key, const uint8_t* node) {
  const std::string a = ReadPString(key + AliasRecord::AliasOffset, AliasRecord::NameMax);
  const std::string b = ReadPString(node + AliasRecord::AliasOffset, AliasRecord::NameMax);
  // std::string compares char_traits<char>, which orders bytes as unsigned values.
  int c = a.compare(b);
  return c < 0 ? KeyLess : c > 0 ? KeyGreater : KeyEqual;
}

int32_t FindAlias(const std::string& name, AliasRecord& buffer) {
  // Without the optional index there is nothing to find; reading a closed file would
  // end the program in the middle of a mailing run.
  if (!AliasFile.IsOpen) return 0;
  AliasRecord key;
  key.SetAlias(name);
  TreeSearchResult r = TreeSearch(AliasFile, key.bytes, CompareAliasKeys);
  if (r.Outcome != KeyEqual) return 0;
  ReadAliasRecord(r.FoundRecord, buffer);
  return r.FoundRecord;
}

#include "files/UserFile.h"

#include <algorithm>

#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"

SharedFile UserFile;
SharedFile AliasFile;
bool AliasFileDamaged = false;

namespace {

// End of the latest transfer on USER.SL2's handle: what a DOS end-of-file test looks at.
// Only this module reads the file, so it can keep the position itself.
int64_t g_userPosition = 0;

// Read-ahead for the scan in record order: one read fetches the records that follow, and
// the next ones are handed out from it. Reads take no lock, so a record read this way is
// what the file held at that moment, as a record read on its own is what it held at its
// own moment: the scan sees the other nodes' writes as a faster scan would. The window is
// kept short (a page of records, and no longer than a clock tick: a post that waits for a
// lock lets it go), so a record is never older than a scan of a few letters makes it.
//
// The clock is read once a page, when the page is read, and again only after a region
// lock was asked for (a post, which may have waited for another node): a scan that posts
// nothing hands out a page's records in microseconds. The length is asked for once a
// tick at most: the file only grows, so a length seen in this tick is never too long.
constexpr int64_t kUserReadAheadBytes = 4096;
struct UserWindow {
  std::vector<uint8_t> bytes;
  int32_t first = 0;  // record number of the window's first record; 0: no window
  int32_t count = 0;
  int64_t fileLength = 0;  // the file's length when it was read, or less
  uint32_t ticks = 0;      // the clock when it was read
  uint64_t locks = 0;      // LockRequests when the clock was last looked at
};
UserWindow g_window;
// The length the latest length query saw, and when (-1: none to go by).
int64_t g_seenLength = -1;
uint32_t g_seenTicks = 0;

void DropWindow() {
  g_window.first = 0;
  g_window.count = 0;
}

void ForgetWindow() {
  DropWindow();
  g_seenLength = -1;
}

// True while the window is no older than a clock tick.
bool WindowFresh() {
  if (g_window.locks == LockRequests) return true;
  g_window.locks = LockRequests;
  if (platform::TheClock().Ticks() == g_window.ticks) return true;
  DropWindow();
  return false;
}

bool WindowHolds(int32_t n) {
  if (g_window.first == 0 || n < g_window.first || n - g_window.first >= g_window.count) return false;
  return WindowFresh();
}

int64_t UserFileLength(const char* what, uint32_t ticks) {
  int64_t length = 0;
  int code = platform::Fs().Length(UserFile.File.Handle, &length);
  if (code != platform::kErrNone) platform::RunTimeError(code, what + platform::AbsolutePath(UserFile.File.Name));
  g_seenLength = length;
  g_seenTicks = ticks;
  return length;
}

// Reads record n and the records after it that the file holds whole, up to a page; false
// when not even record n is there whole (the caller's plain read then reports it).
bool FillWindow(int32_t n) {
  DropWindow();
  const int32_t position = RecordPosition(UserFile, n);
  if (position < 0) return false;
  const uint32_t ticks = platform::TheClock().Ticks();
  const int64_t size = UserFile.RecordSize;
  int64_t length = g_seenLength;
  // A length from another tick, or one that leaves no whole record here: asked again.
  if (length < 0 || g_seenTicks != ticks || length - position < size) length = UserFileLength("file length of ", ticks);
  int64_t k = std::min<int64_t>(std::max<int64_t>(1, kUserReadAheadBytes / size), (length - position) / size);
  if (k < 1) return false;
  g_window.bytes.resize(static_cast<size_t>(k * size));
  g_window.ticks = ticks;
  g_window.locks = LockRequests;
  SharedReadBytes(UserFile, g_window.bytes.data(), position, static_cast<uint32_t>(k * size));
  g_window.first = n;
  g_window.count = static_cast<int32_t>(k);
  g_window.fileLength = length;
  return true;
}

bool RecordSizeFits(const SharedFile& f, uint16_t least) {
  return f.RecordSize >= least && f.RecordSize <= kRecordBufferSize;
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
  AliasFileDamaged = false;
  g_userPosition = 0;
  ForgetWindow();
  platform::PushExitHandler([] {
    if (UserFile.IsOpen) CloseUserFiles();
  });
}

bool OpenUserFiles() {
  AssignFile(UserFile.File, Config.DataPath() + "USER.SL2");
  if (!SharedOpen(UserFile)) return false;
  // A user file whose records overrun the buffers they are read into, or end before the
  // fields this program reads, is not trusted.
  if (!RecordSizeFits(UserFile, UserRecord::MinSize)) {
    SharedRefuseLayout(UserFile);
    return false;
  }
  g_userPosition = FileHeaderSize;
  ForgetWindow();

  // The alias index is optional: a board without one simply finds no aliases. Aliases are
  // only a fallback for names without a member record, so a damaged index (a header or
  // record size no index has) is left closed like a missing one, and the user file serves.
  AssignFile(AliasFile.File, Config.DataPath() + "ALIAS.SL2");
  AliasFileDamaged = false;
  if (SharedOpen(AliasFile)) {
    if (!RecordSizeFits(AliasFile, AliasRecord::MinSize)) {
      SharedRefuseLayout(AliasFile);
      AliasFileDamaged = true;
    }
  } else if (LastFileError == platform::kErrReadPastEnd) {
    AliasFileDamaged = true;
  }
  return true;
}

void CloseUserFiles() {
  ForgetWindow();
  SharedClose(UserFile);
  if (AliasFile.IsOpen) SharedClose(AliasFile);
}

void ReadUserRecord(int32_t n, UserRecord& buffer) {
  if (WindowHolds(n) || FillWindow(n)) {
    const uint8_t* record = g_window.bytes.data() + static_cast<size_t>(n - g_window.first) * UserFile.RecordSize;
    std::copy(record, record + UserFile.RecordSize, buffer.bytes.begin());
  } else {
    SharedReadRecord(UserFile, n, buffer.bytes.data());
  }
  g_userPosition = static_cast<int64_t>(RecordPosition(UserFile, n)) + UserFile.RecordSize;
}

bool UserFileAtEnd() {
  // Short of the length the window was read at, the file is not at its end yet.
  if (g_window.first != 0 && g_userPosition < g_window.fileLength && WindowFresh()) return false;
  return g_userPosition >= UserFileLength("end-of-file test on ", platform::TheClock().Ticks());
}

void UserFileRewind() {
  g_userPosition = FileHeaderSize;
  ForgetWindow();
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

/*
 * Copies whole files into memory through the platform's file layer, either one plain file on its
 * own or an area's three as a set. Each file is found and measured, opened, locked when that is
 * asked for, then read in pieces. An OpenFile keeps the handle and its lock together, so a return
 * after a failure still unlocks and closes what was gained. Failures come back as false with one
 * line of text that names the path.
 */
#include "tools/areacheck/AreaRead.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"

namespace areacheck {

namespace {

constexpr int64_t kHeaderLockLength = 12;
constexpr uint32_t kPiece = 1 << 20;

// locked is set only once the lock is had. The destructor unlocks on that flag, and does so before
// the close, while the handle is still good.
struct OpenFile {
  platform::FileHandle handle = platform::kNoHandle;
  bool locked = false;
  ~OpenFile() {
    if (handle == platform::kNoHandle) return;
    if (locked) platform::Fs().Lock(handle, false, 0, kHeaderLockLength);
    platform::Fs().Close(handle);
  }
};

bool Open(const std::string& path, OpenFile& f, std::string& error) {
  platform::FoundFile found;
  int code = platform::Fs().Find(path, &found);
  if (code == platform::kErrNone && found.size > AreaFileMax) {
    error = "cannot read " + path + ": larger than 2 GB, more than a board file can be";
    return false;
  }
  if (code == platform::kErrNone) code = platform::Fs().Open(path, false, &f.handle);
  if (code != platform::kErrNone) {
    error = "cannot read " + path + ": " + platform::OpenErrorText(path, code);
    return false;
  }
  return true;
}

bool Lock(const std::string& path, OpenFile& f, std::string& error) {
  int code = platform::kErrNone;
  // Only a lock violation is tried again; success or a different error ends the loop at once, and
  // code keeps the last answer for the message below.
  for (int tries = 0; tries < AreaLockTries; ++tries) {
    code = platform::Fs().Lock(f.handle, true, 0, kHeaderLockLength);
    if (code != platform::kErrLockViolation) break;
    platform::SleepTicks(AreaLockPauseTicks);
  }
  if (code == platform::kErrNone) {
    f.locked = true;
    return true;
  }
  error = "cannot lock " + path + ": " + platform::ErrorText(code) +
          (code == platform::kErrLockViolation ? " through every try (--no-lock reads it without the lock)" : "");
  return false;
}

// Up to the length the file has now; a file that grows meanwhile is read no further.
bool ReadAll(const std::string& path, OpenFile& f, Bytes& out, std::string& error) {
  int64_t length = 0;
  int code = platform::Fs().Length(f.handle, &length);
  // Measured again, since the file may have grown past the limit after Find looked at it.
  if (code == platform::kErrNone && length > AreaFileMax) {
    error = "cannot read " + path + ": larger than 2 GB, more than a board file can be";
    return false;
  }
  out.assign(static_cast<size_t>(std::max<int64_t>(length, 0)), 0);
  size_t at = 0;
  while (code == platform::kErrNone && at < out.size()) {
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(kPiece, out.size() - at));
    uint32_t done = 0;
    code = platform::Fs().Read(f.handle, static_cast<int64_t>(at), out.data() + at, want, &done);
    // The resize makes at equal to the new size, which ends the loop: a file measured at 3000
    // bytes but cut to 1000 gives 1000 bytes and no error.
    if (code == platform::kErrNone && done == 0) out.resize(at);  // cut short meanwhile
    at += done;
  }
  if (code != platform::kErrNone) {
    error = "cannot read " + path + ": " + platform::ErrorText(code);
    return false;
  }
  return true;
}

}  // namespace

bool ReadPlainFile(const std::string& path, Bytes& out, std::string& error) {
  OpenFile f;
  return Open(path, f, error) && ReadAll(path, f, out, error);
}

bool ReadAreaFiles(const std::string& hdrPath, const std::string& msgPath, const std::string& mbrPath, bool lock,
                   AreaFileBytes& out, std::string& error) {
  OpenFile hdr, msg, mbr;
  // All three are opened before the first lock is asked for, so a missing file fails without
  // holding up a node.
  if (!Open(hdrPath, hdr, error) || !Open(msgPath, msg, error) || !Open(mbrPath, mbr, error)) return false;
  // The posting nodes' order: whoever holds the header file's lock may be waiting for the
  // text and member files' locks, never the other way round.
  if (lock && (!Lock(hdrPath, hdr, error) || !Lock(msgPath, msg, error) || !Lock(mbrPath, mbr, error))) return false;
  if (!ReadAll(hdrPath, hdr, out.hdr, error) || !ReadAll(msgPath, msg, out.msg, error) ||
      !ReadAll(mbrPath, mbr, out.mbr, error))
    return false;
  return true;  // the locks go as the files close, member file first
}

}  // namespace areacheck

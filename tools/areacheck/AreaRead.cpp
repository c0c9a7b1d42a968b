#include "tools/areacheck/AreaRead.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"

namespace areacheck {

namespace {

constexpr int64_t kHeaderLockLength = 12;
constexpr uint32_t kPiece = 1 << 20;

// Why a read failed: the line, and its kind.
struct Failed {
  std::string text;
  ReadFailure kind = ReadFailure::None;
  bool Set(std::string line, ReadFailure why) {
    text = std::move(line);
    kind = why;
    return false;
  }
};

// The kind of a failed open or read, by its outcome code and by what stands at the name.
ReadFailure FailureOf(const std::string& path, int code) {
  if (!platform::NotAPlainFileText(path).empty()) return ReadFailure::NotOpened;
  switch (code) {
    case platform::kErrFileNotFound:
    case platform::kErrPathNotFound: return ReadFailure::NotOpened;
    case platform::kErrAccessDenied: return ReadFailure::Denied;
    default: return ReadFailure::Fault;
  }
}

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

bool Open(const std::string& path, OpenFile& f, Failed& error) {
  platform::FoundFile found;
  int code = platform::Fs().Find(path, &found);
  if (code == platform::kErrNone && found.size > AreaFileMax)
    return error.Set("cannot read " + path + ": larger than 2 GB, more than a board file can be",
                     ReadFailure::NotOfLayout);
  if (code == platform::kErrNone) code = platform::Fs().Open(path, false, &f.handle);
  if (code != platform::kErrNone)
    return error.Set("cannot read " + path + ": " + platform::OpenErrorText(path, code), FailureOf(path, code));
  return true;
}

bool Lock(const std::string& path, OpenFile& f, Failed& error) {
  int code = platform::kErrNone;
  for (int tries = 0; tries < AreaLockTries; ++tries) {
    code = platform::Fs().Lock(f.handle, true, 0, kHeaderLockLength);
    if (code != platform::kErrLockViolation) break;
    platform::SleepTicks(AreaLockPauseTicks);
  }
  if (code == platform::kErrNone) {
    f.locked = true;
    return true;
  }
  const bool unavailable = code == platform::kErrLockViolation || code == platform::kErrInvalidFunction;
  return error.Set(
      "cannot lock " + path + ": " + platform::ErrorText(code) +
          (code == platform::kErrLockViolation ? " through every try (--no-lock reads it without the lock)" : ""),
      unavailable ? ReadFailure::Locked : ReadFailure::Fault);
}

// Reads [at, at + size) into out, up to the length the file had when asked: done is what was
// read, short when the file was cut meanwhile.
bool ReadRange(const std::string& path, OpenFile& f, int64_t at, uint8_t* out, size_t size, size_t& done,
               Failed& error) {
  done = 0;
  int code = platform::kErrNone;
  while (code == platform::kErrNone && done < size) {
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(kPiece, size - done));
    uint32_t got = 0;
    code = platform::Fs().Read(f.handle, at + static_cast<int64_t>(done), out + done, want, &got);
    if (code == platform::kErrNone && got == 0) break;  // cut short meanwhile
    done += got;
  }
  if (code != platform::kErrNone)
    return error.Set("cannot read " + path + ": " + platform::ErrorText(code), ReadFailure::Fault);
  return true;
}

// Where the records begin, by the file's own header, when they can be kept in part; -1 keeps
// the file whole.
int64_t RecordStart(const uint8_t* head, size_t size, int64_t length, const RecordKeep& keep) {
  if (keep.recordSize == 0 || size < 12) return -1;
  const uint16_t recordSize = static_cast<uint16_t>(head[2] | head[3] << 8);
  const int32_t dataOffset = static_cast<int32_t>(static_cast<uint32_t>(head[4]) | static_cast<uint32_t>(head[5]) << 8 |
                                                  static_cast<uint32_t>(head[6]) << 16 |
                                                  static_cast<uint32_t>(head[7]) << 24);
  if (recordSize != keep.recordSize || dataOffset < keep.firstRecord || dataOffset > length) return -1;
  return dataOffset;
}

// Up to the length the file has now; a file that grows meanwhile is read no further.
bool ReadAll(const std::string& path, OpenFile& f, const RecordKeep& keep, FileCopy& out, Failed& error) {
  int64_t length = 0;
  int code = platform::Fs().Length(f.handle, &length);
  if (code != platform::kErrNone)
    return error.Set("cannot read " + path + ": " + platform::ErrorText(code), ReadFailure::Fault);
  if (length > AreaFileMax)
    return error.Set("cannot read " + path + ": larger than 2 GB, more than a board file can be",
                     ReadFailure::NotOfLayout);
  length = std::max<int64_t>(length, 0);
  // The file's own header says whether its records can be kept in part.
  uint8_t head[12];
  size_t headRead = 0;
  const size_t headWanted = keep.recordSize == 0 ? 0 : std::min<size_t>(sizeof head, static_cast<size_t>(length));
  if (!ReadRange(path, f, 0, head, headWanted, headRead, error)) return false;
  const int64_t start = headRead < headWanted ? -1 : RecordStart(head, headRead, length, keep);
  out.stride = 0;
  size_t got = 0;
  if (start < 0) {
    out.bytes.assign(headRead < headWanted ? headRead : static_cast<size_t>(length), 0);
    std::copy(head, head + headRead, out.bytes.begin());
    if (!ReadRange(path, f, static_cast<int64_t>(headRead), out.bytes.data() + headRead, out.bytes.size() - headRead,
                   got, error))
      return false;
    out.bytes.resize(headRead + got);
    out.length = static_cast<int64_t>(out.bytes.size());
    return true;
  }

  // The bytes before the records whole, then each record's kept ranges, a piece of whole
  // records at a time.
  uint32_t stride = 0;
  for (const auto& [from, to] : keep.ranges) stride += static_cast<uint32_t>(to - from);
  const size_t recordSize = keep.recordSize;
  const size_t records = static_cast<size_t>(length - start) / recordSize;
  out.stride = stride;
  out.bytes.assign(static_cast<size_t>(start) + records * stride, 0);
  std::copy(head, head + headRead, out.bytes.begin());
  if (!ReadRange(path, f, static_cast<int64_t>(headRead), out.bytes.data() + headRead,
                 static_cast<size_t>(start) - headRead, got, error))
    return false;
  got += headRead;
  if (got < static_cast<size_t>(start)) {  // cut short meanwhile, before its records
    out.bytes.resize(got);
    out.stride = 0;
    out.length = static_cast<int64_t>(got);
    return true;
  }
  size_t kept = 0;
  int64_t readTo = start;
  const size_t perPiece = std::max<size_t>(kPiece / recordSize, 1);
  Bytes piece(perPiece * recordSize);
  uint8_t* to = out.bytes.data() + start;
  for (bool more = true; more && kept < records;) {
    const size_t want = std::min(perPiece, records - kept) * recordSize;
    if (!ReadRange(path, f, readTo, piece.data(), want, got, error)) return false;
    for (size_t r = 0; r < got / recordSize; ++r, to += stride)
      for (uint8_t* p = to; const auto& [from, end] : keep.ranges)
        p = std::copy(piece.data() + r * recordSize + from, piece.data() + r * recordSize + end, p);
    kept += got / recordSize;
    readTo += static_cast<int64_t>(got);
    more = got == want;
  }
  // The piece of a last record: read, so that the length is known, but not kept.
  const size_t tail = static_cast<size_t>(length - start) - records * recordSize;
  if (kept == records && tail > 0) {
    if (!ReadRange(path, f, readTo, piece.data(), tail, got, error)) return false;
    readTo += static_cast<int64_t>(got);
  }
  out.bytes.resize(static_cast<size_t>(start) + kept * stride);
  out.length = readTo;
  return true;
}

// Hands a failure to the caller's line and kind.
bool Report(const Failed& failed, std::string& error, ReadFailure* failure) {
  error = failed.text;
  if (failure) *failure = failed.kind;
  return false;
}

}  // namespace

bool ReadPlainFile(const std::string& path, Bytes& out, std::string& error, ReadFailure* failure) {
  OpenFile f;
  FileCopy copy;
  Failed failed;
  if (!Open(path, f, failed) || !ReadAll(path, f, RecordKeep{}, copy, failed)) return Report(failed, error, failure);
  out = std::move(copy.bytes);
  return true;
}

bool ReadAreaFiles(const std::string& hdrPath, const std::string& msgPath, const std::string& mbrPath, bool lock,
                   const AreaFileKeep& keep, AreaFileBytes& out, std::string& error, ReadFailure* failure) {
  OpenFile hdr, msg, mbr;
  Failed failed;
  if (!Open(hdrPath, hdr, failed) || !Open(msgPath, msg, failed) || !Open(mbrPath, mbr, failed))
    return Report(failed, error, failure);
  // The posting nodes' order: whoever holds the header file's lock may be waiting for the
  // text and member files' locks, never the other way round.
  if (lock && (!Lock(hdrPath, hdr, failed) || !Lock(msgPath, msg, failed) || !Lock(mbrPath, mbr, failed)))
    return Report(failed, error, failure);
  if (!ReadAll(hdrPath, hdr, keep.hdr, out.hdr, failed) || !ReadAll(msgPath, msg, keep.msg, out.msg, failed) ||
      !ReadAll(mbrPath, mbr, keep.mbr, out.mbr, failed))
    return Report(failed, error, failure);
  return true;  // the locks go as the files close, member file first
}

}  // namespace areacheck

#include "files/SharedFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/Text.h"
#include "files/Multitasker.h"
#include "files/RecordCache.h"
#include "files/WriteBarrier.h"
#include "platform/Assert.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Signals.h"

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();
constexpr int kSharingRetries = 120;  // after the first try: 121 in all
constexpr int32_t kHeaderLockOffset = 0;
constexpr int32_t kHeaderLockLength = FileHeaderSize;

bool IsSharingConflict(uint16_t code) {
  return code == platform::kErrAccessDenied || code == platform::kErrLockViolation;
}

// One positioned transfer. A range that does not fit in 32-bit positions is answered as
// a transfer that came up short, without touching the file.
uint16_t TransferOnce(SharedFile& f, void* buffer, int32_t position, uint32_t count, bool write) {
  const uint16_t shortCode = write ? platform::kErrDiskWrite : platform::kErrReadPastEnd;
  if (position < 0 || static_cast<int64_t>(position) + count > kMaxPosition) return shortCode;
  uint32_t done = 0;
  int code = write ? platform::Fs().Write(f.File.Handle, position, buffer, count, &done)
                   : platform::Fs().Read(f.File.Handle, position, buffer, count, &done);
  if (code == platform::kErrNone && done < count) code = shortCode;
  return static_cast<uint16_t>(code);
}

// The retry loop shared by reads and writes; answers the code that remains.
// What a write does to what this node knows of the file while it holds the lock: the
// length grows with a write past the end (a write that failed part way leaves it to be
// asked again), read-ahead records it overwrites are no longer the file's, and the front
// bytes it overwrites take its bytes (a write that failed part way drops them).
void NoteWrite(SharedFile& f, const void* buffer, int32_t position, uint32_t count, bool whole) {
  const int64_t end = static_cast<int64_t>(position) + count;
  f.Unsynced = true;
  // A write outside the lock: what was left is no longer known to be the file.
  if (f.LockDepth <= 0) f.LengthAsLeft = -1;
  if (f.KnownLength >= 0) f.KnownLength = whole ? std::max(f.KnownLength, end) : -1;
  if (f.LinkWindowCount > 0) {
    const int64_t first = RecordPosition(f, f.LinkWindowFirst);
    const int64_t last = first + static_cast<int64_t>(f.LinkWindowCount) * f.RecordSize;
    if (position < last && end > first) f.LinkWindowCount = 0;
  }
  if (position < static_cast<int64_t>(f.FrontCount) && end > 0) {
    if (!whole || position < 0) {
      f.FrontCount = 0;
    } else {
      const size_t to = std::min(static_cast<size_t>(end), f.FrontCount);
      std::memcpy(f.FrontBytes.data() + position, buffer, to - static_cast<size_t>(position));
    }
  }
}

void ForgetLaterWrites(SharedFile& f) {
  f.LaterWrites.clear();
  f.LaterBytes.clear();
  f.LaterStarts.Clear();
  f.LaterStartsShared = false;
  f.LaterMaxCount = 0;
  f.LaterFrom = f.LaterTo = 0;
}

// What lives only while one lock hold lasts: nothing of the length, of read-ahead links,
// of the owner's waiting writes or of the records taken outlives it. Every field of the
// hold is listed here and nowhere else.
void ForgetHold(SharedFile& f) {
  f.LengthChecked = false;
  f.KnownLength = -1;
  f.FrontCount = 0;
  f.LinkWindowCount = 0;
  f.HeaderSeenThisHold = false;
  ForgetLaterWrites(f);
  f.HoldAllocations.Clear();
  f.HoldAllocationCount = 0;
}

// A handle opened, closed or reset: no lock, no header held, no cache, and nothing kept
// from an earlier release that a later hold could take back.
void ForgetHolds(SharedFile& f) {
  f.LockDepth = 0;
  f.HeaderHoldDepth = 0;
  f.HeaderDirty = false;
  ForgetHold(f);
  f.LengthAsLeft = -1;
  f.WritebackFrom = 0;
  std::vector<uint8_t>().swap(f.FrontBytes);
  CacheRelease(f);
}

bool SameHeader(const FileHeader& a, const FileHeader& b) {
  return a.FirstWord == b.FirstWord && a.RecordSize == b.RecordSize && a.DataOffset == b.DataOffset &&
         a.FreeHead == b.FreeHead;
}

// The header as read from the file. Under the lock, a header as this node left it at its
// last release brings back the length it left.
void TakeHeader(SharedFile& f, const uint8_t* raw) {
  DecodeFileHeader(raw, f.Header);
  if (f.LockDepth <= 0) return;
  f.HeaderSeenThisHold = true;
  if (f.KnownLength < 0 && f.LengthAsLeft >= 0 && SameHeader(f.Header, f.HeaderAsLeft)) f.KnownLength = f.LengthAsLeft;
  f.LengthAsLeft = -1;
}

// Reads under the lock see the owner's waiting writes, in the order made.
void OverlayLaterWrites(const SharedFile& f, void* buffer, int32_t position, uint32_t count) {
  const int64_t end = static_cast<int64_t>(position) + count;
  if (end <= f.LaterFrom || position >= f.LaterTo) return;
  auto overlay = [&](const SharedFile::LaterWrite& w) {
    const int64_t wEnd = static_cast<int64_t>(w.Position) + w.Count;
    const int64_t from = std::max<int64_t>(position, w.Position), to = std::min(end, wEnd);
    if (from < to)
      std::memcpy(static_cast<uint8_t*>(buffer) + (from - position), f.LaterBytes.data() + w.At + (from - w.Position),
                  static_cast<size_t>(to - from));
  };
  // A short read (a bucket head) looks up each place a write over it could begin.
  constexpr int64_t kProbeMax = 64;
  const int64_t firstStart = std::max<int64_t>(f.LaterFrom, static_cast<int64_t>(position) - f.LaterMaxCount + 1);
  if (!f.LaterStartsShared && end - firstStart <= kProbeMax) {
    int32_t found[kProbeMax];
    int n = 0;
    for (int64_t at = firstStart; at < end; ++at)
      if (int32_t i = f.LaterStarts.Find(static_cast<int32_t>(at + 1))) found[n++] = i - 1;
    std::sort(found, found + n);
    for (int i = 0; i < n; ++i) overlay(f.LaterWrites[static_cast<size_t>(found[i])]);
    return;
  }
  for (const SharedFile::LaterWrite& w : f.LaterWrites) overlay(w);
}

uint16_t TransferWithRetries(SharedFile& f, void* buffer, int32_t position, uint32_t count, bool write) {
  LastFileError = 0;
  int tries = 0;
  bool first = true;
  bool refreshed;
  do {
    refreshed = false;
    LastFileError = TransferOnce(f, buffer, position, count, write);
    // Another node may have grown the file past the length this handle knows.
    if (LastFileError == platform::kErrReadPastEnd && first) {
      SharedRefreshLength(f);
      refreshed = true;
    }
    if (IsSharingConflict(LastFileError)) {
      DelayTicks(kRetryPauseTicks);
      ++tries;
    }
    first = false;
  } while (refreshed || (IsSharingConflict(LastFileError) && tries <= kSharingRetries));
  if (write) NoteWrite(f, buffer, position, count, LastFileError == 0);
  return LastFileError;
}

void ClosePlatformFile(SharedFile& f) {
  if (f.File.Handle != platform::kNoHandle) platform::Fs().Close(f.File.Handle);  // errors ignored
  f.File.Handle = platform::kNoHandle;
  f.File.Open = false;
}

// A header this layer can compute record positions from without dividing by zero,
// stepping into the header or past 32-bit positions.
bool HeaderDescribesRecords(const FileHeader& h) {
  return h.RecordSize >= RecordLinkSize && h.DataOffset >= FileHeaderSize && h.FreeHead >= 0 &&
         static_cast<int64_t>(h.DataOffset) + h.RecordSize <= kMaxPosition;
}

void WriteHeaderBytes(SharedFile& f) {
  uint8_t raw[FileHeaderSize];
  EncodeFileHeader(f.Header, raw);
  SharedWriteBytesNow(f, raw, 0, FileHeaderSize);
  if (f.LockDepth > 0) f.HeaderSeenThisHold = true;
}

}  // namespace

void DecodeFileHeader(const uint8_t* bytes, FileHeader& header) {
  header.FirstWord = GetU16(bytes);
  header.RecordSize = GetU16(bytes + 2);
  header.DataOffset = GetI32(bytes + 4);
  header.FreeHead = GetI32(bytes + 8);
}

void EncodeFileHeader(const FileHeader& header, uint8_t* bytes) {
  PutU16(bytes, header.FirstWord);
  PutU16(bytes + 2, header.RecordSize);
  PutI32(bytes + 4, header.DataOffset);
  PutI32(bytes + 8, header.FreeHead);
}

// ---- Positions and counts

int32_t RecordPosition(const SharedFile& f, int32_t n) {
  if (n < 1) return -1;
  int64_t position = f.DataOffset + static_cast<int64_t>(n - 1) * f.RecordSize;
  if (position < 0 || position > kMaxPosition) return -1;
  return static_cast<int32_t>(position);
}

namespace {

int64_t KnownFileLength(SharedFile& f) {
  // A length kept from a hold is the file's only while the lock is held.
  LD_ASSERT(f.KnownLength < 0 || f.LockDepth > 0);
  int64_t length = f.KnownLength;
  if (length < 0) {
    int code = platform::Fs().Length(f.File.Handle, &length);
    if (code != platform::kErrNone)
      platform::RunTimeError(code, "file length of " + platform::AbsolutePath(f.File.Name));
    if (f.LockDepth > 0) f.KnownLength = length;
  }
  return length;
}

// Records the file's length reaches into: a last record cut short (a damaged file, or an
// extension cut off) counts as in use, since it may still hold part of a message. New
// records go after it and never over it; the rest of it then reads as zeros.
int32_t RecordsReached(SharedFile& f) {
  const int64_t length = KnownFileLength(f);
  const int32_t whole = SharedRecordCount(f);
  const int32_t partial = RecordPosition(f, whole + 1);
  return f.RecordSize > 0 && partial >= 0 && length > partial && length <= kMaxPosition ? whole + 1 : whole;
}

}  // namespace

int32_t SharedRecordCount(SharedFile& f) {
  int64_t length = KnownFileLength(f);
  if (f.RecordSize == 0 || length <= f.DataOffset) return 0;
  // Only records whose every byte has a 32-bit position count.
  int64_t count = std::min(length, kMaxPosition) - f.DataOffset;
  return static_cast<int32_t>(count / f.RecordSize);
}

// ---- Byte transfers with retries, and the length refresh

void SharedReadBytes(SharedFile& f, void* buffer, int32_t position, uint32_t count) {
  // The front bytes and the owner's waiting writes are the file's only while the lock is held.
  LD_ASSERT((f.FrontCount == 0 && f.LaterWrites.empty()) || f.LockDepth > 0);
  // Under the lock the file's first bytes read at the hold's start are still the file's.
  if (f.LockDepth > 0 && position >= 0 &&
      static_cast<int64_t>(position) + count <= static_cast<int64_t>(f.FrontCount)) {
    LastFileError = 0;
    std::memcpy(buffer, f.FrontBytes.data() + position, count);
  } else if (TransferWithRetries(f, buffer, position, count, false) != 0) {
    ReportFileError(f.File, FileKind::Read, LastFileError);
  }
  if (!f.LaterWrites.empty()) OverlayLaterWrites(f, buffer, position, count);
}

bool SharedPeekBytes(SharedFile& f, void* buffer, int64_t position, uint32_t count) {
  uint32_t done = 0;
  return platform::Fs().Read(f.File.Handle, position, buffer, count, &done) == platform::kErrNone && done == count;
}

int64_t SharedPeekLength(SharedFile& f) {
  int64_t length = 0;
  return platform::Fs().Length(f.File.Handle, &length) == platform::kErrNone ? length : -1;
}

void SharedWriteBytes(SharedFile& f, const void* buffer, int32_t position, uint32_t count) {
  if (f.LockDepth > 0) {
    SharedWriteHeldHeader(f);
    CacheFlushFresh(f);
    SharedWriteLaterBytes(f);
  }
  SharedWriteBytesNow(f, buffer, position, count);
}

void SharedWriteBytesLater(SharedFile& f, const void* buffer, int32_t position, uint32_t count) {
  if (f.LockDepth <= 0) {
    SharedWriteBytes(f, buffer, position, count);
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (int32_t i = f.LaterStarts.Find(position + 1)) {
    SharedFile::LaterWrite& w = f.LaterWrites[static_cast<size_t>(i - 1)];
    if (w.Count == count) {  // the same entry changed again
      std::memcpy(f.LaterBytes.data() + w.At, bytes, count);
      return;
    }
    f.LaterStartsShared = true;
  }
  if (f.LaterWrites.empty()) {
    f.LaterFrom = position;
    f.LaterTo = static_cast<int64_t>(position) + count;
  } else {
    f.LaterFrom = std::min<int64_t>(f.LaterFrom, position);
    f.LaterTo = std::max<int64_t>(f.LaterTo, static_cast<int64_t>(position) + count);
  }
  f.LaterMaxCount = std::max(f.LaterMaxCount, count);
  f.LaterWrites.push_back(SharedFile::LaterWrite{position, count, f.LaterBytes.size()});
  f.LaterStarts.Set(position + 1, static_cast<int32_t>(f.LaterWrites.size()));
  f.LaterBytes.insert(f.LaterBytes.end(), bytes, bytes + count);
}

void SharedWriteLaterBytes(SharedFile& f) {
  if (f.LaterWrites.empty()) return;
  // The writes that lie within the front bytes kept for this hold go out first, as one write
  // of the stretch they span: the bytes between them are the file's own (no other node writes
  // under the lock), so the bucket heads of a batch of letters take one write. None of these
  // writes needs another before it: each names records already written.
  int64_t from = -1, to = -1;
  for (const SharedFile::LaterWrite& w : f.LaterWrites) {
    const int64_t end = static_cast<int64_t>(w.Position) + w.Count;
    if (w.Position < 0 || end > static_cast<int64_t>(f.FrontCount)) continue;
    from = from < 0 ? w.Position : std::min<int64_t>(from, w.Position);
    to = std::max(to, end);
  }
  for (const SharedFile::LaterWrite& w : f.LaterWrites) {
    const int64_t end = static_cast<int64_t>(w.Position) + w.Count;
    const bool inside = w.Position >= 0 && end <= static_cast<int64_t>(f.FrontCount);
    if (from >= 0 && !inside && w.Position < to && end > from) from = -1;  // an order to keep across them
  }
  if (from >= 0) {
    std::vector<uint8_t> span(f.FrontBytes.begin() + from, f.FrontBytes.begin() + to);
    for (const SharedFile::LaterWrite& w : f.LaterWrites) {
      const int64_t end = static_cast<int64_t>(w.Position) + w.Count;
      if (w.Position >= from && end <= to)
        std::memcpy(span.data() + (w.Position - from), f.LaterBytes.data() + w.At, w.Count);
    }
    SharedWriteBytesNow(f, span.data(), static_cast<int32_t>(from), static_cast<uint32_t>(span.size()));
  }
  // The others each once, in the order made; a write that fails ends the program.
  for (size_t i = 0; i < f.LaterWrites.size(); ++i) {
    const SharedFile::LaterWrite w = f.LaterWrites[i];
    const int64_t end = static_cast<int64_t>(w.Position) + w.Count;
    if (from >= 0 && w.Position >= from && end <= to) continue;
    SharedWriteBytesNow(f, f.LaterBytes.data() + w.At, w.Position, w.Count);
  }
  ForgetLaterWrites(f);
}

namespace {

void WriteWithRetries(SharedFile& f, const void* buffer, int32_t position, uint32_t count) {
  // A write never comes back with 100, so the buffer is only ever read from.
  if (TransferWithRetries(f, const_cast<void*>(buffer), position, count, true) != 0)
    ReportFileError(f.File, FileKind::Write, LastFileError);
}

}  // namespace

void SharedWriteBytesNow(SharedFile& f, const void* buffer, int32_t position, uint32_t count) {
  BeforeSharedWrite(f, position, count);  // durable mode: what must reach the disk first
  WriteWithRetries(f, buffer, position, count);
}

void SharedRefreshLength(SharedFile& f) {
  // A DOS handle had to be shown another node's growth by copying the new tail through
  // it; fstat on the one descriptor always sees the file's real length, so asking is all
  // there is to do, and nothing is written behind another node's back.
  int64_t length = 0;
  int code = platform::Fs().Length(f.File.Handle, &length);
  LastFileError = static_cast<uint16_t>(code);
  if (code != platform::kErrNone) platform::RunTimeError(code, "file length of " + platform::AbsolutePath(f.File.Name));
  if (f.LockDepth > 0) f.KnownLength = length;
}

void SharedRefreshLengthOnce(SharedFile& f) {
  // Under the lock a length already asked for this hold is the file's.
  if (f.LockDepth == 0 || (!f.LengthChecked && f.KnownLength < 0)) SharedRefreshLength(f);
  f.LengthChecked = true;
}

// ---- Open and close

void SharedResetState(SharedFile& f) {
  f.File.Handle = platform::kNoHandle;
  f.File.Open = false;
  f.IsOpen = false;
  f.RecordSize = 0;
  f.DataOffset = 0;
  f.OpenError = 0;
  f.LayoutRefused = false;
  ForgetHolds(f);
  ForgetSharedWrites(f);
}

bool SharedOpen(SharedFile& f) {
  // Opening an open file again would strand its handle (and any lock on it).
  if (f.IsOpen) SharedClose(f);
  f.IsOpen = false;
  platform::FileHandle handle = platform::kNoHandle;
  int code = platform::Fs().Open(f.File.Name, DataFilesWritable, &handle);
  LastFileError = static_cast<uint16_t>(code);
  f.OpenError = static_cast<uint16_t>(code);
  f.LayoutRefused = false;
  if (code != platform::kErrNone) {
    f.File.Handle = platform::kNoHandle;
    f.File.Open = false;
    return false;
  }
  f.File.Handle = handle;
  f.File.Open = true;
  f.Unsynced = false;
  ForgetHolds(f);
  f.IsOpen = true;

  uint8_t raw[FileHeaderSize];
  uint16_t readCode = TransferWithRetries(f, raw, 0, FileHeaderSize, false);
  if (readCode != 0 && readCode != platform::kErrReadPastEnd) ReportFileError(f.File, FileKind::Read, readCode);
  FileHeader header;
  if (readCode == 0) DecodeFileHeader(raw, header);
  // A file too short for its header, or one whose header cannot describe records, is
  // not trusted: every position computed from it would be wrong or out of range.
  if (readCode != 0 || !HeaderDescribesRecords(header)) {
    ClosePlatformFile(f);
    f.IsOpen = false;
    f.RecordSize = 0;
    f.DataOffset = 0;
    f.Header = FileHeader{};
    LastFileError = platform::kErrReadPastEnd;
    f.OpenError = platform::kErrReadPastEnd;
    f.LayoutRefused = readCode == 0;
    return false;
  }
  f.Header = header;
  f.RecordSize = header.RecordSize;
  f.DataOffset = header.DataOffset;
  return true;
}

void SharedRefuseLayout(SharedFile& f) {
  SharedClose(f);
  LastFileError = platform::kErrReadPastEnd;
  f.OpenError = platform::kErrReadPastEnd;
  f.LayoutRefused = true;
}

std::string SharedOpenFailureText(const SharedFile& f) {
  if (f.LayoutRefused) return "its records are not of the board's layout";
  if (f.OpenError == platform::kErrReadPastEnd) return "shorter than its 12-byte header";
  return platform::OpenErrorText(f.File.Name, f.OpenError);
}

void SharedClose(SharedFile& f) {
  if (!f.IsOpen) return;
  if (f.LockDepth > 0) {
    f.LockDepth = 1;
    SharedUnlock(f);
  }
  ClosePlatformFile(f);
  ForgetSharedWrites(f);
  f.IsOpen = false;
  // A header held by an unfinished update is dropped, not written.
  ForgetHolds(f);
}

// ---- Lock and header hold

bool SharedLock(SharedFile& f, int16_t slots) {
  if (f.LockDepth > 0) {
    ++f.LockDepth;
    return true;
  }
  uint16_t code = LockRegion(true, f.File.Handle, kHeaderLockOffset, kHeaderLockLength);
  if (code != 0) {
    // A wait ended by a stop request is no lock failure: the program is leaving.
    if (!platform::StopRequested()) ReportFileError(f.File, FileKind::Lock, code);
    return false;
  }
  f.LockDepth = 1;
  ForgetHold(f);
  CacheSetup(f, slots);
  return true;
}

void SharedUnlock(SharedFile& f) {
  if (f.LockDepth <= 0) return;
  if (--f.LockDepth > 0) return;
  // Everything this node deferred reaches the file before another node may look.
  CacheDrop(f);
  if (!WriteFailed) SharedWriteLaterBytes(f);
  // Durable mode: and reaches the disk, so no node builds on what a power cut could take.
  if (!WriteFailed) WriteBarrier(f, BarrierPoint::Release);
  // What the next hold may take back: the header as the file holds it (read or written in
  // this hold, no unfinished update's change left out) and the length that goes with it.
  const bool headerIsFiles = f.HeaderSeenThisHold && !(f.HeaderHoldDepth > 0 && f.HeaderDirty);
  f.LengthAsLeft = headerIsFiles && !WriteFailed ? f.KnownLength : -1;
  f.HeaderAsLeft = f.Header;
  f.LastHoldAllocations = f.HoldAllocationCount;
  ForgetHold(f);
  uint16_t code = LockRegion(false, f.File.Handle, kHeaderLockOffset, kHeaderLockLength);
  if (code != 0) ReportFileError(f.File, FileKind::Unlock, code);
}

void SharedReadHeader(SharedFile& f) {
  if (f.HeaderHoldDepth > 0) return;
  uint8_t raw[FileHeaderSize];
  SharedReadBytes(f, raw, 0, FileHeaderSize);
  TakeHeader(f, raw);
}

void SharedWriteHeader(SharedFile& f) {
  if (f.HeaderHoldDepth > 0) {
    f.HeaderDirty = true;
    return;
  }
  if (!SharedLock(f, 0)) return;
  WriteHeaderBytes(f);
  SharedUnlock(f);
}

bool SharedBeginUpdate(SharedFile& f, int16_t slots) {
  if (!SharedLock(f, slots)) return false;
  SharedReadHeader(f);
  ++f.HeaderHoldDepth;
  return true;
}

bool SharedBeginUpdateWith(SharedFile& f, int16_t slots, uint8_t* after, uint32_t count, bool* read) {
  *read = false;
  if (!SharedLock(f, slots)) return false;
  if (f.HeaderHoldDepth == 0) {
    const int64_t asked = FileHeaderSize + static_cast<int64_t>(count);
    // The file only grows: bytes it held at the last release are there to be read.
    const int64_t ahead = f.FrontReadAhead > 0 && f.LengthAsLeft >= asked + f.FrontReadAhead ? f.FrontReadAhead : 0;
    const size_t total = static_cast<size_t>(asked + ahead);
    // Read over the memory of the last hold where it lies: it only grows, none cleared.
    f.FrontCount = 0;
    if (f.FrontBytes.size() < total) f.FrontBytes.resize(total);
    SharedReadBytes(f, f.FrontBytes.data(), 0, static_cast<uint32_t>(total));
    TakeHeader(f, f.FrontBytes.data());
    std::memcpy(after, f.FrontBytes.data() + FileHeaderSize, count);
    if (ahead > 0) f.FrontCount = total;
    *read = true;
  }
  ++f.HeaderHoldDepth;
  return true;
}

void SharedEndUpdate(SharedFile& f) {
  if (f.HeaderHoldDepth <= 0) return;
  LD_ASSERT(f.LockDepth > 0);  // a header held implies the lock
  if (--f.HeaderHoldDepth == 0 && f.HeaderDirty) {
    WriteHeaderBytes(f);
    f.HeaderDirty = false;
  }
  SharedUnlock(f);
}

// ---- Records

void SharedReadRecord(SharedFile& f, int32_t n, void* buffer) {
  if (f.CacheCapacity > 0) {
    CacheReadRecord(f, n, buffer);
    return;
  }
  SharedReadBytes(f, buffer, RecordPosition(f, n), f.RecordSize);
}

void SharedWriteRecord(SharedFile& f, int32_t n, const void* buffer) {
  if (f.CacheCapacity > 0) {
    CacheWriteRecord(f, n, buffer);
    return;
  }
  SharedWriteHeldHeader(f);
  SharedWriteBytesNow(f, buffer, RecordPosition(f, n), f.RecordSize);
  // On the file now: written again, it may name a record taken after it (see the write order).
  SharedNoteWrittenOut(f, n);
}

void SharedReadRecordLink(SharedFile& f, int32_t n, uint8_t* buffer) {
  if (f.CacheCapacity > 0) {
    CacheReadRecordLink(f, n, buffer);
    return;
  }
  SharedReadBytes(f, buffer, RecordPosition(f, n), RecordLinkSize);
}

// ---- Extension and allocation

namespace {

// Durable mode, the free chain empty: the records at the file's end that belong to nobody,
// free or holding only zeros (what an extension a power cut took leaves: free records, the
// new length on disk without its data, a last record cut short), are taken as not yet
// there, so that the next extension writes over them. In a durable area nothing on disk
// names a record whose own bytes were not synced first, so such a record at the end was
// never handed out; one taken in this hold, still to be written, is the caller's. The
// record after which the new ones go.
bool Nobodys(const uint8_t* bytes, size_t count) {
  return count > 0 &&
         (bytes[0] == FreeRecordMark || std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; }));
}

int32_t LastRecordHeld(SharedFile& f, int32_t reached) {
  if (!DurableWrites() || f.Header.FreeHead != 0) return reached;
  int32_t last = reached;
  std::vector<uint8_t> record(f.RecordSize);
  if (reached > SharedRecordCount(f)) {
    // The file ends inside this one: what it holds of it.
    const int64_t position = RecordPosition(f, reached);
    const auto present = static_cast<uint32_t>(std::min<int64_t>(KnownFileLength(f) - position, f.RecordSize));
    if (position < 0 || !SharedPeekBytes(f, record.data(), position, present) || !Nobodys(record.data(), present))
      return reached;
    --last;
  }
  // Read from the file, past the record cache, which the extension's write does not go
  // through: a record in the cache this hold wrote is one it took or one in use.
  for (; last >= 1 && !SharedHoldAllocated(f, last); --last) {
    SharedReadBytes(f, record.data(), RecordPosition(f, last), f.RecordSize);
    if (!Nobodys(record.data(), record.size())) break;
  }
  return last;
}

}  // namespace

void SharedExtend(SharedFile& f, int32_t m) {
  if (m <= 0) return;
  // Scratch kept from one extension to the next (an extension never starts another).
  static std::vector<uint8_t> block;
  static uint16_t blockRecordSize = 0;
  // Only each record's mark and link change from one extension to the next of the same
  // shape: the zeros around them stay from the last one.
  if (blockRecordSize != f.RecordSize || block.size() != static_cast<size_t>(m) * f.RecordSize) {
    block.assign(static_cast<size_t>(m) * f.RecordSize, 0);
    blockRecordSize = f.RecordSize;
  }
  SharedRefreshLengthOnce(f);
  SharedReadHeader(f);
  const int32_t last = LastRecordHeld(f, RecordsReached(f));
  for (int32_t i = 1; i <= m; ++i) {
    uint8_t* record = block.data() + static_cast<size_t>(i - 1) * f.RecordSize;
    record[0] = FreeRecordMark;
    record[1] = 0;
    // The new records chain in ascending order, the last one onto the old chain.
    PutI32(record + 2, i < m ? last + i + 1 : f.Header.FreeHead);
  }
  BeforeExtensionWrite(f);  // durable mode: the header's next write waits for it
  WriteWithRetries(f, block.data(), RecordPosition(f, last + 1), static_cast<uint32_t>(block.size()));
  // Other nodes' handles must see the new length before the header points into it.
  SharedCommit(f);
  f.Header.FreeHead = last + 1;
  SharedWriteHeader(f);
}

int32_t SharedAllocateRecord(SharedFile& f) {
  auto taken = [&f](int32_t n) {
    if (f.LockDepth <= 0) return;
    f.HoldAllocations.Set(n, 1);
    ++f.HoldAllocationCount;
    CacheMarkFresh(f, n);
  };
  SharedReadHeader(f);
  int32_t r = f.Header.FreeHead;
  if (r != 0) {
    uint8_t link[RecordLinkSize];
    SharedReadRecordLink(f, r, link);
    // A chain through a record in use (a loop back to one handed out, or a damaged link)
    // would give that record out again over its data: the file is reported instead.
    if (link[0] != FreeRecordMark) {
      LastFileError = platform::kErrReadPastEnd;
      ReportFileError(f.File, FileKind::Read, LastFileError);
    }
    f.Header.FreeHead = GetI32(link + 2);
    SharedWriteHeader(f);
    // Taken before the extension looks at the file's end, where this record may lie.
    taken(r);
  }
  // The file grows as soon as its last free record is handed out.
  if (f.Header.FreeHead == 0) SharedExtend(f, ExtendStep);
  if (r == 0) {
    SharedReadHeader(f);
    r = f.Header.FreeHead;
    f.Header.FreeHead = r + 1;  // the extension chained its records in ascending order
    SharedWriteHeader(f);
    taken(r);
  }
  return r;
}

int32_t SharedNextRecordNumber(SharedFile& f) {
  SharedReadHeader(f);
  if (f.Header.FreeHead != 0) return f.Header.FreeHead;
  SharedRefreshLengthOnce(f);
  return LastRecordHeld(f, RecordsReached(f)) + 1;
}

void SharedWriteHeldHeader(SharedFile& f) {
  if (f.HeaderHoldDepth <= 0 || !f.HeaderDirty) return;
  WriteHeaderBytes(f);
  f.HeaderDirty = false;
}

bool SharedHoldAllocated(const SharedFile& f, int32_t n) { return f.HoldAllocations.Find(n) != 0; }

void SharedNoteWrittenOut(SharedFile& f, int32_t n) { f.HoldAllocations.Erase(n); }

bool SharedWritesAtOnce(const SharedFile& f) { return f.LockDepth > 0 && f.CacheCapacity == 0; }

void SharedFlush(SharedFile& f) {
  if (f.LockDepth <= 0) return;
  SharedWriteHeldHeader(f);
  CacheFlushAll(f);
  SharedWriteLaterBytes(f);
}

void SharedFlushRecords(SharedFile& f) {
  if (f.LockDepth <= 0 || WriteFailed) return;
  if (f.CacheCapacity > 0) CacheFlushAll(f);
  SharedWriteLaterBytes(f);
}

void SharedStartWriteback(SharedFile& f) {
  const int64_t end = f.LengthAsLeft;
  if (!f.IsOpen || f.LockDepth > 0 || WriteFailed || end < 0 || end - f.WritebackFrom < WritebackStep + WritebackTail)
    return;
  const int64_t to = end - WritebackTail;
  platform::Fs().StartWriteback(f.File.Handle, f.WritebackFrom, to - f.WritebackFrom);
  f.WritebackFrom = to;
}

int SharedSync(SharedFile& f) {
  if (!f.IsOpen || !f.Unsynced) return platform::kErrNone;
  f.Unsynced = false;
  return platform::Fs().Sync(f.File.Handle);
}

void SharedCommit(SharedFile& f) {
  // Durable mode: the new free records are on the disk before the header's next write can
  // name them (files/WriteBarrier.h), which every node's handle sees at once.
  if (DurableWrites()) return;
  // Before DOS 3.3 a duplicate handle was closed to the same end; fdatasync serves both.
  platform::Fs().Commit(f.File.Handle);
}

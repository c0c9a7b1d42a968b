#include "files/FileLayer.h"

#include <string>

#include "files/Multitasker.h"
#include "files/WriteBarrier.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/ShownText.h"
#include "platform/Signals.h"

uint16_t DosVersion = 0;
bool MultiNode = false;
uint16_t LastFileError = 0;
bool DataFilesWritable = true;
bool WriteFailed = false;
uint16_t FileLayerStopCode = 0;
uint64_t LockRequests = 0;

namespace {

const char* KindWord(FileKind kind) {
  switch (kind) {
    case FileKind::Lock: return "LOCK";
    case FileKind::Unlock: return "UNLOCK";
    case FileKind::Read: return "READ";
    case FileKind::Write: return "WRITE";
  }
  return "";
}

}  // namespace

void AssignFile(PlatformFile& file, const std::string& name) { file.Name = name; }

void FileLayerInit() {
  LastFileError = 0;
  WriteFailed = false;
  FileLayerStopCode = 0;
  LockRequests = 0;
  platform::DosVersionInfo v = platform::DosVersionQuery();
  DosVersion = static_cast<uint16_t>(v.major * 10 + v.minor / 10);
  MultiNode = false;
  DataFilesWritable = true;
  WriteBarrierReset();
  platform::PushExitHandler(FileErrorExitReport);
}

void RequireDos33() {
  platform::WriteLn("DOS 3.3 or higher is required for running multinode systems.");
  platform::EndProgram(2);
}

void StopOnShareError(uint16_t code) {
  const char* message = nullptr;
  switch (code) {
    case platform::kErrInvalidFunction: message = "Share not detected.  Load SHARE.EXE or equivalent."; break;
    case platform::kErrInvalidHandle: message = "Invalid file handle"; break;
    case platform::kErrSharingBufferOverflow: message = "SHARE buffer overflow"; break;
    default: return;
  }
  platform::WriteLn();
  platform::WriteLn(message);
  FileLayerStopCode = code;
  platform::EndProgram(2);
}

namespace {

uint16_t LockRegionTries(bool lock, platform::FileHandle handle, int32_t offset, int32_t length) {
  uint16_t code = 0;
  int tries = 0;
  // Another node holding the region answers 33; wait for it, giving time back, and
  // pause after the last failure too, as the other nodes expect of us. A stop request
  // ends the wait for a lock at once: nothing has been changed under a lock not yet had.
  do {
    // Counted before the lock is had, so that a stop of the job never comes between the
    // lock and its count.
    if (lock) platform::LockTaking();
    code = static_cast<uint16_t>(platform::Fs().Lock(handle, lock, offset, length));
    if (lock && code != 0) platform::LockReleased();
    if (code != 0) {
      StopOnShareError(code);
      // A hard error (the file's server gone, say) is no other node's lock: told at once.
      if (code != platform::kErrLockViolation && code != platform::kErrAccessDenied) return code;
      if (lock && platform::StopRequested()) break;
      DelayTicks(kRetryPauseTicks);
      ++tries;
      if (lock && platform::StopRequested()) break;
    }
  } while (code != 0 && tries != kLockTries);
  return code;
}

}  // namespace

uint16_t LockRegion(bool lock, platform::FileHandle handle, int32_t offset, int32_t length) {
  if (lock) ++LockRequests;
  if (!MultiNode) return 0;
  if (DosVersion < 33) RequireDos33();
  const uint16_t code = LockRegionTries(lock, handle, offset, length);
  // Released, the lock is counted off after the unlock; one whose unlock failed is
  // nothing this node could release later either.
  if (!lock) platform::LockReleased();
  return code;
}

void ReportFileError(const PlatformFile& file, FileKind kind, uint16_t code) {
  platform::Write(KindWord(kind));
  platform::Write(" Error ");
  platform::Write(std::to_string(code));
  platform::Write(" on file ");
  // The path may come from a board file: its control bytes are shown, not obeyed.
  platform::Write(platform::EscapeControlBytes(file.Name.substr(0, file.Name.find('\0'))));
  platform::WriteLn();
  if (kind == FileKind::Write) WriteFailed = true;
  if (kind == FileKind::Read || kind == FileKind::Write) {
    FileLayerStopCode = code;
    platform::EndProgram(2);
  }
}

void FileErrorExitReport() {
  if (LastFileError == 0) return;
  platform::Write("I/O Error Code = ");
  // The cast makes codes above 32767 negative: 65535 is shown as -1.
  platform::WriteNumber(static_cast<int16_t>(LastFileError));
  platform::WriteLn();
  if (LastFileError == platform::kErrTooManyOpen) {
    platform::WriteLn("This error may be due to lack of file handles. Increase the FILES= statement");
    platform::WriteLn("in your CONFIG.SYS file, reboot your system and try again.");
    platform::WriteLn();
  }
  if (LastFileError == platform::kErrReadPastEnd) {
    platform::WriteLn("This error usually indicates that a data file is corrupt. If the error occured");
    platform::WriteLn("on a message subboard or file area, use the CONFIG program to repair the area.");
    platform::WriteLn("If it occured on the User or Alias file, run User/Balance. If you cannot");
    platform::WriteLn("resolve the problem, try restoring the affected files from your last backup.");
    platform::WriteLn();
  }
  // Lets the report be read before the screen goes.
  DelayTicks(kExitReportPauseTicks);
}

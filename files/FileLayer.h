// The file layer's surroundings of the region lock: the DOS version needed for a
// multinode board, the lock call with its waits, the one-line file error reports, and
// the exit step that reports the last file error with advice for the sysop.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"

// A file as the board's programs hold it: the handle, whether it is open, and the path
// name its owner gave it, which the reports print (up to a zero byte in it).
struct PlatformFile {
  platform::FileHandle Handle = platform::kNoHandle;
  bool Open = false;
  std::string Name;
};

// Gives the file its path name, whole: a name cut (to 79 characters, or at a zero byte)
// would be another file's, and one with a zero byte in it opens no file at all. Does not
// open anything and leaves the handle alone.
void AssignFile(PlatformFile& file, const std::string& name);

enum class FileKind { Lock, Unlock, Read, Write };

// Module state, all reset by FileLayerInit.
extern uint16_t DosVersion;     // major * 10 + minor div 10: 3.30 is 33; tests may set it
extern bool MultiNode;          // set by LoadConfig; region locks are taken only when true
extern uint16_t LastFileError;  // outcome of the latest open, read, write or length refresh
// The board's data files (CONFIG.SL2 and every shared record file) are opened for reading
// and writing, unless a run that only looks (the scripted mailer's dry run) clears this:
// then they are opened for reading only and no index file is written, so such a run works
// on a board the user may only read. Reset to true by FileLayerInit.
extern bool DataFilesWritable;
// A write failed and is ending the program. What the record caches still hold is then
// dropped at the close instead of written: it was to follow the write that failed, and
// its links may name what that write did not put on disk.
extern bool WriteFailed;
// The code the file layer ended the program on (the failed read's or write's, or the lock
// call's that found no file sharing), so that a program with exit codes of its own can
// tell a lock held through every try from an I/O error; 0 when it has not stopped it.
extern uint16_t FileLayerStopCode;
// Region locks asked for (LockRegion with lock true), taken or not, MultiNode or not: a
// reader that keeps what it read for a moment (the user file's read-ahead) looks at the
// clock again only after one, since a post, or a wait for another node, lies in between.
extern uint64_t LockRequests;

inline constexpr int kLockTries = 46;
inline constexpr int kRetryPauseTicks = 9;
inline constexpr int kExitReportPauseTicks = 4;

// Module start: resets the state above and registers FileErrorExitReport on the exit
// chain (once per call, so tests reset the chain before calling it again).
void FileLayerInit();

// Locks (lock true) or unlocks a byte region, waiting out another node's lock for up to
// 46 tries. Answers 0 or the last code; a code that is no lock conflict (5, 33) is
// answered at once. Does nothing and answers 0 when MultiNode is false. A stop request
// (platform::StopRequested) ends a wait for a lock at once, with the code of the last try.
uint16_t LockRegion(bool lock, platform::FileHandle handle, int32_t offset, int32_t length);

// "<KIND> Error <code> on file <name>" at the cursor; Read and Write then end the
// program with exit code 2, Lock and Unlock return.
void ReportFileError(const PlatformFile& file, FileKind kind, uint16_t code);

// Codes 1, 6 and 36 mean there is no usable file sharing: message and exit code 2.
void StopOnShareError(uint16_t code);

[[noreturn]] void RequireDos33();

// The exit step: "I/O Error Code = n" and advice when a file error is left over.
void FileErrorExitReport();

// Files as the board's programs know them: names in DOS form or Linux form, outcomes as
// DOS error codes and the run-time's input/output codes, byte-range region locks.
// Every file operation of the program goes through FileSystem, so tests can count
// operations and fail the N-th one (see platform/FaultFileSystem.h).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using FileHandle = int;
inline constexpr FileHandle kNoHandle = -1;
inline constexpr FileHandle kStandardInput = 0;

// Outcome codes.
inline constexpr int kErrNone = 0;
inline constexpr int kErrInvalidFunction = 1;  // a file system that cannot lock
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrTooManyOpen = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrInvalidHandle = 6;
inline constexpr int kErrNoMoreFiles = 18;
// Hard errors, each of its kind; reported at once, never waited out as a conflict.
inline constexpr int kErrWriteProtect = 19;    // a read-only file system
inline constexpr int kErrSeek = 25;            // a file that cannot be read at a position
inline constexpr int kErrWriteFault = 29;      // an I/O error on a write
inline constexpr int kErrReadFault = 30;       // an I/O error on a read
inline constexpr int kErrGeneralFailure = 31;  // any other failure of the system
inline constexpr int kErrLockViolation = 33;
inline constexpr int kErrSharingBufferOverflow = 36;
inline constexpr int kErrReadPastEnd = 100;
inline constexpr int kErrDiskWrite = 101;
inline constexpr int kErrNotOpen = 103;

struct FoundFile {
  std::string path;  // resolved Linux path
  int64_t size = 0;
  uint32_t dosDateTime = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file, shared (deny none), for reading or for reading and writing.
  virtual int Open(const std::string& name, bool writable, FileHandle* out) = 0;
  // Creates a file (or empties an existing one) for reading and writing; a symbolic link
  // planted at the name is not followed, and a FIFO or device there is refused (access
  // denied).
  virtual int Create(const std::string& name, FileHandle* out) = 0;
  // Opens a plain file for reading and appending, created (mode 0644 less the umask) when
  // it is not there, never emptied. Whatever else stands at the name, a symbolic link (a
  // dangling one too), a FIFO, a device or a directory, is refused and never opened
  // through: kErrAccessDenied.
  virtual int OpenForAppend(const std::string& name, FileHandle* out) = 0;
  // As Create; a file that did not exist before takes the owner, group and permission
  // bits of the existing file neighbour, as far as the process may set them, so that a
  // run as root leaves nothing in a board directory that the board's own user cannot
  // write. The mode is taken only where the group could be.
  virtual int CreateBeside(const std::string& name, const std::string& neighbour, FileHandle* out) = 0;
  // Creates a scratch file new, for reading and writing, that only this user may open
  // (mode 0600): a plain file of that name is removed first; a symbolic link, FIFO,
  // device or directory there is refused (access denied) and left as it is. What stands
  // at the name is never followed or written through.
  virtual int CreateNew(const std::string& name, FileHandle* out) = 0;
  // As Open, but a symbolic link at the name is refused (access denied), not followed.
  virtual int OpenNoFollow(const std::string& name, bool writable, FileHandle* out) = 0;
  // Opens a FIFO, or a pipe by a name such as /dev/fd/63 (what "<(cmd)" gives), for
  // reading from where its writer is, without waiting for a writer to come. Anything else
  // at the name is refused unopened (kErrAccessDenied): opening a device can act on it.
  virtual int OpenPipe(const std::string& name, FileHandle* out) = 0;
  // Reads up to count bytes of a pipe, a FIFO or standard input, on from the last read:
  // waits until some come or the writer has gone (*done 0), and no longer than until a stop
  // is requested (platform::StopRequested: *done 0 as well), so that a writer that never
  // writes does not keep a stopped program waiting.
  virtual int ReadStream(FileHandle h, void* buf, uint32_t count, uint32_t* done) = 0;
  // Reads up to count bytes at pos; *done says how many came (fewer at the end of file).
  virtual int Read(FileHandle h, int64_t pos, void* buf, uint32_t count, uint32_t* done) = 0;
  // Writes count bytes at pos; a full disk answers kErrDiskWrite with *done < count.
  virtual int Write(FileHandle h, int64_t pos, const void* buf, uint32_t count, uint32_t* done) = 0;
  // The file's length as this handle sees it.
  virtual int Length(FileHandle h, int64_t* length) = 0;
  virtual int Truncate(FileHandle h, int64_t length) = 0;
  // Makes the data and the length reach the disk, for other handles and nodes.
  virtual int Commit(FileHandle h) = 0;
  // Forces the file's data (and its length) to the disk now, on every file system: a
  // write barrier (fdatasync).
  virtual int Sync(FileHandle h) = 0;
  // Starts the range's data on its way to the disk and returns without waiting for it: a
  // hint that makes a later Sync shorter, never a barrier.
  virtual int StartWriteback(FileHandle h, int64_t offset, int64_t length) = 0;
  virtual int Close(FileHandle h) = 0;
  // Locks or unlocks a byte region against other processes (and other open files of this
  // process); answers at once: 0, or kErrLockViolation when another holds it.
  virtual int Lock(FileHandle h, bool lock, int64_t offset, int64_t length) = 0;
  virtual int Erase(const std::string& name) = 0;
  // Directory search for one ordinary file (read-only ones included).
  virtual int Find(const std::string& name, FoundFile* out) = 0;
  virtual int GetFileTime(FileHandle h, uint32_t* dosDateTime) = 0;
  virtual int SetFileTime(FileHandle h, uint32_t dosDateTime) = 0;
};

// The file system in use: the real one unless a test has put another in place.
FileSystem& Fs();
void SetFileSystem(FileSystem* fs);  // nullptr puts the real one back
FileSystem& RealFileSystem();

// A board name as a Linux path: backslashes become '/', a drive letter X: maps to the
// directory in LETTERDROP_DRIVE_X, and a component that does not exist as spelled is
// matched without regard to case. *code is 0, or 3 when the drive is not mapped or the
// name holds a zero byte (no file has such a name; the part before it is another file).
std::string ResolvePath(const std::string& name, int* code = nullptr);
// The name as a full Linux path: resolved as the file layer resolves it, and a relative
// one taken from the current directory, so a report says where the file was looked for.
std::string AbsolutePath(const std::string& name);

// True when path lies in directory dir or below it, both taken as full paths with every
// symbolic link and "." or ".." followed (the parts that do not exist yet as written).
bool PathIsWithin(const std::string& path, const std::string& dir);

// The name as AbsolutePath gives it with every symbolic link and "." or ".." followed (the
// parts that do not exist yet as written): one spelling for one file, whichever way it
// was named.
std::string CanonicalPath(const std::string& name);

// Who owns a file and who the process runs as, for a warning to a sysop who runs a
// program as root on a board that belongs to another user.
bool ProcessIsRoot();
// The user id that owns the file at name (a link followed); false when it cannot be told.
bool FileOwner(const std::string& name, uint32_t* uid);
// The login name of a user id, or its number when it has none.
std::string UserNameOf(uint32_t uid);

// What a failed system call was doing: a hard error is reported as the fault of its kind.
enum class CallKind { Other, Read, Write };
// The outcome code for the system's error number (errno) of a failed call of that kind.
int DosCode(int err, CallKind kind = CallKind::Other);

// The DOS version the platform reports (major, minor in hundredths).
struct DosVersionInfo {
  int major;
  int minor;
};
DosVersionInfo DosVersionQuery();

}  // namespace platform

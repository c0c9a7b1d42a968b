// A file system in front of another that counts every operation and can fail chosen ones:
// the N-th operation of a kind, every one from the N-th on, short reads, a full disk. It
// can also log every write and sync for the power-cut simulator (platform/PowerCut.h).
// Tests and the reliability suites stand on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/Files.h"
#include "platform/PowerCut.h"

namespace platform {

enum class FileOp {
  Open,
  Create,
  Read,
  Write,
  Length,
  Truncate,
  Commit,
  Close,
  Lock,
  Unlock,
  Erase,
  Find,
  GetTime,
  SetTime,
  Sync,
  Writeback,
  StreamRead,  // a read of a pipe, a FIFO or standard input
  kCount
};

const char* FileOpName(FileOp op);

class FaultFileSystem : public FileSystem {
 public:
  explicit FaultFileSystem(FileSystem& inner = RealFileSystem()) : inner_(inner) {}

  // Fail the n-th (counted from 1) operation of this kind with code; with sticky, that one
  // and every later one.
  void FailNth(FileOp op, int n, int code, bool sticky = false);
  // Reads hand back at most this many bytes per call (0: no limit).
  void SetShortReads(uint32_t maxBytes) { shortReads_ = maxBytes; }
  // Writes beyond this many bytes in all fail with a full disk (negative: no limit).
  void SetDiskSpace(int64_t bytes) { diskSpace_ = bytes; }
  // Writes to the file opened under name (as given to Open, Create or OpenForAppend) store
  // at most bytes more in all: the write that reaches the limit stores what fits and fails
  // as on a full disk, as does every one after it. Other files are not limited.
  void SetFileSpace(const std::string& name, int64_t bytes) {
    spaceName_ = name;
    spaceLeft_ = bytes;
  }
  // The first write to the file opened under name stores only its first bytes, then the
  // process is killed (SIGKILL): what a kill in the middle of that write leaves on disk.
  // For a child process (a death test).
  void KillInWrite(const std::string& name, uint32_t bytes) {
    killName_ = name;
    killBytes_ = bytes;
  }
  // Files under dir (a Linux path; empty: none) may only be read, as for a user without
  // write permission there even when the tests run as root: opening one for writing, or
  // creating one, answers access denied.
  void SetReadOnlyUnder(const std::string& dir) { readOnlyUnder_ = dir; }
  // Every open and create of a file whose Linux path ends with nameEnd ("/MAIL.MSG") fails
  // with code, as the system would answer for that file alone; code 0 takes the fault away.
  void FailOpening(const std::string& nameEnd, int code);
  // Logs every write and every sync from now on into log (nullptr: stops logging). A file's
  // contents are taken as on disk when its first write is logged.
  void LogForPowerCut(PowerCutLog* log) {
    cutLog_ = log;
    loggedFiles_.clear();
  }
  // Called before every operation, with its kind and its number within the kind.
  std::function<void(FileOp, int64_t)> onOp;

  int64_t Count(FileOp op) const { return counts_[static_cast<size_t>(op)]; }
  int64_t TotalCount() const;
  int64_t BytesWritten() const { return bytesWritten_; }
  int64_t BytesRead() const { return bytesRead_; }
  void ResetCounts();

  int Open(const std::string& name, bool writable, FileHandle* out) override;
  int Create(const std::string& name, FileHandle* out) override;
  int OpenForAppend(const std::string& name, FileHandle* out) override;
  // Counted and failed as creates.
  int CreateBeside(const std::string& name, const std::string& neighbour, FileHandle* out) override;
  int CreateNew(const std::string& name, FileHandle* out) override;
  // Counted and failed as opens.
  int OpenNoFollow(const std::string& name, bool writable, FileHandle* out) override;
  // OpenPipe is counted and failed as an Open.
  int OpenPipe(const std::string& name, FileHandle* out) override;
  int ReadStream(FileHandle h, void* buf, uint32_t count, uint32_t* done) override;
  int Read(FileHandle h, int64_t pos, void* buf, uint32_t count, uint32_t* done) override;
  int Write(FileHandle h, int64_t pos, const void* buf, uint32_t count, uint32_t* done) override;
  int Length(FileHandle h, int64_t* length) override;
  int Truncate(FileHandle h, int64_t length) override;
  int Commit(FileHandle h) override;
  int Sync(FileHandle h) override;
  int StartWriteback(FileHandle h, int64_t offset, int64_t length) override;
  int Close(FileHandle h) override;
  int Lock(FileHandle h, bool lock, int64_t offset, int64_t length) override;
  int Erase(const std::string& name) override;
  int Find(const std::string& name, FoundFile* out) override;
  int GetFileTime(FileHandle h, uint32_t* dosDateTime) override;
  int SetFileTime(FileHandle h, uint32_t dosDateTime) override;

 private:
  // Counts the operation; answers the code to fail it with, or 0.
  int Begin(FileOp op);
  // An open or a create: counted, failed as asked or for a read-only directory, then
  // made by make on the inner file system, the handle named.
  template <typename Make>
  int Opening(FileOp op, const std::string& name, bool writable, FileHandle* out, Make make);
  // The log's file for a handle, taking its contents first when it is new to the log.
  size_t LoggedFile(FileHandle h);

  struct Fault {
    int n = 0;
    int code = 0;
    bool sticky = false;
  };
  FileSystem& inner_;
  std::array<int64_t, static_cast<int>(FileOp::kCount)> counts_{};
  std::array<Fault, static_cast<int>(FileOp::kCount)> faults_{};
  uint32_t shortReads_ = 0;
  int64_t diskSpace_ = -1;
  std::string spaceName_;
  int64_t spaceLeft_ = -1;
  std::string killName_;
  uint32_t killBytes_ = 0;
  int64_t bytesWritten_ = 0;
  int64_t bytesRead_ = 0;
  std::string readOnlyUnder_;
  bool ReadOnly(const std::string& name) const;
  std::map<std::string, int> openFaults_;  // by the end of the path
  int OpenFault(const std::string& name) const;
  std::map<FileHandle, std::string> names_;  // of the open handles
  PowerCutLog* cutLog_ = nullptr;
  std::map<FileHandle, size_t> loggedFiles_;
};

}  // namespace platform

// A file system in front of another that keeps every operation in the order made, with
// the file it was on: for tests of the order in which a program's operations reach its
// files (a write before the unlock that lets another node look, the checker's locks in
// the nodes' order). The counting and failing is FaultFileSystem's; this one only watches.
//
//   FileOpRecorder recorder(fs);
//   platform::SetFileSystem(&recorder);
//   ... the run ...
//   platform::SetFileSystem(&fs);
//   for (const FileOpRecorder::Op& op : recorder.ops) ...
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/FaultFileSystem.h"
#include "platform/Files.h"

class FileOpRecorder : public platform::FileSystem {
 public:
  struct Op {
    platform::FileOp op;
    std::string path;  // the file as resolved when it was opened (or named)
  };
  explicit FileOpRecorder(platform::FileSystem& inner) : inner_(inner) {}

  std::vector<Op> ops;
  // The operations on files whose path ends with suffix, in order.
  std::vector<Op> On(const std::string& suffix) const;

  int Open(const std::string& name, bool writable, platform::FileHandle* out) override;
  int Create(const std::string& name, platform::FileHandle* out) override;
  int OpenForAppend(const std::string& name, platform::FileHandle* out) override;
  int CreateBeside(const std::string& name, const std::string& neighbour, platform::FileHandle* out) override;
  int CreateNew(const std::string& name, platform::FileHandle* out) override;
  int OpenNoFollow(const std::string& name, bool writable, platform::FileHandle* out) override;
  int OpenPipe(const std::string& name, platform::FileHandle* out) override;
  int ReadStream(platform::FileHandle h, void* buf, uint32_t count, uint32_t* done) override;
  int Read(platform::FileHandle h, int64_t pos, void* buf, uint32_t count, uint32_t* done) override;
  int Write(platform::FileHandle h, int64_t pos, const void* buf, uint32_t count, uint32_t* done) override;
  int Length(platform::FileHandle h, int64_t* length) override;
  int Truncate(platform::FileHandle h, int64_t length) override;
  int Commit(platform::FileHandle h) override;
  int Sync(platform::FileHandle h) override;
  int StartWriteback(platform::FileHandle h, int64_t offset, int64_t length) override;
  int Close(platform::FileHandle h) override;
  int Lock(platform::FileHandle h, bool lock, int64_t offset, int64_t length) override;
  int Erase(const std::string& name) override;
  int Find(const std::string& name, platform::FoundFile* out) override;
  int GetFileTime(platform::FileHandle h, uint32_t* dosDateTime) override;
  int SetFileTime(platform::FileHandle h, uint32_t dosDateTime) override;

 private:
  void Note(platform::FileOp op, platform::FileHandle h);
  // Notes an open or create of name, and the handle's file when it succeeded.
  int Opened(platform::FileOp op, const std::string& name, int code, const platform::FileHandle* out);
  platform::FileSystem& inner_;
  std::map<platform::FileHandle, std::string> paths_;  // of the open handles
};

/*
 * Each call is passed on to the inner file system with its result unchanged, and an entry is added
 * to ops on the way. Calls that take a name record its resolved path; calls that take a handle
 * look the path up in paths_, which a successful open fills and Close empties. So a handle has a
 * path here only if it was opened through this recorder.
 */
#include "tests/support/FileOpRecorder.h"

using platform::FileHandle;
using platform::FileOp;

// Entries are copied out, so the result stays as it was while later operations are added to ops.
std::vector<FileOpRecorder::Op> FileOpRecorder::On(const std::string& suffix) const {
  std::vector<Op> out;
  for (const Op& op : ops)
    if (op.path.ends_with(suffix)) out.push_back(op);
  return out;
}

void FileOpRecorder::Note(FileOp op, FileHandle h) {
  auto it = paths_.find(h);
  // A handle that was not opened here is still recorded, with an empty path, so the order of
  // operations stays whole.
  ops.push_back({op, it == paths_.end() ? std::string() : it->second});
}

// The inner call is an argument of this one, so it has already run when the entry is added, and a
// failed open is recorded too. The handle is read from out only on success.
int FileOpRecorder::Opened(FileOp op, const std::string& name, int code, const FileHandle* out) {
  ops.push_back({op, platform::ResolvePath(name)});
  if (code == platform::kErrNone) paths_[*out] = ops.back().path;
  return code;
}

int FileOpRecorder::Open(const std::string& name, bool writable, FileHandle* out) {
  return Opened(FileOp::Open, name, inner_.Open(name, writable, out), out);
}

int FileOpRecorder::Create(const std::string& name, FileHandle* out) {
  return Opened(FileOp::Create, name, inner_.Create(name, out), out);
}

int FileOpRecorder::OpenForAppend(const std::string& name, FileHandle* out) {
  // Appending is recorded as a plain Open, so ops does not tell the two apart.
  return Opened(FileOp::Open, name, inner_.OpenForAppend(name, out), out);
}

int FileOpRecorder::CreateBeside(const std::string& name, const std::string& neighbour, FileHandle* out) {
  // Only the new file's name is recorded, not the neighbour's.
  return Opened(FileOp::Create, name, inner_.CreateBeside(name, neighbour, out), out);
}

int FileOpRecorder::CreateNew(const std::string& name, FileHandle* out) {
  return Opened(FileOp::Create, name, inner_.CreateNew(name, out), out);
}

int FileOpRecorder::OpenNoFollow(const std::string& name, bool writable, FileHandle* out) {
  return Opened(FileOp::Open, name, inner_.OpenNoFollow(name, writable, out), out);
}

int FileOpRecorder::OpenPipe(const std::string& name, FileHandle* out) {
  return Opened(FileOp::Open, name, inner_.OpenPipe(name, out), out);
}

int FileOpRecorder::ReadStream(FileHandle h, void* buf, uint32_t count, uint32_t* done) {
  // Handle operations are noted before the inner call, so they stand in ops whether or not it
  // succeeds.
  Note(FileOp::StreamRead, h);
  return inner_.ReadStream(h, buf, count, done);
}

int FileOpRecorder::Read(FileHandle h, int64_t pos, void* buf, uint32_t count, uint32_t* done) {
  Note(FileOp::Read, h);
  return inner_.Read(h, pos, buf, count, done);
}

int FileOpRecorder::Write(FileHandle h, int64_t pos, const void* buf, uint32_t count, uint32_t* done) {
  Note(FileOp::Write, h);
  return inner_.Write(h, pos, buf, count, done);
}

int FileOpRecorder::Length(FileHandle h, int64_t* length) {
  Note(FileOp::Length, h);
  return inner_.Length(h, length);
}

int FileOpRecorder::Truncate(FileHandle h, int64_t length) {
  Note(FileOp::Truncate, h);
  return inner_.Truncate(h, length);
}

int FileOpRecorder::Commit(FileHandle h) {
  Note(FileOp::Commit, h);
  return inner_.Commit(h);
}

int FileOpRecorder::Sync(FileHandle h) {
  Note(FileOp::Sync, h);
  return inner_.Sync(h);
}

int FileOpRecorder::StartWriteback(FileHandle h, int64_t offset, int64_t length) {
  Note(FileOp::Writeback, h);
  return inner_.StartWriteback(h, offset, length);
}

int FileOpRecorder::Close(FileHandle h) {
  Note(FileOp::Close, h);
  // Forgotten only after Note has used the path; a handle value given out again later then starts
  // with no old name.
  paths_.erase(h);
  return inner_.Close(h);
}

int FileOpRecorder::Lock(FileHandle h, bool lock, int64_t offset, int64_t length) {
  // One call becomes two kinds of entry, so a test can look for the unlock by itself.
  Note(lock ? FileOp::Lock : FileOp::Unlock, h);
  return inner_.Lock(h, lock, offset, length);
}

int FileOpRecorder::Erase(const std::string& name) {
  ops.push_back({FileOp::Erase, platform::ResolvePath(name)});
  return inner_.Erase(name);
}

int FileOpRecorder::Find(const std::string& name, platform::FoundFile* out) {
  ops.push_back({FileOp::Find, platform::ResolvePath(name)});
  return inner_.Find(name, out);
}

int FileOpRecorder::GetFileTime(FileHandle h, uint32_t* dosDateTime) {
  Note(FileOp::GetTime, h);
  return inner_.GetFileTime(h, dosDateTime);
}

int FileOpRecorder::SetFileTime(FileHandle h, uint32_t dosDateTime) {
  Note(FileOp::SetTime, h);
  return inner_.SetFileTime(h, dosDateTime);
}

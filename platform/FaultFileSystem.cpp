/*
 * Passes each file call on to the inner file system after counting it and checking whether it is
 * set to fail. The calls go through Begin, and the ones that open or create go through Opening,
 * which adds the faults tied to a path and remembers the name behind the handle. Write later looks
 * that name up to apply the limits set for one file. While a power-cut log is set, Write and Sync
 * also record what reached the inner file system and in what order.
 */
#include "platform/FaultFileSystem.h"

#include <signal.h>

#include <algorithm>

namespace platform {

// The table is indexed by the enum's value, so a new FileOp needs its name at the same position.
const char* FileOpName(FileOp op) {
  static const char* names[] = {"open",    "create",  "read", "write",     "length",     "truncate",
                                "commit",  "close",   "lock", "unlock",    "erase",      "find",
                                "gettime", "settime", "sync", "writeback", "stream read"};
  return names[static_cast<int>(op)];
}

// Each kind holds one fault, so a second call replaces the first, and n = 0 disarms it. n is
// compared with the running count since construction or the last ResetCounts, not since this call:
// with 5 reads already counted, n = 3 fires only if sticky.
void FaultFileSystem::FailNth(FileOp op, int n, int code, bool sticky) {
  faults_[static_cast<size_t>(op)] = Fault{n, code, sticky};
}

int64_t FaultFileSystem::TotalCount() const {
  int64_t total = 0;
  for (auto c : counts_) total += c;
  return total;
}

// Armed faults stay, and count afresh from here. Zeroing bytesWritten_ also gives back the space
// SetDiskSpace allows, as Write measures it against that total.
void FaultFileSystem::ResetCounts() {
  counts_.fill(0);
  bytesWritten_ = bytesRead_ = 0;
}

int FaultFileSystem::Begin(FileOp op) {
  int64_t n = ++counts_[static_cast<size_t>(op)];
  // The hook runs before the fault is looked at, so a FailNth made inside it can still hit this
  // very operation.
  if (onOp) onOp(op, n);
  const Fault& f = faults_[static_cast<size_t>(op)];
  if (f.n > 0 && (n == f.n || (f.sticky && n > f.n))) return f.code;
  return 0;
}

void FaultFileSystem::FailOpening(const std::string& nameEnd, int code) {
  if (code == kErrNone)
    openFaults_.erase(nameEnd);
  else
    openFaults_[nameEnd] = code;
}

int FaultFileSystem::OpenFault(const std::string& name) const {
  if (openFaults_.empty()) return kErrNone;
  const std::string path = ResolvePath(name);
  // The map is walked in key order, so when several endings match the path, the one that sorts
  // first decides the code.
  for (const auto& [end, code] : openFaults_)
    if (path.ends_with(end)) return code;
  return kErrNone;
}

bool FaultFileSystem::ReadOnly(const std::string& name) const {
  return !readOnlyUnder_.empty() && ResolvePath(name).starts_with(readOnlyUnder_);
}

template <typename Make>
int FaultFileSystem::Opening(FileOp op, const std::string& name, bool writable, FileHandle* out, Make make) {
  // Counted before the other checks, so an open refused by path or as read-only still uses up a
  // number.
  if (int c = Begin(op)) {
    *out = kNoHandle;
    return c;
  }
  if (int c = OpenFault(name)) {
    *out = kNoHandle;
    return c;
  }
  if (writable && ReadOnly(name)) {
    *out = kNoHandle;
    return kErrAccessDenied;
  }
  int code = make();
  // The name is kept as the caller gave it, not resolved; Write compares it literally with the
  // names given to SetFileSpace and KillInWrite.
  if (code == kErrNone) names_[*out] = name;
  // The system reuses handle numbers, so an entry left from an earlier file must not send this
  // one's writes to the wrong log file.
  loggedFiles_.erase(*out);
  return code;
}

int FaultFileSystem::Open(const std::string& name, bool writable, FileHandle* out) {
  return Opening(FileOp::Open, name, writable, out, [&] { return inner_.Open(name, writable, out); });
}

int FaultFileSystem::OpenNoFollow(const std::string& name, bool writable, FileHandle* out) {
  return Opening(FileOp::Open, name, writable, out, [&] { return inner_.OpenNoFollow(name, writable, out); });
}

int FaultFileSystem::Create(const std::string& name, FileHandle* out) {
  return Opening(FileOp::Create, name, true, out, [&] { return inner_.Create(name, out); });
}

int FaultFileSystem::CreateBeside(const std::string& name, const std::string& neighbour, FileHandle* out) {
  return Opening(FileOp::Create, name, true, out, [&] { return inner_.CreateBeside(name, neighbour, out); });
}

int FaultFileSystem::CreateNew(const std::string& name, FileHandle* out) {
  return Opening(FileOp::Create, name, true, out, [&] { return inner_.CreateNew(name, out); });
}

int FaultFileSystem::OpenForAppend(const std::string& name, FileHandle* out) {
  return Opening(FileOp::Open, name, true, out, [&] { return inner_.OpenForAppend(name, out); });
}

int FaultFileSystem::OpenPipe(const std::string& name, FileHandle* out) {
  return Opening(FileOp::Open, name, false, out, [&] { return inner_.OpenPipe(name, out); });
}

int FaultFileSystem::ReadStream(FileHandle h, void* buf, uint32_t count, uint32_t* done) {
  if (int c = Begin(FileOp::StreamRead)) {
    *done = 0;
    return c;
  }
  // A capped read still succeeds: with a limit of 7, a request for 512 bytes asks for 7 and
  // reports at most 7 in done.
  if (shortReads_ > 0) count = std::min(count, shortReads_);
  int code = inner_.ReadStream(h, buf, count, done);
  bytesRead_ += *done;
  return code;
}

int FaultFileSystem::Read(FileHandle h, int64_t pos, void* buf, uint32_t count, uint32_t* done) {
  if (int c = Begin(FileOp::Read)) {
    *done = 0;
    return c;
  }
  if (shortReads_ > 0) count = std::min(count, shortReads_);
  int code = inner_.Read(h, pos, buf, count, done);
  bytesRead_ += *done;
  return code;
}

int FaultFileSystem::Write(FileHandle h, int64_t pos, const void* buf, uint32_t count, uint32_t* done) {
  if (int c = Begin(FileOp::Write)) {
    *done = 0;
    return c;
  }
  uint32_t allowed = count;
  // With 100 bytes of space and 90 written, a write of 30 is cut to 10; those 10 are stored and
  // the call answers kErrDiskWrite.
  if (diskSpace_ >= 0)
    allowed = static_cast<uint32_t>(std::min<int64_t>(count, std::max<int64_t>(0, diskSpace_ - bytesWritten_)));
  auto named = names_.find(h);
  const bool limited = spaceLeft_ >= 0 && named != names_.end() && named->second == spaceName_;
  if (limited) allowed = static_cast<uint32_t>(std::min<int64_t>(allowed, spaceLeft_));
  // The kill write goes by count and killBytes_ alone, past both space limits. SIGKILL cannot be
  // caught, so nothing after it runs.
  if (!killName_.empty() && named != names_.end() && named->second == killName_) {
    inner_.Write(h, pos, buf, std::min(count, killBytes_), done);
    ::raise(SIGKILL);
  }
  // A file new to the log has its contents copied here, before the write below changes them.
  if (cutLog_ != nullptr && allowed > 0) LoggedFile(h);
  int code = inner_.Write(h, pos, buf, allowed, done);
  bytesWritten_ += *done;
  if (limited) spaceLeft_ -= *done;
  if (cutLog_ != nullptr && *done > 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    cutLog_->writes.push_back(PowerCutLog::Write{LoggedFile(h), pos, std::vector<uint8_t>(bytes, bytes + *done)});
  }
  // An error of the inner file system's own goes first; the full disk is reported only when the
  // shortened write itself succeeded.
  if (code == kErrNone && allowed < count) return kErrDiskWrite;
  return code;
}

int FaultFileSystem::Length(FileHandle h, int64_t* length) {
  if (int c = Begin(FileOp::Length)) {
    *length = 0;
    return c;
  }
  return inner_.Length(h, length);
}

int FaultFileSystem::Truncate(FileHandle h, int64_t length) {
  if (int c = Begin(FileOp::Truncate)) return c;
  return inner_.Truncate(h, length);
}

int FaultFileSystem::Commit(FileHandle h) {
  if (int c = Begin(FileOp::Commit)) return c;
  return inner_.Commit(h);
}

int FaultFileSystem::Sync(FileHandle h) {
  if (int c = Begin(FileOp::Sync)) return c;
  int code = inner_.Sync(h);
  // Only a sync that succeeded is recorded. Its mark is the number of writes logged so far, over
  // all files: after 5 writes it is 5, so writes 0 to 4 came before it.
  if (cutLog_ != nullptr && code == kErrNone) {
    const size_t file = LoggedFile(h);
    cutLog_->files[file].syncedAfter.push_back(cutLog_->writes.size());
    cutLog_->syncs.push_back(PowerCutLog::Sync{file, cutLog_->writes.size()});
  }
  return code;
}

// Not a barrier: a power cut may still take what it started.
int FaultFileSystem::StartWriteback(FileHandle h, int64_t offset, int64_t length) {
  if (int c = Begin(FileOp::Writeback)) return c;
  return inner_.StartWriteback(h, offset, length);
}

size_t FaultFileSystem::LoggedFile(FileHandle h) {
  auto known = loggedFiles_.find(h);
  // The remembered index is checked against the log's size, since the log may have been emptied
  // since.
  if (known != loggedFiles_.end() && known->second < cutLog_->files.size()) return known->second;
  const std::string name = names_.count(h) ? names_[h] : std::to_string(h);
  const std::string path = ResolvePath(name);
  // Handles opened on the same path share one entry, so the starting contents are taken once.
  for (size_t i = 0; i < cutLog_->files.size(); ++i)
    if (cutLog_->files[i].path == path) return loggedFiles_[h] = i;
  PowerCutLog::File file;
  file.path = path;
  int64_t length = 0;
  // Asked of the inner file system directly, so the snapshot is neither counted nor failed by a
  // fault meant for the caller.
  if (inner_.Length(h, &length) == kErrNone && length > 0) {
    file.base.resize(static_cast<size_t>(length));
    uint32_t done = 0;
    inner_.Read(h, 0, file.base.data(), static_cast<uint32_t>(length), &done);
    file.base.resize(done);
  }
  cutLog_->files.push_back(std::move(file));
  return loggedFiles_[h] = cutLog_->files.size() - 1;
}

int FaultFileSystem::Close(FileHandle h) {
  // Forgotten even when the close is made to fail, because the handle is closed either way and its
  // number may come back for another file.
  names_.erase(h);
  loggedFiles_.erase(h);
  if (int c = Begin(FileOp::Close)) {
    inner_.Close(h);  // the descriptor is gone all the same
    return c;
  }
  return inner_.Close(h);
}

int FaultFileSystem::Lock(FileHandle h, bool lock, int64_t offset, int64_t length) {
  if (int c = Begin(lock ? FileOp::Lock : FileOp::Unlock)) return c;
  return inner_.Lock(h, lock, offset, length);
}

int FaultFileSystem::Erase(const std::string& name) {
  if (int c = Begin(FileOp::Erase)) return c;
  return inner_.Erase(name);
}

int FaultFileSystem::Find(const std::string& name, FoundFile* out) {
  if (int c = Begin(FileOp::Find)) {
    *out = FoundFile{};
    return c;
  }
  return inner_.Find(name, out);
}

int FaultFileSystem::GetFileTime(FileHandle h, uint32_t* dosDateTime) {
  if (int c = Begin(FileOp::GetTime)) return c;
  return inner_.GetFileTime(h, dosDateTime);
}

int FaultFileSystem::SetFileTime(FileHandle h, uint32_t dosDateTime) {
  if (int c = Begin(FileOp::SetTime)) return c;
  return inner_.SetFileTime(h, dosDateTime);
}

}  // namespace platform

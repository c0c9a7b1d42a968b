// The real file system: POSIX calls, with open-file-description locks so that a lock
// belongs to the open file and survives the closing of any other descriptor of it.
#include "platform/Files.h"
#include "platform/Clock.h"
#include "platform/Signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

int DosCode(int err, CallKind kind) {
  switch (err) {
    case 0: return kErrNone;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpen;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
    case ETXTBSY: return kErrAccessDenied;
    case EROFS: return kErrWriteProtect;
    case EBADF: return kErrInvalidHandle;
    case EAGAIN: return kErrLockViolation;
    case ENOLCK: return kErrSharingBufferOverflow;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskWrite;
    case ESPIPE: return kErrSeek;
    // Anything else (EIO, ESTALE, a server gone, ...) is no sharing conflict: waiting
    // for another node would not mend it, so it must not come back as 5, which is
    // waited out.
    default:
      switch (kind) {
        case CallKind::Read: return kErrReadFault;
        case CallKind::Write: return kErrWriteFault;
        default: return kErrGeneralFailure;
      }
  }
}

namespace {

// File systems whose every handle, on this machine and through any server that exports
// them (Samba, an NFS server, a DOS emulator's mount), reads the same pages the moment a
// write returns: what a commit is for, other nodes seeing the data and the length, is
// done already, and forcing the pages to the disk would only wait for it.
bool SeenAtOnceByEveryHandle(int fd) {
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x52654973:  // reiserfs
    case 0x3153464A:  // jfs
    case 0xCA451A4E:  // bcachefs
    case 0x4D44:      // vfat, msdos
    case 0x2011BAB0:  // exfat
      return true;
    default:  // network and cluster file systems, FUSE, anything not known here
      return false;
  }
}

// A missing file whose directory is missing too is "path not found", as DOS says.
int NotFoundCode(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return kErrFileNotFound;
  struct stat st;
  if (stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
  return kErrFileNotFound;
}

uint32_t DosTimeOf(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  DateTime d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  if (d.year < 1980) d = DateTime{1980, 1, 1, 0, 0, 0, 0, 0};
  return PackDosDateTime(d);
}

// Gives the file the owner and group of the file at neighbour where the process may (root
// may set both, another user a group it belongs to), and its permission bits where the
// group is the neighbour's: bits meant for the board's group would otherwise lock the
// board's own user out. Failures leave the file as it was created.
void TakeOwnershipOf(int fd, const std::string& neighbour) {
  struct stat like;
  if (::stat(neighbour.c_str(), &like) != 0) return;
  if (fchown(fd, like.st_uid, like.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), like.st_gid);
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_gid == like.st_gid) (void)!fchmod(fd, like.st_mode & 0777);
}

class PosixFileSystem : public FileSystem {
 public:
  int Open(const std::string& name, bool writable, FileHandle* out) override {
    return OpenWith(name, writable, 0, out);
  }

  int OpenNoFollow(const std::string& name, bool writable, FileHandle* out) override {
    return OpenWith(name, writable, O_NOFOLLOW, out);
  }

  int Create(const std::string& name, FileHandle* out) override {
    *out = kNoHandle;
    int code;
    std::string path = ResolvePath(name, &code);
    if (code) return code;
    return CreatePath(path, O_TRUNC, out);
  }

  int CreateBeside(const std::string& name, const std::string& neighbour, FileHandle* out) override {
    *out = kNoHandle;
    int code;
    std::string path = ResolvePath(name, &code);
    if (code) return code;
    code = CreatePath(path, O_EXCL, out);
    // One that is there already keeps the owner and mode it has.
    if (code == kErrFileExists) return CreatePath(path, O_TRUNC, out);
    if (code == kErrNone) TakeOwnershipOf(*out, ResolvePath(neighbour));
    return code;
  }

  int CreateNew(const std::string& name, FileHandle* out) override {
    *out = kNoHandle;
    int code;
    std::string path = ResolvePath(name, &code);
    if (code) return code;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
      // unlink removes the name only, whatever it stands for by now.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return DosCode(errno);
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Something was put at the name between the removal and the creation.
      if (errno == EEXIST) return kErrAccessDenied;
      return errno == ENOENT ? NotFoundCode(path) : DosCode(errno);
    }
    *out = fd;
    return kErrNone;
  }

  int OpenForAppend(const std::string& name, FileHandle* out) override {
    *out = kNoHandle;
    int code;
    std::string path = ResolvePath(name, &code);
    if (code) return code;
    // Looked at first, so that a device or a FIFO is not even opened (opening one can
    // act on it); the open then neither follows a link nor waits for a FIFO's other end,
    // and what it opened is checked again, since the name may have changed in between.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kErrAccessDenied;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == ELOOP) return kErrAccessDenied;
      return errno == ENOENT ? NotFoundCode(path) : DosCode(errno);
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kErrAccessDenied;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *out = fd;
    return kErrNone;
  }

  int OpenPipe(const std::string& name, FileHandle* out) override {
    *out = kNoHandle;
    int code;
    std::string path = ResolvePath(name, &code);
    if (code) return code;
    // Looked at first (through a link: /dev/fd/63 is one), so that nothing but a pipe is
    // opened, then checked again on what the open found.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? NotFoundCode(path) : DosCode(errno);
    if (!S_ISFIFO(st.st_mode)) return kErrAccessDenied;
    // Without O_NONBLOCK the open would wait for a writer; the reads wait in ReadStream.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? NotFoundCode(path) : DosCode(errno);
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      ::close(fd);
      return kErrAccessDenied;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *out = fd;
    return kErrNone;
  }

  int ReadStream(FileHandle h, void* buf, uint32_t count, uint32_t* done) override {
    *done = 0;
    if (h < 0) return kErrNotOpen;
    const int wake = StopWakeDescriptor();
    for (;;) {
      if (StopRequested()) return kErrNone;
      struct pollfd fds[2] = {{h, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, wake >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return DosCode(errno, CallKind::Read);
      }
      // A byte left by a stop already seen to (a test's): taken out, and the stop looked at again.
      if (wake >= 0 && fds[1].revents != 0) {
        DrainStopWake();
        continue;
      }
      if (fds[0].revents & POLLNVAL) return kErrNotOpen;
      if (fds[0].revents == 0) continue;
      const ssize_t got = ::read(h, buf, count);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno == EBADF ? kErrNotOpen : DosCode(errno, CallKind::Read);
      }
      *done = static_cast<uint32_t>(got);
      return kErrNone;
    }
  }

  int Read(FileHandle h, int64_t pos, void* buf, uint32_t count, uint32_t* done) override {
    *done = 0;
    if (h < 0) return kErrNotOpen;
    if (pos < 0) return kErrAccessDenied;
    auto* p = static_cast<char*>(buf);
    while (*done < count) {
      ssize_t n = ::pread(h, p + *done, count - *done, pos + *done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EBADF ? kErrNotOpen : DosCode(errno, CallKind::Read);
      }
      if (n == 0) break;
      *done += static_cast<uint32_t>(n);
    }
    return kErrNone;
  }

  int Write(FileHandle h, int64_t pos, const void* buf, uint32_t count, uint32_t* done) override {
    *done = 0;
    if (h < 0) return kErrNotOpen;
    if (pos < 0) return kErrAccessDenied;
    const auto* p = static_cast<const char*>(buf);
    while (*done < count) {
      ssize_t n = ::pwrite(h, p + *done, count - *done, pos + *done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EBADF ? kErrNotOpen : DosCode(errno, CallKind::Write);
      }
      if (n == 0) return kErrDiskWrite;
      *done += static_cast<uint32_t>(n);
    }
    return kErrNone;
  }

  int Length(FileHandle h, int64_t* length) override {
    *length = 0;
    if (h < 0) return kErrNotOpen;
    struct stat st;
    if (fstat(h, &st) != 0) return errno == EBADF ? kErrNotOpen : DosCode(errno);
    *length = st.st_size;
    return kErrNone;
  }

  int Truncate(FileHandle h, int64_t length) override {
    if (h < 0) return kErrNotOpen;
    return ftruncate(h, length) == 0 ? kErrNone : DosCode(errno, CallKind::Write);
  }

  int Commit(FileHandle h) override {
    if (h < 0) return kErrNotOpen;
    // The file system of an open file never changes: asked once a handle.
    auto known = seenAtOnce_.find(h);
    if (known == seenAtOnce_.end()) known = seenAtOnce_.emplace(h, SeenAtOnceByEveryHandle(h)).first;
    if (known->second) return kErrNone;
    return fdatasync(h) == 0 ? kErrNone : DosCode(errno, CallKind::Write);
  }

  int Sync(FileHandle h) override {
    if (h < 0) return kErrNotOpen;
    return fdatasync(h) == 0 ? kErrNone : DosCode(errno, CallKind::Write);
  }

  int StartWriteback(FileHandle h, int64_t offset, int64_t length) override {
    if (h < 0) return kErrNotOpen;
    return sync_file_range(h, offset, length, SYNC_FILE_RANGE_WRITE) == 0 ? kErrNone : DosCode(errno, CallKind::Write);
  }

  int Close(FileHandle h) override {
    if (h < 0) return kErrInvalidHandle;
    seenAtOnce_.erase(h);
    return ::close(h) == 0 ? kErrNone : DosCode(errno);
  }

  int Lock(FileHandle h, bool lock, int64_t offset, int64_t length) override {
    if (h < 0) return kErrInvalidHandle;
    struct flock fl {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    fl.l_pid = 0;
    if (fcntl(h, F_OFD_SETLK, &fl) == 0) return kErrNone;
    if (lock && errno == EBADF) {
      // A file open for reading cannot take a write lock; DOS locks any handle. A read
      // lock keeps every writer out just the same.
      fl.l_type = F_RDLCK;
      if (fcntl(h, F_OFD_SETLK, &fl) == 0) return kErrNone;
    }
    switch (errno) {
      case EAGAIN:
      case EACCES: return kErrLockViolation;
      case EBADF: return kErrInvalidHandle;
      case ENOLCK: return kErrSharingBufferOverflow;
      case EINVAL:
      case ENOSYS:
      case EOPNOTSUPP: return kErrInvalidFunction;
      default: return kErrGeneralFailure;  // no other node's lock: not waited for
    }
  }

  int Erase(const std::string& name) override {
    int code;
    std::string path = ResolvePath(name, &code);
    if (code) return code;
    if (::unlink(path.c_str()) == 0) return kErrNone;
    return errno == ENOENT ? NotFoundCode(path) : DosCode(errno);
  }

  int Find(const std::string& name, FoundFile* out) override {
    *out = FoundFile{};
    int code;
    std::string path = ResolvePath(name, &code);
    if (code) return code;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? NotFoundCode(path) : DosCode(errno);
    if (!S_ISREG(st.st_mode)) return kErrFileNotFound;
    out->path = path;
    out->size = st.st_size;
    out->dosDateTime = DosTimeOf(st.st_mtime);
    return kErrNone;
  }

  int GetFileTime(FileHandle h, uint32_t* dosDateTime) override {
    *dosDateTime = 0;
    if (h < 0) return kErrInvalidHandle;
    struct stat st;
    if (fstat(h, &st) != 0) return DosCode(errno);
    *dosDateTime = DosTimeOf(st.st_mtime);
    return kErrNone;
  }

  int SetFileTime(FileHandle h, uint32_t dosDateTime) override {
    if (h < 0) return kErrInvalidHandle;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(LocalSeconds(UnpackDosDateTime(dosDateTime)));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return futimens(h, times) == 0 ? kErrNone : DosCode(errno);
  }

 private:
  // A file that exists already, to CreatePath with O_EXCL.
  static constexpr int kErrFileExists = -1;

  int OpenWith(const std::string& name, bool writable, int extraFlags, FileHandle* out) {
    *out = kNoHandle;
    int code;
    std::string path = ResolvePath(name, &code);
    if (code) return code;
    // Without O_NONBLOCK a FIFO opened for reading waits for a writer that may never come;
    // the flag is dropped again so that reads behave as they always do.
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | extraFlags);
    if (fd < 0) return errno == ENOENT ? NotFoundCode(path) : DosCode(errno);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kErrAccessDenied;
    }
    *out = fd;
    return kErrNone;
  }

  // how: O_TRUNC (empty an existing file) or O_EXCL (create it new or answer
  // kErrFileExists). Only a plain file is ever written: a FIFO would take the writes and
  // then block, a device would take them for good.
  static int CreatePath(const std::string& path, int how, FileHandle* out) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | how, 0644);
    if (fd < 0) {
      if (errno == EEXIST) return kErrFileExists;
      return errno == ENOENT ? NotFoundCode(path) : DosCode(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kErrAccessDenied;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *out = fd;
    return kErrNone;
  }

  std::unordered_map<FileHandle, bool> seenAtOnce_;
};

FileSystem* g_fs = nullptr;

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem real;
  return real;
}

FileSystem& Fs() { return g_fs ? *g_fs : RealFileSystem(); }
void SetFileSystem(FileSystem* fs) { g_fs = fs; }

DosVersionInfo DosVersionQuery() { return DosVersionInfo{5, 0}; }

}  // namespace platform

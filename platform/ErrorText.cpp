/*
 * Turns error codes and the state of a named file into short texts for messages. ErrorText knows
 * only the code; the other text functions ask the file system about the name, and an empty text
 * from them means they found nothing to report. OpenErrorText joins the two, the file's kind
 * coming before the code. The look is taken at the moment of the call, so it can differ from what
 * an earlier open met.
 */
#include "platform/ErrorText.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exit.h"
#include "platform/Files.h"

namespace platform {

std::string ErrorText(int code) {
  switch (code) {
    case kErrInvalidFunction: return "file locking not supported";
    case kErrFileNotFound: return "no such file";
    case kErrPathNotFound: return "path not found";
    case kErrTooManyOpen: return "too many open files";
    case kErrAccessDenied: return "access denied";
    case kErrInvalidHandle: return "invalid handle";
    case kErrNoMoreFiles: return "no more files";
    case kErrWriteProtect: return "write-protected (a read-only file system)";
    case kErrSeek: return "seek error (not a plain file)";
    case kErrWriteFault: return "write fault";
    case kErrReadFault: return "read fault";
    case kErrGeneralFailure: return "general failure";
    case kErrLockViolation: return "locked by another node";
    case kErrSharingBufferOverflow: return "too many locks";
    case kErrReadPastEnd: return "file too short or damaged";
    case kErrDiskWrite: return "disk write error";
    case kErrNotOpen: return "file not open";
    case kOutOfMemoryError: return "out of memory";
    default: return "error " + std::to_string(code);
  }
}

std::string NotAPlainFileText(const std::string& name) {
  // stat follows symbolic links, so a link to a directory counts as a directory. A missing file
  // gives an empty text, and OpenErrorText then falls back on its code.
  struct stat st;
  if (::stat(ResolvePath(name).c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "not a plain file";
  } else if (errno == ELOOP) {
    return "a loop of symbolic links";
  }
  return {};
}

std::string OpenErrorText(const std::string& name, int code) {
  std::string why = NotAPlainFileText(name);
  return why.empty() ? ErrorText(code) : why;
}

std::string NotPlainFileText(const std::string& name) {
  // lstat looks at the name itself: a link is reported as a link, even when it leads to a plain
  // file.
  struct stat st;
  if (::lstat(ResolvePath(name).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
  if (S_ISSOCK(st.st_mode)) return "is a socket";
  return "not a plain file";
}

bool NamesPipe(const std::string& name) {
  struct stat st;
  // Asks without opening, since opening a FIFO can wait for its other end.
  return ::stat(ResolvePath(name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::string NoDirectoryText(const std::string& name) {
  struct stat st;
  // A path that runs through a plain file (ENOTDIR) also comes out as "does not exist".
  if (::stat(ResolvePath(name).c_str(), &st) != 0)
    return errno == ELOOP    ? "is a loop of symbolic links"
           : errno == EACCES ? "cannot be looked at (access denied)"
                             : "does not exist";
  if (S_ISDIR(st.st_mode)) return {};
  if (S_ISREG(st.st_mode)) return "is a file, not a directory";
  return "is not a directory";
}

}  // namespace platform

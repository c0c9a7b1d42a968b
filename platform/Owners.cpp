// Who owns the board's files and who the process runs as.
#include "platform/Files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

bool ProcessIsRoot() { return geteuid() == 0; }

bool FileOwner(const std::string& name, uint32_t* uid) {
  struct stat st;
  if (::stat(ResolvePath(name).c_str(), &st) != 0) return false;
  *uid = st.st_uid;
  return true;
}

std::string UserNameOf(uint32_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace platform

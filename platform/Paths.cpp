/*
 * Turns board names in DOS or Linux spelling into Linux paths by looking on disk for how each
 * component is spelled. ResolvePath goes one component at a time, each looked up below the path
 * already matched; AbsolutePath puts the current directory before a relative result, and
 * CanonicalPath and PathIsWithin follow symbolic links from there. Nothing is cached, so an answer
 * reflects the directories as they were during the call.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/ProcessEnv.h"

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  // lstat rather than stat, so a dangling symbolic link still counts as an existing name.
  return lstat(path.c_str(), &st) == 0;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The entry of dir whose name matches component without regard to case, or component.
std::string MatchComponent(const std::string& dir, const std::string& component) {
  std::string base = dir.empty() ? "." : dir;
  // An exact spelling wins, so README and readme can stand side by side and both be reached. dir
  // is empty or ends in '/', so the two join directly.
  if (component == "." || component == ".." || Exists(dir + component)) return component;
  DIR* d = opendir(base.c_str());
  if (!d) return component;
  std::string found = component;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (SameNoCase(n, component)) {
      found = n;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string ResolvePath(const std::string& name, int* code) {
  if (code) *code = kErrNone;
  if (name.find('\0') != std::string::npos) {
    if (code) *code = kErrPathNotFound;
    return name;
  }
  std::string s = name;
  for (char& c : s)
    if (c == '\\') c = '/';
  std::string prefix;
  // With drive C mapped to /bbs, C:\FILES\A.TXT gives the prefix /bbs/ and the rest FILES/A.TXT.
  // Leading slashes are dropped, so C:X and C:\X name the same file.
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    auto root = GetEnv(std::string("LETTERDROP_DRIVE_") + drive);
    if (!root || root->empty()) {
      if (code) *code = kErrPathNotFound;
      return s;
    }
    prefix = *root;
    if (prefix.back() != '/') prefix += '/';
    s = s.substr(2);
    while (!s.empty() && s.front() == '/') s.erase(0, 1);
  } else if (!s.empty() && s.front() == '/') {
    prefix.assign(1, '/');
    s.erase(0, 1);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    if (slash > start) parts.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
  std::string path = prefix;
  for (size_t i = 0; i < parts.size(); ++i) {
    path += MatchComponent(path, parts[i]);
    if (i + 1 < parts.size()) path += '/';
  }
  // The split drops empty components, and a closing slash with them; it is put back here.
  if (!s.empty() && s.back() == '/' && !path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string AbsolutePath(const std::string& name) {
  std::string path = ResolvePath(name);
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return path;
  std::string dir = here.string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return path.empty() ? dir : dir + path;
}

std::string CanonicalPath(const std::string& name) {
  std::error_code ec;
  const std::string absolute = AbsolutePath(name);
  // On failure the absolute path stands in, whereas PathIsWithin answers false.
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(absolute), ec);
  return ec ? absolute : p.string();
}

bool PathIsWithin(const std::string& path, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(AbsolutePath(path)), ec);
  if (ec) return false;
  fs::path d = fs::weakly_canonical(fs::path(AbsolutePath(dir)), ec);
  if (ec) return false;
  std::string ps = p.string(), ds = d.string();
  while (ps.size() > 1 && ps.back() == '/') ps.pop_back();
  while (ds.size() > 1 && ds.back() == '/') ds.pop_back();
  if (ds == "/") return true;
  // The byte after the prefix must be a slash: /a/b/c lies within /a/b, but /a/bc does not.
  return ps == ds || (ps.size() > ds.size() && ps.compare(0, ds.size(), ds) == 0 && ps[ds.size()] == '/');
}

}  // namespace platform

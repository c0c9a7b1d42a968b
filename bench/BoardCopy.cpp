/*
 * Rebuilds a directory tree under another path, reading each file whole before writing it out in
 * pieces.
 */
#include "BoardCopy.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tools/boardbuilder/BoardBytes.h"

namespace fs = std::filesystem;

void CopyInSmallWrites(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
    const fs::path target = fs::path(to) / fs::relative(e.path(), from);
    if (e.is_directory()) {
      // The walk reaches a directory before its contents, so the fopen below finds it in place.
      fs::create_directories(target);
      continue;
    }
    const board::Bytes bytes = board::ReadFileBytes(e.path().string());
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + target.string());
    // With no stdio buffer, the pieces are not regrouped on their way out.
    std::setvbuf(out, nullptr, _IONBF, 0);
    // 150,000 bytes go out as 65,536, 65,536 and 18,928; an empty file is created but gets no
    // write.
    for (size_t at = 0; at < bytes.size(); at += 65536)
      std::fwrite(bytes.data() + at, 1, std::min<size_t>(65536, bytes.size() - at), out);
    std::fclose(out);
  }
}

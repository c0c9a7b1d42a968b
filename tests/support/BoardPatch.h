// Board files changed in place where the board builder writes only what a board's own
// tools would: a path's length byte beyond the room of its field, as a damaged or
// hand-edited file holds it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The length byte of DataPath in CONFIG.SL2 (offset 0x9B).
inline void PatchDataPathLength(const std::string& configPath, uint8_t length) {
  std::fstream f(configPath, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(0x9B);
  f.put(static_cast<char>(length));
  if (!f) throw std::runtime_error("cannot patch " + configPath);
}

// The length byte of MessagePath (offset 26) in the record of the area named area in an
// area list such as SUBBOARD.SL2.
inline void PatchMessagePathLength(const std::string& listPath, const std::string& area, uint8_t length) {
  std::ifstream in(listPath, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (bytes.size() < 12) throw std::runtime_error(listPath + " is no area list");
  const size_t size = bytes[2] | bytes[3] << 8;
  const size_t start = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<size_t>(bytes[7]) << 24;
  for (size_t at = start; size > 27 && at + size <= bytes.size(); at += size) {
    const size_t n = std::min<size_t>(bytes[at + 17], 8);
    if (std::string(bytes.begin() + static_cast<long>(at) + 18, bytes.begin() + static_cast<long>(at) + 18 + n) != area)
      continue;
    std::fstream f(listPath, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at + 26));
    f.put(static_cast<char>(length));
    if (!f) throw std::runtime_error("cannot patch " + listPath);
    return;
  }
  throw std::runtime_error("no area " + area + " in " + listPath);
}

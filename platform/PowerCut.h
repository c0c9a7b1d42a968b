// What a power cut leaves of the writes a program made. Writes still in the page cache are
// lost, and not in the order they were made: a cut keeps every write of a file made before
// that file's last completed sync, and of the writes after it any subset, each of them
// possibly torn at a 512-byte sector boundary. FaultFileSystem records the log (every
// write and every sync, per file); FilesAfterCut rebuilds the files a cut leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace platform {

inline constexpr int64_t kSectorSize = 512;

struct PowerCutLog {
  struct File {
    std::string path;           // as the program named it when it opened the file
    std::vector<uint8_t> base;  // its contents when its first write was logged: on disk
    // For each sync of the file: how many writes (of all files) had been made when it
    // completed.
    std::vector<size_t> syncedAfter;
  };
  struct Write {
    size_t file = 0;  // index into files
    int64_t position = 0;
    std::vector<uint8_t> bytes;  // what the write put there (the part that was written)
  };
  std::vector<File> files;
  std::vector<Write> writes;

  void Clear() {
    files.clear();
    writes.clear();
  }
};

// Which of the writes after a file's last sync reach the disk.
enum class CutKeep {
  All,     // every one (what a crash of the program alone leaves)
  None,    // none
  Random,  // each whole write kept or lost, one chance in two
  Torn,    // each 512-byte sector piece of each write kept or lost, one chance in two
};
const char* CutKeepName(CutKeep keep);

// The contents of every logged file after a power cut during write k (1-based: writes 1 to
// k - 1 were made, write k was under way and may be partly on disk; writes.size() + 1 is a
// cut after the last write). A kept write beyond a lost one leaves zeros in between.
std::vector<std::vector<uint8_t>> FilesAfterCut(const PowerCutLog& log, size_t k, CutKeep keep, std::mt19937& random);

// The same with every write up to k kept but write lost (1-based), when a cut may lose it:
// one write lost alone is where a missing barrier shows first.
std::vector<std::vector<uint8_t>> FilesAfterCutLosing(const PowerCutLog& log, size_t k, size_t lost);

// Whether a cut during write k may lose write i (1-based): it is not before its file's last
// sync.
bool AtRisk(const PowerCutLog& log, size_t k, size_t i);

}  // namespace platform

// What a power cut leaves of the writes a program made. Writes still in the page cache are
// lost, and not in the order they were made: a cut keeps every write of a file made before
// that file's last completed sync, and of the writes after it any subset, each of them
// possibly torn at a 512-byte sector boundary. A write that made its file longer may leave
// the new length on disk without its data (the file system's record of the length went out
// first): the file then reads as zeros there. FaultFileSystem records the log (every write
// and every sync, per file, and the syncs in the order they completed); FilesAfterCut
// rebuilds the files a cut leaves.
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
  // A completed sync: its file and how many writes (of all files) had been made by then.
  struct Sync {
    size_t file = 0;
    size_t afterWrites = 0;
  };
  std::vector<File> files;
  std::vector<Write> writes;
  std::vector<Sync> syncs;  // in the order they completed

  void Clear() {
    files.clear();
    writes.clear();
    syncs.clear();
  }
};

// The moment the power goes: writes 1 to `writes` made or under way (each of them not yet
// synced may be on disk or not, whole or in part), and the first `syncs` syncs completed.
struct CutPoint {
  size_t writes = 0;
  size_t syncs = 0;
  bool operator==(const CutPoint&) const = default;
};

// During write k (1-based; writes.size() + 1: after the last write and every sync).
CutPoint CutDuring(const PowerCutLog& log, size_t k);
// Every moment a cut can tell apart, in order: during each write, between two syncs made
// one after the other (a run's closing syncs, file after file), and after everything.
std::vector<CutPoint> CutPoints(const PowerCutLog& log);

// Which of the writes after a file's last sync reach the disk.
enum class CutKeep {
  All,     // every one (what a crash of the program alone leaves)
  None,    // none
  Random,  // each whole write kept or lost, one chance in two
  Torn,    // each 512-byte sector piece of each write kept or lost, one chance in two
  // Each file's writes reach the disk in the order made up to a moment of the file's own
  // (writeback stopping at a different moment for each file): a random number of them,
  // then the next one torn after a random number of its sector pieces, then none.
  Prefix,
};
const char* CutKeepName(CutKeep keep);

// The contents of every logged file after a power cut at that moment. A kept write beyond a
// lost one leaves zeros in between. In the kinds with a random part, a write that made its
// file longer and is lost, wholly or in its last pieces, keeps the new length one time in
// two (zeros where its data was).
std::vector<std::vector<uint8_t>> FilesAfterCut(const PowerCutLog& log, CutPoint at, CutKeep keep,
                                                std::mt19937& random);
// The same for a cut during write k.
std::vector<std::vector<uint8_t>> FilesAfterCut(const PowerCutLog& log, size_t k, CutKeep keep, std::mt19937& random);

// The same with every write up to the moment kept but write lost (1-based), when a cut may
// lose it: one write lost alone is where a missing barrier shows first. With keepLength, a
// lost write that made its file longer leaves the new length, its bytes zeros.
std::vector<std::vector<uint8_t>> FilesAfterCutLosing(const PowerCutLog& log, CutPoint at, size_t lost,
                                                      bool keepLength = false);
std::vector<std::vector<uint8_t>> FilesAfterCutLosing(const PowerCutLog& log, size_t k, size_t lost);

// Whether a cut at that moment may lose write i (1-based): it is made and not before its
// file's last completed sync.
bool AtRisk(const PowerCutLog& log, CutPoint at, size_t i);
bool AtRisk(const PowerCutLog& log, size_t k, size_t i);
// Whether write i made its file longer than the writes before it had (the file's length in
// the program's view).
bool Extends(const PowerCutLog& log, size_t i);

}  // namespace platform

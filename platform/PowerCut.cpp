#include "platform/PowerCut.h"

#include <algorithm>

namespace platform {

const char* CutKeepName(CutKeep keep) {
  switch (keep) {
    case CutKeep::All: return "all";
    case CutKeep::None: return "none";
    case CutKeep::Random: return "random";
    case CutKeep::Torn: return "torn";
  }
  return "";
}

namespace {

// Writes before this many writes of the log are on disk for file f at a cut during write k.
size_t SyncedBefore(const PowerCutLog& log, size_t f, size_t k) {
  size_t synced = 0;
  for (size_t after : log.files[f].syncedAfter)
    if (after < k) synced = std::max(synced, after);
  return synced;
}

void Put(std::vector<uint8_t>& file, int64_t position, const uint8_t* bytes, size_t count) {
  const size_t end = static_cast<size_t>(position) + count;
  if (file.size() < end) file.resize(end, 0);
  std::copy(bytes, bytes + count, file.begin() + position);
}

}  // namespace

bool AtRisk(const PowerCutLog& log, size_t k, size_t i) {
  return i >= 1 && i <= k && i <= log.writes.size() && i > SyncedBefore(log, log.writes[i - 1].file, k);
}

std::vector<std::vector<uint8_t>> FilesAfterCutLosing(const PowerCutLog& log, size_t k, size_t lost) {
  std::vector<std::vector<uint8_t>> out;
  for (const PowerCutLog::File& file : log.files) out.push_back(file.base);
  for (size_t i = 1; i <= k && i <= log.writes.size(); ++i) {
    const PowerCutLog::Write& w = log.writes[i - 1];
    if (i != lost || !AtRisk(log, k, i)) Put(out[w.file], w.position, w.bytes.data(), w.bytes.size());
  }
  return out;
}

std::vector<std::vector<uint8_t>> FilesAfterCut(const PowerCutLog& log, size_t k, CutKeep keep, std::mt19937& random) {
  std::vector<std::vector<uint8_t>> out;
  for (const PowerCutLog::File& file : log.files) out.push_back(file.base);
  std::vector<size_t> synced;
  for (size_t f = 0; f < log.files.size(); ++f) synced.push_back(SyncedBefore(log, f, k));
  std::bernoulli_distribution coin(0.5);
  // Write k itself was under way: it may be partly on disk, like the unsynced ones.
  for (size_t i = 0; i < k && i < log.writes.size(); ++i) {
    const PowerCutLog::Write& w = log.writes[i];
    std::vector<uint8_t>& file = out[w.file];
    if (i < synced[w.file] || keep == CutKeep::All) {
      Put(file, w.position, w.bytes.data(), w.bytes.size());
      continue;
    }
    if (keep == CutKeep::None) continue;
    if (keep == CutKeep::Random) {
      if (coin(random)) Put(file, w.position, w.bytes.data(), w.bytes.size());
      continue;
    }
    // Torn: the pieces of the write between sector boundaries, each on its own.
    int64_t at = w.position;
    const int64_t end = w.position + static_cast<int64_t>(w.bytes.size());
    while (at < end) {
      const int64_t next = std::min(end, (at / kSectorSize + 1) * kSectorSize);
      if (coin(random)) Put(file, at, w.bytes.data() + (at - w.position), static_cast<size_t>(next - at));
      at = next;
    }
  }
  return out;
}

}  // namespace platform

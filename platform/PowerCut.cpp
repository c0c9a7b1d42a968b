/*
 * Rebuilds, from a log of writes and syncs, the file contents that a power cut at a given moment
 * could leave. CutDuring and CutPoints turn the log into moments, and SyncedBefore splits a file's
 * writes at such a moment into those certainly on disk and those at risk. Both rebuilders start
 * from the base contents and replay the log in order, so a later write covers an earlier one where
 * they overlap. The log is only read; the caller's random generator is the one thing that
 * advances.
 */
#include "platform/PowerCut.h"

#include <algorithm>

namespace platform {

const char* CutKeepName(CutKeep keep) {
  switch (keep) {
    case CutKeep::All: return "all";
    case CutKeep::None: return "none";
    case CutKeep::Random: return "random";
    case CutKeep::Torn: return "torn";
    case CutKeep::Prefix: return "each file up to a moment";
  }
  return "";
}

namespace {

// Writes before this many writes of the log are on disk for file f at the cut: those made
// before its last sync among the syncs completed.
size_t SyncedBefore(const PowerCutLog& log, size_t f, CutPoint at) {
  // The result counts writes of all files, not just those of f, so it compares directly with a
  // write's place in the log. With writes to A, B, A and a sync of A after the second, A's count
  // is 2: its first write is on disk and its last is at risk.
  size_t synced = 0;
  for (size_t s = 0; s < at.syncs && s < log.syncs.size(); ++s)
    if (log.syncs[s].file == f) synced = std::max(synced, std::min(log.syncs[s].afterWrites, at.writes));
  return synced;
}

void Put(std::vector<uint8_t>& file, int64_t position, const uint8_t* bytes, size_t count) {
  const size_t end = static_cast<size_t>(position) + count;
  if (file.size() < end) file.resize(end, 0);
  std::copy(bytes, bytes + count, file.begin() + position);
}

// The file reaches at least to end: the new length on disk, zeros where no data came.
void KeepLength(std::vector<uint8_t>& file, size_t end) {
  if (file.size() < end) file.resize(end, 0);
}

size_t End(const PowerCutLog::Write& w) { return static_cast<size_t>(w.position) + w.bytes.size(); }

// The write's pieces between sector boundaries, as (offset in the write, length).
std::vector<std::pair<size_t, size_t>> Pieces(const PowerCutLog::Write& w) {
  // A write of 600 bytes at position 500 crosses the boundaries at 512 and 1024 and gives (0,12),
  // (12,512) and (524,76).
  std::vector<std::pair<size_t, size_t>> pieces;
  int64_t at = w.position;
  const int64_t end = w.position + static_cast<int64_t>(w.bytes.size());
  while (at < end) {
    const int64_t next = std::min(end, (at / kSectorSize + 1) * kSectorSize);
    pieces.emplace_back(static_cast<size_t>(at - w.position), static_cast<size_t>(next - at));
    at = next;
  }
  return pieces;
}

std::vector<std::vector<uint8_t>> Bases(const PowerCutLog& log) {
  std::vector<std::vector<uint8_t>> out;
  for (const PowerCutLog::File& file : log.files) out.push_back(file.base);
  return out;
}

}  // namespace

CutPoint CutDuring(const PowerCutLog& log, size_t k) {
  CutPoint at;
  at.writes = std::min(k, log.writes.size());
  // A sync made after write k has not happened yet while k is under way, hence the strict
  // comparison. For k one past the last write, every sync counts.
  for (const PowerCutLog::Sync& s : log.syncs)
    if (s.afterWrites < k) ++at.syncs;
  return at;
}

std::vector<CutPoint> CutPoints(const PowerCutLog& log) {
  std::vector<CutPoint> points;
  for (size_t k = 1; k <= log.writes.size() + 1; ++k) points.push_back(CutDuring(log, k));
  // Between a sync and the one before it, with no write in between.
  for (size_t s = 0; s < log.syncs.size(); ++s) points.push_back(CutPoint{log.syncs[s].afterWrites, s});
  // Sorting brings equal moments together for unique. Three writes followed by two syncs give
  // (1,0), (2,0), (3,0), (3,1) and (3,2); the (3,0) found by both loops is kept once.
  std::sort(points.begin(), points.end(), [](const CutPoint& a, const CutPoint& b) {
    return a.writes != b.writes ? a.writes < b.writes : a.syncs < b.syncs;
  });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  // A moment before any write is no cut of the posts.
  points.erase(std::remove_if(points.begin(), points.end(), [](const CutPoint& p) { return p.writes == 0; }),
               points.end());
  return points;
}

bool AtRisk(const PowerCutLog& log, CutPoint at, size_t i) {
  // The range tests come first because they guard the index i - 1.
  return i >= 1 && i <= at.writes && i <= log.writes.size() && i > SyncedBefore(log, log.writes[i - 1].file, at);
}

bool AtRisk(const PowerCutLog& log, size_t k, size_t i) { return i <= k && AtRisk(log, CutDuring(log, k), i); }

bool Extends(const PowerCutLog& log, size_t i) {
  if (i < 1 || i > log.writes.size()) return false;
  const PowerCutLog::Write& w = log.writes[i - 1];
  // Lengths are taken as if no write were lost, so the answer does not depend on the cut.
  size_t length = log.files[w.file].base.size();
  for (size_t j = 0; j + 1 < i; ++j)
    if (log.writes[j].file == w.file) length = std::max(length, End(log.writes[j]));
  return End(w) > length;
}

std::vector<std::vector<uint8_t>> FilesAfterCutLosing(const PowerCutLog& log, CutPoint at, size_t lost,
                                                      bool keepLength) {
  std::vector<std::vector<uint8_t>> out = Bases(log);
  for (size_t i = 1; i <= at.writes && i <= log.writes.size(); ++i) {
    const PowerCutLog::Write& w = log.writes[i - 1];
    // A write already covered by a sync is kept even when named as lost, and lost 0 loses nothing.
    if (i != lost || !AtRisk(log, at, i))
      Put(out[w.file], w.position, w.bytes.data(), w.bytes.size());
    else if (keepLength && Extends(log, i))
      KeepLength(out[w.file], End(w));
  }
  return out;
}

std::vector<std::vector<uint8_t>> FilesAfterCutLosing(const PowerCutLog& log, size_t k, size_t lost) {
  return FilesAfterCutLosing(log, CutDuring(log, k), lost);
}

std::vector<std::vector<uint8_t>> FilesAfterCut(const PowerCutLog& log, CutPoint at, CutKeep keep,
                                                std::mt19937& random) {
  std::vector<std::vector<uint8_t>> out = Bases(log);
  const size_t files = log.files.size();
  std::vector<size_t> synced(files), length(files);
  for (size_t f = 0; f < files; ++f) {
    // Fixed for the whole replay: writes with a 0-based index below this number are on disk
    // whatever keep says.
    synced[f] = SyncedBefore(log, f, at);
    length[f] = log.files[f].base.size();
  }
  std::bernoulli_distribution coin(0.5);
  // Prefix: how many of each file's writes at risk reach the disk whole.
  std::vector<size_t> whole(files, 0), seen(files, 0);
  if (keep == CutKeep::Prefix) {
    std::vector<size_t> atRisk(files, 0);
    for (size_t i = 0; i < at.writes && i < log.writes.size(); ++i)
      if (i >= synced[log.writes[i].file]) ++atRisk[log.writes[i].file];
    // Both ends are included. With three writes at risk and a draw of 1, the first lands whole,
    // the second is torn and the third is lost; a draw of 3 keeps them all.
    for (size_t f = 0; f < files; ++f) whole[f] = std::uniform_int_distribution<size_t>(0, atRisk[f])(random);
  }
  for (size_t i = 0; i < at.writes && i < log.writes.size(); ++i) {
    const PowerCutLog::Write& w = log.writes[i];
    std::vector<uint8_t>& file = out[w.file];
    // Measured against the program's view of the length, not the rebuilt file, which may be
    // shorter after lost writes. It must be read before the next line raises that length.
    const bool extends = End(w) > length[w.file];
    length[w.file] = std::max(length[w.file], End(w));
    if (i < synced[w.file] || keep == CutKeep::All) {
      Put(file, w.position, w.bytes.data(), w.bytes.size());
      continue;
    }
    if (keep == CutKeep::None) continue;
    bool tailLost = false;
    if (keep == CutKeep::Random) {
      if (coin(random))
        Put(file, w.position, w.bytes.data(), w.bytes.size());
      else
        tailLost = true;
    } else if (keep == CutKeep::Torn) {
      for (auto [offset, count] : Pieces(w)) {
        const bool kept = coin(random);
        if (kept) Put(file, w.position + static_cast<int64_t>(offset), w.bytes.data() + offset, count);
        // Each piece overwrites the flag, so the last piece alone decides: only its loss leaves
        // the end of the write missing.
        tailLost = !kept;
      }
    } else {  // Prefix
      const size_t j = seen[w.file]++;
      if (j < whole[w.file]) {
        Put(file, w.position, w.bytes.data(), w.bytes.size());
      } else {
        tailLost = true;
        if (j == whole[w.file]) {
          // Under way when the file's writeback stopped: its first pieces, at least one lost.
          const auto pieces = Pieces(w);
          const size_t kept = std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random);
          for (size_t p = 0; p < kept; ++p)
            Put(file, w.position + static_cast<int64_t>(pieces[p].first), w.bytes.data() + pieces[p].first,
                pieces[p].second);
        }
      }
    }
    // The coin is tossed only for a lost tail that had lengthened the file, so adding or moving a
    // draw changes what a given seed produces.
    if (extends && tailLost && coin(random)) KeepLength(file, End(w));
  }
  return out;
}

std::vector<std::vector<uint8_t>> FilesAfterCut(const PowerCutLog& log, size_t k, CutKeep keep, std::mt19937& random) {
  return FilesAfterCut(log, CutDuring(log, k), keep, random);
}

}  // namespace platform

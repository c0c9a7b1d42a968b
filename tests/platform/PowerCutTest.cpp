// The power-cut simulator: what the fault file system logs, and the files a cut rebuilds.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/FaultFileSystem.h"
#include "platform/PowerCut.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;

// A file of 1000 bytes 'b', then three writes: A over bytes 400 to 999 (three sector pieces:
// 400-511, 512-999), a sync, B over 100 to 199, and C at 1200 to 1299, past the end.
class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir / "F.DAT", std::ios::binary) << std::string(1000, 'b');
    ASSERT_EQ(faults.Open(dir / "F.DAT", true, &h), kErrNone);
    faults.LogForPowerCut(&log);
    Put(400, 600, 'A');
    ASSERT_EQ(faults.Sync(h), kErrNone);
    Put(100, 100, 'B');
    Put(1200, 100, 'C');
    faults.LogForPowerCut(nullptr);
    Put(0, 1, 'x');  // not logged
  }
  void TearDown() override { faults.Close(h); }
  void Put(int64_t at, uint32_t n, char c) {
    std::string bytes(n, c);
    uint32_t done = 0;
    ASSERT_EQ(faults.Write(h, at, bytes.data(), n, &done), kErrNone);
  }
  // The base with the given writes laid over it; with length, C's length without its bytes.
  Bytes Expected(bool a, bool b, bool c, bool length = false) {
    Bytes out(1000, 'b');
    if (a) std::fill(out.begin() + 400, out.end(), 'A');
    if (b) std::fill(out.begin() + 100, out.begin() + 200, 'B');
    if (c || length) out.resize(1300, 0);
    if (c) std::fill(out.begin() + 1200, out.end(), 'C');
    return out;
  }
  TempDir dir;
  FaultFileSystem faults;
  FileHandle h = kNoHandle;
  PowerCutLog log;
  std::mt19937 random{7};
};

TEST_F(PowerCutTest, LogsEveryWriteAndSyncWithTheFileAsItWas) {
  ASSERT_EQ(log.files.size(), 1u);
  EXPECT_EQ(log.files[0].base, Bytes(1000, 'b'));
  EXPECT_EQ(log.files[0].syncedAfter, std::vector<size_t>{1});
  ASSERT_EQ(log.syncs.size(), 1u);
  EXPECT_EQ(log.syncs[0].file, 0u);
  EXPECT_EQ(log.syncs[0].afterWrites, 1u);
  ASSERT_EQ(log.writes.size(), 3u);
  EXPECT_EQ(log.writes[1].position, 100);
  EXPECT_EQ(log.writes[1].bytes, Bytes(100, 'B'));
  EXPECT_EQ(faults.Count(FileOp::Sync), 1);
}

TEST_F(PowerCutTest, ACutKeepsWhatWasSyncedAndAnySubsetOfTheRest) {
  struct Case {
    size_t k;
    CutKeep keep;
    Bytes want;
  };
  const Case cases[] = {
      {1, CutKeep::None, Expected(false, false, false)},  // write 1 under way, nothing synced
      {1, CutKeep::All, Expected(true, false, false)},
      {2, CutKeep::None, Expected(true, false, false)},  // write 1 synced
      {3, CutKeep::None, Expected(true, false, false)},
      {3, CutKeep::All, Expected(true, true, true)},  // write 3 under way may be whole
      {4, CutKeep::All, Expected(true, true, true)},  // after the last write
      {4, CutKeep::None, Expected(true, false, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cut during write " + std::to_string(c.k) + ", keep " + CutKeepName(c.keep));
    EXPECT_EQ(FilesAfterCut(log, c.k, c.keep, random).at(0), c.want);
  }
  // Random subsets give each of the four states of B and C, nothing else, and C (which
  // made the file longer) lost with its length kept.
  std::set<Bytes> seen;
  for (int i = 0; i < 128; ++i) seen.insert(FilesAfterCut(log, 4, CutKeep::Random, random).at(0));
  EXPECT_EQ(seen, (std::set<Bytes>{Expected(true, false, false), Expected(true, true, false),
                                   Expected(true, false, true), Expected(true, true, true),
                                   Expected(true, false, false, true), Expected(true, true, false, true)}));
}

TEST_F(PowerCutTest, EachFilesWritesReachTheDiskInTheirOrderUpToAMoment) {
  // B before C, never C without B; C lost may leave its length.
  std::set<Bytes> seen;
  for (int i = 0; i < 128; ++i) seen.insert(FilesAfterCut(log, 4, CutKeep::Prefix, random).at(0));
  EXPECT_EQ(seen, (std::set<Bytes>{Expected(true, false, false), Expected(true, false, false, true),
                                   Expected(true, true, false), Expected(true, true, false, true),
                                   Expected(true, true, true)}));
}

TEST_F(PowerCutTest, ATornWriteKeepsWholeSectorPieces) {
  // Cut during write 1: A's pieces 400-511 and 512-999 each kept or lost.
  std::set<Bytes> seen;
  for (int i = 0; i < 64; ++i) seen.insert(FilesAfterCut(log, 1, CutKeep::Torn, random).at(0));
  Bytes first(1000, 'b'), second(1000, 'b');
  std::fill(first.begin() + 400, first.begin() + 512, 'A');
  std::fill(second.begin() + 512, second.end(), 'A');
  EXPECT_EQ(seen, (std::set<Bytes>{Expected(false, false, false), first, second, Expected(true, false, false)}));
}

TEST_F(PowerCutTest, OneWriteLostAloneOnlyWhenItIsAtRisk) {
  EXPECT_FALSE(AtRisk(log, 4, 1));
  EXPECT_TRUE(AtRisk(log, 4, 2));
  EXPECT_TRUE(AtRisk(log, 1, 1));
  EXPECT_FALSE(AtRisk(log, 2, 3));  // not made yet
  EXPECT_EQ(FilesAfterCutLosing(log, 4, 1).at(0), Expected(true, true, true));
  EXPECT_EQ(FilesAfterCutLosing(log, 4, 2).at(0), Expected(true, false, true));
  // A write past the end that is lost leaves the file its old length, or the new one.
  EXPECT_EQ(FilesAfterCutLosing(log, 4, 3).at(0), Expected(true, true, false));
  EXPECT_EQ(FilesAfterCutLosing(log, CutDuring(log, 4), 3, true).at(0), Expected(true, true, false, true));
  EXPECT_EQ(FilesAfterCutLosing(log, CutDuring(log, 4), 2, true).at(0), Expected(true, false, true));
  EXPECT_FALSE(Extends(log, 2));
  EXPECT_TRUE(Extends(log, 3));
}

// A run's closing syncs, one file after another with no write between them: a cut between
// two of them keeps what the first synced and any part of the other file's writes.
TEST_F(PowerCutTest, ACutBetweenTwoClosingSyncsIsAMomentOfItsOwn) {
  std::ofstream(dir / "G.DAT", std::ios::binary) << std::string(10, 'g');
  FileHandle g = kNoHandle;
  ASSERT_EQ(faults.Open(dir / "G.DAT", true, &g), kErrNone);
  faults.LogForPowerCut(&log);
  uint32_t done = 0;
  ASSERT_EQ(faults.Write(g, 0, "GG", 2, &done), kErrNone);
  ASSERT_EQ(faults.Sync(h), kErrNone);
  ASSERT_EQ(faults.Sync(g), kErrNone);
  faults.LogForPowerCut(nullptr);
  faults.Close(g);
  // Writes A, B, C, G; syncs F (after A), F, G (after G).
  EXPECT_EQ(CutPoints(log), (std::vector<CutPoint>{{1, 0}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {4, 3}}));
  const CutPoint between{4, 2};
  EXPECT_EQ(FilesAfterCut(log, between, CutKeep::None, random).at(0), Expected(true, true, true));
  EXPECT_EQ(FilesAfterCut(log, between, CutKeep::None, random).at(1), Bytes(10, 'g'));
  EXPECT_TRUE(AtRisk(log, between, 4));
  EXPECT_FALSE(AtRisk(log, CutPoint{4, 3}, 4));
  EXPECT_EQ(FilesAfterCut(log, CutPoint{4, 3}, CutKeep::None, random).at(1),
            Bytes({'G', 'G', 'g', 'g', 'g', 'g', 'g', 'g', 'g', 'g'}));
}

}  // namespace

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
  // The base with the given writes laid over it.
  Bytes Expected(bool a, bool b, bool c) {
    Bytes out(1000, 'b');
    if (a) std::fill(out.begin() + 400, out.end(), 'A');
    if (b) std::fill(out.begin() + 100, out.begin() + 200, 'B');
    if (c) {
      out.resize(1300, 0);
      std::fill(out.begin() + 1200, out.end(), 'C');
    }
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
  // Random subsets give each of the four states of B and C, nothing else.
  std::set<Bytes> seen;
  for (int i = 0; i < 64; ++i) seen.insert(FilesAfterCut(log, 4, CutKeep::Random, random).at(0));
  EXPECT_EQ(seen, (std::set<Bytes>{Expected(true, false, false), Expected(true, true, false),
                                   Expected(true, false, true), Expected(true, true, true)}));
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
  // A write past the end that is lost leaves the file its old length.
  EXPECT_EQ(FilesAfterCutLosing(log, 4, 3).at(0), Expected(true, true, false));
}

}  // namespace

// Other nodes as real processes: a forked child opens the same file on its own
// descriptor and takes the header lock the way any node does.
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "tests/files/SharedFileFixture.h"
#include "tests/support/ModuleHarness.h"

using platform::FileOp;

namespace {

constexpr uint16_t kSize = 32;

class SharedFileNodesTest : public SharedFileTestBase {
 protected:
  void SetUp() override {
    SharedFileTestBase::SetUp();
    MultiNode = true;
    Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  }
};

// About ten seconds of another node's lock: the wait gets it without a word.
TEST_F(SharedFileNodesTest, ALockReleasedWithinTheTriesIsTakenWithoutAReport) {
  ChildProcess node = LockHolder(path);
  ASSERT_EQ(node.Ask("hold"), "0");
  constexpr int kReleaseAfter = 20;
  clock.onSleep = [&](int64_t) {
    if (clock.sleeps == kReleaseAfter) {
      EXPECT_EQ(node.Ask("release"), "0");
    }
  };
  EXPECT_TRUE(SharedLock(file, 0));
  EXPECT_EQ(clock.sleeps, kReleaseAfter);
  EXPECT_EQ(Count(FileOp::Lock), kReleaseAfter + 1);
  EXPECT_EQ(Screen(), "");
  EXPECT_NE(node.Ask("try"), "0");  // now ours
  SharedUnlock(file);
  EXPECT_EQ(node.Ask("try"), "0");
  clock.onSleep = nullptr;
}

// A minute of another node's lock: the LOCK report after 46 tries, and the program
// goes on without the lock.
TEST_F(SharedFileNodesTest, ALockHeldPastTheTriesGivesTheLockReportAndTheProgramGoesOn) {
  ChildProcess node = LockHolder(path);
  ASSERT_EQ(node.Ask("hold"), "0");
  EXPECT_FALSE(SharedBeginUpdate(file, 8));
  EXPECT_EQ(clock.sleeps, kLockTries);
  EXPECT_EQ(Screen(), "LOCK Error 33 on file " + path + "\n");
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(file.HeaderHoldDepth, 0);
  std::vector<uint8_t> rec(kSize);
  SharedReadRecord(file, 1, rec.data());
  EXPECT_EQ(rec, UsedRecord(kSize, 1));
  EXPECT_EQ(node.Ask("release"), "0");
  EXPECT_TRUE(SharedLock(file, 0));
  SharedUnlock(file);
}

// The lock belongs to this file's own open, not to the process: closing any other
// descriptor of the same file leaves it held.
TEST_F(SharedFileNodesTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  ChildProcess node = LockHolder(path);
  ASSERT_TRUE(SharedLock(file, 0));

  SharedFile second;
  SharedResetState(second);
  AssignFile(second.File, path);
  ASSERT_TRUE(SharedOpen(second));
  SharedClose(second);
  platform::FileHandle h;
  ASSERT_EQ(platform::Fs().Open(path, false, &h), 0);
  platform::Fs().Close(h);

  EXPECT_NE(node.Ask("try"), "0");
  SharedUnlock(file);
  EXPECT_EQ(node.Ask("try"), "0");
}

// Two nodes allocate and fill records in parallel, each under the lock, some with a
// cache and some without. Afterwards every record is either on the free chain or holds
// exactly one of the records the two wrote: none was given out twice, none lost.
TEST_F(SharedFileNodesTest, TwoNodesAllocatingInParallelGiveNoRecordOutTwice) {
  constexpr int kPerNode = 150;
  // The pauses between lock tries are real but short, so the nodes interleave densely
  // and the test stays quick.
  clock.onSleep = [](int64_t) { usleep(500); };

  auto run = [&](uint8_t node) {
    SharedFile f;
    SharedResetState(f);
    AssignFile(f.File, path);
    if (!SharedOpen(f)) return 1;
    int conflicts = 0;
    for (int seq = 0; seq < kPerNode;) {
      if (!SharedBeginUpdate(f, seq % 2 ? 8 : 0)) {
        ++conflicts;  // the change is skipped; try it again
        continue;
      }
      int32_t r = SharedAllocateRecord(f);
      std::vector<uint8_t> rec(kSize, node);
      PutI32(&rec[1], seq);
      SharedWriteRecord(f, r, rec.data());
      std::vector<uint8_t> back(kSize);
      SharedReadRecord(f, r, back.data());
      SharedEndUpdate(f);
      if (back != rec) return 3;
      ++seq;
      usleep(static_cast<useconds_t>((seq * 37 + node * 11) % 200));
    }
    SharedClose(f);
    return conflicts > kPerNode ? 4 : 0;
  };

  int childCode;
  {
    ChildProcess other([&](ChildProcess::Channel&) { return run(2); });
    EXPECT_EQ(run(1), 0);
    childCode = other.Wait();
  }
  EXPECT_EQ(childCode, 0);

  SharedReadHeader(file);
  int32_t count = SharedRecordCount(file);
  auto disk = OnDisk();
  ASSERT_EQ(disk.size(), 12u + static_cast<size_t>(count) * kSize);
  std::set<int32_t> free;
  for (int32_t r = file.Header.FreeHead; r != 0;) {
    ASSERT_TRUE(r >= 1 && r <= count) << r;
    ASSERT_TRUE(free.insert(r).second) << "free chain loops at " << r;
    const uint8_t* rec = &disk[RecordPosition(file, r)];
    ASSERT_EQ(rec[0], FreeRecordMark) << r;
    r = GetI32(rec + 2);
  }
  std::map<std::pair<int, int32_t>, int32_t> written;  // (node, seq) -> record
  for (int32_t r = 2; r <= count; ++r) {
    if (free.count(r)) continue;
    const uint8_t* rec = &disk[RecordPosition(file, r)];
    ASSERT_TRUE(rec[0] == 1 || rec[0] == 2) << "record " << r << " neither free nor written";
    auto key = std::make_pair(static_cast<int>(rec[0]), GetI32(rec + 1));
    ASSERT_TRUE(written.emplace(key, r).second) << "written twice: record " << r;
  }
  EXPECT_EQ(written.size(), 2u * kPerNode);
  for (int node = 1; node <= 2; ++node)
    for (int seq = 0; seq < kPerNode; ++seq) EXPECT_TRUE(written.count({node, seq})) << node << " " << seq;
  EXPECT_EQ(static_cast<int32_t>(free.size() + written.size()) + 1, count);
  clock.onSleep = nullptr;
}

}  // namespace

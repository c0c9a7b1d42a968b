// What a node knows of a file while it holds the lock: the length, asked for once a hold and
// kept by its own writes, and the free links read ahead with the first one a hold takes.
// Neither outlives the hold, and neither is ever other than what the file holds.
#include "files/RecordCache.h"

#include "tests/files/SharedFileFixture.h"

using platform::FileOp;

namespace {

constexpr uint16_t kSize = 256;

class HeldFileTest : public SharedFileTestBase {
 protected:
  // used records in use, then free records chained in ascending order.
  void OpenChain(int used, int free) {
    std::vector<std::vector<uint8_t>> records;
    for (int n = 1; n <= used; ++n) records.push_back(UsedRecord(kSize, static_cast<uint8_t>(n)));
    for (int n = used + 1; n <= used + free; ++n) records.push_back(FreeRecord(kSize, n < used + free ? n + 1 : 0));
    Open(RecordFileBytes(kSize, 12, free > 0 ? used + 1 : 0, records));
  }
  int32_t RecordCountOnDisk() const { return static_cast<int32_t>((OnDisk().size() - 12) / kSize); }
};

TEST_F(HeldFileTest, TheLengthIsAskedOnceAHoldAndFollowsTheHoldsOwnGrowth) {
  OpenChain(3, 1);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  EXPECT_EQ(SharedRecordCount(file), 4);
  EXPECT_EQ(SharedRecordCount(file), 4);
  EXPECT_EQ(Count(FileOp::Length), 1);
  // The last free record goes: the file grows by 32 at once, by this node's own write.
  EXPECT_EQ(SharedAllocateRecord(file), 4);
  EXPECT_EQ(SharedRecordCount(file), 36);
  EXPECT_EQ(SharedNextRecordNumber(file), 5);
  EXPECT_EQ(Count(FileOp::Length), 1);
  SharedEndUpdate(file);
  EXPECT_EQ(RecordCountOnDisk(), 36);
  // A new hold asks again: another node may have grown the file in between.
  std::vector<uint8_t> bytes = OnDisk();
  bytes.resize(bytes.size() + 2 * kSize, 0);
  WriteFileBytes(path, bytes);
  ASSERT_TRUE(SharedLock(file, 15));
  EXPECT_EQ(SharedRecordCount(file), 38);
  EXPECT_EQ(Count(FileOp::Length), 2);
  SharedUnlock(file);
  // Without the lock every count asks.
  EXPECT_EQ(SharedRecordCount(file), 38);
  EXPECT_EQ(SharedRecordCount(file), 38);
  EXPECT_EQ(Count(FileOp::Length), 4);
}

TEST_F(HeldFileTest, AHoldThatFindsTheHeaderAsLeftTakesBackTheLength) {
  OpenChain(3, 5);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  EXPECT_EQ(SharedAllocateRecord(file), 4);
  EXPECT_EQ(SharedRecordCount(file), 8);
  SharedEndUpdate(file);
  EXPECT_EQ(Count(FileOp::Length), 1);
  // The header is as this node left it: nobody took or added a record, the length holds.
  for (int hold = 0; hold < 3; ++hold) {
    ASSERT_TRUE(SharedBeginUpdate(file, 15));
    EXPECT_EQ(SharedRecordCount(file), 8);
    EXPECT_EQ(SharedAllocateRecord(file), 5 + hold);
    SharedEndUpdate(file);
  }
  EXPECT_EQ(Count(FileOp::Length), 1);
  // Another node takes the last free record and grows the file, as every node does: the
  // header it leaves differs, and the length is asked again.
  std::vector<uint8_t> bytes = OnDisk();
  for (int n = 9; n <= 40; ++n) {
    std::vector<uint8_t> rec = FreeRecord(kSize, n < 40 ? n + 1 : 0);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  bytes[static_cast<size_t>(RecordPosition(file, 8))] = 0;
  PutI32(&bytes[8], 9);
  WriteFileBytes(path, bytes);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  EXPECT_EQ(SharedRecordCount(file), 40);
  EXPECT_EQ(Count(FileOp::Length), 2);
  SharedEndUpdate(file);
  // A write outside the lock, or a hold that never read the header, leaves nothing to take back.
  std::vector<uint8_t> rec = UsedRecord(kSize, 0x55);
  SharedWriteBytes(file, rec.data(), RecordPosition(file, 1), kSize);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  EXPECT_EQ(SharedRecordCount(file), 40);
  EXPECT_EQ(Count(FileOp::Length), 3);
  SharedEndUpdate(file);
}

TEST_F(HeldFileTest, AWriteMadeToWaitGoesOutAfterTheNewRecordsAndIsReadAtOnce) {
  OpenChain(2, 30);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  const int32_t r = SharedAllocateRecord(file);
  std::vector<uint8_t> rec = UsedRecord(kSize, 0x41);
  SharedWriteRecord(file, r, rec.data());
  std::vector<uint8_t> old = UsedRecord(kSize, 0x99);
  SharedWriteRecord(file, 1, old.data());
  // The owner's table entry naming r, in bytes of record 2 here: it waits, and reads see it.
  const uint8_t entry[4] = {static_cast<uint8_t>(r), 0, 0, 0};
  const int32_t at = RecordPosition(file, 2) + 100;
  SharedWriteBytesLater(file, entry, at, 4);
  const uint8_t again[4] = {static_cast<uint8_t>(r + 1), 0, 0, 0};
  SharedWriteBytesLater(file, again, at, 4);  // the same entry changed again: one write
  uint8_t seen[8] = {};
  SharedReadBytes(file, seen, at - 2, 8);
  EXPECT_EQ(seen[2], r + 1);
  EXPECT_EQ(OnDisk(static_cast<size_t>(at), 1)[0], 2);  // the record's own byte, not yet written
  fs.ResetCounts();
  std::vector<std::vector<uint8_t>> beforeEach;  // the file as each write begins
  fs.onOp = [&](FileOp op, int64_t) {
    if (op == FileOp::Write) beforeEach.push_back(OnDisk());
  };
  SharedEndUpdate(file);
  fs.onOp = nullptr;
  // The header, the new record, the waiting entry, the old record: four writes.
  EXPECT_EQ(Count(FileOp::Write), 4);
  ASSERT_EQ(beforeEach.size(), 4u);
  // When the entry's write (the third) begins, the new record is on the file already.
  auto at3 = beforeEach[2];
  EXPECT_EQ(std::vector<uint8_t>(at3.begin() + RecordPosition(file, r), at3.begin() + RecordPosition(file, r) + kSize),
            rec);
  EXPECT_EQ(at3[static_cast<size_t>(at)], 2);
  EXPECT_EQ(OnDisk(static_cast<size_t>(at), 1)[0], r + 1);
  EXPECT_EQ(OnDisk(RecordPosition(file, 1), kSize), old);
  // Without the lock it is an ordinary write.
  SharedWriteBytesLater(file, entry, at, 4);
  EXPECT_EQ(OnDisk(static_cast<size_t>(at), 1)[0], r);
}

TEST_F(HeldFileTest, FreeRecordsTakenInARowHaveTheirLinksReadOnce) {
  OpenChain(2, 30);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  fs.ResetCounts();
  for (int32_t expect = 3; expect <= 18; ++expect) EXPECT_EQ(SharedAllocateRecord(file), expect);
  // Sixteen records of 256 bytes a read: records 3 to 18 with the first link.
  EXPECT_EQ(Count(FileOp::Read), 1);
  EXPECT_EQ(SharedAllocateRecord(file), 19);
  EXPECT_EQ(Count(FileOp::Read), 2);
  // None of the free records went into the cache; record 2, the one before the first,
  // came with that read and did (a post links the record before its new header to it).
  EXPECT_EQ(file.CacheCount, 1);
  EXPECT_NE(CacheFind(file, 2), 0);
  const size_t reads = static_cast<size_t>(Count(FileOp::Read));
  std::vector<uint8_t> two(kSize);
  SharedReadRecord(file, 2, two.data());
  EXPECT_EQ(static_cast<size_t>(Count(FileOp::Read)), reads);
  EXPECT_EQ(two, OnDisk(RecordPosition(file, 2), kSize));
  SharedEndUpdate(file);
  EXPECT_EQ(OnDisk(8, 4), (std::vector<uint8_t>{20, 0, 0, 0}));
}

TEST_F(HeldFileTest, ALinkReadAheadIsNeverOlderThanTheFile) {
  OpenChain(2, 30);
  ASSERT_TRUE(SharedBeginUpdate(file, 5));
  EXPECT_EQ(SharedAllocateRecord(file), 3);  // links of 3 to 18 read ahead
  // This node rewrites free record 4 straight in the file (a cache of five slots filling up
  // writes its oldest record the same way): its link now skips to 10.
  std::vector<uint8_t> relinked = FreeRecord(kSize, 10);
  SharedWriteBytes(file, relinked.data(), RecordPosition(file, 4), kSize);
  EXPECT_EQ(SharedAllocateRecord(file), 4);
  EXPECT_EQ(SharedAllocateRecord(file), 10);
  // A record in the cache wins over the read-ahead too.
  std::vector<uint8_t> cached = FreeRecord(kSize, 15);
  SharedWriteRecord(file, 11, cached.data());
  EXPECT_EQ(SharedAllocateRecord(file), 11);
  EXPECT_EQ(SharedAllocateRecord(file), 15);
  SharedEndUpdate(file);
}

TEST_F(HeldFileTest, NothingReadAheadOutlivesTheHold) {
  OpenChain(2, 30);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  EXPECT_EQ(SharedAllocateRecord(file), 3);  // links of 3 to 18 read ahead
  SharedEndUpdate(file);
  // Another node takes records 4 to 8 and gives 4 back: the chain runs 4, 9, 10 ...
  std::vector<uint8_t> bytes = OnDisk();
  std::vector<uint8_t> freed = FreeRecord(kSize, 9);
  std::copy(freed.begin(), freed.end(), bytes.begin() + RecordPosition(file, 4));
  for (int32_t n = 5; n <= 8; ++n) bytes[static_cast<size_t>(RecordPosition(file, n))] = 0;
  WriteFileBytes(path, bytes);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  EXPECT_EQ(SharedAllocateRecord(file), 4);
  EXPECT_EQ(SharedAllocateRecord(file), 9);
  SharedEndUpdate(file);
}

TEST_F(HeldFileTest, TheUnlockWritesTheHeaderThenTheNewRecordsThenTheRestARunAWrite) {
  OpenChain(2, 30);
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  std::vector<int32_t> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(SharedAllocateRecord(file));
  // Written out of order: the run is found all the same.
  for (int32_t r : {taken[2], taken[0], taken[3], taken[1]}) {
    std::vector<uint8_t> rec = UsedRecord(kSize, static_cast<uint8_t>(0x40 + r));
    SharedWriteRecord(file, r, rec.data());
  }
  std::vector<uint8_t> old = UsedRecord(kSize, 0x99);
  SharedWriteRecord(file, 1, old.data());
  SharedWriteRecord(file, 2, old.data());  // next to record 3, but not of the same kind
  // Two more slots in use, so that a run of four is within the gathering limit.
  std::vector<uint8_t> scratch(kSize);
  SharedReadRecord(file, 20, scratch.data());
  SharedReadRecord(file, 21, scratch.data());
  fs.ResetCounts();
  // The write of the old records fails: the header and the new records are out already.
  fs.FailNth(FileOp::Write, 3, platform::kErrAccessDenied, true);
  EXPECT_EQ(ExitCodeOf([&] { SharedEndUpdate(file); }), 2);
  EXPECT_EQ(OnDisk(8, 4), (std::vector<uint8_t>{7, 0, 0, 0}));
  for (int32_t r : taken)
    EXPECT_EQ(OnDisk(RecordPosition(file, r), kSize), UsedRecord(kSize, static_cast<uint8_t>(0x40 + r)));
  EXPECT_EQ(OnDisk(RecordPosition(file, 1), kSize), UsedRecord(kSize, 1));
  EXPECT_EQ(OnDisk(RecordPosition(file, 2), kSize), UsedRecord(kSize, 2));
}

TEST_F(HeldFileTest, NeighbouringRecordsOfOneKindGoWithOneWrite) {
  OpenChain(8, 0);
  ASSERT_TRUE(SharedLock(file, 15));
  // A sixth slot in use, so that runs of up to three records are gathered.
  std::vector<uint8_t> scratch(kSize);
  SharedReadRecord(file, 8, scratch.data());
  for (int32_t r : {5, 2, 3, 7, 6}) {
    std::vector<uint8_t> rec = UsedRecord(kSize, static_cast<uint8_t>(0x50 + r));
    SharedWriteRecord(file, r, rec.data());
  }
  fs.ResetCounts();
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Write), 2);  // records 2 and 3, records 5 to 7
  for (int32_t r = 1; r <= 8; ++r)
    EXPECT_EQ(OnDisk(RecordPosition(file, r), kSize),
              UsedRecord(kSize, static_cast<uint8_t>(r == 1 || r == 4 || r == 8 ? r : 0x50 + r)));
}

// The bytes an owner asks to come with the header read serve reads under that hold only,
// and only while they are the file's: its own writes over them are seen, another node's
// changes between holds are read afresh, and a file not known to be that long reads none.
TEST_F(HeldFileTest, TheFirstBytesReadWithTheHeaderServeOnlyTheirOwnHold) {
  OpenChain(3, 5);
  file.FrontReadAhead = 2 * kSize;
  uint8_t got[4], none[1];
  bool read = false;
  auto readsDuring = [&](auto&& body) {
    const int before = Count(FileOp::Read);
    body();
    return Count(FileOp::Read) - before;
  };
  // Nothing is known of the length yet: the header alone, then a read of its own.
  ASSERT_TRUE(SharedBeginUpdateWith(file, 15, none, 0, &read));
  EXPECT_EQ(readsDuring([&] { SharedReadBytes(file, got, 12, 4); }), 1);
  EXPECT_EQ(SharedRecordCount(file), 8);
  SharedEndUpdate(file);

  ASSERT_TRUE(SharedBeginUpdateWith(file, 15, none, 0, &read));
  EXPECT_EQ(readsDuring([&] { SharedReadBytes(file, got, 12 + kSize, 4); }), 0);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), OnDisk(12 + kSize, 4));
  const uint8_t later[4] = {1, 2, 3, 4}, now[4] = {5, 6, 7, 8};
  SharedWriteBytesLater(file, later, 12, 4);
  EXPECT_EQ(readsDuring([&] { SharedReadBytes(file, got, 12, 4); }), 0);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(later, later + 4));
  // A write over them goes into them too: they stay the file's.
  SharedWriteBytesNow(file, now, 12 + kSize, 4);
  EXPECT_EQ(readsDuring([&] { SharedReadBytes(file, got, 12 + kSize, 4); }), 0);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(now, now + 4));
  EXPECT_EQ(OnDisk(12 + kSize, 4), std::vector<uint8_t>(now, now + 4));
  SharedEndUpdate(file);

  // Another node changes the bytes between holds, leaving the header as it was.
  std::vector<uint8_t> bytes = OnDisk();
  bytes[13 + kSize] = 0x77;
  WriteFileBytes(path, bytes);
  ASSERT_TRUE(SharedBeginUpdateWith(file, 15, none, 0, &read));
  EXPECT_EQ(readsDuring([&] { SharedReadBytes(file, got, 12 + kSize, 4); }), 0);
  EXPECT_EQ(got[1], 0x77);
  SharedEndUpdate(file);
  // Without the lock every read goes to the file.
  EXPECT_EQ(readsDuring([&] { SharedReadBytes(file, got, 12, 4); }), 1);
}

}  // namespace

namespace {

// A batch's bucket heads: the waiting writes that lie within the front bytes of the hold go
// out as one write of the stretch they span, the bytes between them as the file has them;
// one beyond the front goes on its own. Reads see them all before, the file after.
TEST_F(HeldFileTest, WaitingWritesWithinTheFrontGoOutAsOneWrite) {
  OpenChain(6, 2);
  // A first hold learns the length, so that the next one reads its front ahead.
  ASSERT_TRUE(SharedBeginUpdate(file, 15));
  EXPECT_EQ(SharedRecordCount(file), 8);
  SharedEndUpdate(file);
  file.FrontReadAhead = 2 * kSize;
  uint8_t none[1];
  bool read = false;
  ASSERT_TRUE(SharedBeginUpdateWith(file, 15, none, 0, &read));
  const std::vector<uint8_t> before = OnDisk();
  const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, c[4] = {9, 9, 9, 9}, d[2] = {0xEE, 0xEE};
  const int32_t inFront = 12 + 10, later = 12 + 300, overlap = 12 + 302, outside = 12 + 4 * kSize;
  SharedWriteBytesLater(file, b, later, 4);
  SharedWriteBytesLater(file, a, inFront, 4);
  SharedWriteBytesLater(file, d, overlap, 2);  // made after b, over its second half
  SharedWriteBytesLater(file, c, outside, 4);
  uint8_t seen[6] = {};
  SharedReadBytes(file, seen, later, 6);
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + 6), (std::vector<uint8_t>{5, 6, 0xEE, 0xEE, before[316], before[317]}));
  fs.ResetCounts();
  SharedEndUpdate(file);
  EXPECT_EQ(Count(FileOp::Write), 2);  // the stretch within the front, then the one beyond it
  std::vector<uint8_t> expected = before;
  std::copy(a, a + 4, expected.begin() + inFront);
  std::copy(b, b + 4, expected.begin() + later);
  std::copy(d, d + 2, expected.begin() + overlap);
  std::copy(c, c + 4, expected.begin() + outside);
  EXPECT_EQ(OnDisk(), expected);
}

}  // namespace

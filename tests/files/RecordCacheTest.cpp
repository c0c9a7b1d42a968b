/*
 * Checks the record cache that a lock can put in front of a file of fixed-size records, mostly by
 * counting file operations and comparing bytes on disk. SharedLock or SharedBeginUpdate sets the
 * number of slots, reads and writes then go through those slots, and the outermost release writes
 * the dirty ones and drops the cache. The tests share the fixture's file and its counting file
 * system, so counts are reset where only the later operations matter. A heap override set before
 * the lock limits the slots, while one set after it limits only the buffers for reading ahead or
 * gathering writes.
 */
#include "files/RecordCache.h"

#include "tests/files/SharedFileFixture.h"

using platform::FileOp;

namespace {

class RecordCacheTest : public SharedFileTestBase {
 protected:
  // A file of count records of size bytes, record n filled with n.
  void OpenRecords(uint16_t size, int count) {
    // Record numbers start at 1, so record n is element n - 1 here. The fill is a single byte and
    // wraps in large files: record 257 is filled with 1 again.
    std::vector<std::vector<uint8_t>> records;
    for (int n = 1; n <= count; ++n) records.push_back(UsedRecord(size, static_cast<uint8_t>(n)));
    Open(RecordFileBytes(size, 12, 0, records));
  }
  // Takes the buffer size from the open file, so OpenRecords must have run. The read goes through
  // the cache when a lock holds one, which is why tests can tell a hit by an unchanged read count.
  std::vector<uint8_t> Read(int32_t n) {
    std::vector<uint8_t> rec(file.RecordSize);
    SharedReadRecord(file, n, rec.data());
    return rec;
  }
  void Write(int32_t n, uint8_t fill) {
    std::vector<uint8_t> rec(file.RecordSize, fill);
    SharedWriteRecord(file, n, rec.data());
  }
  // Looks at the file's own bytes rather than the cache, so a deferred write still shows the old
  // fill here until its slot is written.
  std::vector<uint8_t> RecordOnDisk(int32_t n) { return OnDisk(RecordPosition(file, n), file.RecordSize); }
};

struct SetupCase {
  const char* what;
  int16_t slots;
  uint16_t recordSize;
  // Passed with totalFree to the heap override before the lock: one limits the size of a single
  // block, the other what may be taken from memory as a whole.
  int64_t largestFree;
  int64_t totalFree;
  int16_t expectCapacity;
};

class RecordCacheSetupTest : public RecordCacheTest, public ::testing::WithParamInterface<SetupCase> {};

// The heap override has to come before SharedLock, because the capacity is settled there. Capacity
// counts slots set aside and CacheCount slots in use, so a new cache has the first without the
// second. The outermost unlock brings the capacity back to 0.
TEST_P(RecordCacheSetupTest, TakesTheSlotsAskedForWithinTheMemoryBounds) {
  const auto& c = GetParam();
  OpenRecords(c.recordSize, 2);
  platform::SetHeapOverride(c.largestFree, c.totalFree);
  ASSERT_TRUE(SharedLock(file, c.slots));
  EXPECT_EQ(file.CacheCapacity, c.expectCapacity);
  EXPECT_EQ(file.CacheCount, 0);
  EXPECT_EQ(file.CacheSlots.size(), static_cast<size_t>(c.expectCapacity));
  EXPECT_EQ(file.CacheData.size(), static_cast<size_t>(c.expectCapacity) * c.recordSize);
  SharedUnlock(file);
  EXPECT_EQ(file.CacheCapacity, 0);
}

// 16777216 bytes, well above the 65000-byte block limit and the 17408-byte reserve, so a case
// using it is limited by its other numbers.
constexpr int64_t kPlenty = 1 << 24;

// A slot is reckoned at the record size plus 5 bytes, 261 for 256-byte records. One block of 65000
// bytes therefore holds 249 slots, however many are asked for. Fewer than 5 slots means no cache
// at all: 17408 + 261 * 5 - 1 bytes leave room for only 4 after the reserve, so the result is 0
// and not 4.
INSTANTIATE_TEST_SUITE_P(Bounds, RecordCacheSetupTest,
                         ::testing::Values(SetupCase{"NoneAsked", 0, 256, kPlenty, kPlenty, 0},
                                           SetupCase{"FourSlotsAreNone", 4, 256, kPlenty, kPlenty, 0},
                                           SetupCase{"FiveSlots", 5, 256, kPlenty, kPlenty, 5},
                                           SetupCase{"AsAsked", 100, 256, kPlenty, kPlenty, 100},
                                           SetupCase{"NeverABlockOver65000", 1000, 256, kPlenty, kPlenty, 65000 / 261},
                                           SetupCase{"LargestBlock", 100, 256, 261 * 7, kPlenty, 7},
                                           SetupCase{"KeepsTheLast17408Bytes", 100, 256, kPlenty, 17408 + 261 * 6, 6},
                                           SetupCase{"TooLittleMemory", 100, 256, kPlenty, 17408 + 261 * 5 - 1, 0},
                                           SetupCase{"LessThanTheReserve", 100, 256, kPlenty, 1000, 0}),
                         [](const auto& info) { return std::string(info.param.what); });

// Asking for 4 slots is below the minimum, so the lock succeeds without a cache. Reading the same
// record twice then costs two file reads, and the write is on disk before the unlock, which has
// nothing left to write.
TEST_F(RecordCacheTest, WithoutACacheRecordsGoStraightToTheFile) {
  OpenRecords(64, 4);
  ASSERT_TRUE(SharedLock(file, 4));
  EXPECT_EQ(file.CacheCapacity, 0);
  EXPECT_EQ(Read(2), UsedRecord(64, 2));
  EXPECT_EQ(Read(2), UsedRecord(64, 2));
  EXPECT_EQ(Count(FileOp::Read), 2);
  Write(3, 0x33);
  EXPECT_EQ(Count(FileOp::Write), 1);
  EXPECT_EQ(RecordOnDisk(3), UsedRecord(64, 0x33));
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Write), 1);
}

// The slots asked for by an inner lock are ignored both ways: 20 inside 0 creates no cache, and 0
// inside 20 neither shrinks the cache nor drops it at the inner unlock.
TEST_F(RecordCacheTest, ANestedLockKeepsTheCacheOfTheOutermost) {
  OpenRecords(64, 4);
  ASSERT_TRUE(SharedLock(file, 0));
  ASSERT_TRUE(SharedLock(file, 20));
  EXPECT_EQ(file.CacheCapacity, 0);
  SharedUnlock(file);
  SharedUnlock(file);
  ASSERT_TRUE(SharedLock(file, 20));
  ASSERT_TRUE(SharedLock(file, 0));
  EXPECT_EQ(file.CacheCapacity, 20);
  SharedUnlock(file);
  EXPECT_EQ(file.CacheCapacity, 20);
  SharedUnlock(file);
}

// One cached read fetches at most 1024 bytes of the records that follow, fewer near the
// end of the file and when memory is short.
struct ReadAheadCase {
  const char* what;
  int32_t record;
  int64_t largestFree;  // while reading
  int64_t expectBytes;
};

class RecordCacheReadAheadTest : public RecordCacheTest, public ::testing::WithParamInterface<ReadAheadCase> {};

TEST_P(RecordCacheReadAheadTest, FetchesUpTo1024BytesInOneRead) {
  const auto& c = GetParam();
  OpenRecords(256, 10);
  ASSERT_TRUE(SharedLock(file, 20));
  // Set after the lock, so the 20 slots are already there and only the read-ahead buffer feels the
  // shortage.
  platform::SetHeapOverride(c.largestFree, kPlenty);
  EXPECT_EQ(Read(c.record), UsedRecord(256, static_cast<uint8_t>(c.record)));
  EXPECT_EQ(Count(FileOp::Read), 1);
  EXPECT_EQ(fs.BytesRead(), c.expectBytes);
  int32_t fetched = static_cast<int32_t>(c.expectBytes / 256);
  EXPECT_EQ(file.CacheCount, fetched);
  // Reading the fetched records again must leave the read count at 1, which proves they came from
  // slots. With 768 bytes expected, fetched is 3 and records 1 to 3 are checked.
  for (int32_t n = c.record; n < c.record + fetched; ++n) EXPECT_EQ(Read(n), UsedRecord(256, static_cast<uint8_t>(n)));
  EXPECT_EQ(Count(FileOp::Read), 1);
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Write), 0);  // nothing dirty
}

// Four 256-byte records make up the 1024 bytes. Record 9 of 10 has only itself and one more left,
// so 512. With 257 * 3 bytes free three records are fetched, and with 300 just the one asked for.
INSTANTIATE_TEST_SUITE_P(Cases, RecordCacheReadAheadTest,
                         ::testing::Values(ReadAheadCase{"FourOf256Bytes", 1, kPlenty, 1024},
                                           ReadAheadCase{"TwoLeftAtTheEnd", 9, kPlenty, 512},
                                           ReadAheadCase{"TheLastAlone", 10, kPlenty, 256},
                                           ReadAheadCase{"ShortMemory", 1, 257 * 3, 768},
                                           ReadAheadCase{"NoMemoryToReadAhead", 1, 300, 256}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(RecordCacheTest, ARecordWrittenThenReadIsServedWithoutFileAccess) {
  OpenRecords(64, 4);
  ASSERT_TRUE(SharedLock(file, 10));
  fs.ResetCounts();
  // A write replaces the whole record, so an uncached one takes a slot without being read from the
  // file first; the total count of 0 below depends on that.
  Write(3, 0x99);
  EXPECT_EQ(Read(3), UsedRecord(64, 0x99));
  EXPECT_EQ(fs.TotalCount(), 0);
  EXPECT_EQ(RecordOnDisk(3), UsedRecord(64, 3));  // deferred
  SharedUnlock(file);
  EXPECT_EQ(RecordOnDisk(3), UsedRecord(64, 0x99));
}

TEST_F(RecordCacheTest, ReadAheadNeverReplacesACachedRecord) {
  OpenRecords(256, 6);
  ASSERT_TRUE(SharedLock(file, 10));
  // Puts the changed record 2 in slot 1 before the read-ahead passes over it. The fetch brings old
  // bytes for record 2 as well, and storing them would lose the change. Records 1, 3 and 4 take
  // new slots, which gives the count of 4.
  Write(2, 0x22);
  EXPECT_EQ(Read(1), UsedRecord(256, 1));  // fetches 1 to 4
  EXPECT_EQ(Read(2), UsedRecord(256, 0x22));
  EXPECT_EQ(file.CacheCount, 4);
  EXPECT_EQ(CacheFind(file, 2), 1);
  SharedUnlock(file);
  EXPECT_EQ(RecordOnDisk(2), UsedRecord(256, 0x22));
  EXPECT_EQ(Count(FileOp::Write), 1);
}

// Records 7 and 8 in neighbouring slots: gathered into one write when at least 6 slots
// are in use and memory holds a buffer of 3 records; otherwise one write each. 600-byte
// records are read one at a time, so each read fills exactly one slot.
struct GatherCase {
  const char* what;
  int slotsReadBefore;
  int64_t largestFreeAtUnlock;
  int64_t expectWrites;
};

class RecordCacheGatherTest : public RecordCacheTest, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(RecordCacheGatherTest, NeighbouringDirtyRecordsReachTheFileTogether) {
  const auto& c = GetParam();
  OpenRecords(600, 10);
  ASSERT_TRUE(SharedLock(file, 20));
  // Leaves out 7 and 8, so the two writes below each take a fresh slot. With all eight read, the
  // clean neighbours 6 and 9 are cached too, yet 1200 bytes written means only the two dirty
  // records go out.
  const int32_t others[] = {1, 2, 3, 4, 5, 6, 9, 10};
  for (int i = 0; i < c.slotsReadBefore; ++i) Read(others[i]);
  Write(7, 0x77);
  Write(8, 0x88);
  EXPECT_EQ(file.CacheCount, c.slotsReadBefore + 2);
  platform::SetHeapOverride(c.largestFreeAtUnlock, kPlenty);
  fs.ResetCounts();
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Write), c.expectWrites);
  EXPECT_EQ(fs.BytesWritten(), 1200);
  EXPECT_EQ(RecordOnDisk(7), UsedRecord(600, 0x77));
  EXPECT_EQ(RecordOnDisk(8), UsedRecord(600, 0x88));
  EXPECT_EQ(RecordOnDisk(6), UsedRecord(600, 6));
  EXPECT_EQ(RecordOnDisk(9), UsedRecord(600, 9));
}

// The gather buffer is half the slots in use: 4 read plus 2 written make 6, hence 3 records or
// 1800 bytes. Five in use give a smaller buffer and two writes, and so does 1799 bytes of free
// memory.
INSTANTIATE_TEST_SUITE_P(Cases, RecordCacheGatherTest,
                         ::testing::Values(GatherCase{"SixInUse", 4, kPlenty, 1}, GatherCase{"TenInUse", 8, kPlenty, 1},
                                           GatherCase{"FiveInUse", 3, kPlenty, 2},
                                           GatherCase{"TwoInUse", 0, kPlenty, 2},
                                           GatherCase{"NoRoomForThreeRecords", 4, 3 * 600 - 1, 2}),
                         [](const auto& info) { return std::string(info.param.what); });

// Records 2 to 6 dirty and record 9 read: six slots in use, so a flush slot by slot would
// gather runs of three. The release writes the whole run at once, as memory allows.
struct LongRunCase {
  const char* what;
  int64_t largestFreeAtUnlock;
  int64_t expectWrites;
};

class RecordCacheLongRunTest : public RecordCacheTest, public ::testing::WithParamInterface<LongRunCase> {};

TEST_P(RecordCacheLongRunTest, TheReleaseWritesARunLongerThanHalfTheSlotsAtOnce) {
  const auto& c = GetParam();
  OpenRecords(600, 10);
  ASSERT_TRUE(SharedLock(file, 20));
  Read(9);
  // The fills 0x52 to 0x56 differ from the original 2 to 6, so the disk check at the end can tell
  // written records from untouched ones.
  for (int32_t n = 2; n <= 6; ++n) Write(n, static_cast<uint8_t>(0x50 + n));
  ASSERT_EQ(file.CacheCount, 6);
  platform::SetHeapOverride(c.largestFreeAtUnlock, kPlenty);
  fs.ResetCounts();
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Write), c.expectWrites);
  EXPECT_EQ(fs.BytesWritten(), 5 * 600);
  for (int32_t n = 1; n <= 10; ++n)
    EXPECT_EQ(RecordOnDisk(n), UsedRecord(600, static_cast<uint8_t>(n >= 2 && n <= 6 ? 0x50 + n : n)));
}

// Five dirty records fit one write when memory allows. Room for four splits them into two writes,
// and one byte less than three records turns gathering off, giving five single writes.
INSTANTIATE_TEST_SUITE_P(Cases, RecordCacheLongRunTest,
                         ::testing::Values(LongRunCase{"Plenty", kPlenty, 1},
                                           LongRunCase{"RoomForFourRecords", 4 * 600, 2},
                                           LongRunCase{"NoRoomForThree", 3 * 600 - 1, 5}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(RecordCacheTest, ARunIsFoundWhateverTheSlotOrder) {
  OpenRecords(600, 10);
  ASSERT_TRUE(SharedLock(file, 20));
  // These four clean slots bring the number in use to six with the two writes, enough for
  // gathering. Record 8 then sits in the slot before record 7, so the run has to be found by
  // record number and not by slot order.
  for (int n = 1; n <= 4; ++n) Read(n);
  Write(8, 0x88);
  Write(7, 0x77);
  fs.ResetCounts();
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Write), 1);
  EXPECT_EQ(RecordOnDisk(7), UsedRecord(600, 0x77));
  EXPECT_EQ(RecordOnDisk(8), UsedRecord(600, 0x88));
}

// Slot numbers start at 1, and CacheFind gives 0 for a record that is not cached. CacheNext is the
// slot to be reused next once the cache is full. Records of 600 bytes keep read-ahead out of it,
// so each miss replaces exactly one slot.
TEST_F(RecordCacheTest, AFullCacheReplacesSlotsRoundRobinWritingDirtyOnesFirst) {
  OpenRecords(600, 10);
  ASSERT_TRUE(SharedLock(file, 5));
  ASSERT_EQ(file.CacheCapacity, 5);
  for (int n = 1; n <= 5; ++n) Write(n, static_cast<uint8_t>(0xA0 + n));
  EXPECT_EQ(Count(FileOp::Write), 0);
  Write(6, 0xA6);  // takes slot 1, writing record 1 first
  EXPECT_EQ(Count(FileOp::Write), 1);
  EXPECT_EQ(RecordOnDisk(1), UsedRecord(600, 0xA1));
  EXPECT_EQ(RecordOnDisk(2), UsedRecord(600, 2));
  EXPECT_EQ(CacheFind(file, 6), 1);
  EXPECT_EQ(CacheFind(file, 1), 0);
  EXPECT_EQ(file.CacheNext, 2);
  Read(9);  // takes slot 2, writing record 2 first
  EXPECT_EQ(RecordOnDisk(2), UsedRecord(600, 0xA2));
  EXPECT_EQ(CacheFind(file, 9), 2);
  EXPECT_EQ(file.CacheNext, 3);
  // These three misses push out dirty records 3, 4 and 5, which are written on the way.
  for (int32_t n : {10, 7, 8}) Read(n);  // slots 3, 4, 5
  EXPECT_EQ(file.CacheNext, 1);          // back round
  fs.ResetCounts();
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Write), 1);  // record 6; the others went when their slots did
  EXPECT_EQ(RecordOnDisk(6), UsedRecord(600, 0xA6));
  for (int n = 3; n <= 5; ++n) EXPECT_EQ(RecordOnDisk(n), UsedRecord(600, static_cast<uint8_t>(0xA0 + n)));
}

// A batch of letters asks for many slots: past one block of 65000 bytes, every record it
// writes stays in the cache, found through the index, until the release, where each run of
// neighbouring records goes in one write; a full one calls its owner before writing early.
TEST_F(RecordCacheTest, ACacheOfManySlotsKeepsEveryRecordAndCallsItsOwnerWhenFull) {
  OpenRecords(256, 3000);
  // Needed only while the lock sets up the cache: 2000 slots of 256-byte records go far beyond the
  // 65000-byte block, and the capacity stays after the flag is cleared.
  file.CacheMany = true;
  ASSERT_TRUE(SharedLock(file, 2000));
  file.CacheMany = false;
  ASSERT_EQ(file.CacheCapacity, 2000);
  // The fill is chosen to differ from what the checked records held: record 700 had 188 (700
  // modulo 256) and now gets 101, record 1 had 1 and gets 2.
  for (int32_t n = 1; n <= 1500; ++n) Write(n, static_cast<uint8_t>(n % 200 + 1));
  Write(2500, 0xEE);
  EXPECT_EQ(Count(FileOp::Write), 0);
  const int64_t reads = Count(FileOp::Read);
  for (int32_t n : {1, 700, 1500, 2500}) EXPECT_EQ(CacheFind(file, n) != 0, true) << n;
  EXPECT_EQ(Read(700), std::vector<uint8_t>(256, static_cast<uint8_t>(700 % 200 + 1)));
  EXPECT_EQ(Count(FileOp::Read), reads);
  // Filled up, the slot to reuse dirty: the owner is called first.
  static int calls;
  // The counter is static so that the lambda can reach it without a capture, and it is set here
  // because a static keeps its value if the test is repeated in one process.
  calls = 0;
  file.BeforeEarlyWrite = [] { ++calls; };
  // 1501 slots are in use before this loop, and its 499 records fill the cache to exactly 2000
  // without replacing anything. Record 2001 is the first to need a slot back, the one holding
  // dirty record 1. Record 2000 is skipped, which separates 2001 from the run ending at 1999.
  for (int32_t n = 1501; n <= 1999; ++n) Write(n, 0x11);
  EXPECT_EQ(calls, 0);
  Write(2001, 0x12);
  EXPECT_EQ(calls, 1);
  file.BeforeEarlyWrite = nullptr;
  fs.ResetCounts();
  SharedUnlock(file);
  EXPECT_LE(Count(FileOp::Write), 3);  // records 2 to 1999, 2001, 2500 (record 1 went with its slot)
  EXPECT_EQ(RecordOnDisk(1), std::vector<uint8_t>(256, 2));
  EXPECT_EQ(RecordOnDisk(2500), std::vector<uint8_t>(256, 0xEE));
  EXPECT_EQ(RecordOnDisk(2001), std::vector<uint8_t>(256, 0x12));
}

TEST_F(RecordCacheTest, TheLinkOfACachedRecordComesFromItsSlotAndOtherLinksDoNotFillTheCache) {
  OpenRecords(64, 6);
  ASSERT_TRUE(SharedLock(file, 10));
  // A free record carries its link as a 32-bit number at byte 2, so the 6 bytes read as a link
  // cover the mark and the number. Finding 42 without a file read shows they came from the
  // unwritten slot.
  std::vector<uint8_t> rec = FreeRecord(64, 42);
  SharedWriteRecord(file, 5, rec.data());
  uint8_t link[6];
  SharedReadRecordLink(file, 5, link);
  EXPECT_EQ(link[0], FreeRecordMark);
  EXPECT_EQ(GetI32(link + 2), 42);
  EXPECT_EQ(Count(FileOp::Read), 0);
  SharedReadRecordLink(file, 2, link);
  EXPECT_EQ(link[0], 2);
  EXPECT_EQ(Count(FileOp::Read), 1);
  // The records after it come with the link (HeldFileTest), but not into the cache.
  EXPECT_EQ(CacheFind(file, 2), 0);
  EXPECT_EQ(CacheFind(file, 3), 0);
  SharedUnlock(file);
}

// The inner lock asks for no slots and its unlock must not flush. Only SharedEndUpdate, the
// outermost release, puts both records on disk and drops the cache.
TEST_F(RecordCacheTest, CachedWritesWaitForTheOutermostUnlock) {
  OpenRecords(64, 4);
  ASSERT_TRUE(SharedBeginUpdate(file, 10));
  ASSERT_TRUE(SharedLock(file, 0));
  Write(1, 0x10);
  Write(2, 0x20);
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Write), 0);
  SharedEndUpdate(file);
  EXPECT_EQ(RecordOnDisk(1), UsedRecord(64, 0x10));
  EXPECT_EQ(RecordOnDisk(2), UsedRecord(64, 0x20));
  EXPECT_EQ(file.CacheCapacity, 0);
}

TEST_F(RecordCacheTest, AFailedFlushEndsWithTheWriteReportAndCloseDoesNotTryAgain) {
  OpenRecords(64, 4);
  ASSERT_TRUE(SharedLock(file, 10));
  Write(1, 0x10);
  fs.FailNth(FileOp::Write, 1, platform::kErrDiskWrite, true);
  // The failing flush ends the program with code 2 instead of returning from SharedUnlock, so the
  // call is wrapped to catch the exit code.
  EXPECT_EQ(ExitCodeOf([&] { SharedUnlock(file); }), 2);
  EXPECT_EQ(Screen(), "WRITE Error 101 on file " + path + "\n");
  // Taken after the failure, so the equal count after SharedClose shows that closing makes no
  // second attempt at the dirty record, though it still closes the file and drops the cache.
  int64_t writes = Count(FileOp::Write);
  SharedClose(file);
  EXPECT_EQ(Count(FileOp::Write), writes);
  EXPECT_FALSE(file.IsOpen);
  EXPECT_EQ(file.CacheCapacity, 0);
}

// Starts from a file without records, so the numbers handed out must run from 1 without gaps. The
// file grows by 32 records at a time: the 33rd allocation extends it again, which leaves 64
// records, with 41 at the head of the free list.
TEST_F(RecordCacheTest, AllocationUnderACacheHandsOutTheSameRecordsAsWithout) {
  OpenRecords(64, 0);
  ASSERT_TRUE(SharedBeginUpdate(file, 10));
  for (int32_t expect = 1; expect <= 40; ++expect) {
    EXPECT_EQ(SharedAllocateRecord(file), expect);
    Write(expect, static_cast<uint8_t>(expect));
  }
  SharedEndUpdate(file);
  EXPECT_EQ(SharedRecordCount(file), 64);
  SharedReadHeader(file);
  EXPECT_EQ(file.Header.FreeHead, 41);
  for (int32_t n = 1; n <= 40; ++n) EXPECT_EQ(RecordOnDisk(n), UsedRecord(64, static_cast<uint8_t>(n)));
  EXPECT_EQ(RecordOnDisk(41)[0], FreeRecordMark);
}

}  // namespace

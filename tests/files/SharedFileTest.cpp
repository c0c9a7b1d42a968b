#include "files/SharedFile.h"

#include <filesystem>

#include "tests/files/SharedFileFixture.h"

using platform::FileOp;

namespace {

// With the usual data offset of 12, record n starts at 12 + (n - 1) * 16.
constexpr uint16_t kSize = 16;

class SharedFileTest : public SharedFileTestBase {};

TEST_F(SharedFileTest, OpenTakesTheLayoutFromTheHeaderAndKeepsItsFirstWord) {
  file.RecordSize = 99;  // an owner's guess is replaced
  file.DataOffset = 7;
  // Eight owner bytes lie between the 12-byte header and the first record, so record 1 starts at
  // 20 and record 2 at 20 + 16 = 36. The file is 52 bytes long, and (52 - 20) / 16 gives the two
  // records.
  Open(RecordFileBytes(kSize, 20, 0, {UsedRecord(kSize, 1), UsedRecord(kSize, 2)}, 0xBEEF));
  EXPECT_TRUE(file.IsOpen);
  EXPECT_EQ(file.RecordSize, kSize);
  EXPECT_EQ(file.DataOffset, 20);
  EXPECT_EQ(file.Header.FirstWord, 0xBEEF);
  EXPECT_EQ(SharedRecordCount(file), 2);
  EXPECT_EQ(RecordPosition(file, 1), 20);
  EXPECT_EQ(RecordPosition(file, 2), 36);

  // Changes one header field through a full update. The first word must come out as it went in,
  // since it belongs to the file and not to the free chain.
  ASSERT_TRUE(SharedBeginUpdate(file, 0));
  file.Header.FreeHead = 2;
  SharedWriteHeader(file);
  SharedEndUpdate(file);
  auto disk = OnDisk();
  EXPECT_EQ(GetU16(&disk[0]), 0xBEEF);
  EXPECT_EQ(GetI32(&disk[8]), 2);
}

TEST_F(SharedFileTest, OpenOfAMissingFileFailsWithItsCodeAndStaysClosed) {
  EXPECT_FALSE(SharedOpen(file));
  EXPECT_EQ(LastFileError, platform::kErrFileNotFound);
  EXPECT_EQ(file.OpenError, platform::kErrFileNotFound);
  EXPECT_EQ(SharedOpenFailureText(file), "no such file");
  EXPECT_FALSE(file.IsOpen);
  EXPECT_EQ(Count(FileOp::Close), 0);
  SharedClose(file);  // harmless
  EXPECT_EQ(Count(FileOp::Close), 0);
}

struct BadHeader {
  // Becomes the end of the test's name, so it has to be unique in the table and made of letters
  // and digits.
  const char* what;
  std::vector<uint8_t> bytes;
};

class SharedFileBadHeaderTest : public SharedFileTestBase, public ::testing::WithParamInterface<BadHeader> {};

// Such a header would divide by zero, put records inside the header, or give positions
// beyond 32 bits: the file is not trusted, the open fails with the corrupt-file code.
TEST_P(SharedFileBadHeaderTest, IsRefusedAtOpenWithCode100AndTheFileClosed) {
  WriteFileBytes(path, GetParam().bytes);
  EXPECT_FALSE(SharedOpen(file));
  EXPECT_EQ(LastFileError, platform::kErrReadPastEnd);
  EXPECT_FALSE(file.IsOpen);
  EXPECT_EQ(file.RecordSize, 0);
  EXPECT_EQ(Count(FileOp::Open), 1);
  EXPECT_EQ(Count(FileOp::Close), 1);
  EXPECT_EQ(Count(FileOp::Write), 0);
  EXPECT_EQ(Screen(), "");  // the owner decides what to show
  // What the owner shows: a file cut short is no file of another layout.
  const bool cutShort = GetParam().bytes.size() < 12;
  EXPECT_EQ(file.LayoutRefused, !cutShort);
  EXPECT_EQ(SharedOpenFailureText(file),
            cutShort ? "shorter than its 12-byte header" : "its records are not of the board's layout");
}

// The owner refuses a layout its records do not fit; the cause stays with the file until
// its next open, whatever other files do meanwhile.
TEST_F(SharedFileTest, ARefusedLayoutIsKeptWithTheFileUntilItsNextOpen) {
  WriteFileBytes(path, RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  ASSERT_TRUE(SharedOpen(file));
  SharedRefuseLayout(file);
  EXPECT_FALSE(file.IsOpen);
  EXPECT_EQ(LastFileError, platform::kErrReadPastEnd);
  SharedFile other;
  AssignFile(other.File, dir / "OTHER.SL2");
  EXPECT_FALSE(SharedOpen(other));
  EXPECT_EQ(SharedOpenFailureText(file), "its records are not of the board's layout");
  ASSERT_TRUE(SharedOpen(file));
  EXPECT_EQ(file.OpenError, 0);
  EXPECT_FALSE(file.LayoutRefused);
}

// Only the 12 header bytes: the open must judge the header before anything else.
std::vector<uint8_t> Header(int recordSize, int32_t dataOffset, int32_t freeHead) {
  // The first word stays 0; no row depends on it.
  std::vector<uint8_t> bytes(12, 0);
  PutU16(&bytes[2], static_cast<uint16_t>(recordSize));
  PutI32(&bytes[4], dataOffset);
  PutI32(&bytes[8], freeHead);
  return bytes;
}

// Each row spoils one thing. Size 5 cannot hold a free record's mark, zero byte and four-byte
// link, which need 6. Offset 11 overlaps the 12-byte header. From 0x7FFFF000 only 4095 bytes
// remain below 0x7FFFFFFF, too few for a record of 60000. The six-byte file has plausible values
// as far as it goes, so its length alone must refuse it.
INSTANTIATE_TEST_SUITE_P(Headers, SharedFileBadHeaderTest,
                         ::testing::Values(BadHeader{"RecordSize0", Header(0, 12, 0)},
                                           BadHeader{"RecordSize5", Header(5, 12, 0)},
                                           BadHeader{"DataOffset11", Header(16, 11, 0)},
                                           BadHeader{"DataOffsetNegative", Header(16, -4, 0)},
                                           BadHeader{"FreeHeadNegative", Header(16, 12, -1)},
                                           BadHeader{"FirstRecordPast2GB", Header(60000, 0x7FFFF000, 0)},
                                           BadHeader{"ShorterThanHeader", std::vector<uint8_t>{0, 0, 16, 0, 12, 0}},
                                           BadHeader{"Empty", std::vector<uint8_t>{}}),
                         [](const auto& info) { return std::string(info.param.what); });

// Record numbers that point outside the records never reach the file: not the header's
// bytes (record 0), nothing below it, nothing past 32-bit positions.
TEST_F(SharedFileTest, RecordNumbersOutsideThePositionRangeAreReportedWithoutTouchingTheFile) {
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  // -1 means there is no such position; callers have to test for it before using the result as an
  // offset.
  EXPECT_EQ(RecordPosition(file, 0), -1);
  EXPECT_EQ(RecordPosition(file, -3), -1);
  EXPECT_EQ(RecordPosition(file, 0x7FFFFFFF), -1);
  auto before = OnDisk();
  std::vector<uint8_t> rec(kSize, 0xAA);
  // The write ends the program with exit code 2 before any write call is made. The report carries
  // 101 for a write and 100 for a read, the codes otherwise used for a full disk and for reading
  // past the end.
  EXPECT_EQ(ExitCodeOf([&] { SharedWriteRecord(file, 0, rec.data()); }), 2);
  EXPECT_EQ(Count(FileOp::Write), 0);
  EXPECT_EQ(OnDisk(), before);
  EXPECT_NE(Screen().find("WRITE Error 101 on file " + path), std::string::npos);
  EXPECT_EQ(ExitCodeOf([&] { SharedReadRecord(file, -1, rec.data()); }), 2);
  EXPECT_EQ(Count(FileOp::Read), 0);
  EXPECT_NE(Screen().find("READ Error 100 on file " + path), std::string::npos);
}

TEST_F(SharedFileTest, RecordsAreReadAndWrittenWholeAtTheirPositions) {
  // A data offset of 14 makes the test notice a position computed from a fixed header size: record
  // 2 is at 14 + 16 = 30 and record 3 at 14 + 32 = 46.
  Open(RecordFileBytes(kSize, 14, 0, {UsedRecord(kSize, 1), UsedRecord(kSize, 2), UsedRecord(kSize, 3)}));
  std::vector<uint8_t> rec(kSize);
  SharedReadRecord(file, 2, rec.data());
  EXPECT_EQ(rec, UsedRecord(kSize, 2));
  std::vector<uint8_t> changed(kSize, 0x42);
  SharedWriteRecord(file, 3, changed.data());
  EXPECT_EQ(OnDisk(14 + 2 * kSize, kSize), changed);
  EXPECT_EQ(Count(FileOp::Read), 1);
  EXPECT_EQ(Count(FileOp::Write), 1);
  // The link part is the first six bytes of a record: the mark, a zero byte and the four-byte
  // number of the next free record. In a record in use those bytes are data, here the fill value
  // 1.
  uint8_t link[6];
  SharedReadRecordLink(file, 1, link);
  EXPECT_EQ(link[0], 1);
}

// Edge cases of allocation, one row each: the file before, then what the layer answers.
struct AllocationCase {
  // Suffix of the test's name.
  const char* what;
  // Added to the length of freeChain to get the number of records in the file, so the records on
  // the chain are not counted here.
  int usedRecords;
  // The numbers may lie anywhere among the records, in any order, but must not exceed that total.
  std::vector<int32_t> freeChain;  // in chain order; FreeHead is the first
  int32_t expectNext;              // SharedNextRecordNumber before
  int32_t expectAllocated;
  int32_t expectFreeHead;
  int32_t expectCount;  // records after
};

class SharedFileAllocationTest : public SharedFileTestBase, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(SharedFileAllocationTest, TakesTheFreeHeadAndGrowsBy32WhenTheChainRunsOut) {
  const auto& c = GetParam();
  int total = c.usedRecords + static_cast<int>(c.freeChain.size());
  std::vector<std::vector<uint8_t>> records;
  // Every record starts as one in use; those on the chain are then replaced.
  for (int n = 1; n <= total; ++n) records.push_back(UsedRecord(kSize, static_cast<uint8_t>(n)));
  // Each chain entry links to the one after it, and the last links to 0. For {3, 2}, record 3
  // links to 2, record 2 links to 0, and the header's FreeHead is 3.
  for (size_t i = 0; i < c.freeChain.size(); ++i)
    records[c.freeChain[i] - 1] = FreeRecord(kSize, i + 1 < c.freeChain.size() ? c.freeChain[i + 1] : 0);
  Open(RecordFileBytes(kSize, 12, c.freeChain.empty() ? 0 : c.freeChain[0], records));
  EXPECT_EQ(SharedRecordCount(file), total);
  // Asked before the update, this only foretells the number. It must agree with what the
  // allocation then hands out, also when the file still has to grow for it.
  EXPECT_EQ(SharedNextRecordNumber(file), c.expectNext);
  ASSERT_TRUE(SharedBeginUpdate(file, 0));
  EXPECT_EQ(SharedAllocateRecord(file), c.expectAllocated);
  SharedEndUpdate(file);
  EXPECT_EQ(SharedRecordCount(file), c.expectCount);
  // The update is over and the header no longer held, so this reads it from disk and the check
  // covers what was stored.
  SharedReadHeader(file);
  EXPECT_EQ(file.Header.FreeHead, c.expectFreeHead);

  // Every record added is free and chained upward, the last one to the old chain's end.
  auto disk = OnDisk();
  // A record that was both added and handed out is checked too: in the row NoFreeRecord, record 4
  // still has its free mark and its link to 5. Allocation moves only the head; the record's bytes
  // change when its owner writes it. With no growth the loop does not run.
  for (int n = total + 1; n <= c.expectCount; ++n) {
    const uint8_t* r = &disk[RecordPosition(file, n)];
    EXPECT_EQ(r[0], FreeRecordMark) << n;
    EXPECT_EQ(r[1], 0) << n;
    EXPECT_EQ(GetI32(r + 2), n < c.expectCount ? n + 1 : 0) << n;
  }
}

// Taking the last free record already grows the file, so the chain is not left empty. In
// OneFreeRecord, three records exist and only 2 is free: 2 is handed out, records 4 to 35 are
// appended, and 4 becomes the head. TwoFreeRecords hands out 3, leaves 2 as the head and stays at
// three records.
INSTANTIATE_TEST_SUITE_P(Cases, SharedFileAllocationTest,
                         ::testing::Values(AllocationCase{"OnlyTheHeader", 0, {}, 1, 1, 2, 32},
                                           AllocationCase{"NoFreeRecord", 3, {}, 4, 4, 5, 35},
                                           AllocationCase{"OneFreeRecord", 2, {2}, 2, 2, 4, 35},
                                           AllocationCase{"TwoFreeRecords", 1, {3, 2}, 3, 3, 2, 3}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(SharedFileTest, ALockTakenTwiceIsReleasedByTheSecondUnlock) {
  // With several nodes, lock calls reach the file system and can be counted.
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {}));
  // The second argument is the number of cache slots wanted; 0 asks for no cache. Only the first
  // of the nested locks makes a system call, the second just raises LockDepth.
  ASSERT_TRUE(SharedLock(file, 0));
  ASSERT_TRUE(SharedLock(file, 0));
  EXPECT_EQ(file.LockDepth, 2);
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Unlock), 0);
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Lock), 1);
  EXPECT_EQ(Count(FileOp::Unlock), 1);
  SharedUnlock(file);  // nothing held: nothing done
  EXPECT_EQ(Count(FileOp::Unlock), 1);
  EXPECT_EQ(file.LockDepth, 0);
}

TEST_F(SharedFileTest, AHeldHeaderIsWrittenOnceAtTheOutermostEndAndOnlyWhenChanged) {
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {}));
  ASSERT_TRUE(SharedBeginUpdate(file, 0));
  ASSERT_TRUE(SharedBeginUpdate(file, 0));
  EXPECT_EQ(Count(FileOp::Read), 1);  // the nested update keeps the held header
  // The file has no records, so 7 names none; it serves as a recognisable value, which works
  // because nothing here follows the chain.
  file.Header.FreeHead = 7;
  SharedWriteHeader(file);
  SharedReadHeader(file);  // held: not re-read
  EXPECT_EQ(file.Header.FreeHead, 7);
  SharedEndUpdate(file);
  // The inner end only lowers the depth. The changed header waits for the outer one, so the disk
  // never shows a state from the middle of the outer update.
  EXPECT_EQ(Count(FileOp::Write), 0);
  EXPECT_EQ(file.LockDepth, 1);
  SharedEndUpdate(file);
  EXPECT_EQ(Count(FileOp::Write), 1);
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(GetI32(&OnDisk()[8]), 7);

  // This update changes nothing, so the write count stays at 1, while its lock is still taken and
  // released: two unlocks for the two outermost updates.
  ASSERT_TRUE(SharedBeginUpdate(file, 0));
  SharedEndUpdate(file);
  EXPECT_EQ(Count(FileOp::Write), 1);
  SharedEndUpdate(file);  // no update: nothing
  EXPECT_EQ(Count(FileOp::Unlock), 2);
}

TEST_F(SharedFileTest, WritingTheHeaderOutsideAnUpdateTakesTheLockAroundIt) {
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {}));
  file.Header.FreeHead = 3;
  SharedWriteHeader(file);
  EXPECT_EQ(Count(FileOp::Lock), 1);
  EXPECT_EQ(Count(FileOp::Write), 1);
  EXPECT_EQ(Count(FileOp::Unlock), 1);
  EXPECT_EQ(GetI32(&OnDisk()[8]), 3);
}

TEST_F(SharedFileTest, AHeaderWhoseLockFailsIsNotWrittenAndTheProgramGoesOn) {
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {}));
  // The last argument makes the failure lasting: from the first lock call on, each one fails,
  // however often the layer retries.
  fs.FailNth(FileOp::Lock, 1, platform::kErrLockViolation, true);
  file.Header.FreeHead = 3;
  SharedWriteHeader(file);
  EXPECT_EQ(Count(FileOp::Write), 0);
  EXPECT_EQ(GetI32(&OnDisk()[8]), 0);
  // Compared before the next SharedBeginUpdate, whose own failed lock would add another report to
  // the screen.
  EXPECT_EQ(Screen(), "LOCK Error 33 on file " + path + "\n");
  EXPECT_FALSE(SharedBeginUpdate(file, 0));
  // A failed begin leaves no depth behind, so the caller must skip its change and must not call
  // the matching end.
  EXPECT_EQ(file.HeaderHoldDepth, 0);
  EXPECT_EQ(file.LockDepth, 0);
}

TEST_F(SharedFileTest, WithOneNodeNoLockCallReachesTheSystem) {
  MultiNode = false;
  DosVersion = 20;  // not even checked
  Open(RecordFileBytes(kSize, 12, 0, {}));
  ASSERT_TRUE(SharedBeginUpdate(file, 8));
  ASSERT_TRUE(SharedLock(file, 0));
  // An allocation in an empty file also covers growth, so locking, caching, extending and header
  // writing all run here without a lock call.
  EXPECT_EQ(SharedAllocateRecord(file), 1);
  std::vector<uint8_t> rec(kSize, 0x11);
  SharedWriteRecord(file, 1, rec.data());
  SharedUnlock(file);
  SharedEndUpdate(file);
  // Outside an update this call would take the lock for itself if there were several nodes.
  SharedWriteHeader(file);
  EXPECT_EQ(Count(FileOp::Lock), 0);
  EXPECT_EQ(Count(FileOp::Unlock), 0);
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(OnDisk(12, kSize), rec);
}

TEST_F(SharedFileTest, CloseOfAFileLockedTwiceWritesTheCachedRecordsAndReleasesTheLock) {
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1), UsedRecord(kSize, 2)}));
  ASSERT_TRUE(SharedLock(file, 10));
  ASSERT_TRUE(SharedLock(file, 0));
  // Without a cache the record would go straight to disk, and the check for no writes below would
  // fail for the wrong reason.
  ASSERT_GT(file.CacheCapacity, 0);
  std::vector<uint8_t> rec(kSize, 0x77);
  SharedWriteRecord(file, 2, rec.data());
  EXPECT_EQ(Count(FileOp::Write), 0);
  // One close undoes both lock levels with a single unlock and stores the cached record, although
  // no SharedUnlock was called.
  SharedClose(file);
  EXPECT_EQ(Count(FileOp::Write), 1);
  EXPECT_EQ(Count(FileOp::Unlock), 1);
  EXPECT_EQ(Count(FileOp::Close), 1);
  EXPECT_FALSE(file.IsOpen);
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(file.CacheCapacity, 0);
  EXPECT_EQ(OnDisk(12 + kSize, kSize), rec);
}

TEST_F(SharedFileTest, CloseDropsAHeaderHeldByAnUnfinishedUpdate) {
  Open(RecordFileBytes(kSize, 12, 0, {}));
  ASSERT_TRUE(SharedBeginUpdate(file, 0));
  file.Header.FreeHead = 9;
  SharedWriteHeader(file);
  // Unlike cached records, a held header is not stored by the close: only SharedEndUpdate writes
  // it. FreeHead on disk therefore stays 0 and the unfinished change is lost.
  SharedClose(file);
  EXPECT_EQ(Count(FileOp::Write), 0);
  EXPECT_EQ(GetI32(&OnDisk()[8]), 0);
}

// A DOS handle does not see another node's growth until its length is refreshed; the
// first read of a new record answering 100 stands for that.
TEST_F(SharedFileTest, AReadPastTheKnownEndSucceedsAfterOneLengthRefresh) {
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1), UsedRecord(kSize, 2)}));
  // Fails the first read only. Record 2 is really on disk, so the repeated read can succeed.
  fs.FailNth(FileOp::Read, 1, platform::kErrReadPastEnd);
  std::vector<uint8_t> rec(kSize);
  SharedReadRecord(file, 2, rec.data());
  EXPECT_EQ(rec, UsedRecord(kSize, 2));
  EXPECT_EQ(Count(FileOp::Read), 2);
  EXPECT_EQ(Count(FileOp::Length), 1);
  EXPECT_EQ(Count(FileOp::Open), 0);   // no second handle
  EXPECT_EQ(Count(FileOp::Write), 0);  // nothing copied back
  EXPECT_EQ(LastFileError, 0);
  // The repeat follows at once; only sharing conflicts pause.
  EXPECT_EQ(clock.sleeps, 0);
}

// Sharing conflicts are waited out: 121 tries in all, a pause of 9 ticks after each
// failed one; a retry after a refresh is not counted.
struct RetryCase {
  const char* what;
  FileOp op;
  int code;
  // False fails just the one call; true fails that call and those after it.
  bool sticky;
  // Counts calls that reached the file system, the failed ones included.
  int64_t expectTries;
  int expectSleeps;
  int expectExit;  // 0: succeeded
  const char* expectReport;
};

class SharedFileRetryTest : public SharedFileTestBase, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(SharedFileRetryTest, RetriesSharingConflictsThenReports) {
  const auto& c = GetParam();
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  fs.FailNth(c.op, 1, c.code, c.sticky);
  std::vector<uint8_t> rec(kSize, 0x55);
  int exitCode = 0;
  try {
    if (c.op == FileOp::Read)
      SharedReadRecord(file, 1, rec.data());
    else
      SharedWriteRecord(file, 1, rec.data());
  } catch (const platform::ProgramExit& e) {
    exitCode = e.code;
  }
  EXPECT_EQ(exitCode, c.expectExit);
  EXPECT_EQ(Count(c.op), c.expectTries);
  EXPECT_EQ(clock.sleeps, c.expectSleeps);
  // The time passes on the virtual clock: 121 pauses come to 59290 ms, about a minute for a node
  // that waits in vain.
  EXPECT_EQ(clock.ElapsedMs(), c.expectSleeps * 490LL);  // 9 ticks as DelayMethod 1 counts them
  // The parentheses join the path first, which gives a std::string; two plain character pointers
  // could not be added.
  EXPECT_EQ(Screen(), c.expectReport[0] ? c.expectReport + (" on file " + path + "\n") : std::string());
  EXPECT_EQ(LastFileError, c.expectExit ? c.code : 0);
  // Only a read answered with 100 asks for the length again, and no row uses that code.
  EXPECT_EQ(Count(FileOp::Length), 0);
}

// Codes 33 and 5 are waited out; the others end at the first try. ReadLockedOnce fails, pauses
// once and succeeds on try 2. A lasting conflict pauses after its last try as well, hence 121 of
// both. WriteDiskFull and ReadOtherError fail only once, so a wrongly repeated call would succeed
// and show up as exit code 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFileRetryTest,
    ::testing::Values(RetryCase{"ReadLockedOnce", FileOp::Read, 33, false, 2, 1, 0, ""},
                      RetryCase{"ReadDeniedForGood", FileOp::Read, 5, true, 121, 121, 2, "READ Error 5"},
                      RetryCase{"WriteLockedForGood", FileOp::Write, 33, true, 121, 121, 2, "WRITE Error 33"},
                      RetryCase{"WriteDiskFull", FileOp::Write, 101, false, 1, 0, 2, "WRITE Error 101"},
                      RetryCase{"ReadOtherError", FileOp::Read, 6, false, 1, 0, 2, "READ Error 6"},
                      RetryCase{"ReadFault", FileOp::Read, 30, true, 1, 0, 2, "READ Error 30"},
                      RetryCase{"WriteFault", FileOp::Write, 29, true, 1, 0, 2, "WRITE Error 29"},
                      RetryCase{"ReadGeneralFailure", FileOp::Read, 31, true, 1, 0, 2, "READ Error 31"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SharedFileTest, AShortWriteIsReportedWithoutARefresh) {
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  // Only 4 of the record's 16 bytes fit on the disk.
  fs.SetDiskSpace(4);
  std::vector<uint8_t> rec(kSize, 0x55);
  EXPECT_EQ(ExitCodeOf([&] { SharedWriteRecord(file, 2, rec.data()); }), 2);
  EXPECT_EQ(Count(FileOp::Length), 0);
  EXPECT_EQ(Screen(), "WRITE Error 101 on file " + path + "\n");
}

TEST_F(SharedFileTest, OperationsOnAClosedFileEndInTheReportWithCode103) {
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  SharedClose(file);
  std::vector<uint8_t> rec(kSize);
  // Reads by byte position, without going through a record number. The report can still name the
  // file because closing keeps the name.
  EXPECT_EQ(ExitCodeOf([&] { SharedReadBytes(file, rec.data(), 12, kSize); }), 2);
  EXPECT_EQ(Screen(), "READ Error 103 on file " + path + "\n");
}

TEST_F(SharedFileTest, ReopeningAnOpenFileClosesTheOldHandleFirst) {
  Open(RecordFileBytes(kSize, 12, 0, {}));
  ASSERT_TRUE(SharedOpen(file));
  // The old handle is closed exactly once; without that, each reopening would leak one.
  EXPECT_EQ(Count(FileOp::Close), 1);
  EXPECT_TRUE(file.IsOpen);
}

// Cut to 79 characters, or at a zero byte, a name would be another file's: a long name
// opens its own file, and one with a zero byte in it opens none, not the file that the
// part before the zero names.
TEST_F(SharedFileTest, TheNameIsKeptWholeAndOneWithAZeroByteOpensNoFile) {
  const std::string longDir = dir / std::string(90, 'd');
  std::filesystem::create_directory(longDir);
  const std::string longName = longDir + "/USER.SL2";
  WriteFileBytes(longName, RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  WriteFileBytes(longName.substr(0, 79), RecordFileBytes(kSize, 12, 0, {}));
  AssignFile(file.File, longName);
  EXPECT_EQ(file.File.Name, longName);
  ASSERT_TRUE(SharedOpen(file));
  EXPECT_EQ(SharedRecordCount(file), 1);
  SharedClose(file);

  WriteFileBytes(path, RecordFileBytes(kSize, 12, 0, {}));
  const std::string zero = path + std::string("\0.OLD", 5);
  AssignFile(file.File, zero);
  EXPECT_EQ(file.File.Name, zero);
  EXPECT_FALSE(SharedOpen(file));
  EXPECT_EQ(LastFileError, platform::kErrPathNotFound);
  EXPECT_FALSE(file.IsOpen);
}

TEST_F(SharedFileTest, ResetStateMarksTheFileClosedAndKeepsItsName) {
  // The fields are set by hand and no file is opened, so the reset has only memory to clear.
  file.IsOpen = true;
  file.LockDepth = 3;
  file.RecordSize = 10;
  file.DataOffset = 12;
  SharedResetState(file);
  EXPECT_FALSE(file.IsOpen);
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(file.RecordSize, 0);
  EXPECT_EQ(file.DataOffset, 0);
  EXPECT_EQ(file.File.Handle, platform::kNoHandle);
  EXPECT_EQ(file.File.Name, path);
}

TEST_F(SharedFileTest, AnExtensionWritesAllItsRecordsWithOneWriteAndCommits) {
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  ASSERT_TRUE(SharedBeginUpdate(file, 0));
  // Leaves out what the start of the update did. The changed header is still held when the counts
  // are checked, so the one write is the new records alone, 32 * 16 = 512 bytes.
  fs.ResetCounts();
  SharedExtend(file, ExtendStep);
  EXPECT_EQ(Count(FileOp::Write), 1);
  EXPECT_EQ(fs.BytesWritten(), ExtendStep * kSize);
  EXPECT_EQ(Count(FileOp::Commit), 1);
  // The chain was empty, so the first added record, 2, becomes its head.
  EXPECT_EQ(file.Header.FreeHead, 2);
  SharedEndUpdate(file);
  EXPECT_EQ(SharedRecordCount(file), 33);
}

TEST_F(SharedFileTest, TheLengthIsRefreshedOncePerLockHold) {
  Open(RecordFileBytes(kSize, 12, 0, {}));
  SharedRefreshLengthOnce(file);
  SharedRefreshLengthOnce(file);
  EXPECT_EQ(Count(FileOp::Length), 2);  // unlocked: every time
  // The refresh is remembered for as long as the lock is held, since no other node can then grow
  // the file. Releasing the lock forgets it: two calls in this hold add one, and the next hold
  // asks again.
  ASSERT_TRUE(SharedLock(file, 0));
  SharedRefreshLengthOnce(file);
  SharedRefreshLengthOnce(file);
  EXPECT_EQ(Count(FileOp::Length), 3);
  SharedUnlock(file);
  ASSERT_TRUE(SharedLock(file, 0));
  SharedRefreshLengthOnce(file);
  EXPECT_EQ(Count(FileOp::Length), 4);
  SharedUnlock(file);
}

}  // namespace

namespace {

// A free chain that points outside the file is a damaged file: reported as one (code
// 100, with the advice for corrupt files), never handed out.
TEST_F(SharedFileTest, AFreeHeadOutsideTheFileIsReportedNotHandedOut) {
  for (int32_t freeHead : {1000, -5}) {
    SCOPED_TRACE(freeHead);
    // A head of 1000 passes the open, which refuses negative heads but does not compare with the
    // record count. For -5 the file is therefore opened with 0 and changed on disk afterwards.
    Open(RecordFileBytes(kSize, 12, freeHead < 0 ? 0 : freeHead, {UsedRecord(kSize, 1)}));
    if (freeHead < 0) {  // another node wrote it after the open
      auto bytes = OnDisk();
      PutI32(&bytes[8], freeHead);
      WriteFileBytes(path, bytes);
    }
    // Reads the header anew, which is how the -5 written behind the open file is noticed.
    ASSERT_TRUE(SharedBeginUpdate(file, 0));
    auto before = OnDisk();
    EXPECT_EQ(ExitCodeOf([&] { SharedAllocateRecord(file); }), 2);
    EXPECT_EQ(LastFileError, platform::kErrReadPastEnd);
    EXPECT_EQ(OnDisk(), before);
    // The exit left the update unfinished; closing ends it, so the next round starts from a fresh
    // open.
    SharedClose(file);
    platform::ConsoleStartMemory();
  }
}

}  // namespace

namespace {

// Records the ranges started for the disk.
struct WritebackSpy : platform::FaultFileSystem {
  using FaultFileSystem::FaultFileSystem;
  int StartWriteback(platform::FileHandle h, int64_t offset, int64_t length) override {
    ranges.emplace_back(offset, length);
    // The call is passed on, so the fixture's own file system still counts it.
    return FaultFileSystem::StartWriteback(h, offset, length);
  }
  std::vector<std::pair<int64_t, int64_t>> ranges;
};

// The grown part of a file starts for the disk once it is WritebackStep more than the last
// start, its tail not counted: never the tail, never the same bytes twice, nothing under a
// lock. A hold that never asked for the length starts nothing: it is not known.
TEST_F(SharedFileTest, TheGrownPartOfAFileStartsForTheDiskInStepsOutsideTheLock) {
  constexpr int64_t MiB = int64_t{1} << 20;
  using Range = std::pair<int64_t, int64_t>;
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {}));
  // Put in place after the open; the handle stays valid because the spy forwards to the same file
  // system.
  WritebackSpy spy(fs);
  platform::SetFileSystem(&spy);
  int64_t end = 12;
  auto grow = [&](int64_t bytes, bool askLength) {
    std::vector<uint8_t> data(static_cast<size_t>(bytes), 0x5A);
    ASSERT_TRUE(SharedBeginUpdate(file, 0));
    // The length is asked for before the write, yet the bytes written afterwards count too: the
    // first range ends at an odd 13 because of the single byte added.
    if (askLength) SharedRecordCount(file);  // as a post does when it takes records
    SharedWriteBytes(file, data.data(), static_cast<int32_t>(end), static_cast<uint32_t>(bytes));
    SharedStartWriteback(file);  // under the lock: nothing
    SharedEndUpdate(file);
    end += bytes;
    SharedStartWriteback(file);
  };
  // Well over a step has been written, but the hold never learned the length, so nothing starts.
  grow(6 * MiB, false);
  EXPECT_TRUE(spy.ranges.empty());
  grow(1, true);
  grow(3 * MiB, true);  // 4 MiB past the last start, tail included: not yet
  grow(2 * MiB, true);
  // The tail left out is 1 MiB. After the second call the file ends at 6 MiB + 13, so the range
  // from 0 stops at 5 MiB + 13. The third call brings the end to 9 MiB + 13, only 3 MiB beyond
  // that without the tail. The fourth reaches 11 MiB + 13, and the next 5 MiB start exactly where
  // the first range stopped.
  EXPECT_EQ(spy.ranges, (std::vector<Range>{{0, 5 * MiB + 13}, {5 * MiB + 13, 5 * MiB}}));
  EXPECT_EQ(Count(FileOp::Writeback), 2);
  // The spy is a local object and is gone before TearDown closes the file, so the fixture's file
  // system must be back in place by then.
  platform::SetFileSystem(&fs);
}

}  // namespace

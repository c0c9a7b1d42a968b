/*
 * Checks a store that hands out numbered blocks, each a chain of extents carved in 16-byte units
 * from pages of 16384 bytes. Pages come from expanded memory while it has one to give, otherwise
 * from a temporary file. The parameterized cases run once on each source, the later fixtures mix
 * the two sources, inject file faults or fill the handle directory. StartStore must run before a
 * block is asked for, and TearDown runs the exit chain before it resets the shared state. Exact
 * extents, free runs and file sizes are compared, so a change to the carving order or the unit
 * size shows up here.
 */
#include "areas/RecordStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <ostream>

#include "areas/Ems.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

// Leaves out the fifth member, a pointer that the expected values set to nullptr, so extents
// compare by place and length alone. It stands outside the unnamed namespace because std::vector's
// comparison finds it by argument-dependent lookup, which searches the namespace of StoreExtent.
bool operator==(const StoreExtent& a, const StoreExtent& b) {
  return a.kind == b.kind && a.page == b.page && a.offset == b.offset && a.length == b.length;
}
// GoogleTest finds this by argument-dependent lookup too and uses it to show extents in a failed
// comparison. The cast to int keeps a byte-sized kind from being printed as a character.
void PrintTo(const StoreExtent& e, std::ostream* os) {
  *os << "{kind " << int(e.kind) << ", page " << e.page << ", offset " << e.offset << ", length " << e.length << "}";
}

namespace {

using Extents = std::vector<StoreExtent>;

// Where the store under test gets its pages; RecordStoreTest turns this into a page limit and into
// the kind it expects in the extents.
enum class Source { Memory, File };

// Each test runs in a directory of its own, where the temporary file appears.
class StoreFixture : public ::testing::Test {
 protected:
  // The order matters: the exit handlers run while the store, the expanded memory and a fault file
  // system are still in place, and only then are these reset. The working directory goes back
  // last, yet before temp_ is destroyed along with the fixture.
  void TearDown() override {
    platform::RunExitChain();
    RecordStoreReset();
    EmsReset();
    platform::ClearHeapOverride();
    platform::SetFileSystem(nullptr);
    fs::current_path(saved_);
  }
  // pages: the expanded-memory page limit, or EmsNoManager.
  void StartStore(int32_t pages) {
    // One test starts the store several times, so the handlers and pages of an earlier start are
    // dropped first. Expanded memory starts before the store, which draws its pages from it.
    platform::ResetExitChain();
    EmsReset();
    EmsSetPageLimit(pages);
    EmsStart();
    RecordStoreStart();
  }
  // Goes by the full path in dir_, so the answer does not depend on the working directory at the
  // time of the call.
  bool TempFileExists() const { return fs::exists(dir_ / StoreTempFileName); }
  // This form of file_size throws when the file is absent, so call it only once the store has made
  // its file.
  int64_t TempFileSize() const { return static_cast<int64_t>(fs::file_size(dir_ / StoreTempFileName)); }
  // Here at counts file bytes from 0, while store positions count from 1. The file is opened a
  // second time, so this sees only what the store has already passed on to the system. Bytes that
  // could not be read stay zero.
  std::string TempFileBytes(int64_t at, size_t n) const {
    std::ifstream in(dir_ / StoreTempFileName, std::ios::binary);
    in.seekg(at);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    return s;
  }

  // Outlives TearDown, whose exit chain still goes through it.
  platform::FaultFileSystem& UseFaults() {
    platform::SetFileSystem(&faults_);
    return faults_;
  }

  // Members are initialized in the order they are declared, and dir_ depends on that: temp_ must
  // exist before its path is taken, and saved_ must hold the old working directory before the
  // initializer of dir_ changes it.
  TempDir temp_;
  platform::FaultFileSystem faults_;
  fs::path saved_ = fs::current_path();
  // The initializer also makes the temporary directory the current one, so this happens before
  // SetUp can start a store.
  fs::path dir_ = [this] {
    fs::current_path(temp_.path());
    return fs::path(temp_.path());
  }();
};

// The cases that hold alike for pages of memory and pages of the file.
class RecordStoreTest : public StoreFixture, public ::testing::WithParamInterface<Source> {
 protected:
  // With no memory manager each page has to come from the file; with the default limit the cases
  // here fit in memory.
  void SetUp() override { StartStore(GetParam() == Source::Memory ? EmsDefaultPageLimit : EmsNoManager); }
  uint8_t kind() const { return GetParam() == Source::Memory ? StoreKindEms : StoreKindFile; }
  // Builds an expected extent of the kind this run uses, so that one expectation serves both
  // sources.
  StoreExtent X(uint16_t page, uint16_t offset, uint16_t length) const {
    return StoreExtent{kind(), page, offset, length, nullptr};
  }
};

// The term i / 251 keeps the bytes from repeating every 256 positions. With seed 1, byte 0 is 13,
// while byte 16384 is 13 + 65 = 78, so data taken from the wrong page does not pass as right.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13 + i / 251) & 0xFF);
  return s;
}

TEST_P(RecordStoreTest, AnEmptyBlockHasOneExtentOfLengthZero) {
  StoreHandle h = StoreAllocate(0);
  ASSERT_NE(h, 0);
  // Page numbers and offsets both start at 1.
  EXPECT_EQ(StoreChain(h), (Extents{X(1, 1, 0)}));
  EXPECT_EQ(StoreSize(h), 0);
  char buffer[4] = {'a', 'b', 'c', 'd'};
  // A block of length zero gives no bytes, so the buffer must keep its letters after both calls.
  StoreReadAll(h, buffer);
  StoreRead(h, buffer, 1, 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // The empty block shares its offset with the next block, which must not be disturbed.
  StoreHandle next = StoreAllocate(20);
  StoreWrite(next, "0123456789abcdefghij", 1, 20);
  StoreFree(h);
  // The 20 bytes of the next block occupy two units, 1 to 32, which leaves 16384 - 32 = 16352 from
  // offset 33. Freeing the empty block must add no run for offset 1, where the other block lives.
  EXPECT_EQ(StoreFreeList(), (Extents{X(1, 33, 16352)}));
  StoreRead(next, buffer, 1, 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST_P(RecordStoreTest, TwentyBytesTakeTwoUnitsOfOnePage) {
  StoreHandle h = StoreAllocate(20);
  EXPECT_EQ(StoreChain(h), (Extents{X(1, 1, 20)}));
  EXPECT_EQ(StoreFreeList(), (Extents{X(1, 33, 16352)}));
  // An extent records the length asked for, not the space taken: 17 bytes also occupy 32, so the
  // free run moves from 33 to 65.
  StoreHandle second = StoreAllocate(17);
  EXPECT_EQ(StoreChain(second), (Extents{X(1, 33, 17)}));
  EXPECT_EQ(StoreFreeList(), (Extents{X(1, 65, 16320)}));
}

TEST_P(RecordStoreTest, OneByteOverAPageTakesASecondPage) {
  StoreHandle h = StoreAllocate(16385);
  // The single byte on page 2 still costs a whole unit, so the free run there starts at 17.
  EXPECT_EQ(StoreChain(h), (Extents{X(1, 1, 16384), X(2, 1, 1)}));
  EXPECT_EQ(StoreFreeList(), (Extents{X(2, 17, 16368)}));
  EXPECT_EQ(StoreSize(h), 16385);
}

TEST_P(RecordStoreTest, ABlockIsCarvedFromTheRestOfAPageThenANewOne) {
  StoreAllocate(16000);  // leaves 384 bytes of page 1
  StoreHandle h = StoreAllocate(1000);
  EXPECT_EQ(StoreChain(h), (Extents{X(1, 16001, 384), X(2, 1, 616)}));
  // The 616 bytes on page 2 round up to 39 units, or 624 bytes, so the free run begins at 625 and
  // holds 16384 - 624 = 15760.
  EXPECT_EQ(StoreFreeList(), (Extents{X(2, 625, 15760)}));
}

TEST_P(RecordStoreTest, BytesComeBackAsTheyWereWrittenAcrossExtents) {
  StoreAllocate(16000);
  StoreHandle h = StoreAllocate(40000);  // chunks of 16384, 16384, 6848, each from the head on
  // The six lengths add up to 40000. Within the block the extents end at positions 384, 16384,
  // 16768, 32768, 33152 and 40000, which the positions tried below are chosen around.
  EXPECT_EQ(StoreChain(h), (Extents{X(1, 16001, 384), X(2, 1, 16000), X(2, 16001, 384), X(3, 1, 16000),
                                    X(3, 16001, 384), X(4, 1, 6848)}));
  std::string model = Pattern(40000, 1);
  // Two writes, at positions 1 and 20001. The second starts in the middle of the fourth extent, so
  // the walk along the chain must begin part way into one.
  for (int32_t at = 1; at <= 40000; at += 20000) StoreWrite(h, model.data() + at - 1, at, 20000);
  std::string all(40000, '\0');
  StoreReadAll(h, all.data());
  EXPECT_EQ(all, model);

  // The cases fill the first extent exactly, cross its end (380 to 389), run from the start of the
  // second to the end of the third (385 to 16768), go far past the end of the block, overrun it by
  // a few bytes, and touch only the last byte.
  struct Case {
    int32_t position;
    uint16_t length;
  } cases[] = {{1, 384}, {380, 10}, {385, 16384}, {16760, 60000}, {39990, 20}, {40000, 1}};
  for (const auto& c : cases) {
    std::string patch = Pattern(c.length, c.position);
    StoreWrite(h, patch.data(), c.position, c.length);
    // The part of the transfer that lies in the block. At position 39990 with length 20 it is
    // 40000 - 39990 + 1 = 11 bytes.
    size_t inside = std::min<size_t>(c.length, 40000 - static_cast<size_t>(c.position) + 1);
    model.replace(static_cast<size_t>(c.position) - 1, inside, patch.substr(0, inside));
    std::string back(c.length, '#');
    StoreRead(h, back.data(), c.position, c.length);
    EXPECT_EQ(back.substr(0, inside), model.substr(static_cast<size_t>(c.position) - 1, inside)) << c.position;
    // The bytes asked for beyond the end must not be touched in the caller's buffer, so the filler
    // has to survive there.
    EXPECT_EQ(back.substr(inside), std::string(c.length - inside, '#')) << c.position;
  }
  // A last look at the whole block catches a patch that also changed bytes outside its own range.
  StoreReadAll(h, all.data());
  EXPECT_EQ(all, model);
}

TEST_P(RecordStoreTest, AReadPastTheEndLeavesTheRestOfTheBuffer) {
  StoreHandle h = StoreAllocate(20);
  StoreWrite(h, "ABCDEFGHIJKLMNOPQRST", 1, 20);
  char buffer[17] = "................";
  // Positions 9 to 20 exist, so 12 of the 16 bytes arrive and the last four dots stay.
  StoreRead(h, buffer, 9, 16);
  EXPECT_EQ(std::string(buffer), "IJKLMNOPQRST....");
  StoreRead(h, buffer, 21, 16);  // wholly outside
  EXPECT_EQ(std::string(buffer), "IJKLMNOPQRST....");
}

TEST_P(RecordStoreTest, AWritePastTheEndStopsAtTheBlock) {
  StoreHandle a = StoreAllocate(20), b = StoreAllocate(20);
  StoreWrite(b, "bbbbbbbbbbbbbbbbbbbb", 1, 20);
  std::string big(64, 'a');
  // Only positions 5 to 20 belong to a, so 16 of the 64 bytes may be stored. Block b starts at
  // offset 33 of the same page, and an unchecked write would run into it.
  StoreWrite(a, big.data(), 5, 64);
  char buffer[21] = {};
  StoreReadAll(b, buffer);
  EXPECT_EQ(std::string(buffer), std::string(20, 'b'));
  StoreReadAll(a, buffer);
  // The first four bytes of a were never written, so the comparison starts after them.
  EXPECT_EQ(std::string(buffer + 4, 16), std::string(16, 'a'));
}

TEST_P(RecordStoreTest, RecordsAreNumberedFromOne) {
  StoreHandle h = StoreAllocate(5 * 16);
  // Each text is 15 characters, so with its terminator it fills a record of 16 exactly.
  const char* names[] = {"first record   ", "second record  ", "third record   ", "fourth record  ", "fifth record   "};
  for (int n = 1; n <= 5; ++n) StoreWriteRecord(h, names[n - 1], n, 16);
  char record[16];
  StoreReadRecord(h, record, 3, 16);
  EXPECT_STREQ(record, "third record   ");
  StoreRead(h, record, 2 * 16 + 1, 16);  // record 3 starts at position 33
  EXPECT_STREQ(record, "third record   ");
  StoreReadRecord(h, record, 5, 16);
  EXPECT_STREQ(record, "fifth record   ");
  std::memcpy(record, "unchanged", 10);
  // Record 6 would start at position 81, past the 80 bytes of the block, and record 0 before its
  // start. For record 1 << 30 the position is near 2^34, which does not fit in 32 bits and must
  // not wrap round into the block.
  StoreReadRecord(h, record, 6, 16);
  StoreReadRecord(h, record, 0, 16);
  StoreReadRecord(h, record, 1 << 30, 16);
  StoreWriteRecord(h, "x", 0, 1);
  EXPECT_STREQ(record, "unchanged");
  // Shows that the write to record 0 did not land in the first record.
  StoreReadRecord(h, record, 1, 16);
  EXPECT_STREQ(record, "first record   ");
}

TEST_P(RecordStoreTest, HandlesThatNameNoBlockMoveNothing) {
  StoreHandle h = StoreAllocate(20);
  StoreWrite(h, "ABCDEFGHIJKLMNOPQRST", 1, 20);
  char buffer[5] = "....";
  // Zero is what a failed allocation returns, h + 1 has not been handed out, 300 lies beyond the
  // first 256 slots of the directory, and 65535 exceeds the highest handle, 32768.
  for (StoreHandle none : {StoreHandle(0), StoreHandle(h + 1), StoreHandle(300), StoreHandle(65535)}) {
    StoreRead(none, buffer, 1, 4);
    StoreReadAll(none, buffer);
    StoreWrite(none, "xxxx", 1, 4);
    StoreFree(none);
    EXPECT_EQ(StoreSize(none), 0);
  }
  EXPECT_EQ(std::string(buffer), "....");
  StoreRead(h, buffer, 0, 4);  // positions start at 1
  EXPECT_EQ(std::string(buffer), "....");
  // Once freed, the handle names no block, though the bytes may still lie in the page.
  StoreFree(h);
  StoreRead(h, buffer, 1, 4);
  EXPECT_EQ(std::string(buffer), "....");
}

TEST_P(RecordStoreTest, AFreedHandleIsHandedOutAgainThroughTheHint) {
  StoreHandle a = StoreAllocate(10), b = StoreAllocate(10), c = StoreAllocate(10);
  // Handles are given out from 1 upwards in a fresh store, which the numbers below build on.
  EXPECT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{1, 2, 3}));
  StoreFree(b);
  // A freed slot is taken before a new one: 2 comes back first, and only then 4 is made. After c
  // and a are freed, 1 and 3 come back before 5.
  EXPECT_EQ(StoreAllocate(10), 2);
  EXPECT_EQ(StoreAllocate(10), 4);
  StoreFree(c);
  StoreFree(a);
  EXPECT_EQ(StoreAllocate(10), 1);
  EXPECT_EQ(StoreAllocate(10), 3);
  EXPECT_EQ(StoreAllocate(10), 5);
}

TEST_P(RecordStoreTest, FreedRunsMergeWithTheirNeighbours) {
  StoreHandle a = StoreAllocate(20), b = StoreAllocate(40), c = StoreAllocate(5), d = StoreAllocate(16);
  // a 1..32, b 33..80, c 81..96, d 97..112, free from 113
  StoreFree(c);
  // The free list is in order of offset, and runs that do not touch stay apart.
  EXPECT_EQ(StoreFreeList(), (Extents{X(1, 81, 16), X(1, 113, 16272)}));
  StoreFree(a);
  EXPECT_EQ(StoreFreeList(), (Extents{X(1, 1, 32), X(1, 81, 16), X(1, 113, 16272)}));
  // Freeing b closes the gap between two free runs, so it must join both sides at once: 32 + 48 +
  // 16 = 96 bytes from offset 1.
  StoreFree(b);
  EXPECT_EQ(StoreFreeList(), (Extents{X(1, 1, 96), X(1, 113, 16272)}));
  StoreHandle e = StoreAllocate(90);  // the first run of the list that holds it is the head
  // 90 bytes round up to 96, so this block uses up the first run completely.
  EXPECT_EQ(StoreChain(e), (Extents{X(1, 1, 90)}));
  StoreFree(e);
  StoreFree(d);
  // The page is now free from end to end. A memory page returns to the expanded memory and leaves
  // the list, while a file page stays on it as one full run.
  if (GetParam() == Source::Memory) {
    EXPECT_EQ(StoreFreeList(), Extents{});
  } else {
    EXPECT_EQ(StoreFreeList(), (Extents{X(1, 1, 16384)}));
  }
}

TEST_P(RecordStoreTest, AWhollyFreePageGoesBackOnlyWhenItIsMemory) {
  // One page for a and two for b, whose last 20 bytes start a third page.
  StoreHandle a = StoreAllocate(16384), b = StoreAllocate(16384 + 20);
  StoreFree(a);
  StoreFree(b);
  if (GetParam() == Source::Memory) {
    EXPECT_EQ(StoreFreeList(), Extents{});
    EXPECT_EQ(EmsCounts().pagesHeld, 0);
    EXPECT_EQ(EmsFreePages(), EmsDefaultPageLimit);
  } else {
    EXPECT_EQ(StoreFreeList(), (Extents{X(1, 1, 16384), X(2, 1, 16384), X(3, 1, 16384)}));
    EXPECT_EQ(TempFileSize(), 3 * 16384);
    StoreHandle c = StoreAllocate(100);  // file space is used again; the file does not grow
    EXPECT_EQ(StoreChain(c), (Extents{X(1, 1, 100)}));
    EXPECT_EQ(TempFileSize(), 3 * 16384);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPageSources, RecordStoreTest, ::testing::Values(Source::Memory, Source::File),
                         [](const auto& info) { return info.param == Source::Memory ? "Memory" : "File"; });

// ---- memory and file together ----

class RecordStoreSourcesTest : public StoreFixture {};

TEST_F(RecordStoreSourcesTest, ANormalRunKeepsEverythingInMemory) {
  StartStore(EmsDefaultPageLimit);
  // 64 such blocks fill a page, so the thousand blocks need 16 pages, all of which the default
  // limit must supply.
  for (int i = 0; i < 1000; ++i) ASSERT_NE(StoreAllocate(256), 0);
  EXPECT_FALSE(StoreFileOpen());
  EXPECT_FALSE(TempFileExists());
}

TEST_F(RecordStoreSourcesTest, FileSpaceIsUsedOnlyWhileMemoryHasNoPage) {
  // With a limit of one page, the first block uses up the memory and the next has to go to the
  // file.
  StartStore(1);
  StoreHandle a = StoreAllocate(16384);
  StoreHandle b = StoreAllocate(20);
  EXPECT_EQ(StoreChain(b), (Extents{{StoreKindFile, 1, 1, 20, nullptr}}));
  StoreHandle c = StoreAllocate(20);  // no memory page free: the file's free space
  EXPECT_EQ(StoreChain(c), (Extents{{StoreKindFile, 1, 33, 20, nullptr}}));
  StoreFree(a);
  EXPECT_EQ(EmsFreePages(), 1);
  StoreHandle d = StoreAllocate(20);  // memory again, though the file has room
  // Stops the test before the chain is indexed, should the allocation have failed.
  ASSERT_EQ(StoreChain(d).size(), 1u);
  EXPECT_EQ(StoreChain(d)[0].kind, StoreKindEms);
  EXPECT_EQ(StoreChain(d)[0].offset, 1);
  // The memory page's number is read from the chain, so the test does not depend on which one the
  // store gives. The memory run is listed ahead of the file run.
  EXPECT_EQ(StoreFreeList(), (Extents{{StoreKindEms, StoreChain(d)[0].page, 33, 16352, nullptr},
                                      {StoreKindFile, 1, 65, 16320, nullptr}}));
  EXPECT_EQ(TempFileSize(), 16384);
}

TEST_F(RecordStoreSourcesTest, ABlockMaySpanMemoryAndTheFile) {
  StartStore(1);
  StoreAllocate(16000);
  StoreHandle h = StoreAllocate(1000);
  EXPECT_EQ(StoreChain(h), (Extents{{StoreKindEms, 1, 16001, 384, nullptr}, {StoreKindFile, 1, 1, 616, nullptr}}));
  std::string bytes = Pattern(1000, 5);
  StoreWrite(h, bytes.data(), 1, 1000);
  std::string back(1000, '\0');
  StoreReadAll(h, back.data());
  EXPECT_EQ(back, bytes);
  // The first 384 bytes are in memory, so the start of the file holds the block from its byte 385
  // on.
  EXPECT_EQ(TempFileBytes(0, 616), bytes.substr(384));
}

TEST_F(RecordStoreSourcesTest, AFailedAllocationPartlyInMemoryGivesThePagesBack) {
  StartStore(1);
  platform::FaultFileSystem& faults = UseFaults();
  // The last argument makes creation go on failing, not just the first time, so the file can
  // supply no page in this test.
  faults.FailNth(platform::FileOp::Create, 1, platform::kErrAccessDenied, true);
  StoreHandle kept = StoreAllocate(20);
  EXPECT_EQ(StoreAllocate(16385), 0);  // the memory page is full; the second chunk finds nothing
  // Whatever the failed call had taken is back: the free run is the same as after the first 20
  // bytes.
  EXPECT_EQ(StoreFreeList(), (Extents{{StoreKindEms, 1, 33, 16352, nullptr}}));
  StoreFree(kept);
  EXPECT_EQ(EmsCounts().pagesHeld, 0);
  // The whole page can be had again, and so can handle 1, which shows that the failure kept
  // neither space nor a handle.
  EXPECT_EQ(StoreAllocate(16384), 1);
  EXPECT_EQ(StoreAllocate(1), 0);
  EXPECT_EQ(EmsCounts().pagesHeld, 1);
}

// ---- the temporary file ----

class TempFileTest : public StoreFixture {
 protected:
  void SetUp() override { StartStore(EmsNoManager); }
};

TEST_F(TempFileTest, TheFileIsMadeOnFirstNeedAndGrowsAPageAtATime) {
  EXPECT_FALSE(TempFileExists());
  StoreHandle a = StoreAllocate(20);
  ASSERT_TRUE(TempFileExists());
  EXPECT_EQ(TempFileSize(), 16384);
  StoreHandle b = StoreAllocate(20);
  // The file byte, counted from 0, is the page's start plus offset - 1 plus position - 1, here 0 +
  // 32 + 1 = 33.
  StoreWrite(b, "XYZ", 2, 3);  // page 1, offset 33: file bytes 33..35
  EXPECT_EQ(TempFileBytes(33, 3), "XYZ");
  // Page 1 has 16320 bytes left, so the last 64 of this block need a second page.
  StoreAllocate(16384);
  EXPECT_EQ(TempFileSize(), 2 * 16384);
  // Three pages hold 49152 bytes, but the blocks take 49232 with rounding, so a fourth page is
  // added.
  StoreAllocate(16384 * 2 + 1);  // 64 + 16384 + 32784 bytes taken in all
  EXPECT_EQ(TempFileSize(), 4 * 16384);
  StoreFree(a);
  platform::RunExitChain();
  EXPECT_FALSE(TempFileExists());
  EXPECT_FALSE(StoreFileOpen());
}

// What another user of the directory may have put at the name: the file is never made
// through it, and the run ends with the report that names it; the thing itself is left.
TEST_F(TempFileTest, APlantedLinkFifoOrDirectoryIsRefusedAndLeftAsItIs) {
  // Holds 7 bytes; the size check in the loop would notice if the store had truncated or extended
  // it through the link.
  std::ofstream(dir_ / "victim") << "keep me";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* why;
  } cases[] = {
      {"a link to a file", [&] { fs::create_symlink(dir_ / "victim", dir_ / StoreTempFileName); },
       "is a symbolic link"},
      {"a link to nowhere", [&] { fs::create_symlink(dir_ / "nowhere", dir_ / StoreTempFileName); },
       "is a symbolic link"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", dir_ / StoreTempFileName); }, "is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo((dir_ / StoreTempFileName).c_str(), 0666), 0); }, "is a FIFO"},
      {"a directory", [&] { fs::create_directory(dir_ / StoreTempFileName); }, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ended in ProgramExit, so the store is started afresh with nothing carried
    // over.
    StartStore(EmsNoManager);
    // Keeps the screen in memory, so that the text of the report can be read back below.
    platform::ConsoleStartMemory();
    c.plant();
    // symlink_status does not follow a link, so this is the type of the planted thing itself, even
    // for a link whose target does not exist.
    const fs::file_type planted = fs::symlink_status(dir_ / StoreTempFileName).type();
    try {
      StoreAllocate(20);
      ADD_FAILURE() << "the store was made over it";
    } catch (const platform::ProgramExit& e) {
      EXPECT_EQ(e.code, platform::kErrAccessDenied);
    }
    const std::string screen = platform::ConsoleScreen().Text();
    EXPECT_NE(screen.find(std::string("Runtime error 5 (") + c.why + "): creating " + dir_.string() + "/" +
                          StoreTempFileName),
              std::string::npos)
        << screen;
    EXPECT_FALSE(StoreFileOpen());
    EXPECT_EQ(fs::symlink_status(dir_ / StoreTempFileName).type(), planted);
    EXPECT_EQ(fs::file_size(dir_ / "victim"), 7u);
    // Clears the name for the next case; remove deletes a link itself and not its target.
    fs::remove(dir_ / StoreTempFileName);
  }
}

// A plain file of the name is an earlier run's: it goes, and the store's file is made
// new, for this user alone, whatever the old one allowed.
TEST_F(TempFileTest, AnEarlierFileIsReplacedByOneOnlyThisUserMayOpen) {
  // The unnamed stream is closed at the end of this statement, so its 22 bytes are on disk before
  // the permissions and the hard link are set.
  std::ofstream(dir_ / StoreTempFileName) << "an earlier run's pages";
  fs::permissions(dir_ / StoreTempFileName, fs::perms::all);
  // The second name keeps the old file reachable after the first is erased, so the test can see
  // whether it was replaced or merely truncated and reused.
  fs::create_hard_link(dir_ / StoreTempFileName, dir_ / "other-name");
  ASSERT_EQ(StoreAllocate(20), 1);
  EXPECT_EQ(TempFileSize(), 16384);
  EXPECT_EQ(fs::status(dir_ / StoreTempFileName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The old file itself is not written through its other name.
  EXPECT_EQ(fs::file_size(dir_ / "other-name"), 22u);
}

// The store reads its pages back through the handle it wrote them with: a file put at
// the name during the run changes nothing of what is read.
TEST_F(TempFileTest, ASwapOfTheNameChangesNothingOfWhatIsRead) {
  StoreHandle h = StoreAllocate(20);
  StoreWrite(h, "stored bytes", 1, 12);
  // On a POSIX system an open handle stays with its file when the name is changed.
  fs::rename(dir_ / StoreTempFileName, dir_ / "moved");
  // A full page of other bytes, so a store that reopened the file by name would read them without
  // an error and fail the comparison.
  std::ofstream(dir_ / StoreTempFileName) << std::string(16384, 'X');
  char back[12] = {};
  StoreRead(h, back, 1, 12);
  EXPECT_EQ(std::string(back, 12), "stored bytes");
}

TEST_F(TempFileTest, WithNoPageAnywhereAllocationGivesBackWhatItTook) {
  platform::FaultFileSystem& faults = UseFaults();
  faults.FailNth(platform::FileOp::Create, 1, platform::kErrAccessDenied, true);
  // Even an empty block needs a page to give it an offset, so it fails here as well.
  EXPECT_EQ(StoreAllocate(0), 0);
  EXPECT_EQ(StoreAllocate(20), 0);
  EXPECT_EQ(StoreFreeList(), Extents{});
  // Disarms the fault, so the next creation succeeds.
  faults.FailNth(platform::FileOp::Create, 0, 0);
  EXPECT_EQ(StoreAllocate(20), 1);  // the handle was not lost
}

TEST_F(TempFileTest, AFileFailureAfterCreationEndsTheProgram) {
  platform::FaultFileSystem& faults = UseFaults();
  StoreHandle h = StoreAllocate(20);  // creation and the first page's write
  // Each row names the operation to fail, the error it reports and a store call that leads to it.
  // The first page has 32 bytes in use, so allocating 16384 more must extend the file, which
  // reaches both the length query and the write.
  struct Case {
    platform::FileOp op;
    int code;
    std::function<void()> action;
  } cases[] = {
      {platform::FileOp::Write, platform::kErrDiskWrite, [&] { StoreWrite(h, "abc", 1, 3); }},
      {platform::FileOp::Read, platform::kErrAccessDenied,
       [&] {
         char b[3];
         StoreRead(h, b, 1, 3);
       }},
      {platform::FileOp::Length, platform::kErrInvalidHandle, [&] { StoreAllocate(16384); }},
      {platform::FileOp::Write, platform::kErrDiskWrite, [&] { StoreAllocate(16384); }},
  };
  for (const auto& c : cases) {
    // Counting from the operations already done makes the very next one of this kind fail,
    // whatever the earlier rows used up.
    faults.FailNth(c.op, static_cast<int>(faults.Count(c.op)) + 1, c.code);
    try {
      c.action();
      ADD_FAILURE() << platform::FileOpName(c.op) << " failure went unnoticed";
    } catch (const platform::ProgramExit& e) {
      // The program must end with the error code of the failed operation itself.
      EXPECT_EQ(e.code, c.code) << platform::FileOpName(c.op);
    }
  }
  faults.SetShortReads(1);  // the file was cut short under the store
  try {
    char b[3];
    // A read that returns too few bytes reports no error of its own, so the store has to notice
    // the count and end with the read-past-end code.
    StoreRead(h, b, 1, 3);
    ADD_FAILURE() << "short read went unnoticed";
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.code, platform::kErrReadPastEnd);
  }
}

TEST_F(TempFileTest, TheFileIsErasedEvenWhenItsCloseFails) {
  platform::FaultFileSystem& faults = UseFaults();
  StoreAllocate(20);
  faults.FailNth(platform::FileOp::Close, 1, platform::kErrInvalidHandle);
  EXPECT_THROW(RecordStoreShutdown(), platform::ProgramExit);
  EXPECT_FALSE(TempFileExists());
  // The close error is raised only after the erase has been tried, so no file stays behind.
  EXPECT_EQ(faults.Count(platform::FileOp::Erase), 1);
}

// ---- the handle directory ----

class DirectoryTest : public StoreFixture {
 protected:
  void SetUp() override { StartStore(EmsDefaultPageLimit); }
};

TEST_F(DirectoryTest, TheHandleAfter32768CannotBeMade) {
  // Empty blocks take no page space, so the directory is the limit that is reached, not the
  // memory.
  for (int i = 1; i <= StoreMaxHandles; ++i) {
    StoreHandle h = StoreAllocate(0);
    ASSERT_EQ(h, i);
  }
  EXPECT_EQ(StoreCapacity(), StoreMaxHandles);
  EXPECT_EQ(StoreAllocate(0), 0);
  EXPECT_EQ(StoreAllocate(16), 0);
  StoreFree(StoreHandle(32768));
  StoreFree(StoreHandle(100));
  // The directory cannot grow any more, yet both freed slots can be used again; with those two
  // taken, allocation fails as before.
  EXPECT_EQ(StoreAllocate(16), 100);
  EXPECT_EQ(StoreAllocate(16), 32768);
  EXPECT_EQ(StoreAllocate(16), 0);
}

TEST_F(DirectoryTest, ANewDirectoryBlockNeedsMoreThan1024BytesOfHeap) {
  // Fills the first 256 slots, so the next handle calls for another directory block.
  for (int i = 1; i <= 256; ++i) ASSERT_EQ(StoreAllocate(16), i);
  // Exactly 1024 bytes are not enough, and 1025 further down are; the second argument stays the
  // same, so only the first decides.
  platform::SetHeapOverride(1024, 4096);
  EXPECT_EQ(StoreAllocate(16), 0);
  // A refused extension leaves the directory at its old size.
  EXPECT_EQ(StoreCapacity(), 256);
  StoreFree(7);  // a free slot needs no new block
  EXPECT_EQ(StoreAllocate(16), 7);
  platform::SetHeapOverride(1025, 4096);
  EXPECT_EQ(StoreAllocate(16), 257);
  EXPECT_EQ(StoreCapacity(), 512);
}

// ---- exit ----

TEST_F(RecordStoreSourcesTest, TheStoresHandlerRunsBeforeTheExpandedMemoryHandler) {
  // The one memory page goes to the first block and the second lands in the file, so the exit
  // chain has both kinds of page to clear up.
  StartStore(1);
  StoreAllocate(16384);
  StoreAllocate(20);
  EXPECT_EQ(platform::ExitHandlerCount(), 2u);
  platform::RunExitChain();
  EXPECT_FALSE(TempFileExists());
  EXPECT_EQ(EmsCounts().handlesHeld, 0);
  // A release that failed would be counted here, for instance if the pages were given back twice
  // or in the wrong order.
  EXPECT_EQ(EmsCounts().failedReleases, 0);
}

}  // namespace

// The order in which one shared record file's deferred writes reach the disk, seen from a
// node killed before each of them: the free chain never runs through a record in use, and
// no link on disk names a record that is not yet written. A hold takes two records from
// the free chain (the second one extends the file), writes them, links an old record to
// the first and writes an owner's pointer to the second straight to the file, as a post
// does with a new header, its chain predecessor and a bucket head.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/Text.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/SharedFile.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/Memory.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBytes.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kSize = 32;
constexpr int32_t kDataOffset = 16;  // bytes 12..15: the owner's pointer to a record
constexpr int32_t kOld = 12;         // records in use at the start
constexpr size_t kLink = 8;          // where a record in use keeps its link

struct Case {
  const char* name;
  int16_t slots;  // cache slots asked for (below 5: no cache)
  int reads;      // old records read during the hold (enough of them push dirty ones out)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

board::Bytes StartFile() {
  board::RecordFile f;
  f.recordSize = kSize;
  f.dataOffset = kDataOffset;
  f.ownerArea = board::Bytes(4, 0);
  for (int32_t n = 1; n <= kOld; ++n) f.records.push_back(board::Bytes(kSize, static_cast<uint8_t>(n)));
  for (auto& r : f.records) board::PutI32(r, kLink, 0);
  board::AppendFreeRecords(f, 1);  // one free record: the second allocation extends the file
  return board::BuildRecordFile(f);
}

// What a node reading the file finds wrong with it: a free chain through a record in use,
// or a link it follows to a record not written.
std::string Unsound(const board::Bytes& file) {
  auto at = [&](int32_t n) { return static_cast<size_t>(kDataOffset) + static_cast<size_t>(n - 1) * kSize; };
  const int32_t count = static_cast<int32_t>((file.size() - kDataOffset) / kSize);
  auto inUse = [&](int32_t n) { return n >= 1 && n <= count && file[at(n)] != 0xFF; };
  std::set<int32_t> seen;
  for (int32_t n = board::GetI32(file, 8); n != 0; n = board::GetI32(file, at(n) + 2)) {
    if (n < 1 || n > count || !seen.insert(n).second)
      return "free chain leaves the file or loops at " + std::to_string(n);
    if (file[at(n)] != 0xFF) return "free chain runs through record " + std::to_string(n) + ", which is in use";
  }
  int32_t owner = board::GetI32(file, 12);
  if (owner != 0 && !inUse(owner)) return "the owner's pointer names record " + std::to_string(owner) + ", not written";
  // The links a reader follows: from the old records and the owner's pointer on. A new
  // record nothing reaches yet is only space in use.
  std::vector<int32_t> todo;
  for (int32_t n = 1; n <= std::min(kOld, count); ++n) todo.push_back(n);
  if (owner != 0) todo.push_back(owner);
  std::set<int32_t> reached;
  while (!todo.empty()) {
    const int32_t n = todo.back();
    todo.pop_back();
    if (!reached.insert(n).second) continue;
    int32_t link = board::GetI32(file, at(n) + kLink);
    if (link == 0) continue;
    if (!inUse(link)) return "record " + std::to_string(n) + " links to " + std::to_string(link) + ", not written";
    todo.push_back(link);
  }
  return "";
}

class FileWriteOrderTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    platform::ResetExitChain();
    platform::ConsoleStartMemory();
    platform::SetClock(&clock);
    platform::SetFileSystem(&faults);
    platform::ClearHeapOverride();
    DetectMultitasker();
    FileLayerInit();
    path = dir / "DATA.SL2";
    SharedResetState(file);
    AssignFile(file.File, path);
  }
  void TearDown() override {
    if (file.IsOpen) SharedClose(file);
    platform::ResetExitChain();
    platform::SetFileSystem(nullptr);
    platform::SetClock(nullptr);
  }

  // The file as it is just before every write (what a node stopped then leaves), and as it
  // ends.
  void CopyBeforeEveryWrite() {
    faults.onOp = [this](platform::FileOp op, int64_t) {
      if (op == platform::FileOp::Write) stops.push_back(board::ReadFileBytes(path));
    };
  }
  void EndCopies() {
    faults.onOp = nullptr;
    stops.push_back(board::ReadFileBytes(path));
  }
  void ExpectEveryStopSound() const {
    for (size_t k = 0; k < stops.size(); ++k) EXPECT_EQ(Unsound(stops[k]), "") << "stopped before write " << k + 1;
  }

  TempDir dir;
  std::string path;
  platform::VirtualClock clock;
  platform::FaultFileSystem faults;
  SharedFile file;
  std::vector<board::Bytes> stops;
};

TEST_P(FileWriteOrderTest, EveryStopLeavesTheFreeChainAndTheLinksSound) {
  const Case& c = GetParam();
  board::WriteFileBytes(path, StartFile());
  ASSERT_TRUE(SharedOpen(file));

  CopyBeforeEveryWrite();
  ASSERT_TRUE(SharedBeginUpdate(file, c.slots));
  const int32_t first = SharedAllocateRecord(file);
  const int32_t second = SharedAllocateRecord(file);
  std::vector<uint8_t> record(kSize, 0xA0);
  PutI32(&record[kLink], 0);
  SharedWriteRecord(file, first, record.data());
  SharedWriteRecord(file, second, record.data());
  // An old record now links to the first new one.
  std::vector<uint8_t> old(kSize);
  SharedReadRecord(file, 5, old.data());
  PutI32(&old[kLink], first);
  SharedWriteRecord(file, 5, old.data());
  for (int i = 0; i < c.reads; ++i) SharedReadRecord(file, 1 + (i * 7) % kOld, old.data());
  // The owner's pointer, straight to the file, names the second.
  uint8_t pointer[4];
  PutI32(pointer, second);
  SharedWriteBytes(file, pointer, 12, 4);
  SharedEndUpdate(file);
  EndCopies();

  ASSERT_GE(stops.size(), 4u);
  ExpectEveryStopSound();
  // What the hold wrote is all there in the end.
  const board::Bytes end = stops.back();
  EXPECT_EQ(board::GetI32(end, 12), second);
  EXPECT_EQ(board::GetI32(board::RecordOf(end, 5), kLink), first);
  EXPECT_EQ(board::RecordOf(end, first)[0], 0xA0);
  EXPECT_EQ(board::RecordOf(end, second)[0], 0xA0);
}

// A hold of many letters (a batch): each new record is linked from the one taken before it,
// as the letters of a batch link in the area's chain, after it was written, and an old
// record links to the first. A record the cache wrote early and then changed again to name
// a later one must not reach the file before that one does.
TEST_P(FileWriteOrderTest, AHoldOfManyLinkedRecordsLeavesEveryStopSound) {
  const Case& c = GetParam();
  board::WriteFileBytes(path, StartFile());
  ASSERT_TRUE(SharedOpen(file));

  CopyBeforeEveryWrite();
  file.CacheMany = true;
  ASSERT_TRUE(SharedBeginUpdate(file, c.slots));
  file.CacheMany = false;
  std::vector<uint8_t> record(kSize), old(kSize);
  int32_t previous = 0, first = 0;
  for (int i = 0; i < 8; ++i) {
    const int32_t r = SharedAllocateRecord(file);
    std::fill(record.begin(), record.end(), static_cast<uint8_t>(0xA0 + i));
    PutI32(&record[kLink], 0);
    SharedWriteRecord(file, r, record.data());
    if (previous != 0) {
      SharedReadRecord(file, previous, record.data());
      PutI32(&record[kLink], r);
      SharedWriteRecord(file, previous, record.data());
    } else {
      first = r;
      SharedReadRecord(file, 5, old.data());
      PutI32(&old[kLink], r);
      SharedWriteRecord(file, 5, old.data());
    }
    previous = r;
    for (int k = 0; k < c.reads; ++k) SharedReadRecord(file, 1 + (i + k * 7) % kOld, old.data());
  }
  uint8_t pointer[4];
  PutI32(pointer, previous);
  SharedWriteBytes(file, pointer, 12, 4);
  SharedEndUpdate(file);
  EndCopies();

  ExpectEveryStopSound();
  // The chain from the old record runs through all eight.
  const board::Bytes end = stops.back();
  int32_t n = board::GetI32(board::RecordOf(end, 5), kLink), steps = 0;
  EXPECT_EQ(n, first);
  for (; n != 0 && steps < 9; ++steps) n = board::GetI32(board::RecordOf(end, n), kLink);
  EXPECT_EQ(steps, 8);
}

// What a batch whose cache fills does: everything deferred is written in the middle of the
// hold (SharedFlush), and the hold goes on. A new record written then, and changed after it
// to name a record taken later, is on the file like any old record: it must not go out
// before the later one.
TEST_P(FileWriteOrderTest, ARecordWrittenInTheHoldAndChangedAgainWaitsForTheOneItNames) {
  const Case& c = GetParam();
  board::WriteFileBytes(path, StartFile());
  ASSERT_TRUE(SharedOpen(file));
  CopyBeforeEveryWrite();
  ASSERT_TRUE(SharedBeginUpdate(file, c.slots));
  std::vector<uint8_t> record(kSize, 0xA0), old(kSize);
  const int32_t a = SharedAllocateRecord(file);
  PutI32(&record[kLink], 0);
  SharedWriteRecord(file, a, record.data());
  SharedReadRecord(file, 5, old.data());
  PutI32(&old[kLink], a);
  SharedWriteRecord(file, 5, old.data());
  SharedFlush(file);
  SharedAllocateRecord(file);  // taken, not written: the two are no neighbours
  const int32_t b = SharedAllocateRecord(file);
  record.assign(kSize, 0xB0);
  PutI32(&record[kLink], 0);
  SharedWriteRecord(file, b, record.data());
  SharedReadRecord(file, a, record.data());
  PutI32(&record[kLink], b);
  SharedWriteRecord(file, a, record.data());
  SharedEndUpdate(file);
  EndCopies();
  ExpectEveryStopSound();
  EXPECT_EQ(board::GetI32(board::RecordOf(stops.back(), a), kLink), b);
}

// An error report that ends the program inside a hold (a read that failed) closes the
// file: what the cache held is written, and the header that took its records from the
// free chain goes first.
TEST_P(FileWriteOrderTest, AnEndInsideTheHoldWritesTheHeaderBeforeTheRecords) {
  const Case& c = GetParam();
  board::WriteFileBytes(path, StartFile());
  ASSERT_TRUE(SharedOpen(file));
  ASSERT_TRUE(SharedBeginUpdate(file, c.slots));
  const int32_t first = SharedAllocateRecord(file);
  std::vector<uint8_t> record(kSize, 0xA0);
  PutI32(&record[kLink], 0);
  SharedWriteRecord(file, first, record.data());
  SharedClose(file);  // what the exit chain does
  EXPECT_EQ(Unsound(board::ReadFileBytes(path)), "");
}

// A write that failed ends the program too, but what was to follow it stays unwritten:
// the close writes nothing more, and the file is as a node stopped at that write left it.
TEST_P(FileWriteOrderTest, AfterAFailedWriteTheCloseWritesNothingMore) {
  const Case& c = GetParam();
  board::WriteFileBytes(path, StartFile());
  ASSERT_TRUE(SharedOpen(file));
  ASSERT_TRUE(SharedBeginUpdate(file, c.slots));
  const int32_t first = SharedAllocateRecord(file);
  std::vector<uint8_t> record(kSize, 0xA0);
  PutI32(&record[kLink], 0);
  SharedWriteRecord(file, first, record.data());
  std::vector<uint8_t> old(kSize);
  SharedReadRecord(file, 5, old.data());
  PutI32(&old[kLink], first);
  SharedWriteRecord(file, 5, old.data());
  // The owner's write sends the header and the new record ahead: the first of them fails.
  faults.FailNth(platform::FileOp::Write, static_cast<int>(faults.Count(platform::FileOp::Write)) + 1,
                 platform::kErrDiskWrite);
  uint8_t pointer[4];
  PutI32(pointer, first);
  int code = 0;
  try {
    SharedWriteBytes(file, pointer, 12, 4);
  } catch (const platform::ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(WriteFailed);
  const int64_t writes = faults.Count(platform::FileOp::Write);
  SharedClose(file);  // what the exit chain does
  EXPECT_EQ(faults.Count(platform::FileOp::Write), writes);
  EXPECT_EQ(Unsound(board::ReadFileBytes(path)), "");
}

const Case kCases[] = {
    {"a cache that holds everything", 15, 0},
    {"a small cache that must write dirty records early", 5, 12},
    {"no cache", 0, 0},
    {"a cache of many slots, as a batch of letters has", 400, 12},
};

INSTANTIATE_TEST_SUITE_P(Holds, FileWriteOrderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace

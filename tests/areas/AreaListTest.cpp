/*
 * Drives the area list's open, lookup, update and close on real files in the fixture's directory,
 * and checks when the sorted index beside a list is loaded and when it is rebuilt by walking the
 * list's name tree. Typically a test writes a list, fixes the DOS date-times of list and index,
 * opens, and then compares index file, entries in memory and the counts of file operations.
 * Date-times must be set after the files are written and before the open, which compares them.
 * Later groups cover damaged trees, batches in short memory, and what close or the exit handler
 * saves.
 */
#include "areas/AreaList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/areas/AreaFixture.h"

namespace {

using platform::FileOp;

// Records are numbered from 1 in this order, which is deliberately not the name order. The mixed
// case matters too: "general" sorts between \x82TUDES and MAGIC only if case is ignored, as by
// plain bytes it would follow all the capitals.
const std::vector<board::AreaSpec> kAreas = {
    Area("MAIL", "C:\\BBS\\MAIL\\", 5, board::Attributes("AB")),
    Area("general"),
    Area("\x82TUDES"),  // CP437 e acute: sorts below A
    Area("SYSOPS", "D:\\SYS\\", 300, board::Attributes("X")),
    Area("MAGIC"),
    Area("Zoo"),
    Area("TECHMAIL"),
};

// The position here is the position in the index, which tests use to reach into raw bytes: MAIL is
// entry 3 counted from 0, SYSOPS entry 4.
const std::vector<std::string> kNamesInOrder = {"\x82TUDES", "general", "MAGIC", "MAIL", "SYSOPS", "TECHMAIL", "Zoo"};

// DOS times count in 2-second steps, so the seconds passed here are even; an odd one could not
// come back from a file unchanged.
uint32_t At(int year, int month, int day, int hour, int minute, int second) {
  return platform::PackDosDateTime(platform::DateTime{year, month, day, 0, hour, minute, second, 0});
}

// All three lie in the past, so an index file written while a test runs gets a date-time later
// than any of them.
const uint32_t kListTime = At(2024, 3, 10, 10, 0, 10);
const uint32_t kBeforeList = At(2024, 3, 10, 10, 0, 8);  // one 2-second step earlier
const uint32_t kAfterList = At(2024, 3, 10, 11, 0, 0);

// An index file that the tree would not give: every MirrorByte is 0xEE, so entries that
// came from the file are told from entries made by the walk.
board::Bytes MarkedIndex(const board::Bytes& list, size_t entries = SIZE_MAX) {
  board::Bytes index = board::BuildAreaIndex(list);
  // With the default SIZE_MAX the product wraps round, but only to Size below the top of size_t,
  // so min still picks the whole index.
  index.resize(std::min(index.size(), entries * AreaIndexEntry::Size));
  // Byte 11 of an entry is its MirrorByte. An open that rebuilds loses the 0xEE, one that loads
  // keeps it, so comparing the entries tells which of the two happened.
  for (size_t at = 0; at < index.size(); at += AreaIndexEntry::Size) index[at + 11] = 0xEE;
  return index;
}

// ---- When the index is rebuilt, and when it is loaded

enum class Stale {
  Missing,
  // Whole and well formed, only one 2-second step older than the list.
  Older,
  TooManyEntries,
  FewerEntries,
  // Three whole entries and 7 loose bytes. The loose bytes alone would not condemn it: seven whole
  // entries with the same tail are loaded by the load test below.
  PartialEntries,
  Empty,
  // A complete index of the right date whose open fails; the answer is a rebuild, not a failed
  // list.
  CannotBeOpened,
  ZeroFilled,     // its length and a current date kept by a power cut, its entries lost
  RecordPastEnd,  // an entry naming a record the list does not have
  LongName,       // an entry whose name is longer than its 8 places
};

class AreaIndexRebuildTest : public AreaFixture, public ::testing::WithParamInterface<Stale> {};

// Each case gives the index one reason to be refused, and all must end alike: the list opens, the
// file is written once, and file and memory hold what the tree gives. An index that was loaded
// after all would fail the comparison by its 0xEE bytes.
TEST_P(AreaIndexRebuildTest, BuildsTheIndexFromTheTreeAndWritesIt) {
  board::Bytes list = WriteList(kAreas);
  SetDosTime(ListPath(), kListTime);
  switch (GetParam()) {
    case Stale::Missing: break;
    case Stale::Older:
      board::WriteFileBytes(IndexPath(), MarkedIndex(list));
      SetDosTime(IndexPath(), kBeforeList);
      break;
    case Stale::TooManyEntries: {
      board::Bytes index = MarkedIndex(list);
      index.insert(index.end(), index.begin(), index.begin() + AreaIndexEntry::Size);
      board::WriteFileBytes(IndexPath(), index);
      SetDosTime(IndexPath(), kListTime);
      break;
    }
    case Stale::FewerEntries:
    case Stale::PartialEntries:
    case Stale::Empty: {
      // As another node leaves it while it writes the file, or a write cut short.
      board::Bytes index = MarkedIndex(list, GetParam() == Stale::Empty ? 0 : 3);
      if (GetParam() == Stale::PartialEntries) index.insert(index.end(), 7, 0x41);
      board::WriteFileBytes(IndexPath(), index);
      // Later than the list on purpose: by its date this file would be accepted, so only its
      // length can cause the rebuild.
      SetDosTime(IndexPath(), kAfterList);
      break;
    }
    case Stale::CannotBeOpened:
      board::WriteFileBytes(IndexPath(), MarkedIndex(list));
      SetDosTime(IndexPath(), kListTime);
      fs.FailNth(FileOp::Open, 2, platform::kErrAccessDenied);  // 1 is the list file
      break;
    case Stale::ZeroFilled:
    case Stale::RecordPastEnd:
    case Stale::LongName: {
      board::Bytes index = MarkedIndex(list);
      if (GetParam() == Stale::ZeroFilled) std::fill(index.begin(), index.end(), 0);
      // An entry starts with its record number in two bytes. The fourth entry, MAIL, now names
      // record 999 in a list of seven.
      if (GetParam() == Stale::RecordPastEnd) board::PutU16(index, 3 * AreaIndexEntry::Size, 999);
      // The name is stored with its length byte first; 9 is one more than the 8 places that follow
      // it.
      if (GetParam() == Stale::LongName) index[3 * AreaIndexEntry::Size + AreaIndexEntry::AreaNameOffset] = 9;
      board::WriteFileBytes(IndexPath(), index);
      // Again later than the list, so that the contents of the entries are what must give the file
      // away.
      SetDosTime(IndexPath(), kAfterList);
      break;
    }
  }

  ASSERT_TRUE(AreaListOpen(AreaListMessages));

  // "Please wait" at the cursor, without a line end.
  EXPECT_EQ(platform::ConsoleScreen().Row(1).substr(0, 12), "Please wait ");
  // The message has eleven characters from column 1, so the cursor stands at 12; the blank
  // compared in column 12 above is an empty cell and not part of the text.
  EXPECT_EQ(platform::WhereX(), 12);
  EXPECT_EQ(platform::WhereY(), 1);
  const board::Bytes expected = board::BuildAreaIndex(list);
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), expected);
  EXPECT_EQ(EntryBytes(Entries()), expected);
  EXPECT_EQ(Names(Entries()), kNamesInOrder);
  EXPECT_EQ(fs.Count(FileOp::Create), 1);
  // On the disk before any node relies on it.
  EXPECT_EQ(fs.Count(FileOp::Sync), 1);
  const AreaList& a = *AreaListOf(AreaListMessages);
  // The open list remembers the date-time of the file it has just written; close relies on it, and
  // a 0 there means that no index file stands behind the entries.
  EXPECT_EQ(a.IndexTime, DosTimeOf(IndexPath()));
  EXPECT_GT(a.IndexTime, kListTime);  // the time of writing
  EXPECT_FALSE(a.IndexChanged);
}

INSTANTIATE_TEST_SUITE_P(Stale, AreaIndexRebuildTest,
                         ::testing::Values(Stale::Missing, Stale::Older, Stale::TooManyEntries, Stale::FewerEntries,
                                           Stale::PartialEntries, Stale::Empty, Stale::CannotBeOpened,
                                           Stale::ZeroFilled, Stale::RecordPastEnd, Stale::LongName));

struct LoadCase {
  const char* what;
  bool later;         // the index file later than the list file, else at the same time
  size_t entries;     // whole entries in the index file
  size_t extraBytes;  // a partial entry after them
};

class AreaIndexLoadTest : public AreaFixture, public ::testing::WithParamInterface<LoadCase> {};

// The counterpart of the rebuild test: an index no older than its list, with an entry for every
// area, is taken as it is. The 0xEE bytes must survive in memory, and nothing may be created,
// written or shown.
TEST_P(AreaIndexLoadTest, LoadsACurrentIndexFileWithoutTouchingIt) {
  const LoadCase& c = GetParam();
  board::Bytes list = WriteList(kAreas);
  SetDosTime(ListPath(), kListTime);
  board::Bytes index = MarkedIndex(list, c.entries);
  board::Bytes file = index;
  // The tail goes only into the file. The entries expected in memory are the whole ones, while the
  // file must keep its loose bytes.
  file.insert(file.end(), c.extraBytes, 0x41);
  board::WriteFileBytes(IndexPath(), file);
  SetDosTime(IndexPath(), c.later ? kAfterList : kListTime);

  ASSERT_TRUE(AreaListOpen(AreaListMessages));

  EXPECT_FALSE(PleaseWaitShown());
  EXPECT_EQ(fs.Count(FileOp::Create), 0);
  EXPECT_EQ(fs.Count(FileOp::Write), 0);
  EXPECT_EQ(EntryBytes(Entries()), index);
  EXPECT_EQ(AreaListOf(AreaListMessages)->IndexTime, DosTimeOf(IndexPath()));
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), file);
}

INSTANTIATE_TEST_SUITE_P(Current, AreaIndexLoadTest,
                         ::testing::Values(LoadCase{"SameTime", false, 7, 0}, LoadCase{"Later", true, 7, 0},
                                           LoadCase{"PartialLastEntry", false, 7, 7}),
                         [](const auto& info) { return std::string(info.param.what); });

// The rule itself, on DOS date-times: date in the high half, both halves in 2-second
// and day steps, years past 2043 in the top bit.
struct StaleCase {
  const char* what;
  // The result of looking for the index file: 0 when it was found, otherwise the DOS error code,
  // which makes the index stale whatever the two times are.
  int findCode;
  uint32_t listTime, indexTime;
  bool stale;
};

class AreaIndexStaleTest : public ::testing::TestWithParam<StaleCase> {};

// The packed values must be compared as unsigned 32-bit numbers. The year is counted from 1980 in
// the top seven bits, so 2043-12-31 packs to 0x7F9F0000 and 2045-01-01 to 0x82210000; read as
// signed, the later date would be negative and come out as the earlier.
TEST_P(AreaIndexStaleTest, ComparesTheDateTimes) {
  const StaleCase& c = GetParam();
  EXPECT_EQ(AreaIndexStale(c.findCode, c.listTime, c.indexTime), c.stale);
}

// Only a list strictly later than its index makes it stale; equal times do not. The next-day cases
// have the later date with the earlier hour, so they fail if the time half is given any weight
// over the date. A list time of 0 is below every real date and leaves the index valid.
INSTANTIATE_TEST_SUITE_P(
    Rule, AreaIndexStaleTest,
    ::testing::Values(
        StaleCase{"NotFound", platform::kErrFileNotFound, 0, At(2024, 3, 10, 10, 0, 0), true},
        StaleCase{"PathNotFound", platform::kErrPathNotFound, 0, 0, true},
        StaleCase{"SameTime", 0, At(2024, 3, 10, 10, 0, 0), At(2024, 3, 10, 10, 0, 0), false},
        StaleCase{"ListTwoSecondsLater", 0, At(2024, 3, 10, 10, 0, 2), At(2024, 3, 10, 10, 0, 0), true},
        StaleCase{"IndexTwoSecondsLater", 0, At(2024, 3, 10, 10, 0, 0), At(2024, 3, 10, 10, 0, 2), false},
        StaleCase{"ListNextDayEarlierHour", 0, At(2024, 3, 11, 0, 0, 0), At(2024, 3, 10, 23, 58, 0), true},
        StaleCase{"IndexNextDayEarlierHour", 0, At(2024, 3, 10, 23, 58, 0), At(2024, 3, 11, 0, 0, 0), false},
        StaleCase{"ListPast2043", 0, At(2045, 1, 1, 0, 0, 0), At(2043, 12, 31, 0, 0, 0), true},
        StaleCase{"IndexPast2043", 0, At(2043, 12, 31, 0, 0, 0), At(2045, 1, 1, 0, 0, 0), false},
        StaleCase{"ListTimeUnknown", 0, 0, At(1980, 1, 1, 0, 0, 0), false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- The list file

TEST_F(AreaFixture, AMissingListFileOpensNothing) {
  // A failed open must leave the list as if closed: no handle, no entries and no index file made
  // for a list that is not there. A lookup then simply answers 0, not found.
  EXPECT_FALSE(AreaListOpen(AreaListMessages));
  const AreaList& a = *AreaListOf(AreaListMessages);
  EXPECT_FALSE(a.ListFile.IsOpen);
  EXPECT_EQ(a.IndexHandle, 0);
  EXPECT_EQ(a.EntryCount, 0);
  EXPECT_EQ(fs.Count(FileOp::Create), 0);
  EXPECT_FALSE(PleaseWaitShown());
  EXPECT_EQ(IndexFind(AreaListMessages, "MAIL"), 0);
}

// Only lists 1 and 2 exist here. The list file is present, so the zero count of opens shows that
// the number is refused before any file is tried, and closing such a number must be harmless as
// well.
TEST_F(AreaFixture, OtherListNumbersOpenNothing) {
  WriteList(kAreas);
  EXPECT_FALSE(AreaListOpen(0));
  EXPECT_FALSE(AreaListOpen(3));
  AreaListClose(3);
  EXPECT_EQ(fs.Count(FileOp::Open), 0);
}

// Opening the directory list must read and write its own pair of files and leave the state of the
// message list empty, as the two are kept apart.
TEST_F(AreaFixture, TheFileDirectoryListHasItsOwnFiles) {
  board::Bytes list = board::BuildSubboardFile({Area("UPLOADS"), Area("GAMES")});
  board::WriteFileBytes(dir / "FILEDIR.SL2", list);
  ASSERT_TRUE(AreaListOpen(AreaListDirectories));
  EXPECT_EQ(board::ReadFileBytes(dir / "FILEDIR.SQX"), board::BuildAreaIndex(list));
  EXPECT_EQ(AreaListOf(AreaListMessages)->EntryCount, 0);
}

struct SizeCase {
  uint16_t recordSize;
  bool accepted;
};

class AreaRecordSizeTest : public AreaFixture, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AreaRecordSizeTest, RecordsMustFitTheRecordBuffer) {
  const SizeCase& c = GetParam();
  board::SubboardFileOptions options;
  // The builder gets only a size within the limits, so the file itself is well laid out; the size
  // under test is then patched into the header, where the open finds it.
  options.recordSize = std::clamp<uint16_t>(c.recordSize, SubboardRecord::MinSize, SubboardRecordMax);
  board::Bytes list = WriteList(kAreas, options);
  board::SetRecordSize(ListPath(), c.recordSize);

  EXPECT_EQ(AreaListOpen(AreaListMessages), c.accepted);
  const AreaList& a = *AreaListOf(AreaListMessages);
  EXPECT_EQ(a.ListFile.IsOpen, c.accepted);
  if (c.accepted) {
    EXPECT_EQ(board::ReadFileBytes(IndexPath()), board::BuildAreaIndex(list));
  } else {
    EXPECT_EQ(a.IndexHandle, 0);
    EXPECT_EQ(a.EntryCount, 0);
    EXPECT_EQ(fs.Count(FileOp::Create), 0);
    EXPECT_NE(LastFileError, 0);  // left for the exit report
  }
}

// 114 and 160 are the smallest and largest sizes accepted, with 113 and 161 just outside. Size 0
// matters because record positions are computed from it.
INSTANTIATE_TEST_SUITE_P(Sizes, AreaRecordSizeTest,
                         ::testing::Values(SizeCase{0, false}, SizeCase{113, false}, SizeCase{114, true},
                                           SizeCase{160, true}, SizeCase{161, false}, SizeCase{1024, false}));

// ---- The name-tree walk

// Relinks a list file image: root, and the left and right link of every record.
void Relink(board::Bytes& file, int32_t root, const std::vector<int32_t>& left, const std::vector<int32_t>& right) {
  // The header holds the record size at offset 2, the start of the records at 4 and the root's
  // record number at 12, all read or written in place.
  const uint16_t size = board::GetU16(file, 2);
  const int32_t data = board::GetI32(file, 4);
  board::PutI32(file, 12, root);
  // Records count from 1, so element 0 of both vectors is unused and a link of 0 means no child.
  // With a record size of 114, record 3 starts 228 bytes into the data, its left link one byte
  // further and its right link at 233.
  for (size_t n = 1; n < left.size(); ++n) {
    const size_t at = static_cast<size_t>(data) + (n - 1) * size;
    board::PutI32(file, at + 1, left[n]);
    board::PutI32(file, at + 5, right[n]);
  }
}

// The zero padding makes name order equal to record order (A00002 before A00010), so a test can
// link the records by number and still have a correctly sorted tree.
std::vector<board::AreaSpec> NumberedAreas(int count) {
  std::vector<board::AreaSpec> areas;
  areas.reserve(static_cast<size_t>(count));
  char name[16];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(name, sizeof name, "A%05d", i);
    areas.push_back(Area(name, "C:\\A\\"));
  }
  return areas;
}

enum class Chain { Left, Right };

class DegenerateTreeTest : public AreaFixture, public ::testing::WithParamInterface<Chain> {};

// The most areas an index holds, every one on one path from the root: as deep as a tree
// of this list can be. A walk that recursed once a level would run out of stack here.
TEST_P(DegenerateTreeTest, WalksATreeAsDeepAsTheListIsLong) {
  constexpr int kCount = 65535;
  board::SubboardFileOptions options;
  options.recordSize = SubboardRecord::MinSize;
  board::Bytes list = board::BuildSubboardFile(NumberedAreas(kCount), options);
  std::vector<int32_t> left(kCount + 1, 0), right(kCount + 1, 0);
  // Left: the root is record 65535 and every record points to the one before, so the walk must go
  // down the entire chain before it can give its first entry, record 1. Right: the root is record
  // 1, which is given at once, and every step leads one level deeper.
  if (GetParam() == Chain::Left) {
    for (int32_t n = 2; n <= kCount; ++n) left[static_cast<size_t>(n)] = n - 1;
    Relink(list, kCount, left, right);
  } else {
    for (int32_t n = 1; n < kCount; ++n) right[static_cast<size_t>(n)] = n + 1;
    Relink(list, 1, left, right);
  }
  board::WriteFileBytes(ListPath(), list);

  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_EQ(AreaListOf(AreaListMessages)->EntryCount, kCount);
  const board::Bytes expected = board::BuildAreaIndex(list);
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), expected);
  EXPECT_EQ(EntryBytes(Entries()), expected);
  // Name order and record order agree here, so A40000 is both record and entry 40000; the small
  // letter shows that the lookup ignores case.
  EXPECT_EQ(IndexFind(AreaListMessages, "a40000"), 40000);
}

INSTANTIATE_TEST_SUITE_P(Chains, DegenerateTreeTest, ::testing::Values(Chain::Left, Chain::Right));

// Seven areas AREA1..AREA7 in records 1..7, balanced: 4 at the root, 2 and 6 under it.
struct DamageCase {
  const char* what;
  int32_t record;
  // Which link of the record is overwritten: true for the right one, false for the left.
  bool right;
  int32_t target;
  std::vector<int32_t> expected;  // record numbers of the entries, in order
};

class DamagedTreeTest : public AreaFixture, public ::testing::WithParamInterface<DamageCase> {};

// One link of a sound tree is bent, and the open must still succeed. The index holds only the
// records the walk reached, so it may be shorter than the list.
TEST_P(DamagedTreeTest, EndsTheWalkWithEveryRecordAtMostOnce) {
  const DamageCase& c = GetParam();
  std::vector<board::AreaSpec> areas;
  for (int i = 1; i <= 7; ++i) areas.push_back(Area("AREA" + std::to_string(i)));
  WriteList(areas);
  // The expected orders below were worked out for this balanced tree; with another root they would
  // mean nothing.
  ASSERT_EQ(board::IndexRoot(board::ReadFileBytes(ListPath())), 4);
  board::SetTreeLink(ListPath(), c.record, c.right, c.target);

  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  std::vector<int32_t> records;
  for (const AreaIndexEntry& e : Entries()) records.push_back(e.RecordNumber());
  EXPECT_EQ(records, c.expected);
  EXPECT_EQ(board::ReadFileBytes(IndexPath()).size(), c.expected.size() * AreaIndexEntry::Size);
}

const std::vector<int32_t> kInOrder = {1, 2, 3, 4, 5, 6, 7};

// A link to a record already met, or to a number outside the file, counts as no link.
// RootToItself: record 4 loses its left side, so 1 to 3 cannot be reached and 4, 5, 6, 7 remain.
// IntoTheOtherSubtree: the walk goes down 4, 2, 1 and on to 6, gives 5, 6, 7, then 1, 2, 3, 4 on
// the way back, and finds 6 already done when it comes to the root's right link.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedTreeTest,
                         ::testing::Values(DamageCase{"LeafToRoot", 7, true, 4, kInOrder},
                                           DamageCase{"SelfLoop", 1, false, 1, kInOrder},
                                           DamageCase{"ChildToParent", 3, true, 2, kInOrder},
                                           DamageCase{"RootToItself", 4, false, 4, {4, 5, 6, 7}},
                                           DamageCase{"BeyondTheFile", 5, false, 9999, kInOrder},
                                           DamageCase{"Negative", 5, false, -3, kInOrder},
                                           DamageCase{"IntoTheOtherSubtree", 1, false, 6, {5, 6, 7, 1, 2, 3, 4}}),
                         [](const auto& info) { return std::string(info.param.what); });

// A list without areas is valid: it opens with no entries, and a lookup in it finds nothing
// instead of failing.
TEST_F(AreaFixture, AnEmptyTreeGivesAnEmptyIndex) {
  WriteList({});
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_EQ(AreaListOf(AreaListMessages)->EntryCount, 0);
  EXPECT_TRUE(board::ReadFileBytes(IndexPath()).empty());
  EXPECT_EQ(AreaFind(AreaListMessages, "MAIL"), nullptr);
}

TEST_F(AreaFixture, AKeyCountAboveTheNodesLeavesNoUndefinedEntries) {
  board::SubboardFileOptions options;
  // The key count claims ten names where the tree has seven nodes. The entry count must come from
  // what the walk found, or three entries would hold whatever was in memory.
  options.keyCountAdjust = 3;
  board::Bytes list = WriteList(kAreas, options);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_EQ(AreaListOf(AreaListMessages)->EntryCount, kAreas.size());
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), board::BuildAreaIndex(list));
}

// The count is an upper limit too: at five the walk stops after SYSOPS, and TECHMAIL and Zoo, last
// in name order, are left out of both memory and file.
TEST_F(AreaFixture, AKeyCountBelowTheNodesKeepsTheFirstEntries) {
  board::SubboardFileOptions options;
  options.keyCountAdjust = -2;
  board::Bytes list = WriteList(kAreas, options);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  board::Bytes expected = board::BuildAreaIndex(list);
  expected.resize((kAreas.size() - 2) * AreaIndexEntry::Size);
  EXPECT_EQ(EntryBytes(Entries()), expected);
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), expected);
}

// With free records between the areas the record numbers have gaps, so an index made by counting
// records would name free ones.
TEST_F(AreaFixture, FreeRecordsAmongTheNodesAreNotEntries) {
  board::SubboardFileOptions options;
  options.holes = {2, 5};
  options.freeRecords = 4;
  board::Bytes list = WriteList(kAreas, options);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_EQ(Names(Entries()), kNamesInOrder);
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), board::BuildAreaIndex(list));
}

// ---- Batches of the index file

struct BatchCase {
  const char* what;
  int64_t largestFree;  // < 0: no override
  // Each batch is one write, so this is also the number of batches the seven entries need.
  int64_t writes;       // of the seven entries
};

class AreaIndexBatchTest : public AreaFixture, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(AreaIndexBatchTest, MovesTheIndexInBatchesThatFitMemory) {
  const BatchCase& c = GetParam();
  board::Bytes list = WriteList(kAreas);
  // The record store's first directory block is made while memory is plentiful.
  ASSERT_NE(StoreAllocate(0), 0);
  if (c.largestFree >= 0) platform::SetHeapOverride(c.largestFree, c.largestFree);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_EQ(fs.Count(FileOp::Write), c.writes);
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), board::BuildAreaIndex(list));

  // Loaded back in the same batches.
  AreaListClose(AreaListMessages);
  // Same entries with marked bytes, written after the list and therefore current: finding the 0xEE
  // in memory shows that the second open loaded the file and did not rebuild it.
  board::WriteFileBytes(IndexPath(), MarkedIndex(list));
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_FALSE(AreaListOf(AreaListMessages)->IndexTime == 0);
  EXPECT_EQ(EntryBytes(Entries()), MarkedIndex(list));
}

// TwoEntries: the 47 bytes above 4096 hold two entries but not three, as an entry has at least 16
// bytes; seven entries go as 2, 2, 2 and 1, four writes. Below the reserve, or with nothing free,
// the work still goes on, one entry at a time.
INSTANTIATE_TEST_SUITE_P(Memory, AreaIndexBatchTest,
                         ::testing::Values(BatchCase{"Plenty", -1, 1}, BatchCase{"TwoEntries", 4096 + 47, 4},
                                           BatchCase{"BelowTheReserve", 1000, 7}, BatchCase{"None", 0, 7}),
                         [](const auto& info) { return std::string(info.param.what); });

// Seven entries need at least 112 bytes and 40 are left. A write that fails ends the program with
// the disk write error, unlike an index file that cannot be created, which is tolerated in the
// next test.
TEST_F(AreaFixture, AFullDiskWhileSavingEndsTheProgram) {
  WriteList(kAreas);
  fs.SetDiskSpace(40);
  EXPECT_EQ(ExitCodeOf([] { AreaListOpen(AreaListMessages); }), platform::kErrDiskWrite);
}

// ---- Close and the exit handler

TEST_F(AreaFixture, AnIndexThatCannotBeCreatedIsUsedAndRebuiltNextTime) {
  board::Bytes list = WriteList(kAreas);
  SetDosTime(ListPath(), kListTime);
  const board::Bytes old = MarkedIndex(list);
  board::WriteFileBytes(IndexPath(), old);
  SetDosTime(IndexPath(), kBeforeList);
  fs.FailNth(FileOp::Create, 1, platform::kErrAccessDenied);

  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_EQ(EntryBytes(Entries()), board::BuildAreaIndex(list));
  // The entries in memory are good, but no file holds them; the 0 tells close so. Had close given
  // the old file the list's date-time, the next open would have taken its outdated entries as
  // current.
  EXPECT_EQ(AreaListOf(AreaListMessages)->IndexTime, 0u);
  AreaListClose(AreaListMessages);

  // The stale file did not take the list's date-time at close.
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), old);
  EXPECT_EQ(DosTimeOf(IndexPath()), kBeforeList);
  EXPECT_EQ(fs.Count(FileOp::SetTime), 0);

  // Clears the message of the first open, so that the one found below can only come from the
  // second. Only the first create was made to fail, so this time the file is written.
  platform::ConsoleScreen() = platform::Screen{};
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_TRUE(PleaseWaitShown());
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), board::BuildAreaIndex(list));
}

// When the list has become newer than the index during the session, close moves the index's
// date-time up to the list's and leaves its contents alone. Otherwise the next open would find the
// index stale and build it again.
TEST_F(AreaFixture, AListChangedByAnotherNodeGivesItsDateTimeToTheIndex) {
  WriteList(kAreas);
  SetDosTime(ListPath(), kListTime);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  const board::Bytes written = board::ReadFileBytes(IndexPath());
  const uint32_t later = At(2040, 6, 15, 12, 0, 0);  // well after the index was written
  SetDosTime(ListPath(), later);

  AreaListClose(AreaListMessages);
  EXPECT_EQ(DosTimeOf(IndexPath()), later);
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), written);
  EXPECT_EQ(fs.Count(FileOp::Create), 1);  // only the first build
  EXPECT_FALSE(AreaListOf(AreaListMessages)->ListFile.IsOpen);
}

// Another user of the data directory put a link at the index file's name, to a file
// that reads as a current index: the date-time carried over at close is not set through
// it, on the file it names.
TEST_F(AreaFixture, ALinkAtTheIndexNameTakesNoDateTimeAtClose) {
  board::Bytes list = WriteList(kAreas);
  SetDosTime(ListPath(), kListTime);
  const std::string target = dir / "elsewhere";
  board::WriteFileBytes(target, board::BuildAreaIndex(list));
  // Later than the list, so the open accepts the file behind the link and has no cause to write an
  // index of its own.
  SetDosTime(target, kAfterList);
  std::filesystem::create_symlink(target, IndexPath());
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  ASSERT_EQ(AreaListOf(AreaListMessages)->IndexTime, kAfterList) << "loaded through the link";
  // The list must now be newer than the index; otherwise close would have no date-time to carry
  // over and the checks below would prove nothing.
  SetDosTime(ListPath(), At(2040, 6, 15, 12, 0, 0));

  AreaListClose(AreaListMessages);
  EXPECT_EQ(DosTimeOf(target), kAfterList);
  EXPECT_EQ(fs.Count(FileOp::SetTime), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(IndexPath()));
}

// A run as root leaves an index file the board's own user and nodes can still write: a
// new one takes the list file's owner, group and mode. One that was there keeps its own.
TEST_F(AreaFixture, ANewIndexFileTakesTheOwnerGroupAndModeOfTheList) {
  if (!platform::ProcessIsRoot()) GTEST_SKIP() << "only root may give a file to another user";
  constexpr uid_t kBoardUser = 4321;
  constexpr gid_t kBoardGroup = 4322;
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an index file was there" : "no index file");
    // The second pass must start as a fresh program would, with no state left from the first.
    AreaListReset();
    std::filesystem::remove(IndexPath());
    WriteList(kAreas);
    ASSERT_EQ(::chown(ListPath().c_str(), kBoardUser, kBoardGroup), 0);
    ASSERT_EQ(::chmod(ListPath().c_str(), 0660), 0);
    SetDosTime(ListPath(), kListTime);
    if (existed) {
      // Empty and older than the list, so it is certain to be rebuilt. Its mode 0604 differs from
      // the list's 0660, which shows whether the existing file kept its own.
      board::WriteFileBytes(IndexPath(), {});
      ASSERT_EQ(::chmod(IndexPath().c_str(), 0604), 0);
      SetDosTime(IndexPath(), kBeforeList);
    }
    ASSERT_TRUE(AreaListOpen(AreaListMessages));
    ASSERT_EQ(board::ReadFileBytes(IndexPath()).size(), kAreas.size() * AreaIndexEntry::Size);
    struct stat st;
    ASSERT_EQ(::stat(IndexPath().c_str(), &st), 0);
    // The test runs as root, so the file it made beforehand belongs to user and group 0 and must
    // stay so even after the index has been written into it.
    EXPECT_EQ(st.st_uid, existed ? 0u : kBoardUser);
    EXPECT_EQ(st.st_gid, existed ? 0u : kBoardGroup);
    EXPECT_EQ(st.st_mode & 07777, existed ? 0604u : 0660u);
    AreaListClose(AreaListMessages);
  }
}

// The other side of the date-time rule at close: with the index already later than the list and no
// entry changed, close neither sets its time nor writes to it.
TEST_F(AreaFixture, AListNotNewerLeavesTheIndexFileAlone) {
  board::Bytes list = WriteList(kAreas);
  SetDosTime(ListPath(), kListTime);
  board::WriteFileBytes(IndexPath(), MarkedIndex(list));
  SetDosTime(IndexPath(), kAfterList);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  AreaListClose(AreaListMessages);
  EXPECT_EQ(fs.Count(FileOp::SetTime), 0);
  EXPECT_EQ(DosTimeOf(IndexPath()), kAfterList);
}

TEST_F(AreaFixture, AChangedEntryIsWrittenBackAtClose) {
  board::Bytes list = WriteList(kAreas);
  SetDosTime(ListPath(), kListTime);
  board::WriteFileBytes(IndexPath(), board::BuildAreaIndex(list));
  SetDosTime(IndexPath(), kListTime);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));

  AttributeSet flags;
  SetFlag(flags, 3);
  // The name is found whatever its case. The update changes only the entry in memory and sets
  // IndexChanged; the file follows at close.
  AreaUpdateEntry("mail", 9, flags);
  ASSERT_TRUE(AreaListOf(AreaListMessages)->IndexChanged);
  const board::Bytes expected = EntryBytes(Entries());
  // Close sets the list's handle to 0, so it is kept here to ask the record store afterwards
  // whether the block is gone.
  const StoreHandle block = AreaListOf(AreaListMessages)->IndexHandle;

  AreaListClose(AreaListMessages);
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), expected);
  // Writing gives the file the present time, so the saved index is later than its list and will be
  // loaded at the next open.
  EXPECT_GT(DosTimeOf(IndexPath()), kListTime);
  const AreaList& a = *AreaListOf(AreaListMessages);
  EXPECT_EQ(a.IndexHandle, 0);
  EXPECT_EQ(a.EntryCount, 0);
  EXPECT_FALSE(a.IndexChanged);
  EXPECT_EQ(StoreSize(block), 0);  // the block was freed
}

// No file operation of any kind is allowed, since the exit handler may close lists that were not
// opened.
TEST_F(AreaFixture, ClosingAListThatIsNotOpenDoesNothing) {
  AreaListClose(AreaListMessages);
  AreaListClose(AreaListDirectories);
  EXPECT_EQ(fs.TotalCount(), 0);
}

// A second registration on reopening would make the handler run twice. The update before the exit
// chain gives it something to save, so the file shows that the handler did a full close.
TEST_F(AreaFixture, TheExitHandlerIsRegisteredOnceAndClosesTheLists) {
  board::Bytes list = WriteList(kAreas);
  const size_t before = platform::ExitHandlerCount();
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  ASSERT_TRUE(AreaListOpen(AreaListMessages));  // closes and opens again
  EXPECT_EQ(platform::ExitHandlerCount(), before + 1);
  AreaUpdateEntry("SYSOPS", 1, AttributeSet{});

  // Runs first: the record store and expanded memory are still there for the save.
  platform::RunExitChain();
  const AreaList& a = *AreaListOf(AreaListMessages);
  EXPECT_FALSE(a.ListFile.IsOpen);
  EXPECT_EQ(a.IndexHandle, 0);
  board::Bytes expected = board::BuildAreaIndex(list);
  expected[4 * AreaIndexEntry::Size + 11] = 1;  // SYSOPS is the fifth
  // Bytes 12 to 15 hold the attributes. SYSOPS has X in the list, and the update replaced that
  // with the empty set, while byte 11 took the 1 passed with it.
  for (int i = 12; i < 16; ++i) expected[4 * AreaIndexEntry::Size + static_cast<size_t>(i)] = 0;
  EXPECT_EQ(board::ReadFileBytes(IndexPath()), expected);
}

// CachedKind tells which list the last lookup was made in, 0 for none. Both opening and closing
// must reset it, because a remembered entry belongs to the index that has just been given up.
TEST_F(AreaFixture, OpeningEmptiesTheLookupCache) {
  WriteList(kAreas);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  ASSERT_NE(AreaFind(AreaListMessages, "MAIL"), nullptr);
  ASSERT_EQ(CachedKind, AreaListMessages);
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  EXPECT_EQ(CachedKind, 0);
  ASSERT_NE(AreaFind(AreaListMessages, "MAIL"), nullptr);
  AreaListClose(AreaListMessages);
  EXPECT_EQ(CachedKind, 0);
}

}  // namespace

#include "msgbase/HeaderIndex.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/msgbase/AreaFilesFixture.h"

namespace {

using board::Bytes;

board::AreaFileOptions Messages(int32_t firstNumber, int count) {
  board::AreaFileOptions o;
  o.firstNumber = firstNumber;
  for (int i = 0; i < count; ++i) {
    board::MessageSpec m;
    m.from = "SYSOP";
    m.to = "USER " + std::to_string(i);
    m.subject = "Note";
    m.lines = {"x"};
    m.minute = static_cast<uint8_t>(i % 60);
    o.messages.push_back(m);
  }
  return o;
}

class HeaderIndexTest : public AreaFilesFixture {
 protected:
  // Numbers first .. first + count - 1 in records 1 .. count.
  void Build(int32_t first, int count) {
    first_ = first;
    WriteMail(Area("MAIL"), {}, Messages(first, count));
    image_ = Hdr();
    OpenMail();
  }
  int32_t RecordOfNumber(int32_t number) const { return number - first_ + 1; }

  Bytes Hdr() const { return board::ReadFileBytes(HdrPath()); }
  Bytes OnDisk(int32_t record) const { return board::RecordOf(Hdr(), record); }
  static int32_t Table(int kind) { return kind == KindNumber ? 140 : 4236; }
  int32_t BucketOnDisk(int kind, int32_t i) const {
    return board::GetI32(Hdr(), static_cast<size_t>(Table(kind) + 4 * i));
  }
  int32_t KeyOf(int32_t record) const { return board::GetI32(board::RecordOf(image_, record), 5); }

  // The keys along bucket i's chain on disk, head first, by the file's own bytes.
  std::vector<int32_t> ChainOnDisk(int kind, int32_t i) const {
    const Bytes hdr = Hdr();
    std::vector<int32_t> keys;
    const size_t keyAt = kind == KindNumber ? 1 : 5, linkAt = kind == KindNumber ? 9 : 13;
    for (int32_t r = board::GetI32(hdr, static_cast<size_t>(Table(kind) + 4 * i)); r != 0 && keys.size() < 50;) {
      Bytes rec = board::RecordOf(hdr, r);
      keys.push_back(board::GetI32(rec, keyAt));
      r = board::GetI32(rec, linkAt);
    }
    return keys;
  }

  static MessageHeader NewHeader(int32_t number, int32_t key) {
    MessageHeader h;
    h.SetMessageNumber(number);
    h.SetMessageKey(key);
    h.SetFromName("SYSOP");
    h.SetToName("SOMEONE");
    h.bytes[140] = 0x5A;  // a byte nobody interprets travels with the header
    return h;
  }

  int64_t Reads() const { return fs.Count(platform::FileOp::Read); }

  int32_t first_ = 0;
  Bytes image_;  // the header file as built
};

// ---- insertion

TEST_F(HeaderIndexTest, InsertionKeepsEachChainFallingFromItsHead) {
  struct Case {
    const char* what;
    std::vector<int32_t> numbers;  // inserted in this order
    int32_t bucket;
    std::vector<int32_t> chain;  // numbers along the bucket's chain afterwards
  } cases[] = {
      {"an empty bucket", {100}, 100, {100}},
      {"larger than every number: the new head", {2053}, 5, {2053, 1029}},
      {"smaller than every number: appended at the end", {5}, 5, {1029, 5}},
      {"between two numbers", {3077, 2053}, 5, {3077, 2053, 1029}},
      {"head, end and middle", {5, 3077, 2053}, 5, {3077, 2053, 1029, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(1021, 10);  // bucket 5 holds 1029 (record 9)
    ASSERT_TRUE(LockArea(15));
    std::vector<std::pair<int32_t, MessageHeader>> inserted;
    for (int32_t number : c.numbers) {
      MessageHeader h = NewHeader(number, 0);
      int32_t record = SharedAllocateRecord(TheArea.HeaderFile);
      EXPECT_TRUE(InsertInChain(h, KindNumber, record));
      inserted.emplace_back(record, h);
    }
    UnlockArea();
    EXPECT_EQ(ChainOnDisk(KindNumber, c.bucket), c.chain);
    // Each new header went out whole; a later insertion may since have changed its link.
    for (auto [record, h] : inserted) {
      Bytes disk = OnDisk(record);
      h.SetNextByNumber(board::GetI32(disk, MessageHeader::NextByNumberOffset));
      EXPECT_EQ(disk, Bytes(h.bytes.begin(), h.bytes.end())) << record;
    }
    // No other bucket changed.
    for (int32_t i = 0; i < BucketCount; ++i) {
      if (i == c.bucket) continue;
      ASSERT_EQ(BucketOnDisk(KindNumber, i), board::GetI32(image_, static_cast<size_t>(140 + 4 * i))) << i;
    }
    CloseArea();
  }
}

TEST_F(HeaderIndexTest, AKeyAlreadyInTheChainWritesNothing) {
  Build(1021, 10);
  ASSERT_TRUE(LockArea(15));
  int32_t record = SharedAllocateRecord(TheArea.HeaderFile);
  MessageHeader h = NewHeader(1025, 0);
  EXPECT_FALSE(InsertInChain(h, KindNumber, record));
  MessageHeader k = NewHeader(4000, KeyOf(7));
  EXPECT_FALSE(InsertInChain(k, KindKey, record));
  const Bytes before = Hdr();
  UnlockArea();
  Bytes after = Hdr();
  // Only the file header's free head (the allocation) may differ.
  std::copy(before.begin() + 8, before.begin() + 12, after.begin() + 8);
  EXPECT_EQ(after, before);
}

TEST_F(HeaderIndexTest, LinkHeaderRaisesATakenNumber) {
  Build(11, 2);  // 11 and 12 are taken
  ASSERT_TRUE(LockArea(15));
  MessageHeader h = NewHeader(11, 5000);
  h.SetStatus(0xAA);
  int32_t record = LinkHeader(h, 0);
  UnlockArea();
  EXPECT_EQ(record, 3);
  EXPECT_EQ(h.MessageNumber(), 13);
  EXPECT_EQ(h.Status(), 0);
  EXPECT_EQ(OnDisk(3), Bytes(h.bytes.begin(), h.bytes.end()));
  EXPECT_EQ(ChainOnDisk(KindNumber, 13), std::vector<int32_t>{13});
  EXPECT_EQ(ChainOnDisk(KindNumber, 11), std::vector<int32_t>{11});
  EXPECT_EQ(ChainOnDisk(KindKey, 5000 % 1024), std::vector<int32_t>{5000});
  EXPECT_EQ(CacheLookup(KindNumber, 13), 3);
  EXPECT_EQ(CacheLookup(KindKey, 5000), 3);
}

TEST_F(HeaderIndexTest, LinkHeaderLowersATakenKey) {
  Build(1021, 10);
  std::set<int32_t> keys;
  for (int32_t r = 1; r <= 10; ++r) keys.insert(KeyOf(r));
  int32_t taken = KeyOf(4);
  int32_t expected = taken - 1;
  while (keys.count(expected)) --expected;
  ASSERT_TRUE(LockArea(15));
  MessageHeader h = NewHeader(1031, taken);
  int32_t record = LinkHeader(h, 0);
  UnlockArea();
  EXPECT_EQ(h.MessageKey(), expected);
  EXPECT_EQ(h.MessageNumber(), 1031);
  const Bytes disk = OnDisk(record);
  EXPECT_EQ(disk, Bytes(h.bytes.begin(), h.bytes.end()));  // the final key, both links
  std::vector<int32_t> chain = ChainOnDisk(KindKey, expected % 1024);
  EXPECT_NE(std::find(chain.begin(), chain.end(), expected), chain.end());
  EXPECT_TRUE(std::is_sorted(chain.rbegin(), chain.rend()));
  EXPECT_EQ(ChainOnDisk(KindNumber, 1031 % 1024), std::vector<int32_t>{1031});
}

TEST_F(HeaderIndexTest, LinkHeaderIntoAGivenRecordKeepsItsStatus) {
  Build(1021, 10);
  ASSERT_TRUE(LockArea(15));
  int32_t record = SharedAllocateRecord(TheArea.HeaderFile);
  MessageHeader h = NewHeader(1031, 7777);
  h.SetStatus(3);
  EXPECT_EQ(LinkHeader(h, record), record);
  UnlockArea();
  EXPECT_EQ(OnDisk(record)[0], 3);
}

TEST_F(HeaderIndexTest, BucketIndexesOutsideTheTableAreNotTouched) {
  Build(1021, 10);
  const Bytes before = Hdr();
  EXPECT_EQ(BucketHead(KindNumber, 1024), 0);
  EXPECT_EQ(BucketHead(KindKey, -1), 0);
  EXPECT_EQ(Reads(), 0);
  SetBucketHead(KindNumber, 1024, 9);
  SetBucketHead(KindKey, -1, 9);
  EXPECT_EQ(Hdr(), before);
  EXPECT_EQ(BucketHead(KindNumber, 1029 % 1024), 9);
  EXPECT_EQ(BucketHead(KindNumber, 1023), 3);
}

// ---- search

TEST_F(HeaderIndexTest, HintsOutsideTheFileOrWithAnotherKeyAreIgnored) {
  Build(1021, 10);
  const Bytes want = board::RecordOf(image_, 5);  // number 1025
  struct Case {
    int32_t hint;
    int64_t extraReads;  // beyond a search without hint
  } cases[] = {{0, 0}, {-1, 0}, {-100000, 0}, {11, 0}, {1000, 0}, {3, 1}};
  LookupCachesClear();
  MessageHeader h;
  fs.ResetCounts();
  ASSERT_EQ(FindHeader(h, KindNumber, 1025, 0), 5);
  const int64_t plain = Reads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    LookupCachesClear();
    fs.ResetCounts();
    EXPECT_EQ(FindHeader(h, KindNumber, 1025, c.hint), 5);
    EXPECT_EQ(Bytes(h.bytes.begin(), h.bytes.end()), want);
    EXPECT_EQ(Reads(), plain + c.extraReads);
  }
  // The right hint costs one read.
  LookupCachesClear();
  fs.ResetCounts();
  EXPECT_EQ(FindHeader(h, KindNumber, 1025, 5), 5);
  EXPECT_EQ(Reads(), 1);
  EXPECT_EQ(FindHeader(h, KindKey, KeyOf(8), 8), 8);
}

TEST_F(HeaderIndexTest, TheLookupCacheFindsWithOneReadAndIsChecked) {
  Build(1021, 10);
  MessageHeader h;
  ASSERT_EQ(FindHeader(h, KindNumber, 1025, 0), 5);
  fs.ResetCounts();
  EXPECT_EQ(FindHeader(h, KindNumber, 1025, 0), 5);
  EXPECT_EQ(Reads(), 1);
  EXPECT_EQ(FindHeader(h, KindKey, KeyOf(5), 0), 5);  // both keys were remembered
  EXPECT_EQ(Reads(), 2);

  // A cache entry that no longer holds the key (another node's change): the chain decides.
  MessageHeader stale = NewHeader(1026, 1);
  CacheStore(stale, 3);
  fs.ResetCounts();
  EXPECT_EQ(FindHeader(h, KindNumber, 1026, 0), 6);
  EXPECT_EQ(Reads(), 3);  // record 3, the bucket, record 6
  EXPECT_EQ(CacheLookup(KindNumber, 1026), 6);
}

TEST_F(HeaderIndexTest, ACachedRecordFreedByAnotherNodeIsNotFound) {
  Build(1021, 10);
  MessageHeader h;
  ASSERT_EQ(FindHeader(h, KindNumber, 1025, 0), 5);
  board::PokeBytes(HdrPath(), 8332 + 4 * 256, {0xFF});
  fs.ResetCounts();
  EXPECT_EQ(FindHeader(h, KindNumber, 1025, 0), 0);
  EXPECT_EQ(Reads(), 1);  // the chain was not searched
  // Nor does a hint hand out a free record.
  LookupCachesClear();
  EXPECT_EQ(FindHeader(h, KindNumber, 1025, 5), 0);
}

TEST_F(HeaderIndexTest, SearchesAlongAChain) {
  // 1030 messages numbered from 2000: every bucket is taken, bucket 976 holds 3024
  // (record 1025) and then 2000 (record 1).
  Build(2000, 1030);
  LookupCachesRelease();  // every search walks the file
  struct Case {
    int32_t number;
    int32_t record;
    int64_t reads;
  } cases[] = {
      {3024, 1025, 2},  // the head
      {2000, 1, 3},     // second
      {976, 0, 3},      // below every number of the bucket: the whole chain
      {4048, 0, 2},     // above the head: the walk stops there
      {2500, 501, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    MessageHeader h;
    fs.ResetCounts();
    EXPECT_EQ(FindHeader(h, KindNumber, c.number, 0), c.record);
    EXPECT_EQ(Reads(), c.reads);
    if (c.record != 0) {
      EXPECT_EQ(h.MessageNumber(), c.number);
    }
  }
}

TEST_F(HeaderIndexTest, AnEmptyBucketFindsNothing) {
  Build(1021, 10);
  MessageHeader h;
  fs.ResetCounts();
  EXPECT_EQ(FindHeader(h, KindNumber, 100, 0), 0);
  EXPECT_EQ(Reads(), 1);  // the bucket head only
}

// A chain that loops or leaves the file ends a search as not found, and an insertion
// with the READ report: such a file is damaged.
TEST_F(HeaderIndexTest, DamagedChainsEndTheWalk) {
  struct Case {
    const char* what;
    int32_t pokeAt;  // file position
    int32_t value;
  };
  // Bucket 976 holds 3024 (record 1025), then 2000 (record 1), whose link is poked.
  const int32_t link = 8332 + 9;
  const Case cases[] = {
      {"a loop back to the head", link, 1025},
      {"a link to itself", link, 1},
      {"a link past the end", link, 5000},
      {"a negative link", link, -3},
      {"a bucket head past the end", 140 + 4 * 976, 99999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(2000, 1030);
    board::PokeI32(HdrPath(), static_cast<size_t>(c.pokeAt), c.value);
    MessageHeader h;
    EXPECT_EQ(FindHeader(h, KindNumber, 976, 0), 0);

    ASSERT_TRUE(LockArea(15));
    int32_t record = SharedAllocateRecord(TheArea.HeaderFile);
    const Bytes before = Hdr();
    MessageHeader n = NewHeader(976, 0);
    platform::ConsoleStartMemory();
    EXPECT_EQ(ExitCodeOf([&] { InsertInChain(n, KindNumber, record); }), 2);
    EXPECT_EQ(LastFileError, platform::kErrReadPastEnd);
    EXPECT_NE(Screen().find("READ Error 100 on file " + TheArea.HeaderFile.File.Name), std::string::npos);
    CloseArea();
    EXPECT_EQ(Hdr(), before);
  }
}

// The same searches and insertions with and without memory for the lookup caches: the
// same answers and the same file, only more reads without.
TEST_F(HeaderIndexTest, WithoutCacheMemoryTheSameWithMoreReads) {
  struct Outcome {
    std::vector<int32_t> answers;
    Bytes file;
    int64_t reads = 0;
  };
  auto run = [&](bool memory) {
    MessageBaseReset();
    platform::ClearHeapOverride();
    if (!memory) platform::SetHeapOverride(14000, 14000);
    Build(1021, 10);
    EXPECT_EQ(LookupCachePresent(KindNumber), memory);
    EXPECT_EQ(LookupCachePresent(KindKey), memory);
    platform::ClearHeapOverride();  // the record cache is not what is compared
    Outcome o;
    EXPECT_TRUE(LockArea(15));
    for (int32_t number : {1025, 1029, 1031}) {
      MessageHeader h = NewHeader(number, KeyOf(2));
      o.answers.push_back(LinkHeader(h, 0));
      o.answers.push_back(h.MessageNumber());
      o.answers.push_back(h.MessageKey());
    }
    UnlockArea();
    fs.ResetCounts();
    MessageHeader h;
    for (int32_t number : {1031, 1025, 1025, 1032, 1033, 1033, 1021, 1029, 1029, 9999})
      o.answers.push_back(FindHeader(h, KindNumber, number, 0));
    o.answers.push_back(FindHeader(h, KindKey, KeyOf(2), 0));
    o.answers.push_back(FindHeader(h, KindKey, KeyOf(2), 0));
    o.reads = Reads();
    CloseArea();
    o.file = Hdr();
    return o;
  };
  Outcome with, without;
  with = run(true);
  without = run(false);
  EXPECT_EQ(without.answers, with.answers);
  EXPECT_EQ(without.file, with.file);
  EXPECT_GT(without.reads, with.reads);
}

}  // namespace

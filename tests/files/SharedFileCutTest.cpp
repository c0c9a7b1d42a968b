// A file whose length ends inside a record: that record may still hold part of a message.
// Counted down to whole records, the next allocation grew the file from it and handed it
// out over what it held.
#include <gtest/gtest.h>

#include "files/WriteBarrier.h"
#include "tests/files/SharedFileFixture.h"

namespace {

constexpr uint16_t kSize = 32;
constexpr size_t kKept = 10;  // bytes of record 3 left by the cut

class SharedFileCutTest : public SharedFileTestBase {};

TEST_F(SharedFileCutTest, TheFileGrowsAfterARecordCutShort) {
  for (int16_t slots : {0, 15}) {  // straight from the file, and through the record cache
    SCOPED_TRACE(slots);
    auto bytes = RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1), UsedRecord(kSize, 2), UsedRecord(kSize, 3)});
    bytes.erase(bytes.end() - (kSize - kKept), bytes.end());
    Open(bytes);
    EXPECT_EQ(SharedRecordCount(file), 2);  // only whole records can be read
    ASSERT_TRUE(SharedBeginUpdate(file, slots));
    EXPECT_EQ(SharedNextRecordNumber(file), 4);
    EXPECT_EQ(SharedAllocateRecord(file), 4);
    EXPECT_EQ(SharedNextRecordNumber(file), 5);
    SharedEndUpdate(file);
    SharedClose(file);

    const auto after = OnDisk();
    ASSERT_EQ(after.size(), 12u + (3 + ExtendStep) * kSize);
    // Every byte after the file's header is where it was.
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 12, after.begin() + static_cast<long>(bytes.size())),
              std::vector<uint8_t>(bytes.begin() + 12, bytes.end()));
    // The rest of record 3 reads as zeros; records 4 to 35 were appended, 5 onward free.
    EXPECT_EQ(OnDisk(12 + 2 * kSize + kKept, kSize - kKept), std::vector<uint8_t>(kSize - kKept, 0));
    EXPECT_EQ(OnDisk(12 + 4 * kSize, 6), (std::vector<uint8_t>{FreeRecordMark, 0, 6, 0, 0, 0}));
    EXPECT_EQ(GetI32(&after[8]), 5);  // FreeHead
  }
}

// The durable mode: what an extension a power cut took leaves at the end of the file, free
// records, records of zeros and a last one cut short, belongs to nobody (nothing on disk
// names a record before its own bytes are synced) and is written over by the next one.
// Without the durable mode, or where a record in use or one taken in this hold stands
// there, the new records follow as before.
TEST_F(SharedFileCutTest, TheDurableModeWritesOverWhatACutLeftOfAnExtension) {
  const std::vector<uint8_t> zeros(kSize, 0);
  struct Case {
    const char* what;
    bool durable;
    std::vector<std::vector<uint8_t>> tail;  // records 3 on, after two in use
    size_t cut;                              // bytes of the last record kept (0: whole)
    int32_t first;                           // the first record of the extension
  } cases[] = {
      {"zeros", true, {zeros, zeros, zeros}, 0, 3},
      {"free records and zeros", true, {FreeRecord(kSize, 4), zeros, FreeRecord(kSize, 6), zeros}, 0, 3},
      {"a last record cut short", true, {zeros, FreeRecord(kSize, 5), zeros}, kKept, 3},
      {"a record in use before them", true, {zeros, UsedRecord(kSize, 4), zeros}, 0, 5},
      {"a last record in use cut short", true, {zeros, UsedRecord(kSize, 4)}, kKept, 5},
      {"without the durable mode", false, {zeros, zeros}, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> records = {UsedRecord(kSize, 1), UsedRecord(kSize, 2)};
    records.insert(records.end(), c.tail.begin(), c.tail.end());
    auto bytes = RecordFileBytes(kSize, 12, 0, records);
    if (c.cut != 0) bytes.resize(bytes.size() - (kSize - c.cut));
    Open(bytes);
    SetDurableWrites(c.durable);
    ASSERT_TRUE(SharedBeginUpdate(file, 15));
    EXPECT_EQ(SharedNextRecordNumber(file), c.first);
    EXPECT_EQ(SharedAllocateRecord(file), c.first);
    // The last free record taken, the extension that follows passes over it.
    int32_t r = c.first;
    for (int i = 1; i < ExtendStep; ++i) r = SharedAllocateRecord(file);
    EXPECT_EQ(r, c.first + ExtendStep - 1);
    EXPECT_EQ(SharedAllocateRecord(file), c.first + ExtendStep);
    SharedEndUpdate(file);
    SharedClose(file);
    SetDurableWrites(false);
    // Records 1 and 2 as they were.
    EXPECT_EQ(OnDisk(12, 2 * kSize), std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 12 + 2 * kSize));
  }
}

}  // namespace

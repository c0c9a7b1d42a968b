// A file whose length ends inside a record: that record may still hold part of a message.
// Counted down to whole records, the next allocation grew the file from it and handed it
// out over what it held.
#include <gtest/gtest.h>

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

}  // namespace

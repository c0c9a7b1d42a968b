// A free chain that runs through a record in use. One that loops back to a record already
// handed out gave that record out again, and a message's text blocks overwrote each other.
#include <gtest/gtest.h>

#include "tests/files/SharedFileFixture.h"

namespace {

constexpr uint16_t kSize = 32;

class SharedFileFreeChainTest : public SharedFileTestBase {};

TEST_F(SharedFileFreeChainTest, ARecordInUseOnTheChainIsReportedNotHandedOut) {
  // The header names a record in use as the first free one.
  Open(RecordFileBytes(kSize, 12, 2, {FreeRecord(kSize, 0), UsedRecord(kSize, 2)}));
  ASSERT_TRUE(SharedBeginUpdate(file, 0));
  const auto before = OnDisk();
  EXPECT_EQ(ExitCodeOf([&] { SharedAllocateRecord(file); }), 2);
  EXPECT_EQ(LastFileError, platform::kErrReadPastEnd);
  EXPECT_NE(Screen().find("READ Error 100 on file " + path), std::string::npos) << Screen();
  EXPECT_EQ(OnDisk(), before);
}

TEST_F(SharedFileFreeChainTest, AChainLoopingBackIsReportedOnceItReachesARecordHandedOut) {
  // Record 1 is free and links to itself: the first allocation is sound, the second
  // would give record 1 out again, with the text written into it meanwhile.
  for (int16_t slots : {0, 15}) {  // straight from the file, and through the record cache
    SCOPED_TRACE(slots);
    Open(RecordFileBytes(kSize, 12, 1, {FreeRecord(kSize, 1), UsedRecord(kSize, 2)}));
    ASSERT_TRUE(SharedBeginUpdate(file, slots));
    const int32_t first = SharedAllocateRecord(file);
    EXPECT_EQ(first, 1);
    SharedWriteRecord(file, first, UsedRecord(kSize, 9).data());
    EXPECT_EQ(ExitCodeOf([&] { SharedAllocateRecord(file); }), 2);
    SharedClose(file);
    platform::ConsoleStartMemory();
  }
}

}  // namespace

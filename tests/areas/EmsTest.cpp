/*
 * Tests the allocation, mapping and release of expanded-memory pages under a limit set by the
 * test. EmsStart takes up the limit, fills the state the tests read and adds an exit handler.
 * EmsAllocate then records its handles in EmsHandleTable, from which the handler releases what is
 * still held at the end. Failures show in EmsStatus or as a handle of 0, so the tests check these
 * after the calls.
 */
#include "areas/Ems.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Exit.h"

namespace {

// The module's state is global, so it is reset on both sides of a test: before, against what
// earlier tests left, and after, for those that follow.
class EmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetExitChain();
    EmsReset();
  }
  void TearDown() override {
    platform::ResetExitChain();
    EmsReset();
  }
  // The limit has to be set before EmsStart, which sizes the handle table by the pages free at
  // that moment.
  void Start(int32_t limit) {
    EmsSetPageLimit(limit);
    EmsStart();
  }
};

TEST_F(EmsTest, WithoutAManagerNothingIsAvailable) {
  Start(EmsNoManager);
  EXPECT_FALSE(EmsPresent);
  EXPECT_EQ(EmsFreePages(), 0);
  EXPECT_EQ(EmsAllocate(1), 0);
  for (auto* address : EmsPageAddress) EXPECT_EQ(address, nullptr);
  // Without a manager, mapping and releasing do nothing and leave the status at 0, so callers need
  // no check of their own.
  EmsMap(1, 1, 1);
  EmsReleaseTracked(1);
  EXPECT_EQ(EmsStatus, 0);
  EXPECT_EQ(platform::ExitHandlerCount(), 1u);  // the handler is there all the same
  platform::RunExitChain();
  EXPECT_EQ(EmsCounts().failedReleases, 0);
}

TEST_F(EmsTest, PagesAreCountedAgainstTheLimit) {
  Start(3);
  EXPECT_TRUE(EmsPresent);
  EXPECT_EQ(EmsHandleTable.size(), 3u);
  uint16_t a = EmsAllocate(1), b = EmsAllocate(2);
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  // 1 + 2 pages use up the limit of 3. Releasing b gives its two pages back together.
  EXPECT_EQ(EmsFreePages(), 0);
  EXPECT_EQ(EmsAllocate(1), 0);
  EXPECT_EQ(EmsStatus, EmsErrNoPagesLeft);
  EmsReleaseTracked(b);
  EXPECT_EQ(EmsFreePages(), 2);
  // Asking for zero pages is refused with a status of its own, even though two pages are free.
  EXPECT_EQ(EmsAllocate(0), 0);
  EXPECT_EQ(EmsStatus, EmsErrZeroPages);
}

TEST_F(EmsTest, ALimitChangedDuringTheRunCountsAtOnce) {
  Start(1);
  EXPECT_NE(EmsAllocate(1), 0);
  EXPECT_EQ(EmsFreePages(), 0);
  EmsSetPageLimit(4);
  // Free pages are the limit less the pages held: 4 - 1 = 3. With a limit of 0 the result stops at
  // 0 instead of going negative.
  EXPECT_EQ(EmsFreePages(), 3);
  EmsSetPageLimit(0);  // fewer than are held: none free, the held ones stay
  EXPECT_EQ(EmsFreePages(), 0);
  EXPECT_EQ(EmsCounts().pagesHeld, 1);
}

TEST_F(EmsTest, AMappedPageKeepsItsBytesWhileOthersAreMapped) {
  Start(4);
  uint16_t a = EmsAllocate(1), b = EmsAllocate(2);
  // The arguments are physical page, logical page and handle. Pages count from 1, while
  // EmsPageAddress is subscripted from 0.
  EmsMap(1, 1, a);
  ASSERT_EQ(EmsStatus, 0);
  // Bytes 16380 to 16383 are the last four of the page, so a mapping that carried over too little
  // would lose them.
  std::memcpy(EmsPageAddress[0] + 16380, "abcd", 4);
  EmsMap(1, 2, b);
  ASSERT_EQ(EmsStatus, 0);
  std::memcpy(EmsPageAddress[0], "wxyz", 4);
  EmsMap(1, 1, b);
  EXPECT_NE(std::memcmp(EmsPageAddress[0], "wxyz", 4), 0);  // logical page 1 of b is another page
  EmsMap(1, 1, a);
  EXPECT_EQ(std::memcmp(EmsPageAddress[0] + 16380, "abcd", 4), 0);
  EmsMap(1, 2, b);
  EXPECT_EQ(std::memcmp(EmsPageAddress[0], "wxyz", 4), 0);
}

// Physical pages run from 1 to 4 and logical pages from 1 to the number the handle holds, here 1.
// The last case succeeds and shows that success clears the status of the failure before it.
TEST_F(EmsTest, AMappingThatCannotBeMadeLeavesItsStatus) {
  Start(2);
  uint16_t a = EmsAllocate(1);
  struct Case {
    uint16_t physical, logical, handle, status;
  } cases[] = {
      {1, 1, 0, EmsErrBadHandle},
      {1, 1, static_cast<uint16_t>(a + 1), EmsErrBadHandle},
      {1, 2, a, EmsErrLogicalPage},
      {1, 0, a, EmsErrLogicalPage},
      {5, 1, a, EmsErrPhysicalPage},
      {0, 1, a, EmsErrPhysicalPage},
      {4, 1, a, 0},
  };
  for (const auto& c : cases) {
    EmsMap(c.physical, c.logical, c.handle);
    EXPECT_EQ(EmsStatus, c.status) << c.physical << "," << c.logical << "," << c.handle;
  }
}

TEST_F(EmsTest, ReleasingAMappedPageLeavesTheFrameUsable) {
  Start(1);
  uint16_t a = EmsAllocate(1);
  EmsMap(1, 1, a);
  EmsReleaseTracked(a);
  ASSERT_NE(EmsPageAddress[0], nullptr);
  std::memset(EmsPageAddress[0], 0x55, EmsPageSize);  // the frame's own bytes, not the freed page
  EXPECT_EQ(EmsCounts().pagesHeld, 0);
}

TEST_F(EmsTest, ShutdownReleasesWhatIsStillHeldAndNothingTwice) {
  Start(3);
  uint16_t a = EmsAllocate(1), b = EmsAllocate(1), c = EmsAllocate(1);
  EmsReleaseTracked(b);
  // A release leaves a 0 in its slot, which the exit handler must pass over.
  EXPECT_EQ(EmsHandleTable, (std::vector<uint16_t>{a, 0, c}));
  try {
    platform::EndProgram(2);  // a fatal end: the chain still runs
  } catch (const platform::ProgramExit&) {
    platform::RunExitChain();
  }
  auto counts = EmsCounts();
  EXPECT_EQ(counts.handlesHeld, 0);
  EXPECT_EQ(counts.pagesHeld, 0);
  // One release by the test and two by the handler. A second try at b would show up in
  // failedReleases.
  EXPECT_EQ(counts.releases, 3);
  EXPECT_EQ(counts.failedReleases, 0);
}

TEST_F(EmsTest, TheHandleTableGrowsSoNoHandleEscapesTheEnd) {
  Start(0);  // a manager with no free page at start: no table at all
  EXPECT_TRUE(EmsPresent);
  EXPECT_TRUE(EmsHandleTable.empty());
  EmsSetPageLimit(3);  // other programs gave pages back
  uint16_t a = EmsAllocate(1), b = EmsAllocate(1);
  EmsReleaseTracked(a);
  uint16_t c = EmsAllocate(1);  // takes the slot that a left
  // A freed slot is filled before the table grows, so c stands where a was and the length stays 2.
  EXPECT_EQ(EmsHandleTable, (std::vector<uint16_t>{c, b}));
  platform::RunExitChain();
  EXPECT_EQ(EmsCounts().handlesHeld, 0);
  EXPECT_EQ(EmsCounts().failedReleases, 0);
}

}  // namespace

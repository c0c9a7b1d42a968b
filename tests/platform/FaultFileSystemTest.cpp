/*
 * Checks a file system that passes calls on to real files but can be told to fail, shorten or cut
 * off chosen ones. Operations are counted by kind, and a fault set by number fires when its kind's
 * count reaches that number. Other faults go by file name or by the bytes still allowed. Results
 * are often read back through the real file system, so the check itself meets no fault.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/FaultFileSystem.h"
#include "tests/support/TempDir.h"

using namespace platform;

// The open in SetUp goes through the faulty layer and so counts as Open number 1. TearDown closes
// through the real one, where a fault still set cannot keep the file open.
class FaultFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir / "F.DAT", std::ios::binary) << "0123456789";
    ASSERT_EQ(faults.Open(dir / "F.DAT", true, &h), kErrNone);
  }
  void TearDown() override { RealFileSystem().Close(h); }
  int ReadOne() {
    char b;
    uint32_t done;
    return faults.Read(h, 0, &b, 1, &done);
  }
  TempDir dir;
  FaultFileSystem faults;
  FileHandle h = kNoHandle;
};

TEST_F(FaultFileSystemTest, FailsTheNthOperationOnceOrFromThenOn) {
  struct Case {
    bool sticky;
    std::vector<int> want;
  };
  const Case cases[] = {
      {false, {0, 5, 0, 0}},
      {true, {0, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    // Counting starts over for each case, so that number 2 is again the second read of the loop.
    faults.ResetCounts();
    faults.FailNth(FileOp::Read, 2, kErrAccessDenied, c.sticky);
    std::vector<int> got;
    for (size_t i = 0; i < c.want.size(); ++i) got.push_back(ReadOne());
    EXPECT_EQ(got, c.want) << "sticky " << c.sticky;
  }
}

TEST_F(FaultFileSystemTest, AFailedOperationCountsAndLeavesOtherKindsAlone) {
  faults.FailNth(FileOp::Lock, 1, kErrLockViolation);
  EXPECT_EQ(faults.Lock(h, true, 0, 12), kErrLockViolation);
  EXPECT_EQ(faults.Lock(h, true, 0, 12), kErrNone);
  EXPECT_EQ(faults.Lock(h, false, 0, 12), kErrNone);  // unlocking is a kind of its own
  EXPECT_EQ(ReadOne(), kErrNone);
  EXPECT_EQ(faults.Count(FileOp::Open), 1);
  EXPECT_EQ(faults.Count(FileOp::Lock), 2);
  EXPECT_EQ(faults.Count(FileOp::Unlock), 1);
  EXPECT_EQ(faults.Count(FileOp::Read), 1);
  // One open from the fixture, two locks including the failed one, one unlock and one read make
  // five.
  EXPECT_EQ(faults.TotalCount(), 5);
  faults.ResetCounts();
  EXPECT_EQ(faults.TotalCount(), 0);
}

TEST_F(FaultFileSystemTest, FailedOpenGivesNoHandle) {
  faults.FailNth(FileOp::Open, 2, kErrTooManyOpen);  // the fixture's open was the first
  // Starts as a value that is not kNoHandle, to prove that the failed open overwrites it.
  FileHandle other = 99;
  EXPECT_EQ(faults.Open(dir / "F.DAT", false, &other), kErrTooManyOpen);
  EXPECT_EQ(other, kNoHandle);
}

TEST_F(FaultFileSystemTest, AnOpeningFaultHitsOnlyTheFileOfThatName) {
  std::ofstream(dir / "G.DAT", std::ios::binary) << "x";
  faults.FailOpening("/F.DAT", kErrWriteProtect);
  FileHandle other = kNoHandle;
  EXPECT_EQ(faults.Open(dir / "F.DAT", false, &other), kErrWriteProtect);
  EXPECT_EQ(faults.Create(dir / "F.DAT", &other), kErrWriteProtect);
  EXPECT_EQ(other, kNoHandle);
  ASSERT_EQ(faults.Open(dir / "G.DAT", false, &other), kErrNone);
  faults.Close(other);
  // Setting the same name with kErrNone lifts the fault.
  faults.FailOpening("/F.DAT", kErrNone);
  ASSERT_EQ(faults.Open(dir / "F.DAT", false, &other), kErrNone);
  faults.Close(other);
}

TEST_F(FaultFileSystemTest, ShortReadsHandBackAtMostTheLimit) {
  faults.SetShortReads(3);
  char buf[10];
  uint32_t done = 0;
  EXPECT_EQ(faults.Read(h, 2, buf, 10, &done), kErrNone);
  // Ten bytes were asked for from offset 2, but three come back without an error, so a caller has
  // to look at the count; BytesRead adds the three, not the ten.
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(faults.BytesRead(), 3);
}

TEST_F(FaultFileSystemTest, AFullDiskWritesWhatFitsThenFails) {
  // Of six bytes, the first write takes four. The second gets "ef" in and fails with a count of 2,
  // and the third writes nothing. Overwriting existing bytes uses up the space too.
  faults.SetDiskSpace(6);
  uint32_t done = 0;
  EXPECT_EQ(faults.Write(h, 0, "abcd", 4, &done), kErrNone);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(faults.Write(h, 4, "efgh", 4, &done), kErrDiskWrite);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(faults.Write(h, 6, "ij", 2, &done), kErrDiskWrite);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(faults.BytesWritten(), 6);
  char buf[10];
  ASSERT_EQ(RealFileSystem().Read(h, 0, buf, 10, &done), kErrNone);
  EXPECT_EQ(std::string(buf, done), "abcdef6789");
}

// One file's writes may be limited, or the process killed in the middle of one, while
// every other file is written as usual.
TEST_F(FaultFileSystemTest, OneFileFullOrAKillInItsWrite) {
  std::ofstream(dir / "G.DAT", std::ios::binary) << "";
  FileHandle g = kNoHandle;
  ASSERT_EQ(faults.OpenForAppend(dir / "G.DAT", &g), kErrNone);
  // The limit of 3 is spent by "ab" and the "c" of "cd"; the four bytes written to F.DAT do not
  // count against it.
  faults.SetFileSpace(dir / "G.DAT", 3);
  uint32_t done = 0;
  EXPECT_EQ(faults.Write(h, 0, "abcd", 4, &done), kErrNone);
  EXPECT_EQ(faults.Write(g, 0, "ab", 2, &done), kErrNone);
  EXPECT_EQ(faults.Write(g, 2, "cd", 2, &done), kErrDiskWrite);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(faults.Write(g, 3, "d", 1, &done), kErrDiskWrite);
  EXPECT_EQ(done, 0u);
  faults.Close(g);

  // The kill takes the whole process, so it is done in a child. The child's two bytes reach the
  // same file, turning "abcd" into "wxcd" for the parent to read.
  const pid_t child = fork();
  if (child == 0) {
    faults.KillInWrite(dir / "F.DAT", 2);
    faults.Write(h, 0, "wxyz", 4, &done);
    // Reached if the kill did not happen; the parent then sees a normal exit and the check fails.
    // _exit skips the destructors, so the child does not remove the parent's directory.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  char buf[10];
  ASSERT_EQ(RealFileSystem().Read(h, 0, buf, 10, &done), kErrNone);
  EXPECT_EQ(std::string(buf, done), "wxcd456789");
  std::ifstream in(dir / "G.DAT", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
}

TEST_F(FaultFileSystemTest, OnOpSeesEveryOperationWithItsNumber) {
  std::vector<std::pair<FileOp, int64_t>> seen;
  faults.onOp = [&](FileOp op, int64_t n) { seen.emplace_back(op, n); };
  ReadOne();
  ReadOne();
  int64_t length;
  faults.Length(h, &length);
  // Numbers run per kind, so Length is 1 after two reads. The fixture's open is missing because
  // the callback was set after it.
  std::vector<std::pair<FileOp, int64_t>> want = {{FileOp::Read, 1}, {FileOp::Read, 2}, {FileOp::Length, 1}};
  EXPECT_EQ(seen, want);
}

TEST_F(FaultFileSystemTest, AFailedCloseStillClosesTheDescriptor) {
  faults.FailNth(FileOp::Close, 1, kErrAccessDenied);
  EXPECT_EQ(faults.Close(h), kErrAccessDenied);
  EXPECT_EQ(ReadOne(), kErrNotOpen);
  // The descriptor is already gone, and its number may be reused, so TearDown must not close it
  // again.
  h = kNoHandle;
}

// Region locks between real processes: the board's other nodes are other processes.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

// A node in a process of its own: it opens the file and takes or drops the lock on the
// header bytes 0 to 11 when told, answering each command with the outcome code.
int LockingNode(ChildProcess::Channel& ch, const std::string& path) {
  FileSystem& files = RealFileSystem();
  FileHandle h;
  int code = files.Open(path, true, &h);
  ch.Send(std::to_string(code));
  for (std::string cmd; ch.Receive(&cmd);) {
    if (cmd == "lock") ch.Send(std::to_string(files.Lock(h, true, 0, 12)));
    if (cmd == "unlock") ch.Send(std::to_string(files.Lock(h, false, 0, 12)));
    if (cmd == "exit") return 0;
  }
  return 0;
}

}  // namespace

class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "USER.SL2";
    std::ofstream(path, std::ios::binary) << std::string(64, 'x');
    ASSERT_EQ(files.Open(path, true, &mine), kErrNone);
  }
  void TearDown() override { files.Close(mine); }
  std::unique_ptr<ChildProcess> Node() {
    auto child = std::make_unique<ChildProcess>([this](ChildProcess::Channel& ch) { return LockingNode(ch, path); });
    EXPECT_EQ(child->Receive(), "0");  // its open
    return child;
  }
  FileSystem& files = RealFileSystem();
  TempDir dir;
  std::string path;
  FileHandle mine = kNoHandle;
};

TEST_F(LocksTest, AnotherProcessHoldingTheLockIsALockViolationUntilItLetsGo) {
  auto node = Node();
  EXPECT_EQ(node->Ask("lock"), "0");
  EXPECT_EQ(files.Lock(mine, true, 0, 12), kErrLockViolation);
  EXPECT_EQ(files.Lock(mine, true, 4, 1), kErrLockViolation);  // any byte of the region
  EXPECT_EQ(files.Lock(mine, true, 12, 4), kErrNone);          // bytes beyond it are free
  EXPECT_EQ(files.Lock(mine, false, 12, 4), kErrNone);
  EXPECT_EQ(node->Ask("unlock"), "0");
  EXPECT_EQ(files.Lock(mine, true, 0, 12), kErrNone);
  EXPECT_EQ(node->Ask("lock"), "33");
  EXPECT_EQ(files.Lock(mine, false, 0, 12), kErrNone);
  EXPECT_EQ(node->Ask("lock"), "0");
}

TEST_F(LocksTest, ALockDiesWithItsProcess) {
  auto node = Node();
  EXPECT_EQ(node->Ask("lock"), "0");
  node->Send("exit");
  EXPECT_EQ(node->Wait(), 0);
  EXPECT_EQ(files.Lock(mine, true, 0, 12), kErrNone);
}

TEST_F(LocksTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  FileHandle second;
  ASSERT_EQ(files.Open(path, false, &second), kErrNone);
  ASSERT_EQ(files.Lock(mine, true, 0, 12), kErrNone);
  EXPECT_EQ(files.Lock(second, true, 0, 12), kErrLockViolation);  // another open file, same process
  EXPECT_EQ(files.Close(second), kErrNone);
  auto node = Node();
  EXPECT_EQ(node->Ask("lock"), "33");
  EXPECT_EQ(files.Lock(mine, false, 0, 12), kErrNone);
  EXPECT_EQ(node->Ask("lock"), "0");
}

TEST_F(LocksTest, AFileOpenForReadingLocksToo) {
  FileHandle reading;
  ASSERT_EQ(files.Open(path, false, &reading), kErrNone);
  EXPECT_EQ(files.Lock(reading, true, 0, 12), kErrNone);
  auto node = Node();
  EXPECT_EQ(node->Ask("lock"), "33");
  EXPECT_EQ(files.Lock(reading, false, 0, 12), kErrNone);
  EXPECT_EQ(node->Ask("lock"), "0");
  EXPECT_EQ(files.Lock(reading, true, 0, 12), kErrLockViolation);
  files.Close(reading);
}

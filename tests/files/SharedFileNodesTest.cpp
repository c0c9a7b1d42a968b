// Other nodes as real processes: a forked child opens the same file on its own
// descriptor and takes the header lock the way any node does.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "tests/files/SharedFileFixture.h"

using platform::FileOp;

namespace {

constexpr uint16_t kSize = 32;

// A forked process run by body(in, out), talking to the test through two pipes.
class OtherNode {
 public:
  explicit OtherNode(const std::function<int(int in, int out)>& body) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(toChild[1]);
      close(toParent[0]);
      int code = 99;
      try {
        code = body(toChild[0], toParent[1]);
      } catch (const platform::ProgramExit& e) {
        code = 50 + e.code;
      } catch (...) {
      }
      _exit(code);
    }
    close(toChild[0]);
    close(toParent[1]);
    out_ = toChild[1];
    in_ = toParent[0];
  }
  ~OtherNode() {
    if (pid_ > 0) {
      close(out_);  // a child waiting for a word sees the end and leaves
      Wait();
    }
    close(in_);
  }
  void Send(char c) { ASSERT_EQ(write(out_, &c, 1), 1); }
  // The child's next word; '?' when it sent none within 10 seconds.
  char Receive() {
    pollfd p{in_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return '?';
    char c = '?';
    return read(in_, &c, 1) == 1 ? c : '?';
  }
  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<uint8_t> ReceiveBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(in_, bytes.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

char ReadWord(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : 0;
}
void SendWord(int fd, char c) {
  if (write(fd, &c, 1) != 1) _exit(98);
}

// The other node as a bare lock holder, on the real file system: 'L' locked, then on
// 'R' it unlocks and answers 'U'; on 'T' it tries the lock and answers 'F' (got it, and
// gave it back) or 'B' (busy).
int LockHolder(const std::string& path, bool lockFirst, int in, int out) {
  auto& real = platform::RealFileSystem();
  platform::FileHandle h;
  if (real.Open(path, true, &h) != 0) return 1;
  if (lockFirst) {
    if (real.Lock(h, true, 0, 12) != 0) return 2;
    SendWord(out, 'L');
  }
  for (char c; (c = ReadWord(in)) != 0;) {
    if (c == 'R') {
      real.Lock(h, false, 0, 12);
      SendWord(out, 'U');
    } else if (c == 'T') {
      bool got = real.Lock(h, true, 0, 12) == 0;
      if (got) real.Lock(h, false, 0, 12);
      SendWord(out, got ? 'F' : 'B');
    }
  }
  real.Close(h);
  return 0;
}

class SharedFileNodesTest : public SharedFileTestBase {
 protected:
  void SetUp() override {
    SharedFileTestBase::SetUp();
    MultiNode = true;
    Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  }
};

// About ten seconds of another node's lock: the wait gets it without a word.
TEST_F(SharedFileNodesTest, ALockReleasedWithinTheTriesIsTakenWithoutAReport) {
  OtherNode node([&](int in, int out) { return LockHolder(path, true, in, out); });
  ASSERT_EQ(node.Receive(), 'L');
  constexpr int kReleaseAfter = 20;
  clock.onSleep = [&](int64_t) {
    if (clock.sleeps == kReleaseAfter) {
      node.Send('R');
      EXPECT_EQ(node.Receive(), 'U');
    }
  };
  EXPECT_TRUE(SharedLock(file, 0));
  EXPECT_EQ(clock.sleeps, kReleaseAfter);
  EXPECT_EQ(Count(FileOp::Lock), kReleaseAfter + 1);
  EXPECT_EQ(Screen(), "");
  node.Send('T');
  EXPECT_EQ(node.Receive(), 'B');  // now ours
  SharedUnlock(file);
  node.Send('T');
  EXPECT_EQ(node.Receive(), 'F');
  clock.onSleep = nullptr;
}

// A minute of another node's lock: the LOCK report after 46 tries, and the program
// goes on without the lock.
TEST_F(SharedFileNodesTest, ALockHeldPastTheTriesGivesTheLockReportAndTheProgramGoesOn) {
  OtherNode node([&](int in, int out) { return LockHolder(path, true, in, out); });
  ASSERT_EQ(node.Receive(), 'L');
  EXPECT_FALSE(SharedBeginUpdate(file, 8));
  EXPECT_EQ(clock.sleeps, kLockTries);
  EXPECT_EQ(Screen(), "LOCK Error 33 on file " + path + "\n");
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(file.HeaderHoldDepth, 0);
  std::vector<uint8_t> rec(kSize);
  SharedReadRecord(file, 1, rec.data());
  EXPECT_EQ(rec, UsedRecord(kSize, 1));
  node.Send('R');
  EXPECT_EQ(node.Receive(), 'U');
  EXPECT_TRUE(SharedLock(file, 0));
  SharedUnlock(file);
}

// The lock belongs to this file's own open, not to the process: closing any other
// descriptor of the same file leaves it held.
TEST_F(SharedFileNodesTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  OtherNode node([&](int in, int out) { return LockHolder(path, false, in, out); });
  ASSERT_TRUE(SharedLock(file, 0));

  SharedFile second;
  SharedResetState(second);
  AssignFile(second.File, path);
  ASSERT_TRUE(SharedOpen(second));
  SharedClose(second);
  platform::FileHandle h;
  ASSERT_EQ(platform::Fs().Open(path, false, &h), 0);
  platform::Fs().Close(h);

  node.Send('T');
  EXPECT_EQ(node.Receive(), 'B');
  SharedUnlock(file);
  node.Send('T');
  EXPECT_EQ(node.Receive(), 'F');
}

// Two nodes allocate and fill records in parallel, each under the lock, some with a
// cache and some without. Afterwards every record is either on the free chain or holds
// exactly one of the records the two wrote: none was given out twice, none lost.
TEST_F(SharedFileNodesTest, TwoNodesAllocatingInParallelGiveNoRecordOutTwice) {
  constexpr int kPerNode = 150;
  // The pauses between lock tries are real but short, so the nodes interleave densely
  // and the test stays quick.
  clock.onSleep = [](int64_t) { usleep(500); };

  auto run = [&](uint8_t node) {
    SharedFile f;
    SharedResetState(f);
    AssignFile(f.File, path);
    if (!SharedOpen(f)) return 1;
    int conflicts = 0;
    for (int seq = 0; seq < kPerNode;) {
      if (!SharedBeginUpdate(f, seq % 2 ? 8 : 0)) {
        ++conflicts;  // the change is skipped; try it again
        continue;
      }
      int32_t r = SharedAllocateRecord(f);
      std::vector<uint8_t> rec(kSize, node);
      PutI32(&rec[1], seq);
      SharedWriteRecord(f, r, rec.data());
      std::vector<uint8_t> back(kSize);
      SharedReadRecord(f, r, back.data());
      SharedEndUpdate(f);
      if (back != rec) return 3;
      ++seq;
      usleep(static_cast<useconds_t>((seq * 37 + node * 11) % 200));
    }
    SharedClose(f);
    return conflicts > kPerNode ? 4 : 0;
  };

  int childCode;
  {
    OtherNode other([&](int, int) { return run(2); });
    EXPECT_EQ(run(1), 0);
    childCode = other.Wait();
  }
  EXPECT_EQ(childCode, 0);

  SharedReadHeader(file);
  int32_t count = SharedRecordCount(file);
  auto disk = OnDisk();
  ASSERT_EQ(disk.size(), 12u + static_cast<size_t>(count) * kSize);
  std::set<int32_t> free;
  for (int32_t r = file.Header.FreeHead; r != 0;) {
    ASSERT_TRUE(r >= 1 && r <= count) << r;
    ASSERT_TRUE(free.insert(r).second) << "free chain loops at " << r;
    const uint8_t* rec = &disk[RecordPosition(file, r)];
    ASSERT_EQ(rec[0], FreeRecordMark) << r;
    r = GetI32(rec + 2);
  }
  std::map<std::pair<int, int32_t>, int32_t> written;  // (node, seq) -> record
  for (int32_t r = 2; r <= count; ++r) {
    if (free.count(r)) continue;
    const uint8_t* rec = &disk[RecordPosition(file, r)];
    ASSERT_TRUE(rec[0] == 1 || rec[0] == 2) << "record " << r << " neither free nor written";
    auto key = std::make_pair(static_cast<int>(rec[0]), GetI32(rec + 1));
    ASSERT_TRUE(written.emplace(key, r).second) << "written twice: record " << r;
  }
  EXPECT_EQ(written.size(), 2u * kPerNode);
  for (int node = 1; node <= 2; ++node)
    for (int seq = 0; seq < kPerNode; ++seq) EXPECT_TRUE(written.count({node, seq})) << node << " " << seq;
  EXPECT_EQ(static_cast<int32_t>(free.size() + written.size()) + 1, count);
  clock.onSleep = nullptr;
}

}  // namespace

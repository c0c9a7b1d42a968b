// The gaps of a run and the end of a run on disk, in-process: every file operation takes
// some milliseconds of the virtual clock, so that a run of 35 letters lasts some seconds.
#include <gtest/gtest.h>

#include <csignal>

#include "app/core/PostGaps.h"
#include "tests/send/SendFixture.h"

namespace {

using platform::FileOp;

const std::string kLetter = "Hello there.\r\nSecond line.\r\n";
constexpr int kMsPerOperation = 20;

class SendGapsTest : public SendTest {
 protected:
  struct Gap {
    int64_t ms;        // how long
    int64_t postedMs;  // posting time since the start or the last gap
    bool locksFree;    // every lock of MAIL free meanwhile
  };
  std::vector<Gap> RunTimed(const board::BoardResult& b, const std::vector<std::string>& extra) {
    WriteFile(dir / "run/letter.txt", kLetter);
    std::vector<Gap> gaps;
    int64_t seen = clock.ElapsedMs(), posting = 0;
    postedMs = 0;
    fs.onOp = [&](FileOp op, int64_t) {
      if (op != FileOp::Read && op != FileOp::Write) return;
      clock.Advance(kMsPerOperation);
      seen += kMsPerOperation;
      posting += kMsPerOperation;
      postedMs += kMsPerOperation;
    };
    // A gap is slept in slices: the sleeps with no file operation between them are one.
    clock.onSleep = [&](int64_t total) {
      const bool free =
          TheArea.HeaderFile.LockDepth == 0 && TheArea.TextFile.LockDepth == 0 && TheArea.MemberFile.LockDepth == 0;
      if (posting == 0 && !gaps.empty()) {
        gaps.back().ms += total - seen;
        gaps.back().locksFree = gaps.back().locksFree && free;
      } else {
        gaps.push_back(Gap{total - seen, posting, free});
      }
      seen = total;
      posting = 0;
    };
    std::vector<std::string> args = {"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    last = Send(args);
    fs.onOp = nullptr;
    clock.onSleep = nullptr;
    return gaps;
  }
  SendResult last;
  int64_t postedMs = 0;  // virtual time of the file operations, gaps not counted
};

TEST_F(SendGapsTest, AfterEachStretchOfPostingEveryLockIsLeftFree) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int64_t stretchMs;  // 0: no gaps
    int64_t gapMs;
  } cases[] = {
      {"the defaults: 5.2 s, then 10 ticks", {}, 5220, 549},
      {"a stretch of 2 s", {"--gap-every", "2"}, 1978, 549},
      {"longer gaps", {"--gap-every=2.5", "--gap-ticks", "20"}, 2527, 1099},
      {"none", {"--no-gaps"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board::BoardResult b = Board(std::string("b-") + std::to_string(&c - cases));
    std::vector<Gap> gaps = RunTimed(b, c.options);
    EXPECT_EQ(last.code, 0) << last.err;
    areacheck::CheckResult area = Mail(b);
    EXPECT_TRUE(area.Ok());
    EXPECT_EQ(area.messages.size(), 35u);
    if (c.stretchMs == 0) {
      EXPECT_TRUE(gaps.empty());
      continue;
    }
    // A gap once a stretch is over, at the end of the post that ends it (the first
    // stretch also holds the board's loading).
    ASSERT_GE(postedMs, 2 * c.stretchMs);
    EXPECT_GE(static_cast<int64_t>(gaps.size()), postedMs / (c.stretchMs + 1000));
    EXPECT_LE(static_cast<int64_t>(gaps.size()), postedMs / c.stretchMs);
    for (const Gap& g : gaps) {
      EXPECT_EQ(g.ms, c.gapMs);
      EXPECT_TRUE(g.locksFree);
      EXPECT_GE(g.postedMs, c.stretchMs - 60);  // a tick's rounding
      EXPECT_LE(g.postedMs, c.stretchMs + 1000);
    }
  }
}

TEST_F(SendGapsTest, BadGapOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--gap-every", "0.4"}, "--gap-every needs seconds from 0.5 to 3600 (tenths at most), not '0.4'"},
      {{"--gap-every", "1.25"}, "--gap-every needs seconds from 0.5 to 3600 (tenths at most), not '1.25'"},
      {{"--gap-every", "3601"}, "--gap-every needs seconds from 0.5 to 3600 (tenths at most), not '3601'"},
      {{"--gap-every", "5."}, "--gap-every needs seconds from 0.5 to 3600 (tenths at most), not '5.'"},
      {{"--gap-ticks", "9"}, "--gap-ticks needs 10 to 182 clock ticks (a node pauses 9 between tries), not '9'"},
      {{"--gap-ticks", "x"}, "--gap-ticks needs 10 to 182 clock ticks (a node pauses 9 between tries), not 'x'"},
      {{"--sync=always"}, "--sync needs 'end' or 'none', not 'always'"},
      {{"--no-gaps=1"}, "option '--no-gaps' takes no value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-l", "x", "-f", "a", "-s", "b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SendOptions o;
    std::string error;
    EXPECT_FALSE(ParseSendOptions(args, o, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  SendOptions o;
  std::string error;
  ASSERT_TRUE(ParseSendOptions({"-l", "x", "-f", "a", "-s", "b", "--gap-every", "0.5", "--gap-ticks=10"}, o, error));
  EXPECT_EQ(o.Gaps.EveryTicks, 9);
  EXPECT_TRUE(o.Gaps.On && o.SyncAtEnd);
  ASSERT_TRUE(ParseSendOptions({"-l", "x", "-f", "a", "-s", "b", "--sync", "none"}, o, error));
  EXPECT_FALSE(o.SyncAtEnd);
  EXPECT_EQ(o.Gaps.EveryTicks, kGapEveryTicksDefault);
}

// Each file of MAIL the run wrote goes to the disk once, at the end, also when a signal
// stops the run; --sync=none and a dry run force nothing.
TEST_F(SendGapsTest, TheAreaIsForcedToTheDiskOnceAtTheEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int64_t syncs;
  } cases[] = {
      {"the default", {}, 3},
      {"--sync=end", {"--sync=end"}, 3},
      {"--sync=none", {"--sync=none"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board::BoardResult b = Board(std::string("s-") + std::to_string(&c - cases));
    WriteFile(dir / "run/letter.txt", kLetter);
    int64_t writesAfterSync = 0;
    fs.onOp = [&](FileOp op, int64_t) {
      if (op == FileOp::Write && fs.Count(FileOp::Sync) > 0) ++writesAfterSync;
    };
    fs.ResetCounts();
    std::vector<std::string> args = {"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SendResult r = Send(args);
    fs.onOp = nullptr;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fs.Count(FileOp::Sync), c.syncs);
    EXPECT_EQ(writesAfterSync, 0);
  }
  board::BoardResult b = Board("dry");
  fs.ResetCounts();
  EXPECT_EQ(Send({"-b", b.dir, "--dry-run"}).code, 0);
  EXPECT_EQ(fs.Count(FileOp::Sync), 0);
}

TEST_F(SendGapsTest, ARunStoppedBySignalIsForcedToTheDiskToo) {
  board::BoardResult b = Board("b");
  WriteFile(dir / "run/letter.txt", kLetter);
  platform::InstallStopSignalHandlers();
  bool raised = false;
  fs.ResetCounts();
  fs.onOp = [&](FileOp op, int64_t) {
    if (op == FileOp::Write && TheArea.HeaderFile.LockDepth > 0 && !raised) {
      raised = true;
      std::raise(SIGTERM);
    }
  };
  SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi"});
  fs.onOp = nullptr;
  std::signal(SIGTERM, SIG_DFL);
  EXPECT_EQ(r.code, ExitStopped);
  EXPECT_EQ(fs.Count(FileOp::Sync), 3);
}

// A long run that ends with the sync starts what the posts will not change again for the
// disk as it goes, with every lock of the area free; --sync=none leaves the writing to the
// system. About 4300 letters of eight text blocks grow MAIL.MSG by about 8.8 MB.
TEST_F(SendGapsTest, ALongRunStartsItsWritingForTheDiskBetweenPosts) {
  std::string letter;
  for (int i = 1; i <= 36; ++i) letter += "Line " + std::to_string(i) + " of the letter: the quick brown fox jumps.\n";
  for (bool syncAtEnd : {true, false}) {
    SCOPED_TRACE(syncAtEnd ? "--sync=end" : "--sync=none");
    board::BoardResult b = Board(syncAtEnd ? "end" : "none", 5000);
    WriteFile(dir / "run/letter.txt", letter);
    int64_t underLock = 0;
    fs.onOp = [&](FileOp op, int64_t) {
      if (op == FileOp::Writeback &&
          (TheArea.HeaderFile.LockDepth > 0 || TheArea.TextFile.LockDepth > 0 || TheArea.MemberFile.LockDepth > 0))
        ++underLock;
    };
    fs.ResetCounts();
    SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "--no-gaps",
                         syncAtEnd ? "--sync=end" : "--sync=none"});
    fs.onOp = nullptr;
    EXPECT_EQ(r.code, 0) << r.err;
    if (syncAtEnd)
      EXPECT_GE(fs.Count(FileOp::Writeback), 1);
    else
      EXPECT_EQ(fs.Count(FileOp::Writeback), 0);
    EXPECT_EQ(underLock, 0);
  }
}

}  // namespace

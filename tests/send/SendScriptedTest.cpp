// What a script or cron relies on: -q silent on a good run, a dry run on a board the user
// may only read, where the letters go, the warnings, a letter from standard input that
// never ends, and the log shared by runs at the same time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <streambuf>

#include "platform/Cp437.h"
#include "platform/ErrorText.h"
#include "tests/send/SendFixture.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A board without an area index (its rebuild writes "Please wait"), 40 users.
board::BoardResult UnindexedBoard(const std::string& where, int nodes = 1) {
  board::BoardSpec plan;
  plan.userCount = 40;
  plan.config.nodeCount = static_cast<int16_t>(nodes);
  return board::BuildBoard(where, plan);
}

TEST_F(SendTest, QuietIsSilentOnAGoodRunButNotAboutLettersNotStored) {
  board::BoardResult b = UnindexedBoard(dir / "b");
  WriteFile(dir / "run/letter.txt", "Hello\n");
  SendResult r = Send({"-b", b.dir, "-q", "-l", "letter.txt", "-f", "sysop", "-s", "Hi"});
  EXPECT_EQ(r.code, ExitDone);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  // Another node holds the MAIL area through every try: the LOCK report and what was not
  // stored still reach standard error, the rebuild's "Please wait" does not.
  board::BoardResult m = UnindexedBoard(dir / "m", 2);
  platform::FileHandle other = platform::kNoHandle;
  ASSERT_EQ(platform::RealFileSystem().Open(MailDir(m) + "MAIL.HDR", true, &other), 0);
  ASSERT_EQ(platform::RealFileSystem().Lock(other, true, 0, 12), 0);
  SendResult locked = Send({"-b", m.dir, "-q", "--to", m.users[1].name, "-l", "letter.txt", "-f", "a", "-s", "b"});
  platform::RealFileSystem().Close(other);
  EXPECT_EQ(locked.code, ExitUnavailable);
  const std::vector<std::string> lines = locked.ErrLines();
  ASSERT_EQ(lines.size(), 2u) << locked.err;
  EXPECT_TRUE(lines[0].starts_with("letterdrop-send: LOCK Error 33 on file ")) << lines[0];
  EXPECT_EQ(lines[1], "letterdrop-send: 1 letter could not be stored: the MAIL area's files stayed locked");
}

// The user may read the board but write nothing in it (the test's file system refuses,
// as a read-only mount would, whoever runs the tests): the dry run works, writing nothing
// and not rebuilding the area index on disk; a real run names the file and why.
TEST_F(SendTest, ADryRunWorksOnABoardTheUserMayOnlyRead) {
  board::BoardResult b = UnindexedBoard(dir / "b");
  const auto before = Snapshot(b.dir);
  fs.SetReadOnlyUnder(b.dir);
  SendResult dry = Send({"-b", b.dir, "--dry-run"});
  EXPECT_EQ(dry.code, ExitDone) << dry.err;
  EXPECT_EQ(Lines(dry.out).size(), 40u);
  EXPECT_EQ(dry.ErrLines(), (std::vector<std::string>{"letterdrop-send: Please wait",
                                                      "letterdrop-send: 40 users match; MAIL area: " + MailDir(b)}));
  EXPECT_TRUE(Snapshot(b.dir) == before);

  WriteFile(dir / "run/letter.txt", "Hello\n");
  SendResult real = Send({"-b", b.dir, "-l", "letter.txt", "-f", "a", "-s", "b"});
  EXPECT_EQ(real.code, ExitNoPermission);
  EXPECT_EQ(real.ErrLines(),
            std::vector<std::string>{"letterdrop-send: cannot open the board's configuration '" + b.dir +
                                     "/CONFIG.SL2': access denied (a real run opens it "
                                     "for writing)"});
  EXPECT_TRUE(Snapshot(b.dir) == before);
  fs.SetReadOnlyUnder("");
}

// A copied board still names the original's directories: the run says where the letters
// go, warns that it is outside the board given, and the log holds both directories.
TEST_F(SendTest, ACopiedBoardSaysWhereItsLettersGo) {
  board::BoardResult b = Board("b");
  std::filesystem::copy(b.dir, dir / "copy", std::filesystem::copy_options::recursive);
  WriteFile(dir / "run/letter.txt", "Hello\n");
  const std::string copy = dir / "copy";
  const std::string warning = "letterdrop-send: warning: the MAIL area's directory '" + MailDir(b) +
                              "' lies outside the board directory '" + copy +
                              "' (a copied board still names the original's directories)";
  SendResult dry = Send({"-b", copy, "-n"});
  EXPECT_EQ(dry.code, ExitDone);
  EXPECT_EQ(dry.ErrLines(),
            (std::vector<std::string>{warning, "letterdrop-send: 35 users match; MAIL area: " + MailDir(b)}));

  SendResult r = Send({"-b", copy, "--to", "sysop", "-l", "letter.txt", "-f", "a", "-s", "b", "--log", "run.jsonl"});
  EXPECT_EQ(r.code, ExitDone);
  EXPECT_EQ(r.ErrLines(), (std::vector<std::string>{
                              warning, "letterdrop-send: 35 users scanned, 1 notified; MAIL area: " + MailDir(b)}));
  EXPECT_EQ(Mail(b).messages.size(), 1u);  // into the original's area
  const std::vector<JournalLine> starts = LinesOf(JournalLines(dir / "run/run.jsonl"), JournalLineKind::Start);
  ASSERT_EQ(starts.size(), 1u);
  const JournalStart& start = starts[0].Start;
  EXPECT_EQ(start.Board, platform::CanonicalPath(copy) + "/");
  EXPECT_EQ(start.MailArea, platform::CanonicalPath(b.areaDirs[0]) + "/");
  EXPECT_EQ(start.Config, platform::CanonicalPath(copy + "/CONFIG.SL2"));
  // 2026-12-22T12:00:00 on the test's clock, with the zone's offset then: +hh:mm or -hh:mm.
  ASSERT_TRUE(start.Time.starts_with("2026-12-22T12:00:00")) << start.Time;
  const std::string offset = start.Time.substr(19);
  EXPECT_TRUE(offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':') << offset;
  EXPECT_EQ(start.PostDate, "2026-12-22");
  EXPECT_EQ(start.PostTime, "12:00");

  // The board's own directory: no warning; -q: not even the summary.
  EXPECT_EQ(Send({"-b", b.dir, "-n"}).ErrLines(),
            std::vector<std::string>{"letterdrop-send: 35 users match; MAIL area: " + MailDir(b)});
  SendResult quiet = Send({"-b", copy, "-q", "--to", "sysop", "-l", "letter.txt", "-f", "a", "-s", "b"});
  EXPECT_EQ(quiet.code, ExitDone);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(SendTest, WarningsGoOnPostingAndAreOneLineEach) {
  board::BoardResult b = Board("b");
  struct Case {
    const char* what;
    std::string letter;
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  };
  const std::string sender(30, 'S'), subject = "A subject of more than forty characters, cut";
  const Case cases[] = {
      {"a sender cut",
       "Hi\n",
       {"-f", sender},
       {"the sender name is cut to its 25 characters: '" + sender.substr(0, 25) + "'"}},
      {"a subject cut",
       "Hi\n",
       {"-s", subject},
       {"the subject is cut to its 40 characters: '" + subject.substr(0, 40) + "'"}},
      {"an empty letter, allowed",
       "",
       {"--allow-empty"},
       {"the letter has no printable character: only the banner line shows"}},
      {"blank lines only, allowed",
       "  \r\n\r\n",
       {"--allow-empty"},
       {"the letter has no printable character: only the banner line shows"}},
      {"control bytes and colours only, allowed",
       "\x1B[1;33m\x07\t\xFF\n",
       {"--allow-empty"},
       {"the letter has no printable character: only the banner line shows",
        "the letter holds NUL or other control bytes, which the board's readers cannot show"}},
      {"a NUL byte",
       std::string("Hi\0there\n", 9),
       {},
       {"the letter holds NUL or other control bytes, which the board's readers cannot show"}},
      {"a bell",
       "Ring\a\n",
       {},
       {"the letter holds NUL or other control bytes, which the board's readers cannot show"}},
      {"tabs and ANSI colours", "a\tb \x1B[1;33mYellow\x1B[0m\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "run/letter.txt", c.letter);
    for (bool quiet : {false, true}) {
      std::vector<std::string> args = {"-b", b.dir, "--to", "sysop", "-l", "letter.txt", "-f", "sysop", "-s", "Hi"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      if (quiet) args.push_back("-q");
      const size_t before = Mail(b).messages.size();
      SendResult r = Send(args);
      EXPECT_EQ(r.code, ExitDone) << r.err;
      EXPECT_EQ(Mail(b).messages.size(), before + 1);
      std::vector<std::string> expected;
      if (!quiet) {
        for (const std::string& w : c.warnings) expected.push_back("letterdrop-send: warning: " + w);
        expected.push_back("letterdrop-send: 35 users scanned, 1 notified; MAIL area: " + MailDir(b));
      }
      EXPECT_EQ(r.ErrLines(), expected);
    }
  }
}

// A run that reaches nobody is seldom the run that was meant: it says so, -q or not, and
// ends as a good run (exit 0), writing nothing.
TEST_F(SendTest, ARunThatMatchesNobodySaysSoEvenWhenQuiet) {
  board::BoardResult b = Board("b");
  WriteFile(dir / "run/letter.txt", "Hello\n");
  const auto before = Snapshot(b.dir);
  // No user of the board has a level from 201 to 254; the sysop's is 255.
  const std::vector<std::string> nobody = {"--min-level", "201", "--max-level", "254"};
  const std::vector<std::string> letter = {"-l", "letter.txt", "-f", "a", "-s", "b"};
  const std::string area = "; MAIL area: " + MailDir(b);
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> args;
    std::string line;
  };
  const Case cases[] = {
      {"a run", {nobody, letter}, "no user matches the criteria: 35 users scanned, no letter sent" + area},
      {"a dry run", {nobody, {"--dry-run"}}, "no user matches the criteria: 35 users scanned" + area},
      {"named users left out",
       {{"--to", "sysop", "--max-level", "100", "--skip-unknown"}, letter},
       "no user matches the names and the criteria: 35 users scanned, no letter sent" + area},
  };
  for (const Case& c : cases) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (quiet ? ", -q" : ""));
      std::vector<std::string> args = {"-b", b.dir};
      for (const auto& part : c.args) args.insert(args.end(), part.begin(), part.end());
      if (quiet) args.push_back("-q");
      SendResult r = Send(args);
      EXPECT_EQ(r.code, ExitDone);
      EXPECT_EQ(r.out, "");
      ASSERT_FALSE(r.ErrLines().empty());
      EXPECT_EQ(r.ErrLines().back(), "letterdrop-send: " + c.line);
      // Under -q that line is all; without it the run's warnings come first.
      EXPECT_EQ(r.ErrLines().size(), quiet || c.args[0][0] != "--to" ? 1u : 2u) << r.err;
    }
  }
  EXPECT_TRUE(Snapshot(b.dir) == before);
}

// Standard input that never ends: bytes of zero, or lines without end. The run reads only
// what the area's limit can use, posts, and ends.
class Endless : public std::streambuf {
 public:
  explicit Endless(std::string pattern) : pattern_(std::move(pattern)) {
    while (buffer_.size() < 4096) buffer_ += pattern_;
  }
  size_t given = 0;

 protected:
  int_type underflow() override {
    given += buffer_.size();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  std::string pattern_, buffer_;
};

TEST_F(SendTest, ALetterFromStandardInputThatNeverEndsIsCutAndPosted) {
  board::BoardResult b = Board("b", 40, 20);
  const std::vector<std::string> args = {"-b", b.dir, "--to", "sysop", "-l", "-", "-f", "a", "-s", "b"};
  {
    Endless lines("Another line of the letter\n");
    std::istream in(&lines);
    input = &in;
    SendResult r = Send(args);
    EXPECT_EQ(r.code, ExitDone) << r.err;
    EXPECT_EQ(r.ErrLines().at(0),
              "letterdrop-send: warning: the letter is more than 20 lines (the MAIL area's limit); it is cut there");
    EXPECT_LT(lines.given, 2u * 4096 + 19 * 28);  // the limit's lines, not the stream
    areacheck::CheckResult area = Mail(b);
    ASSERT_EQ(area.messages.size(), 1u);
    EXPECT_EQ(area.messages[0].lines.size(), 20u);
    EXPECT_EQ(area.messages[0].lines[0], "Another line of the letter");
  }
  {
    Endless zeros(std::string(1, '\0'));
    std::istream in(&zeros);
    input = &in;
    std::vector<std::string> allowed = args;
    allowed.push_back("--allow-empty");
    SendResult r = Send(allowed);
    EXPECT_EQ(r.code, ExitDone) << r.err;
    EXPECT_EQ(r.ErrLines(),
              (std::vector<std::string>{
                  "letterdrop-send: warning: the letter is longer than 16 MiB; what follows is not read",
                  "letterdrop-send: warning: the letter has no printable character: only the banner line shows",
                  "letterdrop-send: warning: the letter holds NUL or other control bytes, which the board's readers "
                  "cannot show",
                  "letterdrop-send: 35 users scanned, 1 notified; MAIL area: " + MailDir(b)}));
    EXPECT_LE(zeros.given, static_cast<size_t>(16 * 1024 * 1024 + 8192));
    EXPECT_EQ(Mail(b).messages.size(), 2u);
  }
  input = nullptr;
}

// Another run holds the log's lock while it appends its line: this run waits (on the
// test's clock) and appends after it, at the end.
TEST_F(SendTest, TheLogIsAppendedUnderItsLock) {
  board::BoardResult b = Board("b");
  WriteFile(dir / "run/letter.txt", "Hello\n");
  WriteFile(dir / "run/run.jsonl", "{\"another\":\"run\"}\n");
  platform::FileHandle other = platform::kNoHandle;
  ASSERT_EQ(platform::RealFileSystem().Open(dir / "run/run.jsonl", true, &other), 0);
  ASSERT_EQ(platform::RealFileSystem().Lock(other, true, 0, 0), 0);
  bool released = false;
  clock.onSleep = [&](int64_t) {
    if (clock.sleeps < 5) return;
    // The other run appends its second line and lets go.
    uint32_t done = 0;
    const std::string more = "{\"another\":\"line\"}\n";
    platform::RealFileSystem().Write(other, 18, more.data(), static_cast<uint32_t>(more.size()), &done);
    platform::RealFileSystem().Lock(other, false, 0, 0);
    released = true;
    clock.onSleep = nullptr;
  };
  SendResult r = Send({"-b", b.dir, "--to", "sysop", "-l", "letter.txt", "-f", "a", "-s", "b", "--log", "run.jsonl"});
  platform::RealFileSystem().Close(other);
  EXPECT_EQ(r.code, ExitDone) << r.err;
  EXPECT_TRUE(released);
  // The other run's lines, then this run's start, sent and end lines.
  const std::vector<std::string> log = Lines(ReadFile(dir / "run/run.jsonl"));
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1], "{\"another\":\"line\"}");
  EXPECT_TRUE(log[2].starts_with("{\"type\":\"start\",") && log[2].ends_with("}")) << log[2];
  EXPECT_EQ(LinesOf(JournalLines(dir / "run/run.jsonl"), JournalLineKind::End).size(), 1u);
}

// Two senders, processes of their own on two boards, end at the same moments again and
// again into one log: every line arrives whole.
TEST_F(SendTest, TwoSendersIntoOneLogAtOnce) {
  const std::string send = std::string(LETTERDROP_BINARY_DIR) + "/letterdrop-send";
  ASSERT_TRUE(std::filesystem::exists(send));
  board::BoardResult b1 = Board("b1", 300), b2 = Board("b2", 300);
  WriteFile(dir / "run/letter.txt", "Hello\n");
  const std::string log = dir / "run/both.jsonl";
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> pids;
    for (const board::BoardResult* b : {&b1, &b2}) {
      pid_t pid = fork();
      if (pid == 0) {
        execl(send.c_str(), send.c_str(), "-b", b->dir.c_str(), "-l", (dir / "run/letter.txt").c_str(), "-f", "a", "-s",
              "b", "-q", "--log", log.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  // Every line whole: the reader finds each run's start and end, and every recipient.
  for (const std::string& line : Lines(ReadFile(log)))
    EXPECT_TRUE(line.starts_with("{\"type\":\"") && line.ends_with("}")) << line.substr(0, 200);
  const std::vector<JournalLine> journal = JournalLines(log);
  EXPECT_TRUE(LinesOf(journal, JournalLineKind::Unreadable).empty());
  const JournalRuns runs = RunsOf(log);
  ASSERT_EQ(runs.Runs.size(), 2u * kRounds);
  for (const JournalRun& run : runs.Runs) {
    EXPECT_TRUE(run.Ended && run.End.Exit == ExitDone) << run.Start.Run;
    EXPECT_EQ(run.Recipients, run.End.Notified);
  }
  EXPECT_EQ(LoggedRecipients(journal).size(), Mail(b1).messages.size() + Mail(b2).messages.size());
}

}  // namespace

// ld-checkarea --journal over journals that letterdrop-send wrote: what each run's lines
// name against what the board holds, a run and its resume counted as one mailing, a lost
// tail, a letter held twice, a letter named as stored that the board lost; and the built
// tool on such journals and on hostile ones.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>

#include "tests/send/SendFixture.h"
#include "tools/areacheck/JournalReport.h"

namespace {

class JournalCheckTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    b = Board("b");
    WriteFile(dir / "run/letter.txt", "Hello,\nthe board moves on Sunday.\n");
    // Each letter its own batch: the test's clock, which moves with the locks taken, then
    // moves with every letter.
    batch.Letters = 1;
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Moving", "--log", "j.jsonl",
                                     "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // A run stopped after some letters; each lock it takes costs 200 ms of the test's clock,
  // so that its sent lines come every two letters or so.
  SendResult StoppedAfter(int letters) {
    int32_t before = -1;
    fs.onOp = [&, letters](platform::FileOp op, int64_t) {
      if (op == platform::FileOp::Lock) clock.Advance(200);
      if (!TheArea.HeaderFile.IsOpen) return;
      if (before < 0) before = TheArea.Status.HighestNumber();
      if (TheArea.Status.HighestNumber() >= before + letters) platform::RequestStop(SIGTERM);
    };
    SendResult r = Send(Args());
    fs.onOp = nullptr;
    return r;
  }
  areacheck::JournalReport Report() {
    areacheck::JournalReport report;
    std::string error;
    EXPECT_TRUE(areacheck::CheckJournal(Mail(b), b.areaDirs[0], Path(), report, error)) << error;
    return report;
  }
  std::string Path() { return dir / "run/j.jsonl"; }
  int Tool(const std::string& journal, std::string& out) {
    const std::string tool = std::string(LETTERDROP_BINARY_DIR) + "/tools/ld-checkarea";
    const std::string file = dir / "tool.out";
    const int status =
        std::system((tool + " --board " + b.dir + " MAIL --journal '" + journal + "' > " + file + " 2>&1").c_str());
    out = ReadFile(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  board::BoardResult b;
};

// A run stopped, its journal cut back to the start line and one sent line (a kill's lost
// tail), then its resume: one mailing that every user holds once; the first run's lines
// name fewer users than held its letter, and the checker says how many.
TEST_F(JournalCheckTest, ARunAndItsResumeAreOneMailing) {
  ASSERT_EQ(StoppedAfter(8).code, ExitStopped);
  const std::string whole = ReadFile(Path());
  const size_t second = whole.find('\n', whole.find('\n') + 1);
  WriteFile(Path(), whole.substr(0, second + 1));
  const size_t named = LoggedRecipients(JournalLines(Path())).size();
  const size_t held = Mail(b).messages.size();
  ASSERT_LT(named, held);
  ASSERT_EQ(Send(Args({"--resume"})).code, ExitDone);

  const areacheck::JournalReport report = Report();
  ASSERT_EQ(report.runs.size(), 2u);
  ASSERT_EQ(report.mailings.size(), 1u);
  EXPECT_FALSE(report.Doubtful());
  const areacheck::JournalRunReport &first = report.runs[0], &resume = report.runs[1];
  EXPECT_TRUE(first.thisArea && resume.thisArea);
  EXPECT_EQ(first.listed, static_cast<int64_t>(named));
  EXPECT_EQ(first.holding, static_cast<int64_t>(named));
  EXPECT_EQ(resume.listed, resume.holding);
  EXPECT_EQ(resume.mailing, 0u);
  const areacheck::JournalMailing& m = report.mailings[0];
  EXPECT_EQ(m.holders, 35);  // every live user
  EXPECT_EQ(m.twice, 0);
  EXPECT_EQ(m.notListed, static_cast<int64_t>(held - named));

  std::string out;
  EXPECT_EQ(Tool(Path(), out), ExitDone) << out;
  const std::string id0 = first.run.Start.Run, id1 = resume.run.Start.Run;
  EXPECT_NE(out.find("journal '" + Path() + "': 2 runs (0 unfinished), 1 mailing into this area\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("run " + id0 + " of " + first.run.Start.Time + " from 'SYSOP', subject 'Moving': no end line, " +
                     "resumed by " + id1 + "; " + std::to_string(named) + " recipients in its lines, " +
                     std::to_string(named) + " hold the letter\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("run " + id1 + " of " + resume.run.Start.Time + " from 'SYSOP', subject 'Moving', resuming " + id0 +
                     ": ended with exit " + std::to_string(ExitDone) + " (35 scanned, " + std::to_string(35 - held) + " notified, " +
                     std::to_string(held) + " held it already); "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("mailing of run " + id0 + ": 35 users hold the letter, none twice, " +
                     std::to_string(held - named) + " not in its runs' lines\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("OK: MAIL: "), std::string::npos) << out;
}

// The same command run twice, without --resume: every user holds the letter twice, which
// the checker counts and fails on; a letter the board lost after the journal named it
// fails the check too.
TEST_F(JournalCheckTest, ALetterHeldTwiceOrLostFailsTheCheck) {
  ASSERT_EQ(Send(Args()).code, ExitDone);
  ASSERT_EQ(Send(Args()).code, ExitDone);  // the same minute on the test's clock
  areacheck::JournalReport report = Report();
  ASSERT_EQ(report.mailings.size(), 2u);
  EXPECT_EQ(report.mailings[0].twice, 35);
  EXPECT_TRUE(report.Doubtful());
  std::string out;
  EXPECT_EQ(Tool(Path(), out), ExitProblemsFound) << out;
  EXPECT_NE(out.find(": 35 users hold the letter, 35 of them more than once\n"), std::string::npos) << out;

  // One run only, then its first letter's text spoiled on the board.
  std::filesystem::remove_all(b.dir);
  b = Board("b");
  std::filesystem::remove(Path());
  SendResult r = Send(Args());
  ASSERT_EQ(r.code, ExitDone) << r.err;
  const areacheck::CheckResult area = Mail(b);
  ASSERT_EQ(area.messages.size(), 35u) << r.err;
  const areacheck::Message& m = area.messages.at(0);
  const std::vector<uint8_t> head = board::ReadFileBytes(MailDir(b) + "MAIL.MSG");
  std::fstream f(MailDir(b) + "MAIL.MSG", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(board::GetI32(head, 4) + static_cast<int64_t>(m.blocks.at(0) - 1) * board::GetU16(head, 2) + 4);
  f.put('#');
  f.close();
  report = Report();
  ASSERT_EQ(report.runs.size(), 1u);
  EXPECT_EQ(report.runs[0].storedGone, 1);
  EXPECT_EQ(report.mailings[0].holders, 34);
  EXPECT_EQ(Tool(Path(), out), ExitProblemsFound) << out;
  EXPECT_NE(out.find("34 hold the letter, 1 named as stored hold none\n"), std::string::npos) << out;
}

// Whatever stands in the journal, the tool reads past it or refuses it in one line: lines
// that do not parse, a nesting as deep as the line is long, other programs' lines, a run of
// another area, a FIFO, a link, a directory, nothing.
TEST_F(JournalCheckTest, TheToolOnHostileJournals) {
  ASSERT_EQ(Send(Args()).code, ExitDone);
  std::string journal = ReadFile(Path());
  JournalStart elsewhere;
  elsewhere.Run = "elsewhere";
  elsewhere.MailArea = "/no/such/area/";
  elsewhere.Sender = "X";
  journal = std::string(70000, '[') + "\n\x1b]0;owned\x07\n" + std::string(5000, '\0') + "\n{\"an\":\"old line\"}\n" +
            JournalStartLine(elsewhere) + "\n" + journal + "{\"type\":\"sent\",\"run\":\"ghost\",\"recipients\":[]}\n";
  WriteFile(Path(), journal);
  std::string out;
  EXPECT_EQ(Tool(Path(), out), ExitDone) << out;
  EXPECT_NE(out.find("2 runs (1 unfinished), 1 mailing into this area; 3 lines do not parse; 1 line belongs to no run\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("run elsewhere of  from 'X', subject '': another MAIL area ('/no/such/area/'), not counted\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);

  const std::string fifo = dir / "fifo.jsonl", link = dir / "link.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink(Path(), link);
  struct Case {
    std::string path, said;
  };
  for (const Case& c : {Case{fifo, "is a FIFO"}, Case{link, "is a symbolic link"}, Case{dir.path(), "is a directory"},
                        Case{dir / "none.jsonl", "no such file"}}) {
    EXPECT_EQ(Tool(c.path, out), ExitNoInput) << c.path;
    EXPECT_EQ(out, "ld-checkarea: cannot read the journal '" + c.path + "': " + c.said + "\n");
  }
}

}  // namespace

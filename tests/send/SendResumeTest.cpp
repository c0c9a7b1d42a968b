// --resume: a run that did not finish is continued, the board telling who holds the letter:
// nobody gets it twice, whatever the journal lost, and the letter that was in flight when the
// run ended goes out again when it is not whole where the board's readers look. A resume
// whose options are not the run's is refused, one with nothing to continue posts nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>

#include "platform/Cp437.h"
#include "tests/send/SendFixture.h"

namespace {

class SendResumeTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    b = Board("b");
    WriteFile(dir / "run/letter.txt", "Hello @USER@,\nthe board moves on Sunday.\n");
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Moving", "--log", log,
                                     "--min-level", "5"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // A run stopped (SIGTERM) once the area holds `letters` more letters than before it.
  SendResult StoppedAfter(int letters, std::vector<std::string> more = {}) {
    int32_t before = -1;
    fs.onOp = [&, letters](platform::FileOp, int64_t) {
      if (!TheArea.HeaderFile.IsOpen) return;
      if (before < 0) before = TheArea.Status.HighestNumber();
      if (TheArea.Status.HighestNumber() >= before + letters) platform::RequestStop(SIGTERM);
    };
    SendResult r = Send(Args(std::move(more)));
    fs.onOp = nullptr;
    return r;
  }
  // Each user of the board that --min-level 5 takes: the names, in user record order.
  std::vector<std::string> Matching() const {
    std::vector<std::string> names;
    for (const board::UserSpec& u : b.users)
      if (!u.deleted && u.accessLevel >= 5) names.push_back(u.name);
    return names;
  }
  // How many letters of the run each user holds where the board's readers look.
  std::map<std::string, int> Held(const std::string& subject = "Moving") {
    std::map<std::string, int> held;
    for (const areacheck::Message& m : Mail(b).messages)
      if (m.subject == subject && !m.letterOf.empty()) ++held[m.to];
    return held;
  }
  void ExpectEachHoldsItOnce(const std::string& subject = "Moving") {
    const std::map<std::string, int> held = Held(subject);
    for (const std::string& name : Matching()) EXPECT_EQ(held.count(name) ? held.at(name) : 0, 1) << name;
    EXPECT_EQ(held.size(), Matching().size());
  }
  // Bytes put at a place of record n of a shared record file.
  static void Patch(const std::string& file, int32_t n, int64_t at, const std::string& bytes) {
    const std::vector<uint8_t> head = board::ReadFileBytes(file);
    const int64_t position = board::GetI32(head, 4) + static_cast<int64_t>(n - 1) * board::GetU16(head, 2) + at;
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(position);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string I32(int32_t v) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return bytes;
  }
  // The names the run with that index in the journal posted to.
  std::vector<std::string> PostedBy(size_t run) {
    std::vector<std::string> names;
    for (const JournalRecipient& p : LoggedRecipients(JournalLines(Path()), RunsOf(Path()).Runs.at(run).Start.Run))
      names.push_back(p.Name);
    return names;
  }
  std::string Path() { return dir / ("run/" + log); }
  std::string Log() { return ReadFile(Path()); }

  board::BoardResult b;
  const std::string log = "send.jsonl";
};

// A stopped run, then its resume two hours later: the rest get the letter, with the first
// run's post date and time; the resume's start line names the run it continues, and the
// stopped run is no longer unfinished.
TEST_F(SendResumeTest, AStoppedRunIsFinishedByItsResume) {
  SendResult first = StoppedAfter(5);
  ASSERT_EQ(first.code, ExitStopped) << first.err;
  const size_t sent = Held().size();
  ASSERT_GE(sent, 5u);
  ASSERT_LT(sent, Matching().size());
  clock.Advance(2 * 3600 * 1000);
  SendResult r = Send(Args({"--resume"}));
  ASSERT_EQ(r.code, ExitDone) << r.err;
  const JournalRuns runs = RunsOf(Path());
  ASSERT_EQ(runs.Runs.size(), 2u);
  const JournalRun &stopped = runs.Runs[0], &resume = runs.Runs[1];
  EXPECT_EQ(r.ErrLines(),
            (std::vector<std::string>{
                "letterdrop-send: resuming run " + stopped.Start.Run + " of " + stopped.Start.Time + ": " +
                    std::to_string(sent) + " letters of it in the MAIL area",
                "letterdrop-send: 35 users scanned, " + std::to_string(Matching().size() - sent) + " notified, " +
                    std::to_string(sent) + " held the letter already; MAIL area: " + MailDir(b)}));
  ExpectEachHoldsItOnce();
  EXPECT_EQ(resume.Start.ResumeOf, stopped.Start.Run);
  EXPECT_EQ(stopped.ResumedBy, resume.Start.Run);
  EXPECT_FALSE(stopped.Unfinished());
  EXPECT_FALSE(resume.Unfinished());
  EXPECT_EQ(resume.Start.PostDate, stopped.Start.PostDate);
  EXPECT_EQ(resume.Start.PostTime, "12:00");
  EXPECT_TRUE(resume.Start.Time.starts_with("2026-12-22T14:00:00")) << resume.Start.Time;
  EXPECT_EQ(resume.End.HeldAlready, static_cast<int64_t>(sent));
  EXPECT_EQ(resume.End.Notified, static_cast<int64_t>(Matching().size() - sent));
  EXPECT_EQ(resume.Recipients, resume.End.Notified);
  for (const areacheck::Message& m : Mail(b).messages) {
    EXPECT_EQ(m.hour, 12);
    EXPECT_EQ(m.minute, 0);
    EXPECT_EQ(m.day, 22);
  }
  // Nothing is left to resume.
  const std::string journal = Log();
  SendResult again = Send(Args({"--resume"}));
  EXPECT_EQ(again.code, ExitDone);
  EXPECT_EQ(again.ErrLines(), std::vector<std::string>{"letterdrop-send: no unfinished run in the log file '" + log +
                                                       "': nothing to resume, no letter sent"});
  EXPECT_EQ(Log(), journal);
  ExpectEachHoldsItOnce();
}

// A run killed before its journal named any recipient: the journal holds its start line
// alone, the board the letters; the resume sends nobody the letter twice.
TEST_F(SendResumeTest, WhatTheJournalLostTheBoardStillTells) {
  ASSERT_EQ(StoppedAfter(12).code, ExitStopped);
  const size_t sent = Held().size();
  const std::string journal = Log();
  WriteFile(Path(), journal.substr(0, journal.find('\n') + 1));  // the start line alone
  ASSERT_TRUE(LoggedRecipients(JournalLines(Path())).empty());
  SendResult r = Send(Args({"--resume"}));
  ASSERT_EQ(r.code, ExitDone) << r.err;
  ExpectEachHoldsItOnce();
  const JournalRuns runs = RunsOf(Path());
  ASSERT_EQ(runs.Runs.size(), 2u);
  EXPECT_EQ(runs.Runs[1].End.HeldAlready, static_cast<int64_t>(sent));
}

// A header of the run that the board's readers would not find whole is no delivery: its
// user gets the letter again, and only that user.
TEST_F(SendResumeTest, ALetterNotWholeWhereReadersLookGoesOutAgain) {
  struct Case {
    const char* what;
    std::function<void(const areacheck::Message&)> spoil;
  };
  const std::string hdr = MailDir(b) + "MAIL.HDR", msg = MailDir(b) + "MAIL.MSG", mbr = MailDir(b) + "MAIL.MBR";
  const Case cases[] = {
      {"its text is not the letter",
       [&](const areacheck::Message& m) { Patch(msg, m.blocks.at(0), 2 + 3, "X"); }},
      {"its text chain leaves the file",
       [&](const areacheck::Message& m) { Patch(msg, m.blocks.at(0), 252, std::string("\xFF\xFF\x00\x01", 4)); }},
      {"its post cut off before the member record and the status block, which come last",
       [&](const areacheck::Message& m) {
         areacheck::CheckResult area = Mail(b);
         const areacheck::Member* member = area.FindMember(m.letterOf);
         ASSERT_NE(member, nullptr);
         Patch(mbr, member->record, 57, I32(m.prevLetter));  // LastLetter back
         const areacheck::Message* before = area.FindMessage(m.number - 1);
         ASSERT_NE(before, nullptr);
         std::fstream f(hdr, std::ios::in | std::ios::out | std::ios::binary);
         for (auto [offset, value] : {std::pair{83, area.status.messageCount - 1}, {87, m.number - 1}, {95, m.number - 1},
                                      {114, before->record}}) {
           f.seekp(12 + offset);
           const std::string bytes = I32(value);
           f.write(bytes.data(), 4);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(b.dir);
    b = Board("b");
    std::filesystem::remove(Path());
    ASSERT_EQ(StoppedAfter(6).code, ExitStopped);
    // The last letter stored, as the letter in flight.
    areacheck::CheckResult area = Mail(b);
    const areacheck::Message* last = nullptr;
    for (const areacheck::Message& m : area.messages)
      if (m.subject == "Moving" && (!last || m.number > last->number)) last = &m;
    ASSERT_NE(last, nullptr);
    const std::string victim = last->to;
    c.spoil(*last);
    SendResult r = Send(Args({"--resume"}));
    ASSERT_EQ(r.code, ExitDone) << r.err;
    const JournalRuns runs = RunsOf(Path());
    ASSERT_EQ(runs.Runs.size(), 2u);
    // Every user but the victim held it; the victim is sent it again.
    EXPECT_EQ(runs.Runs[1].End.HeldAlready, static_cast<int64_t>(area.messages.size() - 1));
    const std::vector<std::string> posted = PostedBy(1);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), platform::Cp437ToUtf8(victim)), 1);
  }
}

// Who holds the letter is told by the area chain walked from its first message, and by the
// members' letter chains; for a name without a member record, whose letter a post chains to
// no member, by the area chain alone.
TEST_F(SendResumeTest, TheAreaChainIsWalkedFromItsFirstMessage) {
  auto rebuild = [&](bool members) {
    board::BoardSpec plan;
    plan.writeAreaIndex = true;
    plan.userCount = 40;
    plan.deletedEvery = 7;
    plan.areas = board::DefaultAreas();
    plan.areas[0].allUsersMembers = members;
    std::filesystem::remove_all(b.dir);
    b = board::BuildBoard(dir / "b", plan);
    std::filesystem::remove(Path());
  };
  // The run's letters in number order.
  auto letters = [&] {
    std::vector<areacheck::Message> run;
    for (const areacheck::Message& m : Mail(b).messages)
      if (m.subject == "Moving") run.push_back(m);
    std::sort(run.begin(), run.end(), [](const auto& x, const auto& y) { return x.number < y.number; });
    return run;
  };
  const std::string hdr = MailDir(b) + "MAIL.HDR", mbr = MailDir(b) + "MAIL.MBR";

  {
    SCOPED_TRACE("no member records: a stopped run and its resume");
    rebuild(false);
    ASSERT_EQ(StoppedAfter(6).code, ExitStopped);
    const size_t sent = letters().size();
    ASSERT_GE(sent, 6u);
    ASSERT_EQ(Send(Args({"--resume"})).code, ExitDone);
    std::map<std::string, int> held;
    for (const areacheck::Message& m : letters()) ++held[m.to];
    for (const std::string& name : Matching()) EXPECT_EQ(held[name], 1) << name;
    EXPECT_EQ(RunsOf(Path()).Runs.at(1).End.HeldAlready, static_cast<int64_t>(sent));
  }
  // The last two letters linked to each other but off the area chain, below the status
  // block's last number, and in no member's letter chain: what a batch cut off after its
  // headers leaves once a later run has taken its numbers again. Their users get the letter
  // again, nobody else.
  for (const bool members : {true, false}) {
    SCOPED_TRACE(members ? "two letters off the chains" : "no member records: two letters off the area chain");
    rebuild(members);
    ASSERT_EQ(StoppedAfter(6).code, ExitStopped);
    const std::vector<areacheck::Message> run = letters();
    ASSERT_GE(run.size(), 3u);
    const areacheck::Message& before = run[run.size() - 3];
    Patch(hdr, before.record, MessageHeader::NextInAreaOffset, I32(0));
    Patch(hdr, before.record, MessageHeader::NextInAreaRecordOffset, I32(0));
    if (members) {
      const areacheck::CheckResult area = Mail(b);
      for (size_t i = run.size() - 2; i < run.size(); ++i) {
        const areacheck::Member* member = area.FindMember(run[i].letterOf);
        ASSERT_NE(member, nullptr) << run[i].to;
        const areacheck::Message* previous = run[i].prevLetter != 0 ? area.FindMessage(run[i].prevLetter) : nullptr;
        if (member->firstLetter == run[i].number) Patch(mbr, member->record, 53, I32(0));
        Patch(mbr, member->record, 57, I32(run[i].prevLetter));
        Patch(mbr, member->record, 61, I32(previous ? previous->record : 0));
      }
    }
    ASSERT_EQ(Send(Args({"--resume"})).code, ExitDone);
    const std::vector<std::string> posted = PostedBy(1);
    for (size_t i = 0; i < run.size(); ++i) {
      const bool offTheChains = i + 2 >= run.size();
      EXPECT_EQ(std::count(posted.begin(), posted.end(), platform::Cp437ToUtf8(run[i].to)), offTheChains ? 1 : 0)
          << run[i].to;
    }
  }
}

// A resume whose options are not the run's is refused, naming the first difference: no
// letter, no line in the journal, exit 64.
TEST_F(SendResumeTest, AResumeWithOtherOptionsIsRefused) {
  ASSERT_EQ(StoppedAfter(3).code, ExitStopped);
  const JournalRuns runs = RunsOf(Path());
  ASSERT_EQ(runs.Runs.size(), 1u);
  const std::string run = "run " + runs.Runs[0].Start.Run + " of " + runs.Runs[0].Start.Time;
  const std::string tail = " (a resume takes the run's board, criteria, names, sender, subject and letter)";
  WriteFile(dir / "run/other.txt", "Hello @USER@,\nthe board moves on Monday.\n");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Moving", "--log", log, "--min-level", "6"},
       "--min-level: 5 in the run, 6 now"},
      {{"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Moved", "--log", log, "--min-level", "5"},
       "--subject: 'Moving' in the run, 'Moved' now"},
      {{"-b", b.dir, "-l", "other.txt", "-f", "sysop", "-s", "Moving", "--log", log, "--min-level", "5"},
       "--letter: the letter as stored is not the run's"},
      {{"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Moving", "--log", log, "--min-level", "5", "-p"},
       "--personalize: not given in the run, given now"},
      {{"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Moving", "--log", log, "--min-level", "5", "--to",
        "sysop"},
       "--to and --to-list: none in the run, 1 name now"},
  };
  const std::string journal = Log();
  const auto before = Snapshot(b.dir);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--resume");
    SendResult r = Send(args);
    EXPECT_EQ(r.code, ExitUsage);
    ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
    EXPECT_TRUE(r.ErrLines()[0].starts_with("letterdrop-send: cannot resume " + run + ": " + c.said)) << r.err;
    EXPECT_TRUE(r.ErrLines()[0].ends_with(tail)) << r.err;
    EXPECT_EQ(Log(), journal);
    EXPECT_TRUE(Snapshot(b.dir) == before);
  }
  // The same letter under another name is the run's letter.
  std::filesystem::copy_file(dir / "run/letter.txt", dir / "run/copy.txt");
  std::vector<std::string> args = Args({"--resume"});
  args[3] = "copy.txt";
  SendResult r = Send(args);
  EXPECT_EQ(r.code, ExitDone) << r.err;
  ExpectEachHoldsItOnce();
}

// Nothing to resume: no journal, a journal whose runs all ended well, or one whose only
// unfinished run is another board's. Each says so, exits 0 and posts nothing.
TEST_F(SendResumeTest, NothingToResumePostsNothing) {
  const auto empty = Snapshot(b.dir);
  SendResult none = Send(Args({"--resume"}));
  EXPECT_EQ(none.code, ExitDone);
  EXPECT_EQ(none.ErrLines(), std::vector<std::string>{"letterdrop-send: no unfinished run in the log file '" + log +
                                                      "' (no such file): nothing to resume, no letter sent"});
  EXPECT_FALSE(std::filesystem::exists(Path()));
  EXPECT_TRUE(Snapshot(b.dir) == empty);
  // A resume after every run, from cron: silent under -q.
  SendResult quiet = Send(Args({"--resume", "-q"}));
  EXPECT_EQ(quiet.code, ExitDone);
  EXPECT_EQ(quiet.err, "");

  // Another board's run, stopped; this board's, finished.
  board::BoardResult other = Board("other");
  std::vector<std::string> elsewhere = Args();
  elsewhere[1] = other.dir;
  int32_t before = -1;
  fs.onOp = [&](platform::FileOp, int64_t) {
    if (!TheArea.HeaderFile.IsOpen) return;
    if (before < 0) before = TheArea.Status.HighestNumber();
    if (TheArea.Status.HighestNumber() >= before + 2) platform::RequestStop(SIGTERM);
  };
  ASSERT_EQ(Send(elsewhere).code, ExitStopped);
  fs.onOp = nullptr;
  ASSERT_EQ(Send(Args()).code, ExitDone);
  const std::string journal = Log();
  const auto done = Snapshot(b.dir);
  SendResult r = Send(Args({"--resume"}));
  EXPECT_EQ(r.code, ExitDone);
  EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: no unfinished run of this board in the log file '" +
                                                   log + "' (1 of another board): nothing to resume, no letter sent"});
  EXPECT_EQ(Log(), journal);
  EXPECT_TRUE(Snapshot(b.dir) == done);
  // That board's run is resumed from its own board.
  elsewhere.push_back("--resume");
  EXPECT_EQ(Send(elsewhere).code, ExitDone);
}

// With --personalize each user's letter is that user's own, and so is what the resume
// compares: the rest get theirs, nobody twice.
TEST_F(SendResumeTest, APersonalizedRunIsResumed) {
  ASSERT_EQ(StoppedAfter(4, {"-p"}).code, ExitStopped);
  SendResult r = Send(Args({"-p", "--resume"}));
  ASSERT_EQ(r.code, ExitDone) << r.err;
  ExpectEachHoldsItOnce();
  for (const areacheck::Message& m : Mail(b).messages)
    if (m.subject == "Moving") {
      EXPECT_EQ(m.lines.at(0), "Hello " + m.to + ",");
    }
}

// A run stopped while it opens the board writes no line: nothing to resume.
TEST_F(SendResumeTest, ARunStoppedBeforeItsLettersLeavesNothingToResume) {
  fs.onOp = [](platform::FileOp op, int64_t) {
    if (op == platform::FileOp::Read) platform::RequestStop(SIGTERM);
  };
  SendResult r = Send(Args());
  fs.onOp = nullptr;
  EXPECT_EQ(r.code, ExitStopped);
  EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: stopped by SIGTERM while opening the board: no letter sent"});
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Send(Args({"--resume"})).code, ExitDone);
  EXPECT_TRUE(Held().empty());
}

}  // namespace

// A mailing that is stopped for good and then finished: letterdrop-send killed (SIGKILL) at
// random moments, its resume killed again at random moments half the time, then a last
// resume to the end; and, in process, a power cut at the writes of a durable run, the files
// rebuilt from what the cut kept, then a resume. Every time, every matching user must hold
// the letter exactly once where the board's readers look, the area must keep its damage to
// the letters that were in flight, and ld-checkarea --journal must count the same.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app/send/SendJournal.h"
#include "app/send/SendRun.h"
#include "platform/PowerCut.h"
#include "tests/reliability/Damage.h"
#include "tests/reliability/InProcess.h"
#include "tests/reliability/SignalTrials.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/ProgramModules.h"
#include "tools/areacheck/JournalReport.h"

namespace {

std::string SendBinary() { return std::string(LETTERDROP_BINARY_DIR) + "/letterdrop-send"; }

std::vector<std::string> SendArgs(const LiveBoard& board, const std::string& subject, const std::string& journal,
                                  bool resume) {
  std::vector<std::string> args = {"-b", board.dir(), "-l", "LETTER.TXT", "-f", "SYSOP", "-s", subject,
                                   "--log", journal, "-q"};
  if (resume) args.push_back("--resume");
  return args;
}

// How many letters of the mailing each user holds where the board's readers look: a live
// message of the subject addressed to the user, in a member's letter chain, whose lines are
// the letter the journal's start line names.
std::map<std::string, int> Holders(const areacheck::CheckResult& r, const std::string& subject,
                                   const std::string& letterDigest) {
  std::map<std::string, int> held;
  for (const areacheck::Message& m : r.messages) {
    if (m.subject != subject || m.letterOf.empty()) continue;
    JournalLetterDigest digest;
    for (const std::string& line : m.lines) digest.Line(line);
    if (digest.Hex() == letterDigest) ++held[m.to];
  }
  return held;
}

// Every live user exactly once, and nobody else.
::testing::AssertionResult EachHoldsItOnce(const std::map<std::string, int>& held, const LiveBoard& board) {
  std::vector<std::string> wrong;
  const std::vector<std::string> users = LiveUserNames(board);
  for (const std::string& name : users) {
    auto at = held.find(name);
    const int n = at == held.end() ? 0 : at->second;
    if (n != 1) wrong.push_back(name + " holds it " + std::to_string(n) + " times");
  }
  if (held.size() != users.size()) wrong.push_back(std::to_string(held.size()) + " holders");
  if (wrong.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult out = ::testing::AssertionFailure();
  for (size_t i = 0; i < wrong.size() && i < 5; ++i) out << wrong[i] << "\n";
  return out;
}

void AddInFlight(const areacheck::CheckResult& r, std::vector<PostedLetter>& letters) {
  for (const areacheck::Message* m : InFlight(r)) {
    const PostedLetter l{m->record, m->number};
    if (std::none_of(letters.begin(), letters.end(),
                     [&](const PostedLetter& x) { return x.record == l.record && x.number == l.number; }))
      letters.push_back(l);
  }
}

struct Figures {
  int trials = 0, killed = 0, beforeStart = 0, duringPosts = 0, resumesKilled = 0, resumesKilledDuringPosts = 0;
  int resentInFlight = 0;      // users whose letter in flight was damaged and sent again
  int64_t notInJournal = 0;    // letters on the board the journal's lines did not name
  int64_t heldAlready = 0;     // summed over the resumes
};

}  // namespace

TEST(ResumeTest, KilledRunsAreResumedAndEveryUserGetsTheLetterOnce) {
  const uint32_t seed = SuiteSeed();
  const int count = Scaled(10, 200);
  const int parallel = Scaled(5, std::max(4, static_cast<int>(std::thread::hardware_concurrency()) / 2));
  LiveBoardPlan plan;
  plan.users = Scaled(3000, 20000);
  plan.letters = 30;
  plan.seed = seed;

  // When a whole run posts its first letter and ends.
  RunTiming timing;
  {
    LiveBoard board(plan);
    const std::string dir = board.RunDir("measure");
    const std::string hdr = board.mailDir() + "/MAIL.HDR";
    const auto before = std::filesystem::last_write_time(hdr);
    ProgramRun run(SendBinary(), dir, {}, "", SendArgs(board, "Measure", dir + "/journal.jsonl", false));
    while (!run.Ended()) {
      if (timing.mailStartMs == 0 && std::filesystem::last_write_time(hdr) != before) timing.mailStartMs = run.ElapsedMs();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    timing.endMs = run.ElapsedMs();
    if (timing.mailStartMs == 0) timing.mailStartMs = timing.endMs;
  }
  std::cout << "[ resume ] seed " << seed << ", " << plan.users << " users, a whole run posts from "
            << timing.mailStartMs << " ms to " << timing.endMs << " ms\n";

  struct Trial {
    int index = 0;
    std::unique_ptr<LiveBoard> board;
    std::string journal, subject;
    std::unique_ptr<ProgramRun> run;
    int phase = 0;         // 0 the run, 1 its resume, 2 the last resume
    bool resume = false;   // this phase continues a run of the journal
    double killAt = -1;    // this phase's moment, -1: none
    bool sent = false;
    std::vector<PostedLetter> inFlight;
    RunOutcome last;
  };
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  Figures f;
  std::vector<std::unique_ptr<Trial>> running;
  int started = 0;
  // A phase after a kill resumes the run when the journal has one; a run killed before its
  // start line left none, and is made again.
  auto startPhase = [&](Trial& t) {
    t.resume = t.phase > 0 && !RunsOf(t.journal).Runs.empty();
    t.run = std::make_unique<ProgramRun>(SendBinary(), t.board->RunDir("phase" + std::to_string(t.phase)),
                                         std::map<std::string, std::string>{}, "",
                                         SendArgs(*t.board, t.subject, t.journal, t.resume));
    t.sent = false;
    // The run: one moment in four before its first letter (SIGKILL needs no handler in
    // place), the others while it posts. Its resume, half the time: while it posts what
    // is left, about half the run's letters.
    const double u = (next() % 1000000) / 1000000.0;
    t.killAt = -1;
    if (t.phase == 0)
      t.killAt = next() % 4 == 0 ? u * timing.mailStartMs
                                 : timing.mailStartMs + u * 0.9 * (timing.endMs - timing.mailStartMs);
    else if (t.phase == 1 && next() % 2 == 0)
      t.killAt = u * (timing.mailStartMs + 0.5 * (timing.endMs - timing.mailStartMs));
  };
  // After each kill: the damage stays with the letters in flight.
  auto judgeKill = [&](Trial& t, const char* what) {
    const areacheck::CheckResult r = t.board->Check();
    AddInFlight(r, t.inFlight);
    std::vector<std::string> beyond;
    JudgeLetters(r, t.inFlight, &beyond);
    EXPECT_TRUE(beyond.empty()) << "trial " << t.index << ", " << what << ":\n" << Findings(r);
  };
  // Waves of `parallel` trials, each phase started for the whole wave at once and waited
  // for with nothing else done in between, so that every kill comes at its moment; the
  // boards are built and the areas judged between phases.
  while (started < count) {
    running.clear();
    while (started < count && static_cast<int>(running.size()) < parallel) {
      auto t = std::make_unique<Trial>();
      t->index = ++started;
      LiveBoardPlan p = plan;
      p.seed = plan.seed + static_cast<uint32_t>(t->index);
      t->board = std::make_unique<LiveBoard>(p);
      t->journal = t->board->RunDir("journal") + "/journal.jsonl";
      t->subject = "Resume " + std::to_string(t->index);
      running.push_back(std::move(t));
    }
    for (int phase = 0; phase < 3; ++phase) {
      for (auto& t : running) {
        t->phase = phase;
        startPhase(*t);
      }
      for (bool all = false; !all;) {
        all = true;
        for (auto& t : running) {
          if (!t->sent && t->killAt >= 0 && t->run->ElapsedMs() >= t->killAt) {
            t->run->Signal(SIGKILL);
            t->sent = true;
          }
          if (!t->run->Ended() && t->run->ElapsedMs() < 120000) all = false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      for (auto& tp : running) {
        Trial& t = *tp;
        t.last = t.run->Wait(std::chrono::milliseconds(0));
        const bool killed = !t.last.exited;
        if (phase == 0) {
          ++f.trials;
          if (killed) ++f.killed;
          const JournalRuns runs = RunsOf(t.journal);
          const size_t stored = RunRecipients(t.board->Check(), t.subject).size();
          if (killed && runs.Runs.empty()) {
            // Killed before its start line: nothing of it may be on the board.
            ++f.beforeStart;
            EXPECT_EQ(stored, 0u) << "trial " << t.index;
          } else if (killed && stored > 0 && stored < LiveUserNames(*t.board).size()) {
            ++f.duringPosts;
          }
          if (killed) judgeKill(t, "after the kill of the run");
          continue;
        }
        if (phase == 1) {
          if (killed && t.resume) {
            ++f.resumesKilled;
            const size_t stored = RunRecipients(t.board->Check(), t.subject).size();
            if (stored < LiveUserNames(*t.board).size()) ++f.resumesKilledDuringPosts;
          }
          if (killed) judgeKill(t, t.resume ? "after the kill of the resume" : "after the kill of the run made again");
          continue;
        }
        // The last resume ran to its end: the verdict.
        EXPECT_TRUE(t.last.exited && t.last.code == ExitDone) << "trial " << t.index << ": " << t.last.errors;
        const areacheck::CheckResult r = t.board->Check();
        const JournalRuns runs = RunsOf(t.journal);
        ASSERT_FALSE(runs.Runs.empty()) << "trial " << t.index;
        const std::string digest = runs.Runs.front().Start.LetterDigest;
        EXPECT_TRUE(EachHoldsItOnce(Holders(r, t.subject, digest), *t.board)) << "trial " << t.index;
        std::vector<std::string> beyond;
        JudgeLetters(r, t.inFlight, &beyond);
        EXPECT_TRUE(beyond.empty()) << "trial " << t.index << " after the last resume:\n" << Findings(r);
        for (const JournalRun& run : runs.Runs) {
          EXPECT_FALSE(run.Unfinished()) << "trial " << t.index << ": run " << run.Start.Run;
          if (!run.Start.ResumeOf.empty()) f.heldAlready += run.End.HeldAlready;
        }
        for (const PostedLetter& l : t.inFlight) {
          const areacheck::Message* m = nullptr;
          for (const areacheck::Message& x : r.messages)
            if (x.record == l.record && x.number == l.number) m = &x;
          if (m && m->subject == t.subject && m->letterOf.empty()) ++f.resentInFlight;
        }
        // The checker's count of the journal agrees.
        areacheck::JournalReport report;
        std::string error;
        ASSERT_TRUE(areacheck::CheckJournal(r, t.board->mailDir(), t.journal, report, error)) << error;
        ASSERT_EQ(report.mailings.size(), 1u) << "trial " << t.index;
        EXPECT_EQ(report.mailings[0].holders, static_cast<int64_t>(LiveUserNames(*t.board).size()));
        EXPECT_EQ(report.mailings[0].twice, 0);
        for (const areacheck::JournalRunReport& rr : report.runs) EXPECT_EQ(rr.storedGone, 0) << "trial " << t.index;
        f.notInJournal += report.mailings[0].notListed;
      }
    }
  }
  std::cout << "[ resume ] " << f.trials << " runs, " << f.killed << " of them killed: " << f.beforeStart
            << " before their start line, "
            << f.duringPosts << " between their first and last letter; " << f.resumesKilled
            << " resumes killed too (" << f.resumesKilledDuringPosts << " with letters still to send)\n";
  std::cout << "[ resume ] after the last resume every user held the letter once in every run; the resumes passed "
            << f.heldAlready << " users who held it, " << f.notInJournal << " of them not in the journal's lines; "
            << f.resentInFlight << " letters in flight left off their chain and sent again\n";
}

// A durable run cut off at its writes: the area's files and the journal as the cut leaves
// them, then a resume in process. The start line is on the disk before the first letter, so
// a cut either finds no run and no letter, or a run to resume.
TEST(ResumeTest, APowerCutThenAResumeGivesEachUserTheLetterOnce) {
  const uint32_t seed = SuiteSeed();
  std::cout << "[ seed ] " << seed << "\n";
  LiveBoardPlan plan;
  plan.users = Scaled(12, 30);
  plan.letters = 5;
  plan.seed = seed;
  LiveBoard board(plan);
  const std::string runDir = board.RunDir("run");
  InProcessProgram program(board, runDir);
  std::ostringstream out, err;
  SendIo io;
  io.Out = &out;
  io.Err = &err;
  auto send = [&](bool resume) {
    ResetProgramModules();
    std::vector<std::string> args = SendArgs(board, "Cut", "journal.jsonl", resume);
    args.push_back("--durable");
    const int code = LetterdropSend(args, io);
    ResetProgramModules();
    return code;
  };
  platform::PowerCutLog log;
  program.fs.LogForPowerCut(&log);
  ASSERT_EQ(send(false), ExitDone) << err.str();
  program.fs.LogForPowerCut(nullptr);
  const JournalRuns whole = RunsOf(runDir + "/journal.jsonl");
  ASSERT_EQ(whole.Runs.size(), 1u);
  const std::string digest = whole.Runs[0].Start.LetterDigest;
  ASSERT_TRUE(EachHoldsItOnce(Holders(board.Check(), "Cut", digest), board));

  std::mt19937 random(seed);
  const size_t writes = log.writes.size();
  const size_t step = static_cast<size_t>(Scaled(4, 1));
  const int subsets = Scaled(1, 6);
  std::map<std::string, int> tally;
  int cases = 0, noRun = 0, resent = 0;
  for (size_t k = 1; k <= writes + 1; k += step) {
    std::vector<platform::CutKeep> keeps = {platform::CutKeep::All, platform::CutKeep::None};
    for (int i = 0; i < subsets; ++i) {
      keeps.push_back(platform::CutKeep::Random);
      keeps.push_back(platform::CutKeep::Torn);
    }
    for (platform::CutKeep keep : keeps) {
      const uint32_t caseSeed = static_cast<uint32_t>(random());
      std::mt19937 choice(caseSeed);
      const std::string where = "cut during write " + std::to_string(k) + " of " + std::to_string(writes) + ", keep " +
                                platform::CutKeepName(keep) + ", choice seed " + std::to_string(caseSeed);
      const std::vector<std::vector<uint8_t>> files = platform::FilesAfterCut(log, k, keep, choice);
      for (size_t i = 0; i < files.size(); ++i) {
        std::ofstream f(log.files[i].path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(files[i].data()), static_cast<std::streamsize>(files[i].size()));
      }
      ++cases;
      const areacheck::CheckResult cut = board.Check();
      std::vector<PostedLetter> inFlight;
      AddInFlight(cut, inFlight);
      std::vector<std::string> beyond;
      JudgeLetters(cut, inFlight, &beyond);
      EXPECT_TRUE(beyond.empty()) << where << ", beyond: " << beyond.front() << "\n" << Findings(cut);
      const bool started = !RunsOf(runDir + "/journal.jsonl").Runs.empty();
      if (!started) {
        ++noRun;
        EXPECT_TRUE(Holders(cut, "Cut", digest).empty()) << where;
      }
      err.str("");
      EXPECT_EQ(send(true), ExitDone) << where << ": " << err.str();
      const areacheck::CheckResult after = board.Check();
      if (started) {
        EXPECT_TRUE(EachHoldsItOnce(Holders(after, "Cut", digest), board)) << where;
      } else {
        EXPECT_TRUE(Holders(after, "Cut", digest).empty()) << where;
      }
      beyond.clear();
      const Verdict v = JudgeLetters(after, inFlight, &beyond);
      EXPECT_TRUE(beyond.empty()) << where << ", after the resume, beyond: " << beyond.front() << "\n"
                                  << Findings(after);
      ++tally[std::string(platform::CutKeepName(keep)) + ", " + VerdictName(v)];
      for (const PostedLetter& l : inFlight)
        for (const areacheck::Message& m : after.messages)
          if (m.record == l.record && m.number == l.number && m.subject == "Cut" && m.letterOf.empty()) ++resent;
    }
  }
  std::cout << "[ resume ] power cut: " << writes << " writes in a durable run of " << LiveUserNames(board).size()
            << " letters, " << cases << " cuts; " << noRun << " found no run to resume (and no letter), the others "
            << "a resume that left every user holding the letter once; " << resent
            << " letters in flight sent again\n";
  for (const auto& [kind, n] : tally) std::cout << "[ resume ]   keep " << kind << ": " << n << "\n";
}

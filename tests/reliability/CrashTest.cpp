// Crashes: SIGKILL at random moments of many mailing runs, as a power cut or a killed
// emulator would stop a node. Nothing can be cleaned up then, so what is measured is what
// the checker finds afterwards and whether the next run still works; what is asserted is
// that the damage stays with the letters of the batch in flight (the letters posted under
// the hold the kill came in, which reach the files only at its release): every other
// letter is whole, linked and indexed, the free chains are sound, and the next run stores
// every letter. The board is large enough for a run of several batches.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "msgbase/PostMessage.h"
#include "tests/reliability/Damage.h"
#include "tests/reliability/SignalTrials.h"

namespace {

using areacheck::CheckResult;
using areacheck::Problem;

// The checker found the header record outside that index ("number index" or "key index").
bool OutsideIndex(const CheckResult& r, int32_t record, const std::string& index) {
  const std::string prefix = "HDR record " + std::to_string(record) + " ";
  for (const Problem& p : r.problems)
    if (p.text.starts_with(prefix) && p.text.find("not in the " + index) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(CrashTest, KilledRunsDamageOnlyTheBatchInFlightAndTheNextRunWorks) {
  const uint32_t seed = SuiteSeed();
  const int hardware = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  const int count = Scaled(12, 200);
  const int parallel = Scaled(std::min(12, hardware), std::max(4, hardware / 2));
  LiveBoardPlan plan;
  plan.users = Scaled(4000, 8000);
  plan.letters = 40;
  plan.seed = seed;
  const RunTiming timing = MeasureRun(plan);
  std::cout << "[ crash ] seed " << seed << ", a full run posts from " << timing.mailStartMs << " ms to "
            << timing.endMs << " ms\n";

  uint32_t state = seed;
  std::vector<Trial> trials(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    trials[static_cast<size_t>(i)].index = i + 1;
    trials[static_cast<size_t>(i)].signal = SIGKILL;
    PlanMoment(trials[static_cast<size_t>(i)], timing, state);
  }

  struct Record {
    std::vector<PostedLetter> flight;  // the letters in flight left on the file
    Verdict afterKill = Verdict::None, afterNext = Verdict::None;
    bool killedWhilePosting = false;
    bool nextWorks = false;
    std::map<int32_t, int32_t> keys;  // of the letters in flight, by record
    bool outsideNumberIndex = false, outsideKeyIndex = false;
    bool numberReused = false, keyReused = false;  // by a letter of the next run
  };
  std::map<int, Record> records;
  std::map<std::string, int> shapes;  // finding shape -> trials it was seen in (after the kill)

  RunTrials(
      trials, parallel, plan,
      [&](Trial& t) {
        Record& rec = records[t.index];
        CheckResult r = t.board->Check();
        size_t stored = RunRecipients(r, t.subject).size();
        rec.killedWhilePosting = !t.outcome.exited && stored > 0 && stored < LiveUserNames(*t.board).size();
        std::vector<std::string> beyond;
        rec.afterKill = JudgeAfterBatchStop(r, kBatchLimitsDefault.Letters, &rec.flight, &beyond);
        std::set<int32_t> inFlight;
        for (const PostedLetter& l : rec.flight) inFlight.insert(l.record);
        for (const areacheck::Message& m : r.messages)
          if (inFlight.count(m.record)) rec.keys[m.record] = m.key;
        for (const PostedLetter& l : rec.flight) {
          rec.outsideNumberIndex = rec.outsideNumberIndex || OutsideIndex(r, l.record, "number index");
          rec.outsideKeyIndex = rec.outsideKeyIndex || OutsideIndex(r, l.record, "key index");
        }
        std::set<std::string> seen;
        for (const Problem& p : r.problems) seen.insert(Shape(p.text));
        for (const Problem& p : r.warnings) seen.insert("warning: " + Shape(p.text));
        for (const std::string& s : seen) ++shapes[s];
        EXPECT_TRUE(beyond.empty()) << "trial " << t.index << " killed at " << t.sentMs << " ms:\n" << Findings(r);
      },
      [&](Trial& t) {
        Record& rec = records[t.index];
        CheckResult r = t.board->Check();
        std::vector<std::string> to = RunRecipients(r, t.nextSubject);
        rec.nextWorks = t.next.exited && t.next.code == 0 && to == LiveUserNames(*t.board);
        EXPECT_TRUE(rec.nextWorks) << "trial " << t.index << ": the next run\n" << t.next.screen;
        std::vector<std::string> beyond;
        rec.afterNext = JudgeLetters(r, rec.flight, &beyond);
        // A post passes over every number and key its bucket chain holds; a letter in
        // flight can lend its own to the next run only where its chain never got it.
        for (const areacheck::Message& m : r.messages) {
          if (m.subject != t.nextSubject) continue;
          for (const PostedLetter& l : rec.flight) {
            if (m.record == l.record) continue;
            if (m.number == l.number) rec.numberReused = true;
            if (m.key == rec.keys[l.record]) rec.keyReused = true;
          }
        }
        EXPECT_TRUE(!rec.numberReused || rec.outsideNumberIndex) << "trial " << t.index << ":\n" << Findings(r);
        EXPECT_TRUE(!rec.keyReused || rec.outsideKeyIndex) << "trial " << t.index << ":\n" << Findings(r);
        EXPECT_TRUE(beyond.empty()) << "trial " << t.index << " after the next run:\n" << Findings(r);
      });

  std::map<Verdict, int> afterKill, afterNext;
  int whilePosting = 0, nextWorks = 0;
  int outsideNumbers = 0, outsideKeys = 0, numbersReused = 0, keysReused = 0;
  for (const auto& [index, rec] : records) {
    ++afterKill[rec.afterKill];
    ++afterNext[rec.afterNext];
    whilePosting += rec.killedWhilePosting ? 1 : 0;
    nextWorks += rec.nextWorks ? 1 : 0;
    outsideNumbers += rec.outsideNumberIndex ? 1 : 0;
    outsideKeys += rec.outsideKeyIndex ? 1 : 0;
    numbersReused += rec.numberReused ? 1 : 0;
    keysReused += rec.keyReused ? 1 : 0;
  }
  std::cout << "[ crash ] " << count << " runs killed, " << whilePosting
            << " of them between their first and last letter\n";
  for (const auto& [v, n] : afterKill)
    std::cout << "[ crash ] after the kill: " << n << " x " << VerdictName(v) << "\n";
  for (const auto& [v, n] : afterNext)
    std::cout << "[ crash ] after the next run: " << n << " x " << VerdictName(v) << "\n";
  std::cout << "[ crash ] the next run stored every letter in " << nextWorks << " of " << count << "\n";
  std::cout << "[ crash ] a letter in flight outside the number index in " << outsideNumbers
            << " runs, outside the key index in " << outsideKeys << "; the next run reused a number in "
            << numbersReused << " and a key in " << keysReused << " (only where one was outside that index)\n";
  for (const auto& [shape, n] : shapes) std::cout << "[ crash ] finding in " << n << " runs: " << shape << "\n";
}

// A power cut during a few posts, at each of their writes in turn: the writes of each file
// made before its last sync are on disk, of the others any subset (all, none, some, some
// sectors of each), the area files are rebuilt from what was kept and the area checker
// judges them. Without syncs (the default) the damage is measured; in durable mode a cut
// may cost only the letter whose post was under way, and every write barrier is needed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "files/WriteBarrier.h"
#include "msgbase/PostMessage.h"
#include "platform/Exit.h"
#include "platform/Memory.h"
#include "platform/PowerCut.h"
#include "tests/reliability/Damage.h"
#include "tests/reliability/InProcess.h"
#include "tests/reliability/PostKinds.h"

namespace {

namespace fs = std::filesystem;
using platform::CutKeep;

// A few posts with every write and sync logged, letter by letter or in batches.
struct Recorded {
  platform::PowerCutLog log;
  std::vector<size_t> batchEnd;                    // writes made when each post (or batch) ended
  std::vector<std::vector<PostedLetter>> batches;  // the letters of each
  int64_t barriers = 0;
};

// The letters posted letter by letter (each its own hold), or in batches of these sizes.
using Batches = std::vector<int>;
const Batches kOneByOne;
const Batches kTwoThenOne = {2, 1};

constexpr int kPosts = 3;

// A board of 30 users holding the kind's letters, and the program that posts on it.
struct CutBoard {
  static LiveBoardPlan Plan(const PostKind& s) {
    LiveBoardPlan plan;
    plan.users = 30;
    plan.letters = s.letters;
    return plan;
  }
  explicit CutBoard(const PostKind& s) : board(Plan(s)), program(board, board.RunDir("run")) {}
  LiveBoard board;
  InProcessProgram program;
};

// leftOut: a barrier left out (kCount: none).
void RecordPosts(const LiveBoard& board, InProcessProgram& program, const PostKind& s, bool durable, Recorded& out,
                 const Batches& batches = kOneByOne, BarrierPoint leftOut = BarrierPoint::kCount) {
  program.OpenMail();
  if (leftOut != BarrierPoint::kCount) LeaveOutBarrier(leftOut, true);
  const std::string to = board.built().users[1].name;
  MessageHeader header = InProcessProgram::Header(to, "Before");
  auto shortLetter = InProcessProgram::Letter(LetterOf(2));
  for (int i = 0; i < 3 + s.sameMinute; ++i) {
    header.SetToName(i < 3 ? to : board.built().users[static_cast<size_t>(i) % board.built().users.size()].name);
    ASSERT_NE(PostMessage(*shortLetter, header), 0);
  }
  // A recipient whose chain grows, one who has no member record, one more member.
  const std::string recipients[kPosts] = {to, "Nobody Atall", board.built().users[2].name};
  auto letter = InProcessProgram::Letter(LetterOf(s.lines));
  SetDurableWrites(durable);
  SetPostMemory(s);
  const int64_t barriersBefore = BarrierCount();
  program.fs.LogForPowerCut(&out.log);
  size_t next = 0;
  for (size_t b = 0; b < (batches.empty() ? std::size(recipients) : batches.size()); ++b) {
    std::vector<PostedLetter> posted;
    for (int i = 0; i < (batches.empty() ? 1 : batches[b]); ++i) {
      header.SetToName(recipients[next++]);
      header.SetSubject("In flight");
      int32_t record = batches.empty() ? PostMessage(*letter, header) : PostInBatch(*letter, header);
      ASSERT_NE(record, 0);
      posted.push_back(PostedLetter{record, header.MessageNumber()});
    }
    EndBatch();
    out.batchEnd.push_back(out.log.writes.size());
    out.batches.push_back(posted);
  }
  ASSERT_EQ(next, std::size(recipients));
  program.fs.LogForPowerCut(nullptr);
  platform::ClearHeapOverride();
  out.barriers = BarrierCount() - barriersBefore;
  EXPECT_TRUE(AreaHolds(board.Check(), s.letters + 3 + s.sameMinute + kPosts));
}

// The tally's name for the cuts that lose one write alone.
constexpr CutKeep kOneLost = static_cast<CutKeep>(99);

std::string KeepName(CutKeep keep) { return keep == kOneLost ? "all but one" : platform::CutKeepName(keep); }

struct Tally {
  std::map<CutKeep, std::array<int, 4>> verdicts;  // by Verdict
  std::map<std::string, int> beyondKinds;          // findings beyond, numbers taken out
  std::vector<std::string> examples;               // the first few cases beyond, to repeat them
  int Beyond() const {
    int n = 0;
    for (const auto& [keep, v] : verdicts) n += v[static_cast<int>(Verdict::Beyond)];
    return n;
  }
};

// A letter posted into the files a cut left must be stored whole, at the end of the area
// chain and of its recipient's letter chain, without damaging anything the cut did not.
Verdict JudgeNextPost(const LiveBoard& board, const std::string& dir, const std::vector<PostedLetter>& atRisk,
                      std::vector<std::string>* beyond) {
  const bool durable = DurableWrites();
  SetDurableWrites(false);  // the order of this post's own writes is not what is judged
  auto next = InProcessProgram::Letter({"The letter after."});
  try {
    if (!OpenAreaIn(dir + "/", "MAIL", SelectAllFiles)) beyond->push_back("the area does not open");
    MessageHeader after = InProcessProgram::Header(board.built().users[1].name, "After");
    if (beyond->empty() && PostMessage(*next, after) == 0) beyond->push_back("the next letter was not stored");
  } catch (const platform::ProgramExit&) {
    beyond->push_back("the next post ended the program");
  }
  CloseArea();
  SetDurableWrites(durable);
  if (!beyond->empty()) return Verdict::Beyond;
  areacheck::CheckResult r = board.CheckCopy(dir);
  Verdict v = JudgeLetters(r, atRisk, beyond);
  const areacheck::Message* m = nullptr;
  for (const areacheck::Message& x : r.messages)
    if (x.subject == "After") m = &x;
  if (m == nullptr || r.status.lastNumber != m->number || m->letterOf.empty() ||
      m->lines != std::vector<std::string>{"The letter after."}) {
    beyond->push_back("the next letter is not whole at the end of the area chain and in its recipient's chain");
    return Verdict::Beyond;
  }
  return v;
}

// Every cut of the log, with each way of keeping the writes at risk: all, none, and
// `subsets` random and torn choices, and each write at risk lost alone. In durable mode only the post under way may be lost;
// without syncs, every letter posted so far.
Tally CutEverywhere(const LiveBoard& board, const Recorded& rec, bool durable, uint32_t seed, int subsets,
                    const std::string& scratch) {
  Tally tally;
  std::mt19937 random(seed);
  fs::create_directories(scratch);
  const size_t writes = rec.log.writes.size();
  for (size_t k = 1; k <= writes + 1; ++k) {
    // The post (or batch) whose writes the cut came in.
    size_t post = 0;
    while (post < rec.batchEnd.size() && rec.batchEnd[post] < k) ++post;
    std::vector<PostedLetter> atRisk;
    for (size_t b = durable ? post : 0; b <= post && b < rec.batches.size(); ++b)
      atRisk.insert(atRisk.end(), rec.batches[b].begin(), rec.batches[b].end());
    // Each way of keeping: a kind and, for one write lost alone, the write.
    std::vector<std::pair<CutKeep, size_t>> keeps = {{CutKeep::All, 0}, {CutKeep::None, 0}};
    for (size_t i = 1; i <= k && i <= writes; ++i)
      if (platform::AtRisk(rec.log, k, i)) keeps.push_back({CutKeep::All, i});
    for (int i = 0; i < subsets; ++i) {
      keeps.push_back({CutKeep::Random, 0});
      keeps.push_back({CutKeep::Torn, 0});
    }
    for (auto [keep, lost] : keeps) {
      const uint32_t caseSeed = static_cast<uint32_t>(random());
      std::mt19937 choice(caseSeed);
      std::vector<std::vector<uint8_t>> files = lost != 0 ? platform::FilesAfterCutLosing(rec.log, k, lost)
                                                          : platform::FilesAfterCut(rec.log, k, keep, choice);
      for (const char* ext : {".HDR", ".MSG", ".MBR"})
        fs::copy_file(board.mailDir() + "/MAIL" + ext, scratch + "/MAIL" + ext, fs::copy_options::overwrite_existing);
      for (size_t f = 0; f < files.size(); ++f) {
        std::ofstream out(scratch + "/" + fs::path(rec.log.files[f].path).filename().string(),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(files[f].data()), static_cast<std::streamsize>(files[f].size()));
      }
      std::vector<std::string> beyond;
      Verdict v = JudgeLetters(board.CheckCopy(scratch), atRisk, &beyond);
      if (durable && v != Verdict::Beyond) v = JudgeNextPost(board, scratch, atRisk, &beyond);
      ++tally.verdicts[lost != 0 ? kOneLost : keep][static_cast<int>(v)];
      for (const std::string& b : beyond) ++tally.beyondKinds[Shape(b)];
      if (v == Verdict::Beyond && tally.examples.size() < 3)
        tally.examples.push_back(
            "cut during write " + std::to_string(k) + " of " + std::to_string(writes) + ", keep " +
            (lost != 0 ? "all but write " + std::to_string(lost)
                       : std::string(platform::CutKeepName(keep)) + ", choice seed " + std::to_string(caseSeed)) +
            ": " + beyond.front());
    }
  }
  return tally;
}

void Print(const std::string& title, const Recorded& rec, const Tally& t) {
  std::cout << "[ power cut ] " << title << ": " << rec.log.writes.size() << " writes, " << rec.barriers
            << " barriers in " << kPosts << " posts\n";
  for (const auto& [keep, v] : t.verdicts)
    std::cout << "[ power cut ]   keep " << KeepName(keep) << ": " << VerdictName(Verdict::None) << " " << v[0] << ", "
              << VerdictName(Verdict::Leak) << " " << v[1] << ", within the letters at risk " << v[2] << ", "
              << VerdictName(Verdict::Beyond) << " " << v[3] << "\n";
  for (const auto& [kind, n] : t.beyondKinds) std::cout << "[ power cut ]   beyond: " << n << " x " << kind << "\n";
}

class PowerCutTest : public ::testing::TestWithParam<PostKind> {};

TEST_P(PowerCutTest, DurableModeLosesAtMostTheLetterInFlight) {
  const PostKind& s = GetParam();
  const uint32_t seed = SuiteSeed();
  std::cout << "[ seed ] " << seed << "\n";
  CutBoard cut(s);
  const LiveBoard& board = cut.board;
  Recorded rec;
  RecordPosts(board, cut.program, s, true, rec);
  if (HasFatalFailure()) return;
  // Every post syncs each of its files at least once.
  EXPECT_GE(rec.barriers, 3 * kPosts);
  Tally t = CutEverywhere(board, rec, true, seed, Scaled(3, 40), board.RunDir("cut"));
  Print(std::string("durable, ") + s.name, rec, t);
  EXPECT_EQ(t.Beyond(), 0);
  for (const std::string& e : t.examples) ADD_FAILURE() << e;
}

TEST_P(PowerCutTest, WithoutSyncsTheDamageIsMeasured) {
  const PostKind& s = GetParam();
  const uint32_t seed = SuiteSeed();
  std::cout << "[ seed ] " << seed << "\n";
  CutBoard cut(s);
  const LiveBoard& board = cut.board;
  Recorded rec;
  RecordPosts(board, cut.program, s, false, rec);
  if (HasFatalFailure()) return;
  EXPECT_EQ(rec.barriers, 0);
  for (const auto& f : rec.log.files) EXPECT_TRUE(f.syncedAfter.empty()) << f.path;
  Tally t = CutEverywhere(board, rec, false, seed, Scaled(3, 40), board.RunDir("cut"));
  Print(std::string("no syncs, ") + s.name, rec, t);
  // Keeping every write is what a crash of the program alone leaves, and nothing is a cut
  // before the posts: neither goes beyond the letters posted.
  EXPECT_EQ(t.verdicts[CutKeep::All][static_cast<int>(Verdict::Beyond)], 0);
  EXPECT_EQ(t.verdicts[CutKeep::None][static_cast<int>(Verdict::Beyond)], 0);
  // Part of the writes kept, as a power cut keeps them: the damage that the durable mode
  // is for. (Most such cuts do it; none finding it would mean the simulator lost its teeth.)
  EXPECT_GT(t.verdicts[CutKeep::Random][static_cast<int>(Verdict::Beyond)] +
                t.verdicts[CutKeep::Torn][static_cast<int>(Verdict::Beyond)] +
                t.verdicts[kOneLost][static_cast<int>(Verdict::Beyond)],
            0);
}

// The same for batches: two letters under one hold, then one more. In durable mode a cut
// may cost only the letters of the batch whose writes it came in.
TEST_P(PowerCutTest, DurableBatchesLoseAtMostTheBatchInFlight) {
  const PostKind& s = GetParam();
  const uint32_t seed = SuiteSeed();
  std::cout << "[ seed ] " << seed << "\n";
  CutBoard cut(s);
  const LiveBoard& board = cut.board;
  Recorded rec;
  RecordPosts(board, cut.program, s, true, rec, kTwoThenOne);
  if (HasFatalFailure()) return;
  // Every batch syncs each of its files at least once.
  EXPECT_GE(rec.barriers, 3 * static_cast<int64_t>(kTwoThenOne.size()));
  Tally t = CutEverywhere(board, rec, true, seed, Scaled(3, 40), board.RunDir("cut"));
  Print(std::string("durable batches, ") + s.name, rec, t);
  EXPECT_EQ(t.Beyond(), 0);
  for (const std::string& e : t.examples) ADD_FAILURE() << e;
}

// Each barrier left out in turn: a cut then damages more than the letter in flight, in
// the posts where what that barrier orders happens (an extension of a file, a letter to
// somebody without a member record, a key put in the middle of its chain).
TEST(PowerCutBarrierTest, EachBarrierIsNeeded) {
  const uint32_t seed = SuiteSeed();
  std::cout << "[ seed ] " << seed << "\n";
  for (int point = 0; point < static_cast<int>(BarrierPoint::kCount); ++point) {
    const BarrierPoint leftOut = static_cast<BarrierPoint>(point);
    int beyond = 0;
    std::map<std::string, int> kinds;
    // The short form: short letters and long ones (whose text file grows), each write at
    // risk lost alone.
    for (size_t i = LongForm() ? 0 : 1; i < std::size(kPostKinds) && (LongForm() || i <= 2); ++i) {
      const PostKind& s = kPostKinds[i];
      // Letter by letter, and in batches.
      for (const Batches& batches : {kOneByOne, kTwoThenOne}) {
        CutBoard cut(s);
        const LiveBoard& board = cut.board;
        Recorded rec;
        RecordPosts(board, cut.program, s, true, rec, batches, leftOut);
        if (HasFatalFailure()) return;
        Tally t = CutEverywhere(board, rec, true, seed, Scaled(0, 40), board.RunDir("cut"));
        beyond += t.Beyond();
        for (const auto& [kind, n] : t.beyondKinds) kinds[kind] += n;
      }
    }
    std::cout << "[ power cut ] without the barrier \"" << BarrierPointName(leftOut) << "\": " << beyond
              << " cuts beyond the letter in flight\n";
    for (const auto& [kind, n] : kinds) std::cout << "[ power cut ]   " << n << " x " << kind << "\n";
    EXPECT_GT(beyond, 0) << BarrierPointName(leftOut);
  }
}

INSTANTIATE_TEST_SUITE_P(Posts, PowerCutTest, ::testing::ValuesIn(kPostKinds),
                         [](const ::testing::TestParamInfo<PostKind>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace

// A power cut during a few posts and the syncs that end the run, at each of their writes
// and between each two syncs in turn: the writes of each file made before its last sync are
// on disk, of the others any subset (all, none, some, some sectors of each, each file's
// first ones up to a moment of its own), a write that made a file longer may leave the new
// length without its data, the area files are rebuilt from what was kept and the area
// checker judges them. Without the durable mode (the default) the damage is measured; in
// durable mode a cut may cost only the letter whose post was under way, several letters to
// one member posted after it are stored whole, and every write barrier is needed.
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

// A few posts with every write and sync logged, letter by letter or in batches, then the
// syncs that end a run.
struct Recorded {
  platform::PowerCutLog log;
  std::vector<size_t> batchEnd;                    // writes made when each post (or batch) ended
  std::vector<size_t> batchSyncs;                  // syncs completed by then
  std::vector<std::vector<PostedLetter>> batches;  // the letters of each
  int64_t barriers = 0;
  size_t syncsInPosts = 0;  // syncs made by the posts themselves, before the run's end
  // Whom the letters after a cut go to: a member without letters when there is one, so
  // that the first of them is found by its number alone (the member's FirstLetter).
  std::string afterTo;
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
    out.batchSyncs.push_back(out.log.syncs.size());
    out.batches.push_back(posted);
  }
  ASSERT_EQ(next, std::size(recipients));
  // Both programs end a run with the area's files forced to the disk.
  out.syncsInPosts = out.log.syncs.size();
  EXPECT_EQ(SyncArea(), 0);
  program.fs.LogForPowerCut(nullptr);
  platform::ClearHeapOverride();
  out.barriers = BarrierCount() - barriersBefore;
  const areacheck::CheckResult area = board.Check();
  EXPECT_TRUE(AreaHolds(area, s.letters + 3 + s.sameMinute + kPosts));
  out.afterTo = to;
  for (const areacheck::Member& m : area.members)
    if (m.lastLetter == 0) {
      out.afterTo = m.name;
      break;
    }
}

// The tally's names for the cuts that lose one write alone, and one write that made its file
// longer alone, its new length kept.
constexpr CutKeep kOneLost = static_cast<CutKeep>(99);
constexpr CutKeep kOneLostLength = static_cast<CutKeep>(100);

std::string KeepName(CutKeep keep) {
  if (keep == kOneLost) return "all but one";
  if (keep == kOneLostLength) return "all but one that made its file longer, its length kept";
  return platform::CutKeepName(keep);
}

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

// Letters posted into the files a cut left, several to one member, must be stored whole, at
// the end of the area chain and, in order, at the end of their recipient's letter chain,
// without damaging anything the cut did not.
constexpr int kLettersAfter = 3;

// What the posts after a cut write is judged, not when it reaches the disk: their syncs are
// skipped, the durable mode's order of writes kept.
class SyncsSkipped : public platform::FaultFileSystem {
 public:
  int Sync(platform::FileHandle) override { return platform::kErrNone; }
};

Verdict JudgeNextPosts(const LiveBoard& board, const std::string& dir, const std::string& to,
                       const std::vector<PostedLetter>& atRisk, std::vector<std::string>* beyond) {
  // In the durable mode, as the run the cut came in: an extension of theirs writes over what
  // the cut left of one at a file's end.
  SyncsSkipped files;
  platform::FileSystem* before = &platform::Fs();
  platform::SetFileSystem(&files);
  auto next = InProcessProgram::Letter({"The letter after."});
  try {
    if (!OpenAreaIn(dir + "/", "MAIL", SelectAllFiles)) beyond->push_back("the area does not open");
    for (int i = 1; i <= kLettersAfter && beyond->empty(); ++i) {
      MessageHeader after = InProcessProgram::Header(to, "After " + std::to_string(i));
      if (PostMessage(*next, after) == 0) beyond->push_back("letter " + std::to_string(i) + " after was not stored");
    }
  } catch (const platform::ProgramExit&) {
    beyond->push_back("a post after the cut ended the program");
  }
  CloseArea();
  platform::SetFileSystem(before);
  if (!beyond->empty()) return Verdict::Beyond;
  areacheck::CheckResult r = board.CheckCopy(dir);
  Verdict v = JudgeLetters(r, atRisk, beyond);
  std::vector<const areacheck::Message*> after;
  for (int i = 1; i <= kLettersAfter; ++i)
    for (const areacheck::Message& x : r.messages)
      if (x.subject == "After " + std::to_string(i)) after.push_back(&x);
  bool whole = after.size() == static_cast<size_t>(kLettersAfter) && r.status.lastNumber == after.back()->number;
  for (size_t i = 0; whole && i < after.size(); ++i) {
    whole = !after[i]->letterOf.empty() && after[i]->lines == std::vector<std::string>{"The letter after."} &&
            (i == 0 || after[i]->prevLetter == after[i - 1]->number);
  }
  if (!whole) {
    beyond->push_back(
        "the letters after are not whole at the end of the area chain and, in order, in their recipient's chain");
    return Verdict::Beyond;
  }
  // What an extension the cut took left at a file's end (free records, zeros) is written
  // over by the next one: none of its zeros stays behind the file's end.
  for (const areacheck::Problem& w : r.warnings)
    if (w.text.find("holds only zeros: neither free nor in use") != std::string::npos) {
      beyond->push_back("after the letters after: " + w.text);
      return Verdict::Beyond;
    }
  return v;
}

// The letters whose writes a cut at that moment may lose (some not yet synced), and of them
// those whose post (or batch) had ended: a letter another node may already have built on.
struct AtRiskLetters {
  std::vector<PostedLetter> letters;
  std::vector<PostedLetter> returned;
};

AtRiskLetters LettersAtRisk(const Recorded& rec, platform::CutPoint at) {
  AtRiskLetters out;
  size_t first = 1;
  for (size_t b = 0; b < rec.batches.size(); first = rec.batchEnd[b] + 1, ++b) {
    bool risk = false;
    for (size_t i = first; i <= rec.batchEnd[b] && !risk; ++i) risk = platform::AtRisk(rec.log, at, i);
    if (!risk) continue;
    const std::vector<PostedLetter>& letters = rec.batches[b];
    out.letters.insert(out.letters.end(), letters.begin(), letters.end());
    if (at.writes > rec.batchEnd[b] || (at.writes == rec.batchEnd[b] && at.syncs >= rec.batchSyncs[b]))
      out.returned.insert(out.returned.end(), letters.begin(), letters.end());
  }
  return out;
}

// Every cut of the log, with each way of keeping the writes at risk: all, none, and
// `subsets` random, torn and each-file-up-to-a-moment choices, each write at risk lost
// alone, and each one that made its file longer lost alone with its length kept. The
// letters at risk are those whose writes are not all synced; in durable mode that may be
// only the post (or batch) under way, never one that has ended.
Tally CutEverywhere(const LiveBoard& board, const Recorded& rec, bool durable, uint32_t seed, int subsets,
                    const std::string& scratch) {
  Tally tally;
  std::mt19937 random(seed);
  fs::create_directories(scratch);
  const size_t writes = rec.log.writes.size();
  for (const platform::CutPoint at : platform::CutPoints(rec.log)) {
    const AtRiskLetters risk = LettersAtRisk(rec, at);
    const std::vector<PostedLetter>& atRisk = risk.letters;
    // Each way of keeping: a kind and, for one write lost alone, the write.
    struct Keep {
      CutKeep keep;
      size_t lost = 0;
      bool length = false;
    };
    std::vector<Keep> keeps = {{CutKeep::All}, {CutKeep::None}};
    for (size_t i = 1; i <= at.writes; ++i) {
      if (!platform::AtRisk(rec.log, at, i)) continue;
      keeps.push_back({CutKeep::All, i});
      if (platform::Extends(rec.log, i)) keeps.push_back({CutKeep::All, i, true});
    }
    for (int i = 0; i < subsets; ++i)
      for (CutKeep k : {CutKeep::Random, CutKeep::Torn, CutKeep::Prefix}) keeps.push_back({k});
    for (const Keep& keep : keeps) {
      const uint32_t caseSeed = static_cast<uint32_t>(random());
      std::mt19937 choice(caseSeed);
      std::vector<std::vector<uint8_t>> files = keep.lost != 0
                                                    ? platform::FilesAfterCutLosing(rec.log, at, keep.lost, keep.length)
                                                    : platform::FilesAfterCut(rec.log, at, keep.keep, choice);
      for (const char* ext : {".HDR", ".MSG", ".MBR"})
        fs::copy_file(board.mailDir() + "/MAIL" + ext, scratch + "/MAIL" + ext, fs::copy_options::overwrite_existing);
      for (size_t f = 0; f < files.size(); ++f) {
        std::ofstream out(scratch + "/" + fs::path(rec.log.files[f].path).filename().string(),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(files[f].data()), static_cast<std::streamsize>(files[f].size()));
      }
      std::vector<std::string> beyond;
      for (const PostedLetter& l : risk.returned)
        if (durable) beyond.push_back("message " + std::to_string(l.number) + " returned before it was on the disk");
      Verdict v = JudgeLetters(board.CheckCopy(scratch), atRisk, &beyond);
      if (durable && v != Verdict::Beyond) v = JudgeNextPosts(board, scratch, rec.afterTo, atRisk, &beyond);
      if (!beyond.empty()) v = Verdict::Beyond;
      const CutKeep kind = keep.lost == 0 ? keep.keep : keep.length ? kOneLostLength : kOneLost;
      ++tally.verdicts[kind][static_cast<int>(v)];
      for (const std::string& b : beyond) ++tally.beyondKinds[Shape(b)];
      if (v == Verdict::Beyond && tally.examples.size() < 3)
        tally.examples.push_back(
            "cut with " + std::to_string(at.writes) + " of " + std::to_string(writes) + " writes made and " +
            std::to_string(at.syncs) + " of " + std::to_string(rec.log.syncs.size()) + " syncs done, keep " +
            (keep.lost != 0
                 ? "all but write " + std::to_string(keep.lost) + (keep.length ? ", its length kept" : "")
                 : std::string(platform::CutKeepName(keep.keep)) + ", choice seed " + std::to_string(caseSeed)) +
            ": " + beyond.front());
    }
  }
  return tally;
}

void Print(const std::string& title, const Recorded& rec, const Tally& t) {
  std::cout << "[ power cut ] " << title << ": " << rec.log.writes.size() << " writes, " << rec.barriers
            << " barriers in " << kPosts << " posts, " << rec.log.syncs.size() - rec.syncsInPosts
            << " syncs at the run's end\n";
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

TEST_P(PowerCutTest, WithoutSyncsTheDamageIsMeasured) {
  const PostKind& s = GetParam();
  const uint32_t seed = SuiteSeed();
  std::cout << "[ seed ] " << seed << "\n";
  CutBoard cut(s);
  const LiveBoard& board = cut.board;
  Recorded rec;
  RecordPosts(board, cut.program, s, false, rec);
  if (HasFatalFailure()) return;
  // No sync before the run's end, and there each file written.
  EXPECT_EQ(rec.barriers, 0);
  EXPECT_EQ(rec.syncsInPosts, 0u);
  EXPECT_EQ(rec.log.syncs.size(), rec.log.files.size());
  Tally t = CutEverywhere(board, rec, false, seed, Scaled(3, 40), board.RunDir("cut"));
  Print(std::string("without the durable mode, ") + s.name, rec, t);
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

// The header file's free records run out just before the posts (the letters before them
// take the 32 of the extension they made), so the first post grows the header file, and its
// extension may be torn or leave its new length without its data.
constexpr PostKind kHeaderFileGrows = {"the header file grows in the first post", 40, 28, 3, 0, 0};
INSTANTIATE_TEST_SUITE_P(Grows, PowerCutTest, ::testing::Values(kHeaderFileGrows),
                         [](const ::testing::TestParamInfo<PostKind>&) { return std::string("HeaderFile"); });

}  // namespace

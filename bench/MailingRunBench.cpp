// The mailing run at board scale. Boards of 1,000, 10,000 and 50,000 users (and 200,000
// into the empty area), every one of them matching, get a 20-line letter posted into an
// empty "MAIL" area and into one that already holds 100,000 messages. Each run is RunMailing itself on the in-memory console
// (the sender and the subject typed as keys), with two nodes configured so that every
// region lock is really taken, on a file system that counts each operation it passes on.
//
// Reported per run: posts a second, microseconds a post, file operations (system calls)
// and bytes written a post, broken down by kind; for the 50,000-user boards also the
// ratio of the time a post takes to the time one takes on the 1,000-user board of the same
// area. Each run's board is a copy whose files were written in pieces of 64 KiB, as a board
// grown by posting is: a file the board builder wrote in one large write sits in large
// page-cache folios, where every small write costs three times as much. After every run the area is checked by the independent area checker, outside the
// timed part; a run whose area does not check out, or that notified fewer users than the
// board has, is reported as an error.
//
//   letterdrop_bench                      the full set (board building takes a while)
//   letterdrop_bench --smoke              a tiny board, once: keeps the benchmark working
//   letterdrop_bench --benchmark_filter=Empty/1000
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/screens/CriteriaScreen.h"
#include "DeliveredLettersBench.h"
#include "BoardCopy.h"
#include "RunMeasures.h"
#include "SendCostsBench.h"
#include "SendNamesBench.h"
#include "app/screens/Driver.h"
#include "app/screens/MailingRun.h"
#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "files/WriteBarrier.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/HeaderIndex.h"
#include "msgbase/MessageText.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/Memory.h"
#include "platform/ProcessEnv.h"
#include "tests/support/ProgramModules.h"
#include "tests/support/TempDir.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/boardbuilder/BoardBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::FileOp;

struct Shape {
  int users = 0;
  int messages = 0;      // already in MAIL before the run
  bool durable = false;  // the durable mode: its barriers synced as the batches go out
};

// One directory for every board of this process: pristine boards are built once per shape
// and copied for each run, since a run changes its board.
TempDir& WorkDir() {
  static TempDir dir;
  return dir;
}

std::string ShapeName(const Shape& s) { return std::to_string(s.users) + "u-" + std::to_string(s.messages) + "m"; }

const std::string& PristineBoard(const Shape& s) {
  static std::map<std::pair<int, int>, std::string> built;
  auto key = std::make_pair(s.users, s.messages);
  auto it = built.find(key);
  if (it != built.end()) return it->second;
  board::BoardSpec plan;
  plan.userCount = s.users;
  plan.deletedEvery = 0;
  plan.mailLetters = s.messages;  // old letters to users picked at random, chained
  plan.config.nodeCount = 2;      // MultiNode: the region locks are taken
  plan.dosPaths = true;           // C:\ is the board's directory, so a copy is a board too
  std::string dir = WorkDir() / ("pristine-" + ShapeName(s));
  board::BuildBoard(dir, plan);
  return built.emplace(key, dir).first->second;
}

// A letter of 20 lines as a sysop writes one, wrapped at 76 columns, and what the driver
// adds to every letter: an empty line and the banner line.
std::vector<std::string> LetterLines() {
  static const char* const lines[] = {
      "Dear member of the board,",
      "",
      "The board moves to a faster machine on the first of next month. The move",
      "takes one evening; the board will be down from eight until about midnight.",
      "Your messages, files and settings all come along: nothing is lost and you",
      "do not need to register again.",
      "",
      "With the new machine come four more nodes, so the busy signal in the",
      "evening should be a thing of the past. The file areas grow as well, and",
      "the door games get their own drive.",
      "",
      "If you run into anything odd after the move, leave a message to the Sysop",
      "in this area or in the SYSOP area and it will be looked at the same day.",
      "",
      "A big thank you to everybody who chipped in for the new hardware. The",
      "names of the donors are up in the bulletins.",
      "",
      "See you on the new board,",
      "",
      "The Sysop",
  };
  std::vector<std::string> letter(std::begin(lines), std::end(lines));
  letter.push_back("");
  letter.push_back(BannerLine);
  return letter;
}

void FillLetter(MessageText& text) {
  for (const std::string& line : LetterLines()) TextAppendLine(text, line);
}

struct RunStats {
  int64_t posts = 0;
  double seconds = 0;
  double longestHoldMs = 0;  // the longest time the area's locks were held at a stretch
  double heapPerLetter = 0;  // heap the run took on a letter, from a fifth of the batches on
  std::array<int64_t, static_cast<size_t>(FileOp::kCount)> ops{};
  int64_t totalOps = 0;
  int64_t bytesWritten = 0;
  std::string error;  // empty when the run went through and the area checked out
};

// Everything the driver starts, in its order, then the loads of start-up and the MAIL
// area with the letter. Then the run itself, timed; then the exit chain and the check.
RunStats RunOnBoard(const std::string& boardDir, const Shape& shape) {
  RunStats stats;
  platform::VirtualClock clock;  // the run's one date and time: keys collide in 7 bits
  platform::FaultFileSystem files;

  StartTestPlatform(&clock, &files, false);
  platform::MemoryConsole& keys = platform::ConsoleStartMemory();
  platform::SetEnvOverride("SLBBS", boardDir);
  platform::SetEnvOverride("LETTERDROP_DRIVE_C", boardDir);
  ResetProgramModules();

  std::unique_ptr<MessageText> text;
  MailingCounts counts;
  int code = platform::RunProgram([&] {
    StartModules();
    SetDurableWrites(shape.durable);
    if (!LoadConfig() || !OpenUserFiles() || !AreaListOpen(AreaListMessages)) {
      stats.error = "start-up data could not be loaded";
      platform::EndProgram(1);
    }
    if (!OpenArea("MAIL", SelectAllFiles)) {
      stats.error = "MAIL could not be opened";
      platform::EndProgram(1);
    }
    text = std::make_unique<MessageText>();
    TextInit(*text);
    FillLetter(*text);
    keys.PushKeys("SYSOP\rThe board is moving\r");
    MailCriteria everybody;  // levels 0 to 255, no letters asked for or refused

    files.ResetCounts();
    // Each stretch with a lock held (a batch of posts), timed from its first lock call to
    // its last release, and the heap in use as each begins.
    LockStretches stretches;
    files.onOp = [&stretches](FileOp op, int64_t) { stretches.Note(op); };
    auto start = std::chrono::steady_clock::now();
    counts = RunMailing(everybody, text);
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    files.onOp = nullptr;
    stats.longestHoldMs = stretches.longestMs;
    stats.heapPerLetter = stretches.HeapPerLetter(counts.Notified);
    for (int op = 0; op < static_cast<int>(FileOp::kCount); ++op)
      stats.ops[static_cast<size_t>(op)] = files.Count(static_cast<FileOp>(op));
    stats.totalOps = files.TotalCount();
    stats.bytesWritten = files.BytesWritten();
    TextFree(text);
    platform::EndProgram(0);
  });
  stats.posts = counts.Notified;
  if (stats.error.empty() && code != 0)
    stats.error = "the run ended with exit code " + std::to_string(code) + ": " + platform::ConsoleScreen().Text();
  if (stats.error.empty() && counts.Notified != shape.users)
    stats.error = "notified " + std::to_string(counts.Notified) + " of " + std::to_string(shape.users);

  ResetProgramModules();
  EndTestPlatform();

  if (stats.error.empty()) {
    areacheck::CheckOptions options;
    options.aliasPath = boardDir + "/DATA/ALIAS.SL2";
    areacheck::CheckResult r = areacheck::CheckArea(boardDir + "/MSGS/MAIL", "MAIL", options);
    if (!r.Ok()) {
      stats.error = "the area check failed: " + r.ioError;
      for (size_t i = 0; i < r.problems.size() && i < 3; ++i) stats.error += " / " + r.problems[i].text;
    } else if (static_cast<int64_t>(r.messages.size()) != shape.messages + stats.posts) {
      stats.error = "the area holds " + std::to_string(r.messages.size()) + " messages";
    }
  }
  return stats;
}

// The fewest file operations a post can make on this board, by what the file formats, the
// lock discipline and the order of writes that keeps a stopped node's files whole ask for
// (BENCHMARKS.md has the derivation):
//  - 6 for the three locks and their releases;
//  - reads: the header file's FileHeader with the status block after it (one range), the text
//    file's FileHeader, the member file's FileHeader, the free links of the text blocks
//    (records in a row), the free link of the new header record with the area's last header
//    beside it, the header the new key goes after (once the key chains hold keys of the run
//    above it), the recipient's member record (one, as a map of the name tree names it), and
//    the recipient's last letter when there is one;
//  - writes: the text file's FileHeader, then the text blocks (in a row); the header file's
//    FileHeader, then the new header, then what names it, each apart (a write cut short keeps
//    only its beginning): the area's last header, the number chain's bucket head, the key
//    chain's bucket head or the header before it, the last letter when there is one, the
//    member record; the status block last;
//  - an extension every 32 records of a file: one write (the commit after it asks the disk
//    nothing on a local file system, and no system call once the file system is known).
// The scan of the user file reads any number of records at once and is left out.
struct Minimum {
  double perPost = 0;
  double treeDepth = 0;    // member records read on the way to a recipient, on average
  double withLetters = 0;  // share of recipients who already had a letter
};

// How many text blocks the letter takes.
int LetterBlocks() {
  size_t bytes = 0;
  for (const std::string& line : LetterLines()) bytes += line.size() + 1;  // each line ends in 13
  return static_cast<int>((bytes + 249) / 250);
}

Minimum MinimumOf(const std::string& boardDir, const Shape& shape, int blocks) {
  Minimum m;
  const board::Bytes mbr = board::ReadFileBytes(boardDir + "/MSGS/MAIL/MAIL.MBR");
  const int32_t records = static_cast<int32_t>((mbr.size() - 24) / 128);
  // Depth of every member of the name tree, the root at 1.
  std::vector<std::pair<int32_t, int>> todo{{board::IndexRoot(mbr), 1}};
  int64_t depths = 0, members = 0;
  while (!todo.empty()) {
    auto [r, depth] = todo.back();
    todo.pop_back();
    if (r < 1 || r > records || members > records) continue;
    board::Bytes node = board::RecordOf(mbr, r);
    depths += depth;
    ++members;
    todo.push_back({board::GetI32(node, board::TreeLeftOffset), depth + 1});
    todo.push_back({board::GetI32(node, board::TreeRightOffset), depth + 1});
  }
  m.treeDepth = members > 0 ? static_cast<double>(depths) / static_cast<double>(members) : 0;
  // Recipients of the old letters, as the board builder picked them.
  std::set<std::string> haveLetters;
  std::vector<board::UserSpec> users = board::MakeUsers(shape.users, 1, 0, 5);
  for (const board::MessageSpec& l : board::MakeLetters(shape.messages, users, 1)) haveLetters.insert(l.to);
  m.withLetters = static_cast<double>(haveLetters.size()) / shape.users;
  // Until the run has gone round all 1024 key buckets its keys head their chains.
  const double afterKey = shape.users > BucketCount ? static_cast<double>(shape.users - BucketCount) / shape.users : 0;
  const double locks = 6;
  const double reads = 3 + 1 + 1 + afterKey + 1 + m.withLetters;
  const double writes = 9 + m.withLetters;
  const double extensions = static_cast<double>(blocks + 1) / ExtendStep;
  m.perPost = locks + reads + writes + extensions;
  return m;
}

// Runs whose area did not check out: the smoke form turns them into the exit code.
int& FailedRuns() {
  static int failed = 0;
  return failed;
}

// Time a post takes, by users, letters already there and mode, the best of the runs so far.
using ShapeKey = std::tuple<int, int, bool>;
std::map<ShapeKey, double>& PerPostSeconds() {
  static std::map<ShapeKey, double> best;
  return best;
}

void MailingRunBenchmark(benchmark::State& state, Shape shape) {
  const std::string& pristine = PristineBoard(shape);
  static const int blocks = LetterBlocks();
  const Minimum minimum = MinimumOf(pristine, shape, blocks);
  const std::string run = WorkDir() / ("run-" + ShapeName(shape));
  RunStats last;
  for (auto _ : state) {
    fs::remove_all(run);
    CopyInSmallWrites(pristine, run);
    last = RunOnBoard(run, shape);
    if (!last.error.empty()) {
      ++FailedRuns();
      state.SkipWithError(last.error.c_str());
      break;
    }
    state.SetIterationTime(last.seconds);
    double perPost = last.seconds / static_cast<double>(last.posts);
    const ShapeKey key{shape.users, shape.messages, shape.durable};
    auto& best = PerPostSeconds();
    if (!best.count(key) || perPost < best[key]) best[key] = perPost;
  }
  fs::remove_all(run);
  if (!last.error.empty() || last.posts == 0) return;

  const double posts = static_cast<double>(last.posts);
  auto perPost = [&](FileOp op) { return static_cast<double>(last.ops[static_cast<size_t>(op)]) / posts; };
  state.counters["posts_per_s"] = posts / last.seconds;
  state.counters["us_per_post"] = 1e6 * last.seconds / posts;
  // A commit on a local file system makes no system call once its type is known.
  const double syscalls = static_cast<double>(last.totalOps - last.ops[static_cast<size_t>(FileOp::Commit)]) / posts;
  state.counters["syscalls_per_post"] = syscalls;
  state.counters["reads"] = perPost(FileOp::Read);
  state.counters["writes"] = perPost(FileOp::Write);
  state.counters["locks"] = perPost(FileOp::Lock) + perPost(FileOp::Unlock);
  state.counters["lengths"] = perPost(FileOp::Length);
  state.counters["commits"] = perPost(FileOp::Commit);
  state.counters["syncs"] = perPost(FileOp::Sync);
  state.counters["bytes_written_per_post"] = static_cast<double>(last.bytesWritten) / posts;
  state.counters["min_syscalls"] = minimum.perPost;
  state.counters["vs_min"] = syscalls / minimum.perPost;
  state.counters["tree_depth"] = minimum.treeDepth;
  state.counters["longest_hold_ms"] = last.longestHoldMs;
  state.counters["heap_per_letter"] = last.heapPerLetter;
  auto& best = PerPostSeconds();
  const ShapeKey key{shape.users, shape.messages, shape.durable};
  auto small = best.find(ShapeKey{1000, shape.messages, shape.durable});
  if (shape.users >= 50000 && small != best.end()) state.counters["ratio_to_1000"] = best[key] / small->second;
  // The durable run against the plain one of the same board, measured before it.
  auto plain = best.find(ShapeKey{shape.users, shape.messages, false});
  if (shape.durable && plain != best.end()) state.counters["durable_vs_plain"] = best[key] / plain->second;
}

void Register(const char* area, Shape shape) {
  std::string name = std::string("MailingRun/") + area + "/" + std::to_string(shape.users) +
                     (shape.durable ? "/Durable" : "");
  benchmark::RegisterBenchmark(name.c_str(), MailingRunBenchmark, shape)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

void PrintRatios() {
  auto& best = PerPostSeconds();
  for (int messages : {0, 100000}) {
    for (int users : {50000, 200000}) {
      auto small = best.find(ShapeKey{1000, messages, false});
      auto large = best.find(ShapeKey{users, messages, false});
      if (small == best.end() || large == best.end()) continue;
      std::printf("per-post time, %d users / 1000 users, %s: %.3f (%.2f us / %.2f us)\n", users,
                  messages == 0 ? "empty MAIL" : "MAIL with 100000 messages", large->second / small->second,
                  1e6 * large->second, 1e6 * small->second);
      auto durable = best.find(ShapeKey{users, messages, true});
      if (durable != best.end())
        std::printf("per-post time, %d users, %s, durable / plain: %.3f (%.2f us / %.2f us)\n", users,
                    messages == 0 ? "empty MAIL" : "MAIL with 100000 messages", durable->second / large->second,
                    1e6 * durable->second, 1e6 * large->second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else
      args.push_back(argv[i]);
  }
  if (smoke) {
    Register("Empty", Shape{25, 0});
    Register("Full", Shape{25, 200});
    Register("Empty", Shape{25, 0, true});
  } else {
    // Each durable run after the plain one of its board, which it is set against.
    for (int users : {1000, 10000, 50000, 200000}) {
      Register("Empty", Shape{users, 0});
      if (users == 50000) Register("Empty", Shape{users, 0, true});
    }
    for (int users : {1000, 10000, 50000}) {
      Register("Full", Shape{users, 100000});
      if (users == 50000) Register("Full", Shape{users, 100000, true});
    }
  }
  RegisterSendNamesBenchmarks(smoke);
  RegisterDeliveredLettersBenchmarks(smoke);
  RegisterSendCostsBenchmarks(smoke);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return FailedRuns() == 0 ? 0 : 1;
}

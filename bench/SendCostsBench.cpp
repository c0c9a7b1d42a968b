// What letterdrop-send costs that grows with the board rather than with the letters, and
// what --personalize adds to a letter. The program runs in-process on the real clock (the
// user scan reads it) and on a file system that counts its operations and times each
// stretch the area's locks are held.
//
//  - SendCosts/OneLetter/1000000: one letter (--to SYSOP) on a board of 1,000,000 users:
//    the name looked up in the user file, the scan, the one post. Goals: under 0.25 s, and
//    no lock held longer than 20 ms.
//  - SendCosts/DryRun/1000000: the same run as a dry run.
//  - SendCosts/Personalize/50000: a letter to every user of a 50,000-user board, plain and
//    with --personalize: the letter without placeholders (against the same letter plain),
//    and with @USER@ and @FIRST@ in two of its lines (against that letter plain with a
//    name and a first word of the board's average lengths put in, so that both store as
//    many bytes a letter). Each run less a one-letter run, over the users, is the time a
//    letter takes; the variants take turns, five times, each round in another order, and the
//    medians count. Goal: at most 10 % more a letter.
#include "SendCostsBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BoardCopy.h"
#include "RunMeasures.h"
#include "app/send/SendRun.h"
#include "common/ExitCodes.h"
#include "platform/FaultFileSystem.h"
#include "platform/ProcessEnv.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/ProgramModules.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

namespace {

namespace fs = std::filesystem;

TempDir& CostsWorkDir() {
  static TempDir dir;
  return dir;
}

struct CostsBoardMade {
  std::string dir;
  size_t nameLength = 0, firstLength = 0;  // the users' average name and first word
};

// Built once per size; a run on it adds its letters.
const CostsBoardMade& CostsBoard(int users) {
  static std::map<int, CostsBoardMade> built;
  auto it = built.find(users);
  if (it != built.end()) return it->second;
  board::BoardSpec plan;
  plan.userCount = users;
  plan.config.nodeCount = 2;
  plan.writeAreaIndex = true;
  plan.dosPaths = true;  // C:\ is the board's directory, so a copy is a board of its own
  CostsBoardMade made;
  made.dir = CostsWorkDir() / ("pristine-" + std::to_string(users));
  const board::BoardResult result = board::BuildBoard(made.dir, plan);
  size_t names = 0, firsts = 0;
  for (const board::UserSpec& u : result.users) {
    names += u.name.size();
    firsts += u.name.find(' ') == std::string::npos ? u.name.size() : u.name.find(' ');
  }
  made.nameLength = (names + result.users.size() / 2) / result.users.size();
  made.firstLength = (firsts + result.users.size() / 2) / result.users.size();
  return built.emplace(users, made).first->second;
}

// The letter of the board-scale comparisons (ratio.sh's): a first line, an empty one and
// 18 lines of 75 characters. With placeholders, its first and third line name the user
// (user and first, when given, stand in their places).
std::string Letter(bool placeholders, const std::string& user = "@USER@", const std::string& first = "@FIRST@") {
  std::string letter = placeholders ? "Board news for " + user + ".\n\n" : "Board news for everybody.\n\n";
  for (int i = 1; i <= 18; ++i) {
    if (placeholders && i == 1) letter += "Hello " + first + "! ";
    letter += "Line " + std::to_string(i) + " of the letter: the quick brown fox jumps over the lazy dog, again.\n";
  }
  return letter;
}

struct SendCost {
  double seconds = 0;
  double longestHoldMs = 0;
  int64_t reads = 0;  // every read of the run
  std::string error;
};

// letterdrop-send with args on the board in dir.
SendCost RunSend(const std::string& dir, std::vector<std::string> args) {
  SendCost cost;
  platform::FaultFileSystem files;
  StartTestPlatform(nullptr, &files, true);
  platform::SetEnvOverride("LETTERDROP_DRIVE_C", dir);
  ResetProgramModules();
  LockStretches stretches;
  files.onOp = [&stretches](platform::FileOp op, int64_t) { stretches.Note(op); };
  std::ostringstream out, err;
  SendIo io;
  io.Out = &out;
  io.Err = &err;
  args.insert(args.begin(), {"-b", dir, "-f", "SYSOP", "-s", "Board news", "-q", "--no-gaps"});
  const auto start = std::chrono::steady_clock::now();
  const int code = LetterdropSend(args, io);
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  files.onOp = nullptr;
  cost.longestHoldMs = stretches.longestMs;
  cost.reads = files.Count(platform::FileOp::Read);
  ResetProgramModules();
  EndTestPlatform();
  if (code != ExitDone) cost.error = "exit " + std::to_string(code) + ": " + err.str();
  return cost;
}

std::string WriteLetter(const std::string& name, const std::string& text) {
  const std::string path = CostsWorkDir() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// One letter, or the dry run of it, on the large board.
void BoardCostBenchmark(benchmark::State& state, int users, bool dryRun) {
  const std::string& dir = CostsBoard(users).dir;
  const std::string letter = WriteLetter("letter.txt", Letter(false));
  for (auto _ : state) {
    std::vector<std::string> args = {"-l", letter, "--to", "SYSOP"};
    if (dryRun) args.push_back("--dry-run");
    const SendCost cost = RunSend(dir, args);
    if (!cost.error.empty()) {
      state.SkipWithError(cost.error.c_str());
      break;
    }
    state.SetIterationTime(cost.seconds);
    state.counters["seconds"] = cost.seconds;
    state.counters["longest_hold_ms"] = cost.longestHoldMs;
    state.counters["reads"] = static_cast<double>(cost.reads);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void PersonalizeBenchmark(benchmark::State& state, int users, int rounds) {
  const CostsBoardMade& made = CostsBoard(users);
  const std::string& pristine = made.dir;
  const std::string plainLetter = WriteLetter("letter.txt", Letter(false));
  const std::string personalLetter = WriteLetter("letter-personal.txt", Letter(true));
  const std::string namedLetter = WriteLetter(
      "letter-named.txt", Letter(true, std::string(made.nameLength, 'N'), std::string(made.firstLength, 'F')));
  const std::string run = CostsWorkDir() / "run-personalize";
  struct Variant {
    const char* counter;
    std::string letter;
    bool personalize;
    std::vector<double> perLetter;
  } variants[] = {{"plain_us", plainLetter, false, {}},
                  {"personalize_us", plainLetter, true, {}},
                  {"named_us", namedLetter, false, {}},
                  {"placeholders_us", personalLetter, true, {}}};
  for (auto _ : state) {
    std::string error;
    double total = 0;
    for (int round = 0; round < rounds && error.empty(); ++round) {
      fs::remove_all(run);
      CopyInSmallWrites(pristine, run);
      const SendCost one = RunSend(run, {"-l", plainLetter, "--to", "SYSOP"});
      error = one.error;
      // The variants take turns in another order each round.
      for (size_t k = 0; k < std::size(variants); ++k) {
        Variant& v = variants[(k + static_cast<size_t>(round)) % std::size(variants)];
        if (!error.empty()) break;
        fs::remove_all(run);
        CopyInSmallWrites(pristine, run);
        std::vector<std::string> args = {"-l", v.letter};
        if (v.personalize) args.push_back("--personalize");
        const SendCost full = RunSend(run, args);
        error = full.error;
        total += full.seconds;
        v.perLetter.push_back(1e6 * (full.seconds - one.seconds) / (users - 1));
      }
    }
    fs::remove_all(run);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(total);
  }
  for (const Variant& v : variants) state.counters[v.counter] = Median(v.perLetter);
  state.counters["personalize_more_pct"] = 100 * (Median(variants[1].perLetter) / Median(variants[0].perLetter) - 1);
  state.counters["placeholders_more_pct"] = 100 * (Median(variants[3].perLetter) / Median(variants[2].perLetter) - 1);
}

}  // namespace

void RegisterSendCostsBenchmarks(bool smoke) {
  const int large = smoke ? 500 : 1000000;
  for (bool dryRun : {false, true}) {
    const std::string name = std::string("SendCosts/") + (dryRun ? "DryRun/" : "OneLetter/") + std::to_string(large);
    benchmark::RegisterBenchmark(name.c_str(), BoardCostBenchmark, large, dryRun)
        ->UseManualTime()
        ->Iterations(smoke ? 1 : 5)
        ->Unit(benchmark::kMillisecond);
  }
  const int users = smoke ? 200 : 50000;
  benchmark::RegisterBenchmark(("SendCosts/Personalize/" + std::to_string(users)).c_str(), PersonalizeBenchmark, users,
                               smoke ? 1 : 5)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

// letterdrop-send restricted to a long --to-list: a board of N users and a list of every
// one of their names (in another order, letters in lower case), run in-process as a dry
// run, timed from the start to the end: the list read and its names kept once, the board
// opened, every name looked up in the user file before the first letter would go, then the
// run's own scan, which matches every user against the names again and lists it. The goal:
// 1,000,000 names on a board of 1,000,000 users in under 2 s. A run that does not list
// every user of the board is reported as an error.
//
// Also the name set alone (app/send/SendNames.h): N names added, then N looked up.
#include "SendNamesBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/send/SendNames.h"
#include "app/send/SendRun.h"
#include "platform/Clock.h"
#include "platform/FaultFileSystem.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/ProgramModules.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

namespace {

TempDir& NamesWorkDir() {
  static TempDir dir;
  return dir;
}

// Every user's name, each once whatever its case, lower-cased and in a shuffled order (a
// fixed one, so runs compare).
std::vector<std::string> ListedNames(const std::vector<board::UserSpec>& users) {
  std::vector<std::string> names;
  std::map<std::string, bool> seen;
  for (const board::UserSpec& u : users) {
    std::string upper = u.name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!seen.emplace(upper, true).second) continue;
    std::string lower = u.name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    names.push_back(lower);
  }
  uint64_t state = 12345;
  for (size_t i = names.size(); i > 1; --i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(names[i - 1], names[static_cast<size_t>(state >> 33) % i]);
  }
  return names;
}

struct NamesBoard {
  std::string dir;
  std::string list;
  size_t names = 0;
  size_t users = 0;  // users the dry run lists: every live one whose name is listed
};

const NamesBoard& BoardWithList(int users) {
  static std::map<int, NamesBoard> made;
  auto it = made.find(users);
  if (it != made.end()) return it->second;
  NamesBoard b;
  board::BoardSpec plan;
  plan.userCount = users;
  plan.writeAreaIndex = true;
  b.dir = NamesWorkDir() / ("board-" + std::to_string(users));
  board::BoardResult built = board::BuildBoard(b.dir, plan);
  const std::vector<std::string> names = ListedNames(built.users);
  b.list = NamesWorkDir() / ("names-" + std::to_string(users) + ".txt");
  std::ofstream out(b.list, std::ios::binary);
  for (const std::string& name : names) out << name << '\n';
  b.names = names.size();
  b.users = built.users.size();
  return made.emplace(users, b).first->second;
}

// Counts the lines written to it and keeps none.
class LineCounter : public std::streambuf {
 public:
  size_t lines = 0;

 protected:
  int_type overflow(int_type c) override {
    if (c == '\n') ++lines;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    lines += static_cast<size_t>(std::count(s, s + n, '\n'));
    return n;
  }
};

void ResolveBenchmark(benchmark::State& state, int users) {
  const NamesBoard& b = BoardWithList(users);
  for (auto _ : state) {
    platform::VirtualClock clock;
    platform::FaultFileSystem files;
    StartTestPlatform(&clock, &files, true);
    ResetProgramModules();
    LineCounter counter;
    std::ostream out(&counter);
    std::ostringstream err;
    SendIo io;
    io.Out = &out;
    io.Err = &err;
    const auto start = std::chrono::steady_clock::now();
    const int code = LetterdropSend({"-b", b.dir, "--dry-run", "-q", "--to-list", b.list}, io);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ResetProgramModules();
    EndTestPlatform();
    if (code != 0 || counter.lines != b.users) {
      const std::string error = "exit " + std::to_string(code) + ", " + std::to_string(counter.lines) + " of " +
                                std::to_string(b.users) + " users listed: " + err.str();
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["names"] = static_cast<double>(b.names);
    state.counters["seconds"] = seconds;
    state.counters["names_per_s"] = static_cast<double>(b.names) / seconds;
  }
}

void NameSetBenchmark(benchmark::State& state, int count) {
  const NamesBoard& b = BoardWithList(count);
  std::vector<std::string> names;
  {
    std::ifstream in(b.list);
    for (std::string line; std::getline(in, line);) names.push_back(line);
  }
  std::vector<std::string> lookups = names;
  for (std::string& name : lookups)
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  std::sort(lookups.begin(), lookups.end());  // another order than the one added in
  for (auto _ : state) {
    SendNames set;
    for (const std::string& name : names) set.Add(name);
    size_t found = 0;
    for (const std::string& name : lookups) found += set.Find(name) != nullptr;
    benchmark::DoNotOptimize(found);
    if (found != names.size()) {
      state.SkipWithError("a name added was not found");
      break;
    }
  }
  state.counters["names"] = static_cast<double>(names.size());
}

}  // namespace

void RegisterSendNamesBenchmarks(bool smoke) {
  const int users = smoke ? 1000 : 1000000;
  benchmark::RegisterBenchmark(("SendNames/DryRunToList/" + std::to_string(users)).c_str(), ResolveBenchmark, users)
      ->UseManualTime()
      ->Iterations(smoke ? 1 : 3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("SendNames/AddThenFind/" + std::to_string(users)).c_str(), NameSetBenchmark, users)
      ->Iterations(smoke ? 1 : 3)
      ->Unit(benchmark::kMillisecond);
}

// The mailing run on a real terminal against the scripted mailer: a board of 1,000,000
// users of whom a few hundred match (levels 250 to 255 with security A, B, C and D), the
// built letterdrop driven on a pseudo-terminal of 80 x 25 from the criteria screen on, and
// letterdrop-send with the same criteria. What the screen costs the run is the difference.
//
//   Scan/letterdrop-send   the whole command, start to exit
//   Scan/letterdrop        from the subject's Enter to the summary line on the terminal
//   EscHalt/letterdrop     ESC sent halfway through a run that matches nobody (levels 0 to
//                          9: nothing but the scan, so no post is in progress to be
//                          finished first): the milliseconds until "ESC Pressed" shows,
//                          less the ESC delay; scan_ms is such a run's whole time
//
//   letterdrop_terminal_bench             1,000,000 users, three runs of each
//   letterdrop_terminal_bench --smoke     20,000 users, once: keeps the benchmark working
//   letterdrop_terminal_bench --programs=DIR   times the letterdrop and letterdrop-send in
//                                         DIR instead of this build's (another version)
//
// Each run posts into a fresh copy of the board, made outside the timed part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PtyRun.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"
#include "tools/boardbuilder/BoardBytes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string g_programs = LETTERDROP_BINARY_DIR;
constexpr int kMinLevel = 250, kMaxLevel = 255;
const char* const kSecurity = "ABCD";
constexpr int kEscDelayMs = 75;  // the program's default

int g_users = 1000000;
bool g_smoke = false;
int g_failures = 0;

void Fail(benchmark::State& state, const char* why) {
  ++g_failures;
  state.SkipWithError(why);
}

TempDir& WorkDir() {
  static TempDir dir;
  return dir;
}

struct Board {
  std::string pristine;
  int matches = 0;
};

const Board& PristineBoard() {
  static Board board = [] {
    Board b;
    b.pristine = WorkDir() / "pristine";
    board::BoardSpec plan;
    plan.userCount = g_users;
    plan.aliasEvery = 0;
    plan.writeAreaIndex = true;
    const board::BoardResult built = board::BuildBoard(b.pristine, plan);
    const uint32_t security = board::Attributes(kSecurity);
    for (const board::UserSpec& u : built.users)
      if (!u.deleted && u.accessLevel >= kMinLevel && u.accessLevel <= kMaxLevel && (u.security & security) == security)
        ++b.matches;
    std::ofstream(b.pristine + "/letter.txt") << "Dear member,\r\nNews of the board.\r\n";
    return b;
  }();
  return board;
}

std::string FreshCopy() {
  const std::string run = WorkDir() / "run";
  fs::remove_all(run);
  fs::copy(PristineBoard().pristine, run, fs::copy_options::recursive);
  return run;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void SendBenchmark(benchmark::State& state) {
  for (auto _ : state) {
    const std::string run = FreshCopy();
    const auto start = Clock::now();
    PtyRun send;
    if (!send.Start({g_programs + "/letterdrop-send", "-q", "-b", run, "--min-level", std::to_string(kMinLevel),
                     "--max-level", std::to_string(kMaxLevel), "--require-security", kSecurity, "-l",
                     run + "/letter.txt", "-f", "sysop", "-s", "Board news"},
                    run, {}) ||
        send.WaitForExit(std::chrono::minutes(5)) != 0) {
      Fail(state, "letterdrop-send failed");
      return;
    }
    state.SetIterationTime(Seconds(start));
  }
  state.counters["users"] = g_users;
  state.counters["matches"] = PristineBoard().matches;
}

const std::string kFewMatch = std::to_string(kMinLevel) + "\r" + std::to_string(kMaxLevel) + "\r" + kSecurity + "\r";
const std::string kNoMatch = "0\r9\r";

// The program started on the board and led to the subject prompt, the criteria typed as
// keys on the way.
bool ReachSubject(PtyRun& ld, const std::string& run, const std::string& criteria) {
  if (!ld.Start({g_programs + "/letterdrop"}, run, {{"TERM", "xterm"}, {"SLBBS", run}, {"ESCDELAY", std::nullopt}}, 80,
                25))
    return false;
  auto step = [&ld](const std::string& keys, const char* then) {
    const size_t from = ld.Output().size();
    ld.Send(keys);
    return ld.WaitFor(then, from);
  };
  // Keys typed ahead are taken in turn; only a lone ESC needs the pause after it.
  return ld.WaitFor("exit to DOS") && step(criteria + "\x1b", "Enter the name") && step("letter.txt\r", "Use this file?") && step("y", "addressed from?") &&
         step("sysop\r", "subject of these letters");
}

// One run from the subject's Enter to the summary line, in seconds; negative when it
// failed (why in *error).
double TimedRun(const std::string& criteria, const char** error) {
  const std::string run = FreshCopy();
  PtyRun ld;
  if (!ReachSubject(ld, run, criteria)) {
    *error = "letterdrop did not reach the subject prompt";
    return -1;
  }
  const size_t from = ld.Output().size();
  const auto start = Clock::now();
  ld.Send("Board news\r");
  if (!ld.WaitFor("users were notified!", from, std::chrono::minutes(5))) {
    *error = "the run did not end";
    return -1;
  }
  const double seconds = Seconds(start);
  if (ld.WaitForExit() != 0) {
    *error = "letterdrop did not end well";
    return -1;
  }
  return seconds;
}

void RunBenchmark(benchmark::State& state) {
  for (auto _ : state) {
    const char* error = nullptr;
    const double seconds = TimedRun(kFewMatch, &error);
    if (seconds < 0) {
      Fail(state, error);
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["users"] = g_users;
  state.counters["matches"] = PristineBoard().matches;
}

void EscBenchmark(benchmark::State& state) {
  const char* error = nullptr;
  const double scan = TimedRun(kNoMatch, &error);
  if (scan < 0) {
    Fail(state, error);
    return;
  }
  double worstMs = 0;
  for (auto _ : state) {
    const std::string run = FreshCopy();
    PtyRun ld;
    if (!ReachSubject(ld, run, kNoMatch)) {
      Fail(state, "letterdrop did not reach the subject prompt");
      return;
    }
    const size_t from = ld.Output().size();
    ld.Send("Board news\r");
    std::this_thread::sleep_for(std::chrono::duration<double>(scan / 2));
    const auto sent = Clock::now();
    ld.Send("\x1b");
    if (!ld.WaitFor("ESC Pressed", from, std::chrono::seconds(30))) {
      // The small board's run is over sooner than the ESC delay: nothing to time there.
      if (g_smoke && ld.Output().find("users were notified!", from) != std::string::npos) {
        state.SetIterationTime(0);
        continue;
      }
      Fail(state, "ESC did not halt the run");
      return;
    }
    const double ms = 1000 * Seconds(sent) - kEscDelayMs;
    worstMs = std::max(worstMs, ms);
    state.SetIterationTime(ms / 1000);
    ld.WaitForExit();
  }
  state.counters["scan_ms"] = 1000 * scan;
  state.counters["worst_ms_after_esc_delay"] = worstMs;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_smoke = true;
      g_users = 20000;
      runs = 1;
    } else if (std::strncmp(argv[i], "--programs=", 11) == 0) {
      g_programs = argv[i] + 11;
    } else {
      args.push_back(argv[i]);
    }
  }
  const std::string size = std::to_string(g_users);
  benchmark::RegisterBenchmark(("Scan/letterdrop-send/" + size).c_str(), SendBenchmark)
      ->UseManualTime()
      ->Iterations(runs)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("Scan/letterdrop/" + size).c_str(), RunBenchmark)
      ->UseManualTime()
      ->Iterations(runs)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("EscHalt/letterdrop/" + size).c_str(), EscBenchmark)
      ->UseManualTime()
      ->Iterations(runs)
      ->Unit(benchmark::kMillisecond);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failures == 0 ? 0 : 1;
}

// Another node gets in during a long mailing run. A board node that finds a lock held tries
// again after 9 ticks, 46 times in all, and then gives up with a LOCK error; a run that
// takes the area's locks again the moment it has released them would shut it out. Here a
// node of that kind (a forked process on the real files and the real region locks, pausing
// in real time) wants to post about once a second while letterdrop-send mails every user:
// it must never give up, and never wait long.
//
// The short form mails 500,000 users in the durable mode with a gap every half second of
// posting: a run of several seconds with several gaps in it (its letters go in batches of a
// few microseconds each). The long form (scripts/reliability) is the full measure with the
// default gaps: 1,000,000 users, which may end within the first stretch of posting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Files.h"
#include "tests/reliability/LiveBoard.h"
#include "tests/reliability/ProgramRun.h"
#include "tests/support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kNodeTries = 46;
constexpr auto kNodePause = std::chrono::microseconds(494'310);  // 9 ticks of 1/18.2 s
constexpr auto kNodeHold = std::chrono::milliseconds(2);         // about what a post takes
constexpr auto kNodeFirst = std::chrono::milliseconds(500);      // after the run's start
constexpr auto kNodeEvery = std::chrono::milliseconds(600);

double MsSinceEpoch(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Takes the region lock of one file the board's way: a try, and after each refusal a
// pause of 9 ticks, 46 tries in all.
bool LockTheBoardsWay(platform::FileHandle h) {
  for (int tries = 0; tries < kNodeTries; ++tries) {
    if (platform::RealFileSystem().Lock(h, true, 0, 12) == platform::kErrNone) return true;
    std::this_thread::sleep_for(kNodePause);
  }
  return false;
}

// The node: from half a second after "go" until the stop file appears, every 0.6 s, the
// three files of MAIL locked in the board's order, held for a moment and released. One
// line a try: "in <start ms> <wait ms>" or "gave-up <start ms>"; "end" last.
int PollingNode(ChildProcess::Channel& ch, const std::string& mailDir, const std::string& stopFile) {
  auto& files = platform::RealFileSystem();
  std::vector<platform::FileHandle> handles;
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    platform::FileHandle h = platform::kNoHandle;
    if (files.Open((fs::path(mailDir) / (std::string("MAIL") + ext)).string(), true, &h) != platform::kErrNone)
      return 1;
    handles.push_back(h);
  }
  ch.Send("ready");
  std::string go;
  if (!ch.Receive(&go) || go != "go") return 2;
  std::this_thread::sleep_for(kNodeFirst);
  while (!fs::exists(stopFile)) {
    const Clock::time_point start = Clock::now();
    size_t held = 0;
    while (held < handles.size() && LockTheBoardsWay(handles[held])) ++held;
    const Clock::time_point in = Clock::now();
    if (held == handles.size()) std::this_thread::sleep_for(kNodeHold);
    for (size_t i = held; i-- > 0;) files.Lock(handles[i], false, 0, 12);
    std::ostringstream line;
    line.precision(15);
    if (held == handles.size())
      line << "in " << MsSinceEpoch(start) << ' ' << std::chrono::duration<double, std::milli>(in - start).count();
    else
      line << "gave-up " << MsSinceEpoch(start);
    ch.Send(line.str());
    std::this_thread::sleep_until(start + kNodeEvery);
  }
  ch.Send("end");
  return 0;
}

struct Entry {
  double startMs = 0;
  double waitMs = 0;
};

TEST(FairGaps, APollingNodeGetsInDuringALongRunAndNeverGivesUp) {
  const int users = Scaled(500000, 1000000);
  LiveBoardPlan plan;
  plan.users = users;
  plan.nodes = 2;
  plan.areaIndex = true;
  LiveBoard board(plan);
  const std::string runDir = board.RunDir("run");
  const std::string letter = runDir + "/SHORT.TXT";
  std::ofstream(letter) << "A line for everybody.\n";
  const std::string stopFile = runDir + "/stop";

  ChildProcess node([&](ChildProcess::Channel& ch) { return PollingNode(ch, board.mailDir(), stopFile); });
  ASSERT_EQ(node.Receive(), "ready");

  std::vector<std::string> args = {"-b", board.dir(), "-l", letter, "-f", "SYSOP", "-s", "Fair gaps", "-q"};
  // The short form takes a gap every half second, so that a run of several seconds has many;
  // in the durable mode, whose syncs make its batches take longer, as an unattended run posts.
  if (!LongForm()) args.insert(args.end(), {"--gap-every", "0.5", "--durable"});
  const Clock::time_point runStart = Clock::now();
  ProgramRun run(std::string(LETTERDROP_BINARY_DIR) + "/letterdrop-send", runDir, {}, "", args);
  ASSERT_TRUE(run.Started());
  node.Send("go");
  RunOutcome outcome = run.Wait(std::chrono::minutes(5));
  const Clock::time_point runEnd = Clock::now();
  std::ofstream(stopFile) << "stop\n";

  std::vector<Entry> entries, duringRun;
  int gaveUp = 0;
  for (std::string line = node.Receive(); line != "end" && !line.empty(); line = node.Receive()) {
    std::istringstream in(line);
    std::string what;
    Entry e;
    in >> what >> e.startMs >> e.waitMs;
    if (what == "gave-up") {
      ++gaveUp;
      continue;
    }
    entries.push_back(e);
    // In while the run was posting: after its start-up, and before its last posts.
    const double inMs = e.startMs + e.waitMs;
    if (e.startMs >= MsSinceEpoch(runStart) + 500 && inMs <= MsSinceEpoch(runEnd) - 300) duringRun.push_back(e);
  }
  EXPECT_EQ(node.Wait(), 0);

  ASSERT_TRUE(outcome.exited) << outcome.errors;
  EXPECT_EQ(outcome.code, 0) << outcome.errors;
  double longest = 0;
  for (const Entry& e : entries) longest = std::max(longest, e.waitMs);
  const double runSeconds = std::chrono::duration<double>(runEnd - runStart).count();
  std::printf(
      "[ fair gaps: %d users in %.1f s, the node got in %zu times during the run, longest wait %.2f s, "
      "gave up %d times ]\n",
      users, runSeconds, duringRun.size(), longest / 1000, gaveUp);

  EXPECT_EQ(gaveUp, 0);
  // Without gaps the node gets in only once the run is over. With them it gets in about
  // once a gap: in the short form, which has a gap after every half second of posting, at
  // least once in every two seconds of the run and several times in all. (A long-form run
  // over within its first stretch of posting has had no gap to let it in.)
  if (!LongForm()) {
    EXPECT_GE(duringRun.size(), std::max<size_t>(3, static_cast<size_t>(runSeconds / 2)));
  } else if (runSeconds > 7) {
    EXPECT_GE(duringRun.size(), 1u);
  }
  EXPECT_LE(longest, 6000.0);
  areacheck::CheckResult r = board.Check();
  EXPECT_TRUE(r.Ok() && r.warnings.empty()) << Findings(r);
}

}  // namespace

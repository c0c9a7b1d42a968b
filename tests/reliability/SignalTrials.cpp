#include "tests/reliability/SignalTrials.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/Files.h"

namespace {

std::string HeaderFile(const LiveBoard& board) { return board.mailDir() + "/MAIL.HDR"; }

// The header file's change time in nanoseconds: a post writes it.
long long ChangeTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Whether the process has a handler of its own for the signal (its SigCgt mask in
// /proc/PID/status). Before that the program has not started: a hang-up ends it as it ends
// any program still loading, before it has touched a file of the board.
bool Catches(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("SigCgt:")) return std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1;
  return false;
}

// Advances the caller's state, so the same starting state repeats the same sequence. The low bits
// of such a generator have short periods; the shift drops them before callers take a remainder.
uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

}  // namespace

RunTiming MeasureRun(const LiveBoardPlan& plan) {
  LiveBoard board(plan);
  std::string dir = board.RunDir("measure");
  // Read before the program starts, or its first write could be missed.
  long long before = ChangeTime(HeaderFile(board));
  ProgramRun run(LetterdropBinary(), dir, {{"SLBBS", board.dir()}}, MailingKeys("Sysop", "Measure"));
  RunTiming t;
  while (!run.Ended()) {
    if (t.mailStartMs == 0 && ChangeTime(HeaderFile(board)) != before) t.mailStartMs = run.ElapsedMs();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  t.endMs = run.ElapsedMs();
  // A run that was never seen to write the header gets an empty posting window, with both times
  // equal.
  if (t.mailStartMs == 0) t.mailStartMs = t.endMs;
  return t;
}

void PlanMoment(Trial& trial, const RunTiming& timing, uint32_t& state) {
  double u = (Next(state) % 1000000) / 1000000.0;
  // One in four anywhere from shortly after the start (the signal handlers are in place
  // within a millisecond or two; RunTrials waits for them), the others while the letters
  // are posted, counted from the first post.
  trial.fromMailStart = Next(state) % 4 != 0;
  trial.plannedMs = trial.fromMailStart ? u * (timing.endMs - timing.mailStartMs) : 20 + u * (timing.mailStartMs - 20);
}

void RunTrials(std::vector<Trial>& trials, int parallel, const LiveBoardPlan& plan,
               const std::function<void(Trial&)>& judge, const std::function<void(Trial&)>& judgeNext) {
  struct Running {
    Trial* trial;
    std::unique_ptr<ProgramRun> run;
    bool followUp = false;
    long long headerBefore = 0;  // MAIL.HDR's change time when the run started
    double mailStartMs = -1;     // when it changed (-1: not yet)
  };
  auto start = [](Trial& t, const std::string& dir, const std::string& subject) {
    return std::make_unique<ProgramRun>(LetterdropBinary(), dir,
                                        std::map<std::string, std::string>{{"SLBBS", t.board->dir()}},
                                        MailingKeys("Sysop", subject));
  };
  std::vector<Running> running;
  size_t next = 0;
  while (next < trials.size() || !running.empty()) {
    // The boards of the trials that start now are built first, then the runs started
    // together: no run's moment passes while the next board is being built.
    std::vector<Trial*> starting;
    while (next < trials.size() && static_cast<int>(running.size() + starting.size()) < parallel) {
      Trial& t = trials[next++];
      LiveBoardPlan s = plan;
      s.seed = plan.seed + static_cast<uint32_t>(t.index);
      t.board = std::make_unique<LiveBoard>(s);
      t.runDir = t.board->RunDir("run");
      if (t.subject.empty()) t.subject = "Trial " + std::to_string(t.index);
      starting.push_back(&t);
    }
    for (Trial* t : starting) {
      long long before = ChangeTime(HeaderFile(*t->board));
      running.push_back({t, start(*t, t->runDir, t->subject), false, before});
    }
    // Judging reads a whole board (tens of milliseconds): it waits while another run's
    // moment is still to come, so that no signal is sent late.
    const bool waiting = std::any_of(running.begin(), running.end(), [](const Running& r) {
      return !r.followUp && r.trial->sentMs < 0 && !r.run->Ended();
    });
    for (size_t i = 0; i < running.size();) {
      Running& r = running[i];
      Trial& t = *r.trial;
      bool overdue = r.run->ElapsedMs() > 120000;
      if ((r.run->Ended() && !waiting) || overdue) {
        RunOutcome o = r.run->Wait(std::chrono::milliseconds(0));
        if (!r.followUp) {
          t.outcome = o;
          judge(t);
          if (judgeNext) {
            t.nextDir = t.board->RunDir("next");
            t.nextSubject = "After " + t.subject;
            r.run = start(t, t.nextDir, t.nextSubject);
            r.followUp = true;
            ++i;
            continue;
          }
        } else {
          t.next = o;
          judgeNext(t);
        }
        t.board.reset();
        running.erase(running.begin() + static_cast<long>(i));
        continue;
      }
      if (r.run->Ended()) {  // judged once no moment is to come
        ++i;
        continue;
      }
      // A signal the program can catch waits, past its moment if need be, until the
      // program has its handler (a loaded machine may take longer to start it).
      if (t.fromMailStart && r.mailStartMs < 0 && ChangeTime(HeaderFile(*t.board)) != r.headerBefore)
        r.mailStartMs = r.run->ElapsedMs();
      double due = t.fromMailStart ? (r.mailStartMs < 0 ? -1 : r.mailStartMs + t.plannedMs) : t.plannedMs;
      if (!r.followUp && t.sentMs < 0 && due >= 0 && r.run->ElapsedMs() >= due &&
          (t.signal == SIGKILL || Catches(r.run->pid(), t.signal))) {
        t.sentMs = r.run->ElapsedMs();
        r.run->Signal(t.signal);
      }
      ++i;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// A recipient who got two letters with this subject appears twice, so duplicates stay visible.
std::vector<std::string> RunRecipients(const areacheck::CheckResult& r, const std::string& subject) {
  std::vector<std::string> to;
  for (const areacheck::Message& m : r.messages)
    if (m.subject == subject) to.push_back(m.to);
  return to;
}

std::vector<std::string> LiveUserNames(const LiveBoard& board) {
  std::vector<std::string> names;
  for (const board::UserSpec& u : board.built().users)
    if (!u.deleted) names.push_back(u.name);
  return names;
}

bool MailUnlocked(const LiveBoard& board) {
  platform::FileSystem& fs = platform::RealFileSystem();
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    platform::FileHandle h = platform::kNoHandle;
    if (fs.Open(board.mailDir() + "/MAIL" + ext, true, &h) != 0) return false;
    // Taking the lock is the test: it succeeds only if nobody else holds the region, and is given
    // back at once. A file that cannot be opened also makes the answer false.
    bool free = fs.Lock(h, true, 0, 12) == 0;
    if (free) fs.Lock(h, false, 0, 12);
    fs.Close(h);
    if (!free) return false;
  }
  return true;
}

RunOutcome FullRun(const LiveBoard& board, const std::string& runDir, const std::string& subject) {
  ProgramRun run(LetterdropBinary(), runDir, {{"SLBBS", board.dir()}}, MailingKeys("Sysop", subject));
  return run.Wait(std::chrono::seconds(120));
}

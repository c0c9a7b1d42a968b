/*
 * Runs one child process for a test and reports how it ended. The constructor builds the
 * environment and arguments, forks, redirects the child's standard streams to a pipe and two
 * files, then writes the keys and closes the pipe. Ended() polls without blocking and records the
 * exit status once; Wait() repeats that poll until the end or the deadline, then turns the status
 * and the two files into a RunOutcome. reaped_ ties these together: once the child has been
 * collected, its pid is no longer signalled.
 */
#include "tests/reliability/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int NotifiedCount(const std::string& screen) {
  auto at = screen.find("A total of ");
  int n = -1;
  if (at == std::string::npos || std::sscanf(screen.c_str() + at, "A total of %d users were notified!", &n) != 1)
    return -1;
  return n;
}

ProgramRun::ProgramRun(const std::string& binary, const std::string& workDir,
                       const std::map<std::string, std::string>& env, const std::string& keys,
                       const std::vector<std::string>& args) {
  outPath_ = workDir + "/screen.txt";
  errPath_ = workDir + "/stderr.txt";
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    // An inherited variable that env also names is dropped here, so the child sees one entry per
    // overridden name.
    if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  // envp and argv hold pointers into the strings, so each is filled only after its string list is
  // complete; a later push_back could move them.
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = binary;
  std::vector<std::string> words = args;
  std::vector<char*> argv{program.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int input[2];
  // On failure pid_ stays -1: Started() is false and Wait() returns a default outcome.
  if (::pipe(input) != 0) return;
  std::fflush(nullptr);
  start_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(workDir.c_str()) != 0) ::_exit(120);
    ::dup2(input[0], 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(input[0]);
    ::close(input[1]);
    // A test framework may have set these to something else; the program starts as a
    // shell would start it.
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // A process group of its own, as a shell gives a job: a stop of the job stops it
    // whatever group the tests run in (a group that no shell watches is not stopped).
    ::setpgid(0, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  if (pid_ > 0) {
    // The keys fit the pipe's buffer: the write does not wait for the program.
    for (size_t done = 0; done < keys.size();) {
      // A write may take only part of the keys, so done advances by what was accepted.
      ssize_t n = ::write(input[1], keys.data() + done, keys.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(input[1]);
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ProgramRun::Signal(int signalNumber) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signalNumber);
}

double ProgramRun::ElapsedMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

bool ProgramRun::Ended() {
  // A process that never started counts as ended, so polling loops finish.
  if (pid_ <= 0 || reaped_) return true;
  pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // This is when the end was noticed, so sparse polling lengthens the reported seconds.
    end_ = std::chrono::steady_clock::now();
  }
  return reaped_;
}

RunOutcome ProgramRun::Wait(std::chrono::milliseconds timeout) {
  RunOutcome o;
  if (pid_ <= 0) return o;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Ended()) {
    // Checked only after Ended() says no, so a zero timeout still collects a finished child
    // normally.
    if (std::chrono::steady_clock::now() > deadline) {
      o.timedOut = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
      end_ = std::chrono::steady_clock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // After a SIGKILL this gives exited false, code -1, signal 9.
  o.exited = WIFEXITED(status_);
  o.code = o.exited ? WEXITSTATUS(status_) : -1;
  o.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  o.screen = ReadText(outPath_);
  o.errors = ReadText(errPath_);
  o.seconds = std::chrono::duration<double>(end_ - start_).count();
  return o;
}

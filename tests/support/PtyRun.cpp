/*
 * Start forks the program onto a new pseudo-terminal, and the parent keeps the master side for
 * both directions. Output is gathered only while WaitFor or WaitForExit runs, both through
 * ReadSome, which adds to output_. WaitForExit keeps the code in exit_, and that also tells the
 * destructor that the process has been reaped and its id must not be signalled again.
 */
#include "tests/support/PtyRun.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

PtyRun::~PtyRun() {
  if (pid_ > 0 && !exit_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtyRun::Start(const std::vector<std::string>& argv, const std::string& workDir,
                   const std::map<std::string, std::optional<std::string>>& env, int cols, int rows) {
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // Start has already returned true in the parent by its own path, so a bad directory or a
    // failed execv shows only as exit code 127.
    if (chdir(workDir.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The first argument must be a path, as execv does not search PATH.
    execv(args[0], args.data());
    _exit(127);
  }
  return true;
}

void PtyRun::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int PtyRun::ReadSome(Ms timeout) {
  struct pollfd p {
    master_, POLLIN, 0
  };
  int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  char buf[65536];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return 0;
  if (n <= 0) return -1;  // the program has closed its end (EIO on Linux)
  output_.append(buf, static_cast<size_t>(n));
  return static_cast<int>(n);
}

bool PtyRun::WaitFor(std::string_view text, size_t from, Ms timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The search starts at from each time, since a text may come split over two reads.
  auto found = [&] { return output_.size() > from && output_.find(text, from) != std::string::npos; };
  for (;;) {
    if (found()) return true;
    const auto left = std::chrono::duration_cast<Ms>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ReadSome(left) < 0) return found();
  }
}

std::optional<int> PtyRun::WaitForExit(Ms timeout) {
  if (exit_) return exit_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Read all the while, so that the program never blocks on a full terminal.
    while (ReadSome(Ms(0)) > 0) {
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // What the program wrote just before it ended may still be waiting in the terminal.
      while (ReadSome(Ms(0)) > 0) {
      }
      // A program ended by signal 9 gives 128 + 9 = 137.
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    ReadSome(Ms(20));
  }
}

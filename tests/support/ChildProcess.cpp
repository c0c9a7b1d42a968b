/*
 * Two pipes join a forked child to the test, one for each direction, and both sides speak through
 * a Channel in lines ended by a newline. The parent keeps its Channel as a member, while the
 * child's lives only as long as the body it runs. Wait closes the parent's ends before it collects
 * the exit code, so no Send or Ask can reach the child after it. The two /proc helpers at the end
 * work on a process id alone.
 */
#include "tests/support/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

void ChildProcess::Channel::Send(const std::string& line) {
  std::string text = line + "\n";
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(out_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool ChildProcess::Channel::Receive(std::string* line) {
  for (;;) {
    // One read may bring several lines or part of one: "33\n34" gives "33" now and keeps "34"
    // until its newline comes.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    char buf[256];
    ssize_t n = read(in_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void ChildProcess::Channel::Close() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  in_ = out_ = -1;
}

ChildProcess::ChildProcess(std::function<int(Channel&)> body) {
  int toChild[2], toParent[2];
  if (pipe(toChild) != 0) return;
  if (pipe(toParent) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // If the child kept a copy of this writing end, its own read would never see the end of input
    // when the parent closes.
    close(toChild[1]);
    close(toParent[0]);
    Channel channel(toChild[0], toParent[1]);
    // Whatever the body throws must end the child here, never unwind into the test
    // runner of the parent's copy.
    int code = 99;
    try {
      code = body(channel);
    } catch (...) {
    }
    _exit(code);
  }
  close(toChild[0]);
  close(toParent[1]);
  channel_ = Channel(toParent[0], toChild[1]);
  if (pid_ < 0) channel_.Close();
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !waited_) {
    // The kill comes before Wait, which would otherwise block on a child that does not end when
    // its input closes.
    kill(pid_, SIGKILL);
    Wait();
  }
}

std::string ChildProcess::Receive() {
  std::string reply;
  return channel_.Receive(&reply) ? reply : std::string();
}

std::string ChildProcess::Ask(const std::string& line) {
  channel_.Send(line);
  return Receive();
}

int ChildProcess::Wait() {
  if (waited_ || pid_ <= 0) return code_;
  waited_ = true;
  // Closing our ends tells a child reading commands that no more will come.
  channel_.Close();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return code_;
}

char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command's name in parentheses may hold anything; the state follows its end.
  const auto close = line.rfind(')');
  // For "12 (a) b) S 1" the last ')' is found, and two places on, past the space, stands 'S'.
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

bool WaitForProcessState(int pid, bool stopped) {
  for (int i = 0; i < 2000; ++i) {
    // A process that is gone gives '?', which counts as no longer stopped.
    if ((ProcessState(pid) == 'T') == stopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

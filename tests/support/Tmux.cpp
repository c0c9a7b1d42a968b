#include "tests/support/Tmux.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kTarget = "ld:0.0";
constexpr std::chrono::milliseconds kPoll{20};

// Runs argv with its standard output captured; answers the exit code (-1: not run).
int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    unsetenv("TMUX");  // the test may itself run inside a tmux
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails, so a missing tmux shows up as exit code 127 and Available
    // answers false.
    _exit(127);
  }
  // The parent's copy of the writing end has to go first, or the read loop below would never reach
  // the end of the output. Reading to the end before waitpid also keeps a child with much output
  // from blocking on a full pipe.
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool Tmux::Available() {
  // The probe runs once per process; later calls reuse its answer.
  static const bool available = RunProgram({"tmux", "-V"}, nullptr) == 0;
  return available;
}

Tmux::Tmux() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at the same time, and the counter separates
  // instances within one program.
  socket_ = "letterdrop-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  auto tmp = std::filesystem::temp_directory_path();
  config_ = (tmp / (socket_ + ".conf")).string();
  exitFile_ = (tmp / (socket_ + ".exit")).string();
  // Kept in the configuration so that they hold before the command first runs: a dead
  // pane stays (with no message of tmux's own in it) so its exit status can be read.
  std::ofstream(config_) << "set -g remain-on-exit on\n"
                            "set -g remain-on-exit-format ''\n"
                            "set -g status off\n"
                            "set -g history-limit 0\n"
                            "set -s escape-time 0\n";
}

Tmux::~Tmux() {
  if (started_) {
    if (!serverGone_) Run({"kill-server"});
    // A program that outlives the hang-up (or ignores it) must not outlive the test.
    if (panePid_ > 0) kill(-panePid_, SIGKILL);
  }
  std::error_code ec;
  std::filesystem::remove(config_, ec);
  std::filesystem::remove(exitFile_, ec);
  std::filesystem::remove(exitFile_ + ".new", ec);
  if (!socketPath_.empty()) std::filesystem::remove(socketPath_, ec);
}

int Tmux::Run(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", config_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, out);
}

bool Tmux::Start(const std::string& command, const std::string& workDir,
                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> args = {"new-session", "-d", "-s", "ld", "-x", std::to_string(startCols_),
                                   "-y", std::to_string(startRows_), "-c", workDir};
  std::map<std::string, std::string> vars = env;
  vars.emplace("TERM", "screen");
  // tmux is a UTF-8 terminal: its programs are told so, whatever locale the tests run in
  // (an empty variable counts as none).
  vars.emplace("LANG", "C.UTF-8");
  vars.emplace("LC_ALL", "");
  vars.emplace("LC_CTYPE", "");
  for (const auto& [name, value] : vars) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  // The pane's own TERM comes from default-terminal; the command gets the one asked for.
  // The shell notes the exit code in a file once the command has ended (tmux's own
  // record of a dead pane's status can come late).
  std::string script = "TERM='" + vars["TERM"] + "'; export TERM\n" + command + "\necho $? > '" + exitFile_ +
                       ".new'; mv '" + exitFile_ + ".new' '" + exitFile_ + "'\n";
  args.push_back(script);
  args.insert(args.end(), {";", "set", "-g", "window-size", "manual"});
  started_ = Run(args) == 0;
  if (started_) {
    socketPath_ = Format("#{socket_path}");
    panePid_ = std::atoi(Format("#{pane_pid}").c_str());
  }
  return started_;
}

// With -l tmux does not look up key names, so "Enter" is typed as five letters; "--" lets the text
// begin with a dash.
void Tmux::SendText(const std::string& literal) { Run({"send-keys", "-t", kTarget, "-l", "--", literal}); }

void Tmux::SendKeys(const std::vector<std::string>& keyNames) {
  for (const auto& key : keyNames) Run({"send-keys", "-t", kTarget, key});
}

void Tmux::SendBytes(const std::string& bytes) {
  std::vector<std::string> args = {"send-keys", "-t", kTarget, "-H"};
  char hex[3];
  // Going through unsigned char keeps a high byte at two digits: 0xE9 becomes "e9" instead of a
  // sign-extended value. The buffer holds those digits and the closing zero.
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    args.push_back(hex);
  }
  Run(args);
}

void Tmux::HangUp() {
  if (started_ && !serverGone_) Run({"kill-server"});
  // Keeps a second call and the destructor from running kill-server again; panePid_ stays set so
  // that the destructor can still kill what survives.
  serverGone_ = true;
}

void Tmux::Resize(int cols, int rows) {
  Run({"resize-window", "-t", "ld", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::string Tmux::Capture() {
  std::string out;
  Run({"capture-pane", "-p", "-t", kTarget}, &out);
  return out;
}

std::string Tmux::CaptureWithEscapes() {
  std::string out;
  Run({"capture-pane", "-p", "-e", "-t", kTarget}, &out);
  return out;
}

std::string Tmux::Format(const std::string& format) {
  std::string out;
  Run({"display-message", "-p", "-t", kTarget, format}, &out);
  // The output ends with a line end, which would spoil comparisons; trailing blanks of the value
  // are dropped with it.
  return Trim(out);
}

bool Tmux::WaitForText(const std::string& text, Ms timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The pane is checked before the clock, so even a zero timeout looks once. Rows are joined by
  // line ends, so text that wraps onto the next row is not found.
  do {
    if (Capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kPoll);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool Tmux::WaitForTextGone(const std::string& text, Ms timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    if (Capture().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(kPoll);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::optional<int> Tmux::WaitForExit(Ms timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(exitFile_);
    int code;
    // Until the command ends the file does not exist and the read fails, which means polling
    // again. The shell renames a finished file into place, so a half-written code is not seen
    // here.
    if (in >> code) return code;
    std::this_thread::sleep_for(kPoll);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

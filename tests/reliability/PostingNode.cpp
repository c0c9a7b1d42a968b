/*
 * Forks a child that posts letters into MAIL, and lets the parent steer it over two pipes: single
 * command bytes go down, newline-ended text lines come back. The calls have an order: construct,
 * WaitReady, Go, then Stop if the posts are to end early, then Finish. WaitReady has to come
 * before Finish because both take the next line from the same pipe, and Finish expects the one
 * with the counts.
 */
#include "tests/reliability/PostingNode.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

#include "app/screens/CriteriaScreen.h"
#include "app/screens/Driver.h"
#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"
#include "msgbase/PostMessage.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/ProcessEnv.h"
#include "platform/Signals.h"
#include "tests/support/ProgramAtMail.h"

std::string NodeSubject(int node, int i) { return "Node " + std::to_string(node) + " letter " + std::to_string(i); }

std::vector<std::string> NodeLetter(int node, int i) {
  // 1 to 14 lines of up to 76 characters: from one text block to four or five.
  std::vector<std::string> lines;
  // Node 1, letter 1 gives 1 + 10 % 14 = 11 lines. Text depends on node and i alone, so it can be
  // rebuilt from a parsed subject.
  int count = 1 + (node * 7 + i * 3) % 14;
  for (int l = 1; l <= count; ++l) {
    std::string line =
        "Node " + std::to_string(node) + ", letter " + std::to_string(i) + ", line " + std::to_string(l) + ":";
    int width = (l * 13 + i) % 77;
    while (static_cast<int>(line.size()) < width) line += l % 3 == 0 ? "    " : " pad";
    if (line.size() > 76) line.resize(76);
    lines.push_back(l % 5 == 0 ? std::string() : line);
  }
  return lines;
}

bool ParseNodeSubject(const std::string& subject, int* node, int* i) {
  // sscanf ignores what follows the second number, so the subject is rebuilt and compared: "Node 1
  // letter 2x" scans as 1 and 2 but is rejected.
  return std::sscanf(subject.c_str(), "Node %d letter %d", node, i) == 2 && NodeSubject(*node, *i) == subject;
}

namespace {

// Real time and real sleeps, the sleeps cut short by the divisor.
class FastWaitClock : public platform::ClockSource {
 public:
  FastWaitClock(platform::ClockSource& real, int divisor) : real_(real), divisor_(divisor < 1 ? 1 : divisor) {}
  platform::DateTime Now() override { return real_.Now(); }
  uint32_t Ticks() override { return real_.Ticks(); }
  int64_t Micros() override { return real_.Micros(); }
  // With divisor 20, 100 ms becomes 5 and 10 ms becomes 1 rather than 0, so a waiting loop still
  // pauses between tries.
  void SleepMs(int ms) override { real_.SleepMs(ms <= 0 ? 0 : std::max(1, ms / divisor_)); }

 private:
  platform::ClockSource& real_;
  int divisor_;
};

// A pipe may take only part of the text, so the rest is offered again; any error but an
// interruption drops it silently.
void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The byte from the parent within timeoutMs: 'g', 's', 0 for none, 'e' for its end.
char Command(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, timeoutMs);
  if (ready <= 0) return 0;
  char c = 0;
  ssize_t n = ::read(fd, &c, 1);
  return n == 1 ? c : 'e';
}

// The node's screen in one line: the file layer's reports, or why it did not start.
std::string ReportLines() {
  // Rows are joined with "|" because a newline would end the line the parent reads.
  std::istringstream screen(platform::ConsoleScreen().Text());
  std::string out;
  for (std::string line; std::getline(screen, line);)
    if (!line.empty()) out += line + "|";
  return out;
}

int NodeMain(const NodePlan& plan, int control, int results) {
  // The fork copied whatever the test process had set up: start from nothing, as a new
  // program does.
  EndTestPlatform();
  // The real clock is fetched before the wrapper is installed, and the wrapper is static so that
  // it lasts as long as the child.
  static FastWaitClock clock(platform::TheClock(), plan.clockDivisor);
  StartTestPlatform(&clock, nullptr);
  if (::chdir(plan.workDir.c_str()) != 0) return 90;
  platform::SetEnvOverride("SLBBS", plan.boardDir);
  ResetProgramModules();

  NodeReport report;
  int code = platform::RunProgram([&] {
    if (!StartProgramAtMail()) platform::EndProgram(91);
    WriteAll(results, "ready\n");
    char c = Command(control, -1);
    if (c != 'g') platform::EndProgram(0);

    std::mt19937 rng(plan.seed);
    // The upper bound is raised to the minimum if the plan has it lower, since the distribution
    // requires an ordered range.
    std::uniform_int_distribution<int> pause(plan.minPauseMs, std::max(plan.minPauseMs, plan.maxPauseMs));
    // An empty list would make size() - 1 wrap round to a huge index.
    std::uniform_int_distribution<size_t> to(0, plan.recipients.empty() ? 0 : plan.recipients.size() - 1);
    MessageHeader header;
    header.SetFromName("Node " + std::to_string(plan.node));
    // i advances after a refused post too, so refusals leave gaps in the stored letters' numbers.
    for (int i = 1; i <= plan.maxPosts; ++i) {
      auto text = std::make_unique<MessageText>();
      TextInit(*text);
      for (const std::string& line : NodeLetter(plan.node, i)) TextAppendLine(*text, line);
      uint8_t time[2], date[3];
      PackTime(time);
      PackDate(date);
      header.SetPostTime(time);
      header.SetPostDate(date);
      header.SetSubject(NodeSubject(plan.node, i));
      header.SetToName(plan.recipients.empty() ? std::string() : plan.recipients[to(rng)]);
      if (PostMessage(*text, header) != 0)
        ++report.stored;
      else
        ++report.refused;
      TextFree(text);
      // The pause between posts is also the wait for a command: a stop byte cuts it short, and a
      // post under way is finished first.
      c = Command(control, pause(rng));
      if (c == 's' || c == 'e') break;
    }
    CloseArea();
    CloseUserFiles();
    CloseConfig();
    platform::EndProgram(0);
  });
  // Sent after RunProgram returns, so a start that failed with 91 also reports its screen.
  WriteAll(results, "stored " + std::to_string(report.stored) + " refused " + std::to_string(report.refused) +
                        " reports " + ReportLines() + "\n");
  return code;
}

}  // namespace

PostingNode::PostingNode(const NodePlan& plan) {
  int toChild[2], toParent[2];
  if (::pipe(toChild) != 0) return;
  // The fields are not set yet, so the destructor would not close the first pipe. pid_ stays -1,
  // which makes WaitReady return false and Finish return at once.
  if (::pipe(toParent) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  // Output still buffered here would be copied by the fork and could appear twice.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(toChild[1]);
    ::close(toParent[0]);
    // Stays 99 when an exception escapes NodeMain. The child leaves through _exit, so the exit
    // handlers and static destructors copied from the test process do not run.
    int code = 99;
    try {
      code = NodeMain(plan, toChild[0], toParent[1]);
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(toChild[0]);
  ::close(toParent[1]);
  // The parent has closed its copies of the child's ends; otherwise reading results_ would not
  // report the end of the child.
  control_ = toChild[1];
  results_ = toParent[0];
}

PostingNode::~PostingNode() {
  // After Finish the pid has been reaped and may belong to another process, so it must not be
  // signalled.
  if (pid_ > 0 && !finished_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (control_ >= 0) ::close(control_);
  if (results_ >= 0) ::close(results_);
}

// One read may bring several lines or part of one; what is left over stays in pending_ for the
// next call. The timeout applies to each wait for data, not to the whole line.
bool PostingNode::ReadLine(std::string* line, int timeoutMs) {
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    pollfd p{results_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[512];
    ssize_t n = ::read(results_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool PostingNode::WaitReady() {
  std::string line;
  return pid_ > 0 && ReadLine(&line, 30000) && line == "ready";
}

void PostingNode::Go() { WriteAll(control_, "g"); }

void PostingNode::Stop() { WriteAll(control_, "s"); }

NodeReport PostingNode::Finish() {
  // A second call returns the same report without waiting again.
  if (finished_ || pid_ <= 0) return report_;
  std::string line;
  // The line is read before waitpid, so a child blocked on a full pipe can finish writing and
  // exit.
  if (ReadLine(&line, 120000)) {
    std::sscanf(line.c_str(), "stored %d refused %d", &report_.stored, &report_.refused);
    auto at = line.find(" reports ");
    // 9 is the length of " reports " with both its spaces.
    if (at != std::string::npos) report_.reports = line.substr(at + 9);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  finished_ = true;
  // A death by signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
  report_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return report_;
}

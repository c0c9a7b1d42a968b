// A program on a pseudo-terminal of its own, for tests and benchmarks that need the very
// bytes it writes (no terminal in between to interpret them, as tmux is) or that time it:
// what it writes is collected as it comes, and bytes are sent as a terminal sends keys.
//
//   PtyRun run;
//   ASSERT_TRUE(run.Start({probe, "keys"}, dir.path(), {{"TERM", "xterm"}, {"LANG", std::nullopt}}));
//   ASSERT_TRUE(run.WaitFor("PROBE READY"));
//   run.Send("q");
//   EXPECT_EQ(run.WaitForExit(), 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PtyRun {
 public:
  using Ms = std::chrono::milliseconds;
  static constexpr Ms kWait{10000};

  PtyRun() = default;
  ~PtyRun();  // kills the program if it still runs
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Runs argv in workDir on a terminal of cols x rows; env sets variables (nullopt: removes
  // one from the environment handed on).
  bool Start(const std::vector<std::string>& argv, const std::string& workDir,
             const std::map<std::string, std::optional<std::string>>& env, int cols = 80, int rows = 25);
  void Send(std::string_view bytes);
  // Reads what the program writes until everything since `from` (an offset into Output())
  // holds text; false after the timeout or when the program has closed the terminal.
  bool WaitFor(std::string_view text, size_t from = 0, Ms timeout = kWait);
  // Everything the program has written so far.
  const std::string& Output() const { return output_; }
  // The exit code once the program has ended (128 + n for signal n); nullopt on timeout.
  std::optional<int> WaitForExit(Ms timeout = kWait);
  pid_t Pid() const { return pid_; }

 private:
  // Bytes read within the timeout (0: none came), -1 when nothing more can come.
  int ReadSome(Ms timeout);

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  std::optional<int> exit_;
};

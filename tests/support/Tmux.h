// A real terminal for end-to-end tests: a tmux server of the test's own (its own socket,
// so tests never meet each other or a user's tmux), one pane of exactly 80 x 25 (or the
// size asked for) running one command. Waits poll the pane instead of sleeping.
//
//   TMUX_REQUIRED();                        // skips the test when tmux is not installed
//   Tmux tmux;
//   ASSERT_TRUE(tmux.Start(binary + " -x", dir.path(), {{"SLBBS", board}}));
//   ASSERT_TRUE(tmux.WaitForText("Press [ENTER]"));
//   tmux.SendText("LETTER.TXT");            // literal text
//   tmux.SendKeys({"Enter", "F10", "Escape"});  // tmux key names: Up, BSpace, C-c, ...
//   EXPECT_EQ(tmux.WaitForExit(), 0);
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define TMUX_REQUIRED()                                              \
  do {                                                               \
    if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed"; \
  } while (0)

class Tmux {
 public:
  using Ms = std::chrono::milliseconds;
  static constexpr Ms kWait{10000};

  static bool Available();

  Tmux();
  ~Tmux();  // kills the server and every process still running in the pane
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts the command (a shell command line: pipes and redirections work) in workDir
  // with these variables added to the environment. TERM is "screen" (8 colours) and the
  // locale C.UTF-8 (LANG; LC_ALL and LC_CTYPE empty) unless env sets others.
  bool Start(const std::string& command, const std::string& workDir,
             const std::map<std::string, std::string>& env = {});

  void SendText(const std::string& literal);
  void SendKeys(const std::vector<std::string>& keyNames);
  // The bytes exactly as a terminal would send them, in one write (send-keys -H).
  void SendBytes(const std::string& bytes);
  // Ends the tmux server as a dropped SSH session would end a terminal: the pane's
  // processes get SIGHUP and are left to end on their own (the destructor still kills
  // what is left).
  void HangUp();
  // Changes the window's size (to test resizing; the pane starts at 80 x 25).
  void Resize(int cols, int rows);
  // The size the pane starts at, for a Start still to come.
  void StartSize(int cols, int rows) {
    startCols_ = cols;
    startRows_ = rows;
  }

  // The pane's rows as text, one line each (trailing blanks dropped by tmux).
  std::string Capture();
  // The same with the colours and attributes as escape sequences.
  std::string CaptureWithEscapes();
  // Polls until the pane shows text; false after the timeout.
  bool WaitForText(const std::string& text, Ms timeout = kWait);
  // Polls until the pane no longer shows text.
  bool WaitForTextGone(const std::string& text, Ms timeout = kWait);
  // The command's exit code once it has ended; nullopt when it has not within the
  // timeout (128 + n when a signal n ended it).
  std::optional<int> WaitForExit(Ms timeout = kWait);
  // A tmux format evaluated for the pane, e.g. "#{alternate_on}" or "#{cursor_x}".
  std::string Format(const std::string& format);

  const std::string& socket() const { return socket_; }

 private:
  // Runs tmux with these arguments on this test's server; answers its exit code, with
  // its standard output in *out when asked for.
  int Run(const std::vector<std::string>& args, std::string* out = nullptr);

  std::string socket_;
  std::string config_;
  std::string exitFile_;  // the shell writes the command's exit code here
  std::string socketPath_;
  int panePid_ = -1;
  int startCols_ = 80;
  int startRows_ = 25;
  bool started_ = false;
  bool serverGone_ = false;
};

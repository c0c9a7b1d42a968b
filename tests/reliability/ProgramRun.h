// The built letterdrop as a process of its own, without a terminal: keys on its standard
// input, its last screen on its standard output (kept in a file of the run directory).
// The suites send it signals at chosen moments and read how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct RunOutcome {
  bool exited = false;  // ended by exit (code), else by a signal (signal)
  int code = -1;
  int signal = 0;
  bool timedOut = false;  // still running after the wait: killed
  std::string screen;     // what it wrote on standard output
  std::string errors;     // what it wrote on standard error
  double seconds = 0;     // from the start to the end
};

class ProgramRun {
 public:
  // Starts binary in workDir with env added to the environment and keys on its input,
  // which is then closed (a key wait after the last key ends the program cleanly).
  // args follow the program's name.
  ProgramRun(const std::string& binary, const std::string& workDir, const std::map<std::string, std::string>& env,
             const std::string& keys, const std::vector<std::string>& args = {});
  ~ProgramRun();  // kills the process if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  void Signal(int signalNumber);
  // Milliseconds since the start.
  double ElapsedMs() const;
  // Whether it has ended (does not wait).
  bool Ended();
  // Waits for the end, at most timeout; then kills it (timedOut).
  RunOutcome Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string outPath_, errPath_;
  std::chrono::steady_clock::time_point start_, end_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadText(const std::string& path);
// The number in the summary "A total of N users were notified!", or -1.
int NotifiedCount(const std::string& screen);

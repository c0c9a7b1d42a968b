// A forked child process that runs a function and talks with the test line by line, for
// tests that need a second process (region locks are held per open file, across
// processes). The child ends with _exit, so nothing of the test framework runs twice.
//
//   ChildProcess child([](ChildProcess::Channel& ch) {
//     for (std::string cmd; ch.Receive(&cmd);) ch.Send(Answer(cmd));
//     return 0;
//   });
//   EXPECT_EQ(child.Ask("lock"), "33");
#pragma once

#include <functional>
#include <string>

class ChildProcess {
 public:
  class Channel {
   public:
    Channel(int in, int out) : in_(in), out_(out) {}
    void Send(const std::string& line);
    bool Receive(std::string* line);  // false when the other side has closed
    void Close();

   private:
    int in_;
    int out_;
    std::string buffer_;
  };

  // Forks; the child runs body and exits with its result.
  explicit ChildProcess(std::function<int(Channel&)> body);
  ~ChildProcess();  // ends the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Send(const std::string& line) { channel_.Send(line); }
  // The child's next line ("" when the child has gone).
  std::string Receive();
  // Sends a line and answers the child's reply ("" when the child has gone).
  std::string Ask(const std::string& line);
  // Closes the channel and waits: the child's exit code (-1 when a signal ended it).
  int Wait();

 private:
  int pid_ = -1;
  Channel channel_{-1, -1};
  bool waited_ = false;
  int code_ = -1;
};

// The state letter /proc gives a process: 'T' stopped by a signal, 'S' sleeping, 'R'
// running, ...; '?' when it is gone.
char ProcessState(int pid);
// Waits, at most 20 s, until the process is stopped (stopped true) or is no longer
// stopped; false when it did not come to that.
bool WaitForProcessState(int pid, bool stopped);

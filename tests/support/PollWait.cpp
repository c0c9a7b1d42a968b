/*
 * Looks at the first word of the task's syscall file every 10 ms until it is the number of poll or
 * ppoll.
 */
#include "tests/support/PollWait.h"

#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool IsPoll(long number) {
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
#ifdef SYS_ppoll
  if (number == SYS_ppoll) return true;
#endif
  return false;
}

}  // namespace

bool WaitUntilInPoll(pid_t task) {
  const std::string path = "/proc/" + std::to_string(task) + "/syscall";
  for (int tries = 0; tries < 1000; ++tries) {
    std::ifstream in(path);
    std::string first;
    if (!(in >> first)) return false;
    // "running" while it runs, else the number of the call it is blocked in.
    if (first != "running" && first.find_first_not_of("0123456789") != std::string::npos) return false;
    if (first != "running" && IsPoll(std::stol(first))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

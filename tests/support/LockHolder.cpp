/*
 * Forks a child that opens the file itself, then locks on "hold" and unlocks on other commands
 * until its channel closes; a failed open exits with 1.
 */
#include "tests/support/LockHolder.h"

#include "platform/Files.h"

ChildProcess LockHolder(const std::string& file) {
  return ChildProcess([file](ChildProcess::Channel& ch) {
    platform::FileSystem& fs = platform::RealFileSystem();
    platform::FileHandle h = platform::kNoHandle;
    if (fs.Open(file, true, &h) != 0) return 1;
    for (std::string cmd; ch.Receive(&cmd);) {
      int code = fs.Lock(h, cmd == "hold", 0, 12);
      ch.Send(std::to_string(code));
    }
    fs.Close(h);
    return 0;
  });
}

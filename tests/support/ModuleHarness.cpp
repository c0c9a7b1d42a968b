/*
 * Puts the process-wide platform state into a known condition around a test and forks a process
 * that competes for a file lock. StartTestPlatform leaves environment overrides alone; only
 * EndTestPlatform clears them.
 */
#include "tests/support/ModuleHarness.h"

#include "platform/Console.h"
#include "platform/Memory.h"
#include "platform/ProcessEnv.h"
#include "platform/Signals.h"

void StartTestPlatform(platform::ClockSource* clock, platform::FileSystem* fs, bool memoryConsole) {
  platform::ResetExitChain();
  platform::ResetSignals();
  platform::ClearHeapOverride();
  if (memoryConsole) platform::ConsoleStartMemory();
  platform::SetClock(clock);
  platform::SetFileSystem(fs);
}

void EndTestPlatform() {
  platform::ResetExitChain();
  platform::ResetSignals();
  platform::SetFileSystem(nullptr);
  platform::SetClock(nullptr);
  platform::ClearHeapOverride();
  platform::ClearEnvOverrides();
}

ChildProcess LockHolder(const std::string& file) {
  return ChildProcess([file](ChildProcess::Channel& ch) {
    platform::FileSystem& fs = platform::RealFileSystem();
    platform::FileHandle h = platform::kNoHandle;
    if (fs.Open(file, true, &h) != 0) return 1;
    for (std::string cmd; ch.Receive(&cmd);) {
      int code = fs.Lock(h, cmd != "release", 0, 12);
      // Both "hold" and "try" have locked by now. The reply after "try" is still the code of
      // taking the lock, not of giving it back.
      if (cmd == "try" && code == 0) fs.Lock(h, false, 0, 12);
      ch.Send(std::to_string(code));
    }
    fs.Close(h);
    return 0;
  });
}

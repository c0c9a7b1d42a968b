// What every in-process test of the program's modules stands on: the platform pointed at
// the test's clock and file system and back, the exit code of a body that ends the
// program, and another node holding a region lock. ProgramModules.h adds the program's
// own start-up and reset lists for tests of the message base and above; a test of a lower
// folder starts only the modules of its own layer, with these pieces around them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Clock.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "tests/support/ChildProcess.h"

// Nothing on the exit chain, no stop request, no heap override; the test's clock and file
// system; the in-memory console unless the test starts one of its own.
void StartTestPlatform(platform::ClockSource* clock, platform::FileSystem* fs, bool memoryConsole = true);
// The exit chain and the stop request dropped, the real clock and file system back, no
// heap or environment override left for the next test.
void EndTestPlatform();

// Runs body, which must end the program; answers its exit code.
template <typename Body>
int ExitCodeOf(Body body) {
  try {
    body();
  } catch (const platform::ProgramExit& e) {
    return e.code;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

// Another node as a forked process that holds a shared file's region lock (bytes 0 to
// 11, as every node locks) on "hold" and gives it back on "release"; each answers the
// lock call's code ("0" when done). "try" takes the lock and gives it back at once:
// "0" when it was free.
//
//   ChildProcess holder = LockHolder(mailDir + "/MAIL.HDR");
//   ASSERT_EQ(holder.Ask("hold"), "0");
ChildProcess LockHolder(const std::string& file);

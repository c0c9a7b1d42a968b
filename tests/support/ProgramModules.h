// The programs' own start-up and reset lists (app/core/Startup.h) for tests of the message
// base and above, the benchmark and the reliability nodes: a module added to that list
// is started and reset here too.
#pragma once

#include "app/core/Startup.h"
#include "platform/Exit.h"
#include "platform/Signals.h"
#include "tests/support/ModuleHarness.h"

// Every module back to before StartModules, whatever a test left; a reset that ends the
// program (a lock it cannot give back) does not keep the others from theirs. The exit
// chain and the stop request are dropped after.
inline void ResetProgramModules() {
  ForEachModuleReset([](void (*reset)()) {
    try {
      reset();
    } catch (const platform::ProgramExit&) {
    }
  });
  platform::ResetExitChain();
  platform::ResetSignals();
}

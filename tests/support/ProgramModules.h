// The program's own start-up and reset lists (app/Driver.h) for tests of the message
// base and above, the benchmark and the reliability nodes: a module added to the driver
// is started and reset here too.
#pragma once

#include "app/screens/Driver.h"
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

// The program as the driver has it when a mailing run begins: started, its start-up
// data loaded (a screen that ends the program when some is missing) and MAIL open.
// Answers whether MAIL opened.
inline bool StartProgramAtMail() {
  StartModules();
  LoadStartupData();
  return OpenArea("MAIL", SelectAllFiles);
}

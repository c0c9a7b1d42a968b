// The interactive program as far as its mailing run, for the tests that run it in process.
#pragma once

#include "app/screens/Driver.h"
#include "tests/support/ProgramModules.h"

// The program as the driver has it when a mailing run begins: started, its start-up
// data loaded (a screen that ends the program when some is missing) and MAIL open.
// Answers whether MAIL opened.
inline bool StartProgramAtMail() {
  StartModules();
  LoadStartupData();
  return OpenArea("MAIL", SelectAllFiles);
}

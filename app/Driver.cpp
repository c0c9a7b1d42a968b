#include "app/Driver.h"

#include "platform/Exit.h"

int LetterdropMain(int, char**) {
  return platform::RunProgram([] {});
}

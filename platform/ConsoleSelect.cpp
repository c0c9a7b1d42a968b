#include "platform/ConsoleSelect.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/Console.h"
#include "platform/ShownText.h"
#include "platform/StreamConsole.h"
#include "platform/TerminalConsole.h"

namespace platform {

bool ConsoleStartForProcess() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    // A run nobody can see is never started: keys would still act, a mailing included.
    std::string why;
    if (!TerminalConsole::CanShowScreen(&why)) {
      std::fprintf(stderr, "letterdrop: %s\n", ShownName(why).c_str());
      return false;
    }
    if (auto terminal = TerminalConsole::Start()) {
      ConsoleStart(std::move(terminal));
      return true;
    }
    std::fputs("letterdrop: this terminal cannot be used (no description of it is installed; check TERM)\n", stderr);
    return false;
  }
  ConsoleStart(std::make_unique<StreamConsole>());
  return true;
}

}  // namespace platform

#include "platform/ConsoleSelect.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/Console.h"
#include "platform/StreamConsole.h"
#include "platform/TerminalConsole.h"

namespace platform {

void ConsoleStartForProcess() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    if (auto terminal = TerminalConsole::Start()) {
      ConsoleStart(std::move(terminal));
      return;
    }
    std::fputs("letterdrop: this terminal cannot be used (check TERM); running without it\n", stderr);
  }
  ConsoleStart(std::make_unique<StreamConsole>());
}

}  // namespace platform

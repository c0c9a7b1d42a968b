/*
 * Gathers console bytes in one buffer, which backspace edits, and passes it to the sink when a
 * line break or the console's end flushes it.
 */
#include "platform/LineConsole.h"

#include <unistd.h>

#include "platform/Exit.h"

namespace platform {

void LineConsole::Written(std::string_view bytes) {
  for (char ch : bytes) {
    if (ch == '\r' || ch == '\n')
      FlushLine();
    else if (ch == '\b') {
      if (!line_.empty()) line_.pop_back();
    } else if (ch != 7) {
      line_.push_back(ch);
    }
  }
}

void LineConsole::FlushLine() {
  std::string line;
  // Emptying line_ before the sink runs lets a sink that writes to this console start a fresh
  // line.
  line.swap(line_);
  size_t end = line.find_last_not_of(' ');
  if (end == std::string::npos) return;
  line.erase(end + 1);
  if (sink_) sink_(line);
}

void LineConsole::Idle() { EndProgram(0); }

void LineConsole::Finish(const Screen&) { FlushLine(); }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace platform

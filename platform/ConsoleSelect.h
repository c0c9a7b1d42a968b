// Chooses the console for the running process: the terminal when standard input and
// output are both a terminal, else the stream console (keys from standard input, the
// last screen written to standard output; see platform/StreamConsole.h). A terminal
// that curses cannot work with (an unknown TERM) also gets the stream console, after a
// one-line note on standard error.
#pragma once

namespace platform {

void ConsoleStartForProcess();

}  // namespace platform

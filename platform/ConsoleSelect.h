// Chooses the console for the running process: the terminal when standard input and
// output are both a terminal, else the stream console (keys from standard input, the
// last screen written to standard output; see platform/StreamConsole.h). A terminal
// that cannot show the screen (it cannot place the cursor, as TERM=dumb, or curses cannot
// work with it at all) gets no console: a one-line reason on standard error, nothing read
// from the terminal or written to it, and the caller ends with kNoScreenExitCode.
#pragma once

namespace platform {

inline constexpr int kNoScreenExitCode = 78;

// False when the terminal cannot show the screen (the reason is on standard error).
bool ConsoleStartForProcess();

}  // namespace platform

// The one way out of the program: an exit chain that runs on every end, normal or fatal,
// the handler registered last running first.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Thrown by EndProgram, caught by RunProgram (and by tests that check a fatal path).
struct ProgramExit {
  int code;
};

[[noreturn]] void EndProgram(int code);

// An unhandled input/output failure or a failed fixed-size memory request: one report
// line naming the error number and its meaning in words ("Runtime error 5 (access
// denied): creating /srv/run/QMX.TMP"), then the end with that number as exit code.
// Callers name the file by its full path (AbsolutePath).
// why, when given, is said instead of the code's own words ("is a directory").
[[noreturn]] void RunTimeError(int code, const std::string& what = {}, const std::string& why = {});

inline constexpr int kOutOfMemoryError = 203;

void PushExitHandler(std::function<void()> handler);
// Runs and removes every handler, last registered first. A handler that itself ends the
// program does not stop the rest of the chain.
void RunExitChain();
void ResetExitChain();  // drops every handler without running it (tests)
size_t ExitHandlerCount();

// Runs the program body: on its end (ProgramExit, or out of memory) runs the exit chain,
// finishes the console and returns the exit code.
int RunProgram(const std::function<void()>& body);

}  // namespace platform

#include "platform/Exit.h"

#include <new>
#include <vector>

#include "platform/Console.h"
#include "platform/ErrorText.h"
#include "platform/ShownText.h"

namespace platform {
namespace {

std::vector<std::function<void()>>& Chain() {
  static std::vector<std::function<void()>> chain;
  return chain;
}

}  // namespace

void EndProgram(int code) { throw ProgramExit{code}; }

void RunTimeError(int code, const std::string& what, const std::string& why) {
  WriteLn();
  Write("Runtime error ");
  WriteNumber(code);
  // The number stays first: scripts and the sysop's notes go by it.
  Write(" (");
  Write(why.empty() ? ErrorText(code) : why);
  Write(")");
  // What was being done names a file, maybe one a board file names: its control bytes
  // must not move the cursor on the screen or reach the terminal.
  if (!what.empty()) {
    Write(": ");
    Write(EscapeControlBytes(what));
  }
  WriteLn();
  EndProgram(code);
}

void PushExitHandler(std::function<void()> handler) { Chain().push_back(std::move(handler)); }

void RunExitChain() {
  auto& chain = Chain();
  while (!chain.empty()) {
    auto handler = std::move(chain.back());
    chain.pop_back();
    try {
      handler();
    } catch (const ProgramExit&) {
      // An exit handler that ends the program again only ends itself; the chain goes on.
    } catch (const std::bad_alloc&) {
    }
  }
}

void ResetExitChain() { Chain().clear(); }
size_t ExitHandlerCount() { return Chain().size(); }

int RunProgram(const std::function<void()>& body) {
  int code = 0;
  try {
    try {
      body();
    } catch (const std::bad_alloc&) {
      RunTimeError(kOutOfMemoryError, "Heap overflow");
    }
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  RunExitChain();
  ConsoleFinish();
  return code;
}

}  // namespace platform

// A small program on the real console for the end-to-end tests of the terminal: it shows
// a fixed screen and the codes of the key bytes it reads, so a test can check in tmux how
// keys arrive, how cells are drawn and how the terminal is left.
//   ld-consoleprobe keys    show the codes of each key's bytes; 'q' ends with 0, 'x' with 7
//   ld-consoleprobe flood   write many lines quickly, then wait for a key
//   ld-consoleprobe sleep   write a line, then sleep 5 s without polling
//   ld-consoleprobe segv    draw, then die of SIGSEGV
//   ld-consoleprobe abort   draw, then abort()
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/ConsoleSelect.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Signals.h"

using namespace platform;

namespace {

// Waits for a key as the program's key reader does, giving time back meanwhile.
uint8_t ReadKey() {
  while (!KeyPressed()) ConsoleIdle();
  return ReadChar();
}

// Notes how the probe ended in probe.exit, from the exit chain, so a test can see that a
// way out ran the chain (a hang-up leaves no screen to look at).
void NoteExit() {
  FileHandle h;
  if (Fs().Create("probe.exit", &h) != kErrNone) return;
  std::string note = "stop " + std::to_string(StopSignal()) + "\n";
  uint32_t done;
  Fs().Write(h, 0, note.data(), static_cast<uint32_t>(note.size()), &done);
  Fs().Close(h);
}

void DrawFixedScreen() {
  TextBackground(0);
  ClrScr();
  TextColor(15);
  Write("PROBE READY");
  GotoXY(1, 2);
  TextColor(7);
  Write("\xC9\xCD\xBB \xB0\xB1\xB2\xDB \x82\x9C\xE1 \x01\x18");  // ╔═╗ ░▒▓█ é£ß ☺↑
  GotoXY(1, 3);
  TextColor(14);
  TextBackground(1);
  Write("YELLOW ON BLUE");
  TextBackground(0);
  TextColor(143);
  Write(" BLINK");
  TextColor(4);
  Write(" RED");
  TextColor(7);
  GotoXY(1, 25);
  Write("BOTTOM ROW");
  GotoXY(1, 5);
  Write("#0 LAST: none.");
}

// Each group of key bytes that arrives together (an extended key is two) is shown on
// row 5 as "#<group> LAST: <codes>." so a test can wait for exactly one key's effect.
void Keys() {
  DrawFixedScreen();
  for (int group = 1;; ++group) {
    std::string codes;
    bool quit = false, fail = false;
    do {
      uint8_t b = ReadKey();
      codes += (codes.empty() ? "" : " ") + std::to_string(b);
      quit = quit || b == 'q';
      fail = fail || b == 'x';
    } while (KeyPressed());
    GotoXY(1, 5);
    ClrEol();
    Write("#" + std::to_string(group) + " LAST: " + codes + ".");
    if (quit) EndProgram(0);
    if (fail) EndProgram(7);
  }
}

void Flood() {
  ClrScr();
  for (int i = 1; i <= 20000; ++i) {
    Write("line ");
    WriteNumber(i);
    WriteLn();
  }
  Write("FLOOD DONE");
  ReadKey();
}

void Sleep() {
  ClrScr();
  Write("BEFORE SLEEP");
  DelayMs(5000);
  Write(" AFTER SLEEP");
  ReadKey();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "keys";
  InstallSignalHandlers();
  return RunProgram([&] {
    PushExitHandler(NoteExit);
    if (!ConsoleStartForProcess()) EndProgram(kNoScreenExitCode);
    if (mode == "flood") return Flood();
    if (mode == "sleep") return Sleep();
    if (mode == "segv" || mode == "abort") {
      DrawFixedScreen();
      ConsoleFlush();
      if (mode == "abort") std::abort();  // as an uncaught exception or a failed check ends
      std::raise(SIGSEGV);
    }
    Keys();
  });
}

// The console without a terminal (standard output is not a TTY): the program runs on the
// in-memory screen, takes its keys from standard input and, at the end, writes its last
// screen to standard output as text lines: UTF-8, the glyphs of the screen's code page 437,
// a control byte in a cell shown as \xNN (platform/ShownText.h).
//
// Keys are the input's bytes, taken as they are, with no escape sequences: Enter is "\r",
// ESC is "\033", an extended key is the byte 0 then its scan code (F10: "\0" "D"; Up:
// "\0" "H"). A script drives the program with printf, for example
//   printf 'x\033' | letterdrop > screen.txt
//
// End of input: when the program waits for a key (Idle with no key left) and standard
// input has ended, the program ends cleanly: Idle throws ProgramExit{0}, so the exit
// chain runs and the last screen is written, exactly as on any other way out. A program
// can therefore never hang waiting for keys that will not come.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/Console.h"

namespace platform {

class StreamConsole : public ConsoleBackend {
 public:
  // Keys from inFd, the last screen to outFd (descriptors the caller keeps open).
  explicit StreamConsole(int inFd = 0, int outFd = 1) : in_(inFd), out_(outFd) {}

  bool KeyWaiting() override;
  uint8_t ReadByte() override;
  void Idle() override;
  void Finish(const Screen& screen) override;

 private:
  void Fill(int waitMs);  // reads what input there is, waiting up to waitMs for some

  int in_;
  int out_;
  std::deque<uint8_t> keys_;
  bool ended_ = false;
  bool finished_ = false;
};

}  // namespace platform

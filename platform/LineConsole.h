// A console with no screen to show, for a program that runs without anybody at the
// keyboard (the scripted mailer): every line the program writes to the console is handed
// on as one text line, so that the file layer's reports ("LOCK Error 33 on file ...")
// reach whoever reads the program's standard error. The screen itself is still kept in
// memory, as on every console.
//
// CR and LF end a line; empty lines (and lines of blanks) are dropped, since the screen
// writes them only for spacing. A line left unfinished ("Please wait") is handed on when
// the program writes something else of its own (FlushLine) or the console finishes. No key ever comes: a wait for one ends the program at once (exit code 0, as
// the end of input does on the stream console), so it can never hang.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/Console.h"

namespace platform {

class LineConsole : public ConsoleBackend {
 public:
  using LineSink = std::function<void(std::string_view line)>;
  // Lines go to sink; an empty sink drops them.
  explicit LineConsole(LineSink sink) : sink_(std::move(sink)) {}

  void Written(std::string_view bytes) override;
  bool KeyWaiting() override { return false; }
  uint8_t ReadByte() override { return 0; }
  void Idle() override;
  void Finish(const Screen&) override;
  // Hands on the unfinished line, if any, as a line of its own.
  void FlushLine();

 private:
  LineSink sink_;
  std::string line_;
};

// True when standard error is a terminal (a progress line may then be redrawn in place).
bool StandardErrorIsTerminal();

}  // namespace platform

// The console on a real terminal, through ncursesw.
//
// Keys: the terminal is in raw mode, so Ctrl+C (3), Ctrl+Z (26), Ctrl+S (19) and Ctrl+Q
// reach the program as keys and never stop or freeze it. The bytes the terminal sends are
// read here and become DOS keys through platform/TerminalKeys.h: an extended key is the
// byte 0 followed by its scan code (F1-F10 59-68, Home 71, Up 72, PgUp 73, Left 75,
// Right 77, End 79, Down 80, PgDn 81, Ins 82, Del 83), whatever TERM says, with the keys
// of TERM's own description; Backspace gives 8, DEL too unless the description (or a BBS
// terminal's TERM) makes it Delete; Enter gives 13, CR LF once; a lone ESC gives 27 once
// nothing has followed it for the ESC delay (75 ms, or ESCDELAY milliseconds); an escape
// sequence neither knows is no key; characters beyond ASCII arrive as their code page 437
// bytes. The program sets no terminal mode but curses' own (the alternate screen, the
// cursor), and curses puts those back at the end: not the keypad's application mode, nor
// xterm's meta mode.
//
// Screen: the 80 x 25 cells are drawn at the top left in the 16 DOS colours (bright ones
// as bold on an 8-colour terminal) with blinking, and bytes as their code page 437 glyphs
// in the locale's character set (platform/Console.h: a terminal of 24 rows shows 24 of
// them, and a line end on its last row scrolls). A glyph the set lacks is drawn from the
// terminal's line-drawing set where it has one (box lines, blocks, arrows), else as "?".
// The locale named by LC_ALL, LC_CTYPE or LANG is taken at its word, the C locale's ASCII
// included; with none named, or one not installed here, the terminal is taken to speak
// UTF-8. Drawing is deferred while the program writes quickly and caught up whenever it
// waits (key poll, idle, sleep). A resize redraws the screen as it stands; on a terminal
// smaller than 80 x 24 a message asks for a bigger one and says that keys wait: keys
// typed blind meanwhile are dropped, unless the program takes them all the same (the
// mailing run, whose ESC still halts it; Console.h, ConsoleTakeUnseenKeys).
//
// Waiting: Idle() (called only by keyboard waits, never inside a post) sleeps until a
// byte comes, a signal (a resize, a hang-up, a termination request) or the end of the ESC
// delay: an idle screen costs no wake-ups. It ends the program with exit code 0 through
// the exit chain once a hang-up or termination has been asked for (platform/Signals.h):
// the post in progress, if any, has been finished by then, and after a hang-up no key can
// come any more. KeyWaiting() asks the terminal at most once a millisecond, so a program
// that looks for a key between pieces of work pays next to nothing for it.
//
// A stop of the job (SIGTSTP sent to it, the terminal used from the background; Ctrl+Z
// itself is a key): Suspend() restores the terminal before the process stops, Resume()
// takes it again after SIGCONT and redraws the whole screen at the terminal's size then.
//
// Way out: Finish() restores the terminal, then prints the last screen as text lines so
// it stays readable in the shell. A fatal signal (SIGSEGV, SIGABRT, ...) or exit() also
// restores it. After a hang-up nothing more is drawn or printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/Console.h"
#include "platform/TerminalKeys.h"

namespace platform {

class TerminalConsole : public ConsoleBackend {
 public:
  // Takes over the terminal on standard input and output; nullptr when curses cannot
  // work with it (an unknown TERM, say).
  static std::unique_ptr<TerminalConsole> Start();
  // False, with the reason in *why, when the terminal on standard output cannot show the
  // screen (it cannot place the cursor: TERM=dumb, a printing terminal). Nothing is read
  // from the terminal or written to it.
  static bool CanShowScreen(std::string* why);
  ~TerminalConsole() override;

  void Present(const Screen& screen) override;
  int Rows() override;
  bool KeyWaiting() override;
  uint8_t ReadByte() override;
  void Idle() override;
  void Flush() override;
  void Finish(const Screen& screen) override;
  void TakeUnseenKeys(bool take) override;
  void Suspend() override;
  void Resume() override;

 private:
  TerminalConsole() = default;
  // Takes the keys the terminal has sent into keys_, waiting up to waitMs (-1: until a
  // byte, a signal or the end of the ESC delay) for the first.
  void Poll(int waitMs);
  bool ReadInput(int waitMs);
  void TakeResize();
  void Resized();
  void Draw();
  void DrawTooSmall();
  bool TooSmall() const;

  std::deque<uint8_t> keys_;
  TerminalKeys keyReader_;
  bool takeUnseenKeys_ = false;
  std::string smallShown_;           // the too-small message on the terminal, if any
  const Screen* pending_ = nullptr;  // presented but not yet drawn
  Screen drawn_;                     // what the terminal shows
  bool drawnValid_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
  int64_t lastLookMs_ = 0;  // when the terminal was last asked for input
  int unlooked_ = 0;        // key checks since the clock was last read for one
  int uncounted_ = 0;       // changes presented since the clock was last read for one
  bool inputEnded_ = false;
  bool finished_ = false;
  bool suspended_ = false;  // the terminal is the shell's until Resume()
};

}  // namespace platform

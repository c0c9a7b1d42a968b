// The program's one text console: an 80 x 25 screen of DOS colour cells with a cursor,
// shown through a backend (a real terminal, or nothing at all in tests) that also
// supplies the keys. Writing follows the DOS console: past column 80 wraps to the next
// row, a line end on the last row scrolls the screen up. The last row is row 25, or row
// 24 where the terminal has only 24 (ConsoleSetRows): no screen of the program draws on
// row 25, so a terminal of 80 x 24 shows them all, and text written at the cursor past
// its last row scrolls there as on a console of that size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kLeastScreenRows = 24;  // the fewest rows that show every screen

struct Cell {
  uint8_t ch = ' ';
  uint8_t fg = 7;  // 0..15
  uint8_t bg = 0;  // 0..7
  bool blink = false;
  bool operator==(const Cell&) const = default;
};

struct Screen {
  std::array<Cell, kScreenCols * kScreenRows> cells{};
  int col = 1;  // cursor, counted from 1
  int row = 1;
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool blink = false;
  int rows = kScreenRows;  // the rows shown: 24 or 25; GotoXY past them is ignored

  Cell& At(int c, int r) { return cells[static_cast<size_t>((r - 1) * kScreenCols + (c - 1))]; }
  const Cell& At(int c, int r) const { return cells[static_cast<size_t>((r - 1) * kScreenCols + (c - 1))]; }
  // One row as its characters, trailing blanks kept (80 bytes).
  std::string Row(int r) const;
  // The whole screen as text lines, trailing blanks and trailing empty rows dropped.
  std::string Text() const;
};

// Where the screen is shown and where keys come from.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // The screen changed; show it (a terminal backend may defer until input is polled).
  virtual void Present(const Screen&) {}
  // The bytes of one Write, as the program wrote them at the cursor, before they are
  // drawn: for a backend that passes the program's output on as text lines.
  virtual void Written(std::string_view) {}
  // A key byte is waiting.
  virtual bool KeyWaiting() = 0;
  // The next key byte; an extended key arrives as 0 followed by its scan code.
  // Only called after KeyWaiting() answered true.
  virtual uint8_t ReadByte() = 0;
  // Waiting for a key with none there: give the processor back for a moment.
  virtual void Idle() = 0;
  // The program is about to sleep: show whatever Present() has deferred.
  virtual void Flush() {}
  // The program is ending: restore the terminal and leave the last screen readable.
  virtual void Finish(const Screen&) {}
  // The rows the terminal shows, when the console starts; a change later is told through
  // ConsoleSetRows.
  virtual int Rows() { return kScreenRows; }
  // Whether keys typed while the screen cannot be seen are taken (see ConsoleTakeUnseenKeys).
  virtual void TakeUnseenKeys(bool) {}
  // The job is about to stop (platform/Signals.h): the terminal goes back to the shell as
  // it was before the program started.
  virtual void Suspend() {}
  // The job goes on after its stop: the terminal is taken again and the whole screen drawn
  // anew, since the shell and other programs have written over it meanwhile.
  virtual void Resume() {}
};

// In-memory backend: keys come from a script; running out of keys while the program
// waits for one throws KeysExhausted, so a test never hangs.
struct KeysExhausted {};

class MemoryConsole : public ConsoleBackend {
 public:
  // Notes the lowest row the cursor has stood on.
  void Present(const Screen& screen) override;
  void PushKeys(std::string_view bytes);
  void PushExtended(uint8_t scanCode);  // 0 then the scan code
  bool KeyWaiting() override { return !keys_.empty(); }
  uint8_t ReadByte() override;
  void Idle() override;
  size_t KeysLeft() const { return keys_.size(); }
  void TakeUnseenKeys(bool take) override { takesUnseenKeys = take; }
  int idleCalls = 0;
  bool takesUnseenKeys = false;
  int lowestCursorRow = 1;  // a screen that never reaches row 25 leaves it alone

 private:
  std::deque<uint8_t> keys_;
};

// Module operations on the one console.
void ConsoleStart(std::unique_ptr<ConsoleBackend> backend);
// Starts on an in-memory backend and returns it, for tests.
MemoryConsole& ConsoleStartMemory();
void ConsoleFinish();  // hands the last screen to the backend; safe to call twice
Screen& ConsoleScreen();
ConsoleBackend* ConsoleBackendInUse();
// The terminal shows this many rows (taken as 24 or 25). Fewer than before: a cursor below
// the new last row moves up to it with the text above it, as on a console, and the rows
// no longer shown are cleared.
void ConsoleSetRows(int rows);

void TextColor(int color);       // above 15: colour mod 16, blinking
void TextBackground(int color);  // taken mod 8
int TextForeground();            // as set: 0..15, +128 when blinking
int TextBackgroundColor();
void GotoXY(int col, int row);  // ignored when outside the screen
int WhereX();
int WhereY();
void Write(std::string_view bytes);  // CR, LF and BS act as on DOS; other bytes are drawn
void WriteLn(std::string_view bytes = {});
void WriteNumber(long long value);
void ClrScr();  // current background, cursor to 1,1
void ClrEol();
bool KeyPressed();
uint8_t ReadChar();  // waits (giving time back) until a key is there
// A wait for a key: the backend gives the processor back for a moment. A key wait is a
// point where the program holds no lock, so a stop of the job asked for is taken here.
void ConsoleIdle();
void ConsoleFlush();  // brings a deferring backend's display up to date
// Keys typed while the screen cannot be seen (a terminal too small for it) are normally
// dropped: the operator cannot see what they would answer. A screen that only watches for
// ESC while it works (the mailing run) takes them all the same.
void ConsoleTakeUnseenKeys(bool take);
// Around a stop of the job: see ConsoleBackend::Suspend and Resume.
void ConsoleSuspend();
void ConsoleResume();
void DelayMs(int ms);  // through the clock, so tests pay no real time

}  // namespace platform

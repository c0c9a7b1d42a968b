/*
 * Draws the program's output into one in-memory screen and passes it to the backend that shows it.
 * The functions share the state behind State(): ConsoleStart must set a backend before keys can be
 * read, while drawing works without one. A Write goes raw to the backend's Written, then byte by
 * byte into the cells, then one Present shows the result. Keys come the other way, from the
 * backend through KeyPressed and ReadChar, with ConsoleIdle called while none is there.
 */
#include "platform/Console.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Signals.h"

namespace platform {
namespace {

struct ConsoleState {
  Screen screen;
  std::unique_ptr<ConsoleBackend> backend;
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

void BlankRow(Screen& s, int r) {
  for (int c = 1; c <= kScreenCols; ++c) s.At(c, r) = Cell{' ', s.fg, s.bg, false};
}

// Rows 2..last move up one; the last becomes blank.
void ScrollUp(Screen& s, int last) {
  // Top down, so each row is copied from one not yet overwritten.
  for (int r = 1; r < last; ++r)
    for (int c = 1; c <= kScreenCols; ++c) s.At(c, r) = s.At(c, r + 1);
  BlankRow(s, last);
}

void LineFeed(Screen& s) {
  if (s.row >= s.rows)
    ScrollUp(s, s.rows);
  else
    ++s.row;
}

void Present() {
  auto& st = State();
  if (st.backend) st.backend->Present(st.screen);
}

}  // namespace

std::string Screen::Row(int r) const {
  std::string out;
  for (int c = 1; c <= kScreenCols; ++c) out.push_back(static_cast<char>(At(c, r).ch));
  return out;
}

std::string Screen::Text() const {
  std::string out;
  int last = kScreenRows;
  while (last > 0 && Row(last).find_last_not_of(' ') == std::string::npos) --last;
  for (int r = 1; r <= last; ++r) {
    std::string line = Row(r);
    // In a blank line the search gives npos, and npos + 1 wraps to 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

void MemoryConsole::Present(const Screen& screen) { lowestCursorRow = std::max(lowestCursorRow, screen.row); }

void MemoryConsole::PushKeys(std::string_view bytes) {
  for (char ch : bytes) keys_.push_back(static_cast<uint8_t>(ch));
}

void MemoryConsole::PushExtended(uint8_t scanCode) {
  keys_.push_back(0);
  keys_.push_back(scanCode);
}

uint8_t MemoryConsole::ReadByte() {
  if (keys_.empty()) throw KeysExhausted{};
  uint8_t b = keys_.front();
  keys_.pop_front();
  return b;
}

void MemoryConsole::Idle() {
  ++idleCalls;
  if (keys_.empty()) throw KeysExhausted{};
}

void ConsoleStart(std::unique_ptr<ConsoleBackend> backend) {
  auto& st = State();
  st.screen = Screen{};
  st.backend = std::move(backend);
  if (st.backend) st.screen.rows = std::clamp(st.backend->Rows(), kLeastScreenRows, kScreenRows);
  Present();
}

MemoryConsole& ConsoleStartMemory() {
  auto mem = std::make_unique<MemoryConsole>();
  // Taken before the move, since mem is empty after it; the reference holds until the next
  // ConsoleStart destroys this backend.
  MemoryConsole& ref = *mem;
  ConsoleStart(std::move(mem));
  return ref;
}

void ConsoleFinish() {
  auto& st = State();
  if (st.backend) st.backend->Finish(st.screen);
}

Screen& ConsoleScreen() { return State().screen; }
ConsoleBackend* ConsoleBackendInUse() { return State().backend.get(); }

void ConsoleSetRows(int rows) {
  auto& s = State().screen;
  rows = std::clamp(rows, kLeastScreenRows, kScreenRows);
  if (rows == s.rows) return;
  // s.rows must still be the old count here. Going from 25 to 24 with the cursor on row 25, one
  // scroll brings its text to row 24 and the cursor follows; the loop below then clears row 25.
  for (; s.row > rows; --s.row) ScrollUp(s, s.rows);
  for (int r = rows + 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) s.At(c, r) = Cell{};
  s.rows = rows;
  Present();
}

void TextColor(int color) {
  auto& s = State().screen;
  s.fg = static_cast<uint8_t>(color & 15);
  // 142 is 128 + 14: colour 14, blinking. TextForeground gives the same 142 back, so a saved
  // colour can be set again through TextColor.
  s.blink = (color & 0xFF) > 15;
}

void TextBackground(int color) { State().screen.bg = static_cast<uint8_t>(color & 7); }

int TextForeground() {
  auto& s = State().screen;
  return s.fg + (s.blink ? 128 : 0);
}

int TextBackgroundColor() { return State().screen.bg; }

void GotoXY(int col, int row) {
  auto& s = State().screen;
  if (col < 1 || col > kScreenCols || row < 1 || row > s.rows) return;
  s.col = col;
  s.row = row;
  Present();
}

int WhereX() { return State().screen.col; }
int WhereY() { return State().screen.row; }

void Write(std::string_view bytes) {
  if (auto& backend = State().backend) backend->Written(bytes);
  auto& s = State().screen;
  for (char raw : bytes) {
    uint8_t ch = static_cast<uint8_t>(raw);
    switch (ch) {
      case '\r': s.col = 1; break;
      case '\n': LineFeed(s); break;
      case '\b':
        if (s.col > 1) --s.col;
        break;
      case 7: break;  // bell
      default:
        s.At(s.col, s.row) = Cell{ch, s.fg, s.bg, s.blink};
        // The wrap comes at once, not with the next byte: a character at column 80 of the last row
        // scrolls the screen, and 80 characters from column 1 followed by a WriteLn leave an empty
        // row.
        if (++s.col > kScreenCols) {
          s.col = 1;
          LineFeed(s);
        }
    }
  }
  Present();
}

void WriteLn(std::string_view bytes) {
  Write(bytes);
  Write("\r\n");
}

void WriteNumber(long long value) { Write(std::to_string(value)); }

void ClrScr() {
  auto& s = State().screen;
  s.cells.fill(Cell{' ', s.fg, s.bg, false});
  s.col = 1;
  s.row = 1;
  Present();
}

void ClrEol() {
  auto& s = State().screen;
  for (int c = s.col; c <= kScreenCols; ++c) s.At(c, s.row) = Cell{' ', s.fg, s.bg, false};
  Present();
}

bool KeyPressed() {
  auto& st = State();
  return st.backend && st.backend->KeyWaiting();
}

// Needs a backend: without one KeyPressed stays false and ReadByte is never reached.
uint8_t ReadChar() {
  auto& st = State();
  while (!KeyPressed()) ConsoleIdle();
  return st.backend->ReadByte();
}

void ConsoleIdle() {
  TakeJobStop();
  auto& st = State();
  if (st.backend) st.backend->Idle();
}

void ConsoleFlush() {
  auto& st = State();
  if (st.backend) st.backend->Flush();
}

void ConsoleTakeUnseenKeys(bool take) {
  auto& st = State();
  if (st.backend) st.backend->TakeUnseenKeys(take);
}

void ConsoleSuspend() {
  auto& st = State();
  if (st.backend) st.backend->Suspend();
}

void ConsoleResume() {
  auto& st = State();
  if (st.backend) st.backend->Resume();
}

void DelayMs(int ms) { TheClock().SleepMs(ms); }

}  // namespace platform

// Map of this file: module state and the fatal-signal guard; colours; glyphs; keys;
// the backend's operations.
#include "platform/TerminalConsole.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/Cp437.h"
#include "platform/Exit.h"
#include "platform/Signals.h"

namespace platform {
namespace {

// ---- Module state and the fatal-signal guard ----

// Set while curses owns the terminal; read by the signal handler.
volatile sig_atomic_t g_cursesActive = 0;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[std::size(kFatalSignals)];

void RestoreTerminal() {
  if (g_cursesActive) {
    g_cursesActive = 0;
    endwin();
  }
}

// Puts the terminal back, then lets the signal do what it would have done (a core dump,
// or a sanitizer's report, whichever handler was there before).
void OnFatalSignal(int sig, siginfo_t* info, void*) {
  RestoreTerminal();
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    if (kFatalSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  // A fault raised by the processor comes back by itself when the instruction runs again,
  // with its details intact; a sent one is sent again.
  bool fault = sig != SIGABRT && info && info->si_code > 0;
  if (!fault) raise(sig);
}

void InstallFatalGuard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction sa{};
    sa.sa_sigaction = OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(kFatalSignals[i], &sa, &g_previous[i]);
  }
  std::atexit(RestoreTerminal);
}

// ---- Colours ----

// DOS counts the colour bits blue, green, red; curses red, green, blue.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class ColourMode { Mono, Eight, Sixteen };
ColourMode g_colourMode = ColourMode::Mono;

// Light grey on black, the screen's usual colours, take pair 0 when the terminal has no
// pair to spare for it (an 8-colour terminal with 64 pairs).
constexpr int kDefaultCombo = 7;
bool g_defaultInPairZero = false;

int ComboCount() { return g_colourMode == ColourMode::Sixteen ? 128 : 64; }

int Combo(int fg, int bg) {
  return g_colourMode == ColourMode::Sixteen ? bg * 16 + fg : bg * 8 + (fg & 7);
}

short PairOf(int combo) {
  if (g_defaultInPairZero) {
    if (combo == kDefaultCombo) return 0;
    return static_cast<short>(combo < kDefaultCombo ? combo + 1 : combo);
  }
  return static_cast<short>(combo + 1);
}

short CursesColour(int dos) {
  short c = kCursesColour[dos & 7];
  return dos >= 8 ? static_cast<short>(c + 8) : c;
}

void StartColours() {
  g_colourMode = ColourMode::Mono;
  g_defaultInPairZero = false;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 128)
    g_colourMode = ColourMode::Sixteen;
  else if (COLORS >= 8 && COLOR_PAIRS >= 64)
    g_colourMode = ColourMode::Eight;
  else
    return;
  if (COLOR_PAIRS <= ComboCount()) {
    g_defaultInPairZero = true;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  }
  for (int combo = 0; combo < ComboCount(); ++combo) {
    short pair = PairOf(combo);
    if (pair == 0) continue;
    int fg = g_colourMode == ColourMode::Sixteen ? combo % 16 : combo % 8;
    int bg = g_colourMode == ColourMode::Sixteen ? combo / 16 : combo / 8;
    init_pair(pair, CursesColour(fg), kCursesColour[bg]);
  }
}

void CellLook(const Cell& cell, attr_t* attr, short* pair) {
  *attr = cell.blink ? A_BLINK : A_NORMAL;
  *pair = 0;
  if (g_colourMode == ColourMode::Mono) {
    if (cell.fg >= 8) *attr |= A_BOLD;
    if (cell.bg != 0) *attr |= A_REVERSE;
    return;
  }
  if (g_colourMode == ColourMode::Eight && cell.fg >= 8) *attr |= A_BOLD;
  *pair = PairOf(Combo(cell.fg, cell.bg));
}

// ---- Glyphs ----

bool g_utf8 = false;

// On a terminal that is not UTF-8, the line and block glyphs come from the terminal's
// own line-drawing set, keyed by its letters.
constexpr char kBoxAcs[] = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";  // bytes 179..218
static_assert(sizeof(kBoxAcs) - 1 == 218 - 179 + 1);

char AcsLetter(uint8_t b) {
  if (b >= 179 && b <= 218) return kBoxAcs[b - 179];
  switch (b) {
    case 176: case 177: case 178: return 'a';
    case 219: case 220: case 221: case 222: case 223: case 254: return '0';
    case 248: return 'f';
    case 241: return 'g';
    case 243: return 'y';
    case 242: return 'z';
    case 227: return '{';
    case 156: return '}';
    case 7: case 249: case 250: return '~';
    case 4: return '`';
    case 16: case 26: return '+';
    case 17: case 27: return ',';
    case 24: case 30: return '-';
    case 25: case 31: return '.';
    default: return 0;
  }
}

void DrawCell(int col, int row, const Cell& cell) {
  attr_t attr;
  short pair;
  CellLook(cell, &attr, &pair);
  char32_t glyph = Cp437ToUnicode(cell.ch);
  if (!g_utf8 && glyph >= 128) {
    if (char letter = AcsLetter(cell.ch)) {
      mvaddch(row - 1, col - 1, NCURSES_ACS(letter) | attr | COLOR_PAIR(pair));
      return;
    }
    glyph = '?';
  }
  wchar_t text[2] = {static_cast<wchar_t>(glyph), 0};
  cchar_t cc;
  setcchar(&cc, text, attr, pair, nullptr);
  mvadd_wch(row - 1, col - 1, &cc);
}

// ---- Keys ----

struct KeyScan {
  int key;
  uint8_t scan;
};

const KeyScan kKeyScans[] = {
    {KEY_F(1), 59},  {KEY_F(2), 60},  {KEY_F(3), 61},   {KEY_F(4), 62},   {KEY_F(5), 63},
    {KEY_F(6), 64},  {KEY_F(7), 65},  {KEY_F(8), 66},   {KEY_F(9), 67},   {KEY_F(10), 68},
    {KEY_F(11), 133}, {KEY_F(12), 134},
    {KEY_HOME, 71},  {KEY_UP, 72},    {KEY_PPAGE, 73},  {KEY_LEFT, 75},   {KEY_B2, 76},
    {KEY_RIGHT, 77}, {KEY_END, 79},   {KEY_DOWN, 80},   {KEY_NPAGE, 81},  {KEY_IC, 82},
    {KEY_DC, 83},
    // The keypad's corners and the names some terminals give Home and End.
    {KEY_A1, 71},    {KEY_A3, 73},    {KEY_C1, 79},     {KEY_C3, 81},     {KEY_FIND, 71},
    {KEY_SELECT, 79}, {KEY_LL, 79},
    {KEY_BTAB, 15},  // Shift+Tab
};

uint8_t ScanCodeOf(int key) {
  for (const KeyScan& k : kKeyScans)
    if (k.key == key) return k.scan;
  if (key >= KEY_F(13) && key <= KEY_F(22)) return static_cast<uint8_t>(84 + key - KEY_F(13));  // Shift+F1..F10
  return 0;
}

int64_t MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

void SleepMsReal(int ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Writing faster than this draws at most once per this many milliseconds.
constexpr int kDrawIntervalMs = 40;
constexpr int kIdleWaitMs = 10;
constexpr int kEscDelayMs = 25;

}  // namespace

// ---- The backend ----

std::unique_ptr<TerminalConsole> TerminalConsole::Start() {
  // Only the character type matters to the terminal; numbers keep their C form.
  setlocale(LC_CTYPE, "");
  g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!g_utf8) {
    // No locale chosen at all (common over SSH): today's terminals speak UTF-8.
    const char* name = setlocale(LC_CTYPE, nullptr);
    if (name && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) &&
        setlocale(LC_CTYPE, "C.UTF-8"))
      g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  }
  set_escdelay(kEscDelayMs);
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  // A TERM this machine has no description of (a terminal program's own name, say) still
  // is, nearly always, an xterm-like terminal.
  for (const char* fallback : {"xterm", "vt100"}) {
    if (screen) break;
    screen = newterm(fallback, stdout, stdin);
    if (screen) {
      const char* term = std::getenv("TERM");
      std::fprintf(stderr, "letterdrop: TERM=%s is not known here; using %s\n", term ? term : "", fallback);
    }
  }
  if (!screen) return nullptr;
  set_term(screen);
  g_cursesActive = 1;
  InstallFatalGuard();
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  curs_set(1);
  StartColours();
  return std::unique_ptr<TerminalConsole>(new TerminalConsole());
}

TerminalConsole::~TerminalConsole() {
  if (!finished_ && g_cursesActive && !TerminalGone()) RestoreTerminal();
}

bool TerminalConsole::TooSmall() const { return COLS < kScreenCols || LINES < kScreenRows; }

void TerminalConsole::Present(const Screen& screen) {
  pending_ = &screen;
  if (MsSince(lastDraw_) >= kDrawIntervalMs) Draw();
}

void TerminalConsole::Flush() {
  if (pending_) Draw();
}

void TerminalConsole::Draw() {
  const Screen* s = pending_;
  pending_ = nullptr;
  lastDraw_ = std::chrono::steady_clock::now();
  if (!s || finished_ || TerminalGone()) return;
  if (TooSmall()) {
    DrawTooSmall();
    return;
  }
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      if (!drawnValid_ || !(s->At(c, r) == drawn_.At(c, r))) DrawCell(c, r, s->At(c, r));
  drawn_ = *s;
  drawnValid_ = true;
  move(s->row - 1, s->col - 1);
  refresh();
}

void TerminalConsole::DrawTooSmall() {
  drawnValid_ = false;
  attrset(A_NORMAL);
  erase();
  std::string message = "Letterdrop needs a terminal of at least 80 x 25; this one is " +
                        std::to_string(COLS) + " x " + std::to_string(LINES);
  mvaddnstr(0, 0, message.c_str(), COLS * LINES - 1);
  refresh();
}

void TerminalConsole::Resized() {
  // The cells curses remembers no longer match the terminal's: paint everything anew.
  drawnValid_ = false;
  attrset(A_NORMAL);
  erase();
  clearok(curscr, TRUE);
  pending_ = &ConsoleScreen();
  Draw();
}

void TerminalConsole::TakeCharacter(uint32_t ch) {
  switch (ch) {
    case 0: keys_.push_back(0); keys_.push_back(3); return;  // Ctrl+@, as DOS gives it
    case 127: keys_.push_back(8); return;
    case '\n':
    case '\r': keys_.push_back(13); return;
    default: break;
  }
  int b = UnicodeToCp437(ch);
  if (b >= 0) keys_.push_back(static_cast<uint8_t>(b));
}

void TerminalConsole::TakeKey(int key) {
  switch (key) {
    case KEY_RESIZE: Resized(); return;
    case KEY_BACKSPACE: keys_.push_back(8); return;
    case KEY_ENTER: keys_.push_back(13); return;
    default: break;
  }
  if (uint8_t scan = ScanCodeOf(key)) {
    keys_.push_back(0);
    keys_.push_back(scan);
  }
}

void TerminalConsole::Poll(int waitMs) {
  if (finished_ || TerminalGone()) {
    if (waitMs > 0) SleepMsReal(waitMs);
    return;
  }
  auto start = std::chrono::steady_clock::now();
  timeout(waitMs);
  wint_t ch;
  int got = get_wch(&ch);
  if (got == ERR) {
    // A terminal at its end answers at once; still give the processor back.
    int64_t spent = MsSince(start);
    if (waitMs > 0 && spent < waitMs) SleepMsReal(static_cast<int>(waitMs - spent));
    return;
  }
  size_t before = keys_.size();
  if (got == KEY_CODE_YES)
    TakeKey(static_cast<int>(ch));
  else
    TakeCharacter(static_cast<uint32_t>(ch));
  // Keys typed while the screen cannot be seen are not taken as the operator's answers.
  if (TooSmall()) keys_.resize(before);
}

bool TerminalConsole::KeyWaiting() {
  if (pending_ && MsSince(lastDraw_) >= kDrawIntervalMs) Draw();
  if (keys_.empty()) Poll(0);
  return !keys_.empty();
}

uint8_t TerminalConsole::ReadByte() {
  if (keys_.empty()) return 0;
  uint8_t b = keys_.front();
  keys_.pop_front();
  return b;
}

void TerminalConsole::Idle() {
  // A key wait is never inside a post, so a hang-up or termination can end the program
  // here, through the exit chain; after a hang-up no key would ever come.
  if (StopRequested()) EndProgram(0);
  // The program waits: the operator must see everything it has written.
  if (pending_) Draw();
  if (keys_.empty()) Poll(kIdleWaitMs);
}

void TerminalConsole::Finish(const Screen& screen) {
  if (finished_) return;
  finished_ = true;
  pending_ = nullptr;
  if (TerminalGone()) {
    g_cursesActive = 0;  // nobody is there to restore it for
    return;
  }
  RestoreTerminal();
  std::string text = screen.Text();
  std::string out;
  if (g_utf8) {
    out = Cp437ToUtf8(text);
  } else {
    for (char ch : text) out += static_cast<uint8_t>(ch) < 128 ? ch : '?';
  }
  std::fflush(stdout);
  for (size_t done = 0; done < out.size();) {
    ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform

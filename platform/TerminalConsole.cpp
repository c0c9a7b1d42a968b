// Map of this file: module state and the fatal-signal guard; colours; glyphs; keys;
// the backend's operations.
#include "platform/TerminalConsole.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <time.h>
#include <wchar.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Cp437.h"
#include "platform/Exit.h"
#include "platform/ProcessEnv.h"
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
    struct sigaction sa {};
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

int Combo(int fg, int bg) { return g_colourMode == ColourMode::Sixteen ? bg * 16 + fg : bg * 8 + (fg & 7); }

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
    case 176:
    case 177:
    case 178: return 'a';
    case 219:
    case 220:
    case 221:
    case 222:
    case 223:
    case 254: return '0';
    case 248: return 'f';
    case 241: return 'g';
    case 243: return 'y';
    case 242: return 'z';
    case 227: return '{';
    case 156: return '}';
    case 7:
    case 249:
    case 250: return '~';
    case 4: return '`';
    case 16:
    case 26: return '+';
    case 17:
    case 27: return ',';
    case 24:
    case 30: return '-';
    case 25:
    case 31: return '.';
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

// The keys of the terminal's own description, for sequences the table does not know.
struct CapabilityKey {
  const char* name;
  uint8_t scan;
};

const CapabilityKey kCapabilityKeys[] = {
    {"kf1", 59},
    {"kf2", 60},
    {"kf3", 61},
    {"kf4", 62},
    {"kf5", 63},
    {"kf6", 64},
    {"kf7", 65},
    {"kf8", 66},
    {"kf9", 67},
    {"kf10", 68},
    {"kf11", 133},
    {"kf12", 134},
    {"kf13", 84},
    {"kf14", 85},
    {"kf15", 86},
    {"kf16", 87},
    {"kf17", 88},
    {"kf18", 89},
    {"kf19", 90},
    {"kf20", 91},
    {"kf21", 92},
    {"kf22", 93},  // Shift+F1..F10
    {"khome", 71},
    {"kcuu1", 72},
    {"kpp", 73},
    {"kcub1", 75},
    {"kb2", 76},
    {"kcuf1", 77},
    {"kend", 79},
    {"kcud1", 80},
    {"knp", 81},
    {"kich1", 82},
    {"kdch1", 83},
    // The keypad's corners and the names some terminals give Home and End.
    {"ka1", 71},
    {"ka3", 73},
    {"kc1", 79},
    {"kc3", 81},
    {"kfnd", 71},
    {"kslt", 79},
    {"kll", 79},
    {"kcbt", 15},  // Shift+Tab
};

const char* StringCapability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

int EscDelayMs() {
  std::optional<std::string> value = GetEnv("ESCDELAY");
  if (!value || value->empty() || value->size() > 5) return kDefaultEscDelayMs;
  for (char c : *value)
    if (c < '0' || c > '9') return kDefaultEscDelayMs;
  return std::stoi(*value);
}

TerminalKeyOptions KeyOptions() {
  TerminalKeyOptions options;
  options.escDelayMs = EscDelayMs();
  options.utf8 = g_utf8;
  if (!g_utf8)
    for (int b = 128; b < 256; ++b) {
      wint_t wc = btowc(b);
      options.highBytes[static_cast<size_t>(b - 128)] = wc == WEOF ? 0 : static_cast<char32_t>(wc);
    }
  return options;
}

// A resize is noted by the signal and acted on when the program next looks for keys.
volatile sig_atomic_t g_resized = 0;

void OnResize(int) { g_resized = 1; }

void InstallResizeHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
}

int64_t MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMsReal(int ms) {
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Writing faster than this draws at most once per this many milliseconds.
constexpr int kDrawIntervalMs = 40;
constexpr int kIdleWaitMs = 10;

}  // namespace

// ---- The backend ----

bool TerminalConsole::CanShowScreen(std::string* why) {
  int error = 0;
  // Reads the description only: nothing is sent to the terminal or read from it.
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return true;  // Start() deals with it
  const bool positions = StringCapability("cup") != nullptr && tigetflag(const_cast<char*>("hc")) <= 0;
  del_curterm(cur_term);
  if (positions) return true;
  const char* term = std::getenv("TERM");
  *why = std::string("TERM=") + (term ? term : "") + " cannot place the cursor, and the screens need it";
  return false;
}

std::unique_ptr<TerminalConsole> TerminalConsole::Start() {
  // Only the character type matters to the terminal; numbers keep their C form.
  setlocale(LC_CTYPE, "");
  g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!g_utf8) {
    // No locale chosen at all (common over SSH): today's terminals speak UTF-8.
    const char* name = setlocale(LC_CTYPE, nullptr);
    if (name && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) && setlocale(LC_CTYPE, "C.UTF-8"))
      g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  }
  // Before curses starts, so that it leaves resizes to this backend.
  InstallResizeHandler();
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
  // Keys are read here, byte by byte, not by curses: its keypad mode stays off, so the
  // terminal's keypad keeps sending digits, and it never looks at the input itself.
  typeahead(-1);
  meta(stdscr, TRUE);  // all eight bits of every byte: UTF-8 arrives whole
  curs_set(1);
  StartColours();
  std::unique_ptr<TerminalConsole> console(new TerminalConsole());
  console->keyReader_ = TerminalKeys(KeyOptions());
  for (const CapabilityKey& k : kCapabilityKeys)
    if (const char* sequence = StringCapability(k.name)) console->keyReader_.AddSequence(sequence, k.scan);
  return console;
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
  smallShown_.clear();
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
  std::string message = "Letterdrop needs a terminal of at least 80 x 25; this one is " + std::to_string(COLS) + " x " +
                        std::to_string(LINES) + ".";
  std::string keys = takeUnseenKeys_ ? "The mailing run goes on, and ESC still halts it."
                                     : "Keys wait until the window is enlarged; keys typed meanwhile are ignored.";
  if (message + keys == smallShown_) return;  // already there: no flicker while the program writes
  smallShown_ = message + keys;
  attrset(A_NORMAL);
  erase();
  // Word by word, so that even a narrow window shows whole words.
  int row = 0, col = 0;
  for (const std::string& paragraph : {message, keys}) {
    size_t at = 0;
    while (at < paragraph.size() && row < LINES) {
      size_t end = paragraph.find(' ', at);
      if (end == std::string::npos) end = paragraph.size();
      int len = static_cast<int>(end - at);
      if (col > 0 && col + 1 + len > COLS) ++row, col = 0;
      if (row >= LINES) break;
      if (col > 0) ++col;
      mvaddnstr(row, col, paragraph.c_str() + at, std::min(len, COLS - col));
      col += len;
      at = end + 1;
    }
    ++row, col = 0;
  }
  refresh();
}

void TerminalConsole::Resized() {
  // The cells curses remembers no longer match the terminal's: paint everything anew.
  drawnValid_ = false;
  smallShown_.clear();
  attrset(A_NORMAL);
  erase();
  clearok(curscr, TRUE);
  pending_ = &ConsoleScreen();
  Draw();
}

void TerminalConsole::TakeResize() {
  if (!g_resized) return;
  g_resized = 0;
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return;
  resize_term(ws.ws_row, ws.ws_col);
  Resized();
}

bool TerminalConsole::ReadInput(int waitMs) {
  bool got = false;
  // Everything already sent is read before any time is judged, so a key the program was
  // slow to read still arrives whole.
  for (int wait = waitMs;; wait = 0) {
    struct pollfd p {
      STDIN_FILENO, POLLIN, 0
    };
    if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) break;
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;  // the terminal is at its end
    keyReader_.Feed(std::string_view(buf, static_cast<size_t>(n)), NowMs(), keys_);
    got = true;
  }
  return got;
}

void TerminalConsole::Poll(int waitMs) {
  if (finished_ || TerminalGone()) {
    if (waitMs > 0) SleepMsReal(waitMs);
    return;
  }
  TakeResize();
  auto start = std::chrono::steady_clock::now();
  int wait = waitMs;
  int decide = keyReader_.MsUntilDecision(NowMs());
  if (decide >= 0 && decide < wait) wait = decide;
  size_t before = keys_.size();
  bool got = ReadInput(wait);
  keyReader_.Tick(NowMs(), keys_);
  TakeResize();
  // Keys typed while the screen cannot be seen are not taken as the operator's answers.
  if (TooSmall() && !takeUnseenKeys_) keys_.resize(before);
  if (!got) {
    // A terminal at its end answers at once; still give the processor back.
    int64_t spent = MsSince(start);
    if (wait > 0 && spent < wait) SleepMsReal(static_cast<int>(wait - spent));
  }
}

void TerminalConsole::TakeUnseenKeys(bool take) { takeUnseenKeys_ = take; }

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

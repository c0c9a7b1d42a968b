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
#include <cerrno>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

// The terminal speaks the locale's character set: UTF-8, or a set of its own (Latin-1,
// code page 437, plain ASCII in the C locale), into which curses converts what it draws.
bool g_utf8 = false;

// The locale the environment names for the character type, if any.
std::optional<std::string> ChosenLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (std::optional<std::string> value = GetEnv(name); value && !value->empty()) return value;
  return std::nullopt;
}

// Only the character type matters to the terminal; numbers keep their C form. With no
// locale named at all (common over SSH), or one this machine does not have, the terminal
// is taken to speak UTF-8, as today's terminals do; a locale named and installed, the C
// locale included, is taken at its word.
void ChooseLocale() {
  const bool installed = setlocale(LC_CTYPE, "") != nullptr;
  g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!g_utf8 && (!installed || !ChosenLocale()) && setlocale(LC_CTYPE, "C.UTF-8"))
    g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// Where the character set lacks a line or block glyph, it comes from the terminal's own
// line-drawing set, keyed by its letters.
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

// The plain character a line-drawing glyph becomes in printed text (the last screen left
// in the shell), as curses itself draws lines, blocks and arrows where a terminal lacks
// them; any other glyph is "?".
char AcsInText(char letter) {
  switch (letter) {
    case 'j':
    case 'k':
    case 'l':
    case 'm':
    case 'n':
    case 't':
    case 'u':
    case 'v':
    case 'w':
    case '`': return '+';
    case 'q': return '-';
    case 'x': return '|';
    case 'a': return ':';
    case '0': return '#';
    case ',': return '<';
    case '+': return '>';
    case '-': return '^';
    case '.': return 'v';
    case '~': return 'o';
    default: return '?';
  }
}

// How one code page 437 byte is shown: a character of the terminal's set (one column
// wide), else a line-drawing letter, else "?".
struct Glyph {
  wchar_t wide = 0;
  char acs = 0;
};
std::array<Glyph, 256> g_glyphs;

bool LocaleShows(char32_t ch) {
  char bytes[MB_LEN_MAX];
  mbstate_t state{};
  const wchar_t wc = static_cast<wchar_t>(ch);
  return wcrtomb(bytes, wc, &state) != static_cast<size_t>(-1) && wcwidth(wc) == 1;
}

void PlanGlyphs() {
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    const char32_t ch = Cp437ToUnicode(byte);
    Glyph& g = g_glyphs[byte];
    g = Glyph{};
    if (g_utf8 || LocaleShows(ch))
      g.wide = static_cast<wchar_t>(ch);
    else
      g.acs = AcsLetter(byte);
  }
}

void DrawCell(int col, int row, const Cell& cell) {
  attr_t attr;
  short pair;
  CellLook(cell, &attr, &pair);
  const Glyph& g = g_glyphs[cell.ch];
  if (g.acs) {
    mvaddch(row - 1, col - 1, NCURSES_ACS(g.acs) | attr | COLOR_PAIR(pair));
    return;
  }
  wchar_t text[2] = {g.wide ? g.wide : L'?', 0};
  cchar_t cc;
  setcchar(&cc, text, attr, pair, nullptr);
  mvadd_wch(row - 1, col - 1, &cc);
}

// The screen's text (line ends kept) in the terminal's character set.
std::string TextForTerminal(std::string_view text) {
  if (g_utf8) return Cp437ToUtf8(text);
  std::string out;
  char bytes[MB_LEN_MAX];
  for (char raw : text) {
    const uint8_t b = static_cast<uint8_t>(raw);
    const Glyph& g = g_glyphs[b];
    mbstate_t state{};
    size_t n;
    if (b == '\n')
      out += '\n';
    else if (g.wide && (n = wcrtomb(bytes, g.wide, &state)) != static_cast<size_t>(-1))
      out.append(bytes, n);
    else
      out += g.acs ? AcsInText(g.acs) : '?';
  }
  return out;
}

// ---- Keys ----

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

bool WokenAlready() { return g_resized || StopRequested() || JobStopSignal() != 0; }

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
// A program that looks for a key between pieces of work (the mailing run, at every user)
// asks the terminal at most once per this many milliseconds; in between, the answer is
// what has been read already.
constexpr int kLookIntervalMs = 1;
// Reading the clock costs more than a key check or a screen change themselves: those
// that come in quick succession read it at every this many.
constexpr int kCallsPerClockRead = 16;

// ---- Waiting ----

// The signals a key wait must wake for: a resize, a hang-up, a termination request, a
// stop of the job (taken at the key wait).
sigset_t WakeSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGWINCH, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&set, sig);
  return set;
}

// Blocks until the descriptors are ready, waitMs have passed (-1: no limit) or one of the
// wake signals comes. The signals are held back from the test of their flags to the
// wait, so one that comes in between still ends the wait at once.
int WaitReady(struct pollfd* fds, nfds_t count, int waitMs, bool (*alreadyWoken)()) {
  const sigset_t wake = WakeSignals();
  sigset_t open;
  sigprocmask(SIG_BLOCK, &wake, &open);
  int ready = 0;
  if (!alreadyWoken()) {
    struct timespec limit {
      waitMs / 1000, (waitMs % 1000) * 1000000L
    };
    ready = ppoll(fds, count, waitMs < 0 ? nullptr : &limit, &open);
  }
  sigprocmask(SIG_SETMASK, &open, nullptr);
  return ready;
}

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
  ChooseLocale();
  PlanGlyphs();
  // Before curses starts, so that it leaves resizes to this backend.
  InstallResizeHandler();
  // A newterm that finds no description keeps some memory for ever: look for it first.
  int error = 0;
  SCREEN* screen = nullptr;
  if (setupterm(nullptr, STDOUT_FILENO, &error) == OK) {
    del_curterm(cur_term);
    screen = newterm(nullptr, stdout, stdin);
  }
  const bool ownDescription = screen != nullptr;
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
  // terminal's keypad keeps sending digits, and it never looks at the input itself. Nor is
  // the terminal's meta mode touched (xterm's would add the eighth bit to Alt and a
  // letter: "á" for Alt+a); a raw terminal passes all eight bits of every byte as it is.
  typeahead(-1);
  curs_set(1);
  StartColours();
  std::unique_ptr<TerminalConsole> console(new TerminalConsole());
  // The keys of TERM's own description; a stand-in's (xterm for an unknown TERM) are not
  // the terminal's.
  std::map<std::string, std::string> description;
  if (ownDescription)
    for (int i = 0; strnames[i]; ++i)
      if (strnames[i][0] == 'k')
        if (const char* value = StringCapability(strnames[i])) description[strnames[i]] = value;
  console->keyReader_ = TerminalKeysFor(GetEnv("TERM").value_or(""), description, KeyOptions());
  return console;
}

TerminalConsole::~TerminalConsole() {
  if (!finished_ && g_cursesActive && !TerminalGone()) RestoreTerminal();
}

bool TerminalConsole::TooSmall() const { return COLS < kScreenCols || LINES < kLeastScreenRows; }

int TerminalConsole::Rows() { return std::min(LINES, kScreenRows); }

void TerminalConsole::Present(const Screen& screen) {
  // The first change since the last draw looks at the clock; of those that follow it
  // before the next draw, only every so many do.
  if (pending_ && ++uncounted_ < kCallsPerClockRead) return;
  uncounted_ = 0;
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
  for (int r = 1; r <= s->rows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      if (!drawnValid_ || !(s->At(c, r) == drawn_.At(c, r))) DrawCell(c, r, s->At(c, r));
  drawn_ = *s;
  drawnValid_ = true;
  move(s->row - 1, s->col - 1);
  refresh();
}

void TerminalConsole::DrawTooSmall() {
  drawnValid_ = false;
  std::string message = "Letterdrop needs a terminal of at least 80 x 24; this one is " + std::to_string(COLS) + " x " +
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
  // A terminal that shows the screen shows 24 or 25 of its rows: text written past the
  // last one scrolls there.
  if (!TooSmall()) ConsoleSetRows(Rows());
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
    // Input at its end (the terminal hung up) is no longer watched: nothing can come.
    const nfds_t count = inputEnded_ ? 0 : 1;
    const int ready = wait == 0 ? (count ? ::poll(&p, count, 0) : 0) : WaitReady(&p, count, wait, WokenAlready);
    if (ready <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) break;
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    // Read from the background while a stop of the job waits to be taken: the terminal
    // is there again once the job is in the foreground.
    if (n < 0 && errno == EIO && JobStopSignal() != 0) break;
    if (n <= 0) {
      inputEnded_ = true;
      break;
    }
    keyReader_.Feed(std::string_view(buf, static_cast<size_t>(n)), NowMs(), keys_);
    got = true;
  }
  return got;
}

void TerminalConsole::Poll(int waitMs) {
  if (finished_ || TerminalGone()) {
    // No key can come: a wait without limit still gives the processor back.
    if (waitMs != 0) SleepMsReal(waitMs < 0 ? 1000 : waitMs);
    return;
  }
  TakeResize();
  // A lone ESC, or a sequence begun, is decided once its delay is over.
  int wait = waitMs;
  const int decide = keyReader_.MsUntilDecision(NowMs());
  if (decide >= 0 && (wait < 0 || decide < wait)) wait = decide;
  const size_t before = keys_.size();
  ReadInput(wait);
  lastLookMs_ = NowMs();
  keyReader_.Tick(lastLookMs_, keys_);
  TakeResize();
  // Keys typed while the screen cannot be seen are not taken as the operator's answers.
  if (TooSmall() && !takeUnseenKeys_) keys_.resize(before);
}

void TerminalConsole::TakeUnseenKeys(bool take) { takeUnseenKeys_ = take; }

bool TerminalConsole::KeyWaiting() {
  if (!keys_.empty()) return true;
  // Asked between pieces of work (at every user the mailing run scans): the clock is read
  // at every so many calls, the terminal asked at most once a millisecond. A key wait
  // never depends on this: Idle() reads the terminal itself.
  if (++unlooked_ < kCallsPerClockRead) return false;
  unlooked_ = 0;
  if (pending_ && MsSince(lastDraw_) >= kDrawIntervalMs) Draw();
  if (NowMs() - lastLookMs_ >= kLookIntervalMs) Poll(0);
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
  // Then sleeps until a byte, a signal, a resize or the end of the ESC delay.
  if (keys_.empty()) Poll(-1);
}

void TerminalConsole::Suspend() {
  if (finished_ || suspended_ || TerminalGone() || !g_cursesActive) return;
  RestoreTerminal();
  suspended_ = true;
}

void TerminalConsole::Resume() {
  if (!suspended_) return;
  suspended_ = false;
  if (finished_ || TerminalGone()) return;
  g_cursesActive = 1;
  reset_prog_mode();
  // The window may have changed its size while the job was stopped.
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) resize_term(ws.ws_row, ws.ws_col);
  g_resized = 0;
  Resized();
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
  const std::string out = TextForTerminal(screen.Text());
  std::fflush(stdout);
  for (size_t done = 0; done < out.size();) {
    ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform

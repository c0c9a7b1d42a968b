// Map of this file: the keys' scan codes; the table of sequences; the keys of a terminal's
// description; the reader's states; the reader for a terminal.
#include "platform/TerminalKeys.h"

#include <algorithm>
#include <cctype>

#include "platform/Cp437.h"

namespace platform {
namespace {

// ---- Scan codes

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBackTab = 15, kF1 = 59, kF5 = 63, kF6 = 64, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75,
                  kCentre = 76, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83, kF11 = 133,
                  kF12 = 134;

bool IsFunctionKey(uint8_t scan) { return (scan >= kF1 && scan <= kF10) || scan == kF11 || scan == kF12; }

// ---- The table

// What a complete sequence is: a key, no key at all (a key the program has no use
// for), or something the table does not know.
struct Meaning {
  enum Kind { Unknown, Nothing, Char, Scan } kind = Unknown;
  uint8_t value = 0;
};

constexpr Meaning Key(uint8_t scan) { return {Meaning::Scan, scan}; }
constexpr Meaning Typed(uint8_t ch) { return {Meaning::Char, ch}; }
constexpr Meaning kNothing{Meaning::Nothing, 0};
constexpr Meaning kUnknown{};

// The DOS key bytes of a meaning (none for no key).
std::string KeyBytes(Meaning m) {
  if (m.kind == Meaning::Char) return std::string(1, static_cast<char>(m.value));
  if (m.kind == Meaning::Scan) return std::string(1, '\0') + static_cast<char>(m.value);
  return {};
}

// A modified function key is no key (Shift+F10 must not end a screen as F10 does);
// a modified cursor or editing key is the key itself.
Meaning Modified(Meaning m, bool modified) {
  if (modified && m.kind == Meaning::Scan && IsFunctionKey(m.value)) return kNothing;
  return m;
}

// ESC [ n ~ (vt220, xterm, PuTTY, the Linux console, screen, tmux; rxvt's 7 and 8; rxvt
// ends a modified one with $, ^ or @ instead).
Meaning TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return Key(kHome);  // vt220 Find, rxvt Home
    case 2: return Key(kIns);
    case 3: return Key(kDel);
    case 4:
    case 8: return Key(kEnd);  // vt220 Select, rxvt End
    case 5: return Key(kPgUp);
    case 6: return Key(kPgDn);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return Key(static_cast<uint8_t>(kF1 + n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return Key(static_cast<uint8_t>(kF6 + n - 17));
    case 23: return Key(kF11);
    case 24: return Key(kF12);
    case 25:
    case 26:
    case 28:
    case 29:
    case 31:
    case 32:
    case 33:
    case 34: return kNothing;  // F13 and up (Shift+F keys on the Linux console and rxvt)
    default: return kUnknown;
  }
}

// The numbers of a parameter string such as "1;5"; a missing number counts as 0.
std::vector<int> Numbers(std::string_view text) {
  std::vector<int> out(1, 0);
  for (char c : text) {
    if (c == ';' || c == ':') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      out.back() = std::min(out.back() * 10 + (c - '0'), 9999);
    }
  }
  return out;
}

// An xterm modifier parameter (2 Shift, 3 Alt, 5 Ctrl, ...; 1 is none).
bool HasModifier(const std::vector<int>& n, size_t at) { return n.size() > at && n[at] > 1; }

Meaning CsiMeaning(std::string_view body, bool alt) {
  if (body.empty()) return kUnknown;
  if (body[0] == '[') {  // the Linux console's F1 to F5
    char f = body.size() == 2 ? body[1] : 0;
    if (f >= 'A' && f <= 'E') return Modified(Key(static_cast<uint8_t>(kF1 + (f - 'A'))), alt);
    return kUnknown;
  }
  const char final = body.back();
  std::string_view params = body.substr(0, body.size() - 1);
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return kUnknown;  // private: < = > ?
  for (char c : params)
    if (c < '0' || c > ';') return kUnknown;  // intermediate bytes: no key of any terminal
  const std::vector<int> n = Numbers(params);
  const bool modified = alt || HasModifier(n, 1);
  switch (final) {
    case 'A':
    case 'a': return Key(kUp);  // lower case: rxvt's Shift+arrows
    case 'B':
    case 'b': return Key(kDown);
    case 'C':
    case 'c': return Key(kRight);
    case 'D':
    case 'd': return Key(kLeft);
    case 'H': return Key(kHome);
    case 'F': return Key(kEnd);
    case 'E':
    case 'G': return Key(kCentre);  // the keypad's 5 (xterm; Linux console, PuTTY)
    case 'K': return Key(kEnd);     // ANSI-BBS
    case 'L': return Key(kIns);     // SCO
    case 'U': return Key(kPgDn);    // ANSI-BBS
    case 'V': return Key(kPgUp);    // ANSI-BBS
    case 'Z': return Key(kBackTab);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      // xterm's modified F1 to F4 (ESC [ 1 ; 2 P); otherwise a cursor report or the like.
      return HasModifier(n, 1) ? kNothing : kUnknown;
    case '@':
      if (params.empty()) return Key(kIns);   // ANSI-BBS
      return Modified(TildeKey(n[0]), true);  // rxvt: Ctrl+Shift
    case '$':
    case '^': return Modified(TildeKey(n[0]), true);  // rxvt: Shift, Ctrl
    case '~': return Modified(TildeKey(n[0]), modified);
    default: return kUnknown;
  }
}

Meaning Ss3Meaning(std::string_view body, bool alt, bool keypad) {
  const char final = body.back();
  const std::vector<int> n = Numbers(body.substr(0, body.size() - 1));
  // Old xterms put the modifier straight after O (ESC O 5 A), newer ones after "1;".
  const bool modified = alt || HasModifier(n, 0) || HasModifier(n, 1);
  switch (final) {
    case 'A':
    case 'a': return Key(kUp);  // lower case: rxvt's Ctrl+arrows
    case 'B':
    case 'b': return Key(kDown);
    case 'C':
    case 'c': return Key(kRight);
    case 'D':
    case 'd': return Key(kLeft);
    case 'H': return Key(kHome);
    case 'F': return Key(kEnd);
    case 'E': return Key(kCentre);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return Modified(Key(static_cast<uint8_t>(kF1 + (final - 'P'))), modified);
    case 'T':
    case 'U':
    case 'V':
    case 'W':
    case 'X':
    case 'Y':  // PuTTY's VT100+ F5 to F10
      return Modified(Key(static_cast<uint8_t>(kF5 + (final - 'T'))), modified);
    case 'Z': return Modified(Key(kF11), modified);
    case '[': return Modified(Key(kF12), modified);
    default: break;
  }
  // The keypad in application mode: Enter, * + , - . / and the digits. Only the program
  // can have switched that mode on; without it these are what the description says (vt100's
  // F10 is ESC O x), never typed text.
  if (final == 'M' || (final >= 'j' && final <= 'y')) {
    if (alt) return kNothing;
    if (!keypad) return kUnknown;
    return Typed(final == 'M' ? 13 : static_cast<uint8_t>("*+,-./0123456789"[final - 'j']));
  }
  return kUnknown;
}

constexpr uint8_t kCsi8 = 0x9B, kSs3_8 = 0x8F;

// ---- A terminal's description

// The keys a terminal description names, by capability.
struct DescribedKey {
  const char* name;
  Meaning meaning;
};

constexpr DescribedKey kDescribedKeys[] = {
    {"kf1", Key(kF1)},
    {"kf2", Key(kF1 + 1)},
    {"kf3", Key(kF1 + 2)},
    {"kf4", Key(kF1 + 3)},
    {"kf5", Key(kF5)},
    {"kf6", Key(kF6)},
    {"kf7", Key(kF6 + 1)},
    {"kf8", Key(kF6 + 2)},
    {"kf9", Key(kF6 + 3)},
    {"kf10", Key(kF10)},
    {"kf11", Key(kF11)},
    {"kf12", Key(kF12)},
    {"khome", Key(kHome)},
    {"kcuu1", Key(kUp)},
    {"kpp", Key(kPgUp)},
    {"kcub1", Key(kLeft)},
    {"kb2", Key(kCentre)},
    {"kcuf1", Key(kRight)},
    {"kend", Key(kEnd)},
    {"kcud1", Key(kDown)},
    {"knp", Key(kPgDn)},
    {"kich1", Key(kIns)},
    {"kdch1", Key(kDel)},
    {"kcbt", Key(kBackTab)},
    // The keypad's corners and the names some terminals give Home and End.
    {"ka1", Key(kHome)},
    {"ka3", Key(kPgUp)},
    {"kc1", Key(kEnd)},
    {"kc3", Key(kPgDn)},
    {"kfnd", Key(kHome)},
    {"kslt", Key(kEnd)},
    {"kll", Key(kEnd)},
    {"kent", Typed(13)},  // the keypad's Enter
};

// Terminal programs for BBSs (ANSI-BBS): Backspace sends 0x08, Delete DEL.
bool IsBbsTerminal(std::string_view term) {
  std::string name;
  for (char c : term) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* bbs : {"ansi", "ansi-bbs", "pcansi", "syncterm", "netrunner"})
    if (name == bbs) return true;
  return name.starts_with("pcansi-");  // pcansi-25 and the other screen sizes
}

}  // namespace

// ---- The reader

TerminalKeys::TerminalKeys(TerminalKeyOptions options) : options_(options) {}

void TerminalKeys::AddSequence(std::string_view bytes, std::string_view dosKey) {
  if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != kEsc) return;
  extra_.push_back({std::string(bytes), std::string(dosKey)});
  if (bytes == "\x1b[M") mouseIsKey_ = true;
}

void TerminalKeys::Reset() {
  state_ = State::Ground;
  seq_.clear();
  alt_ = false;
  control_ = false;
  overlong_ = false;
  completeAt_ = 0;
}

void TerminalKeys::Feed(std::string_view bytes, int64_t nowMs, std::deque<uint8_t>& keys) {
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    const bool lfAfterCr = b == '\n' && afterCr_ && state_ == State::Ground;
    afterCr_ = b == '\r';
    if (!lfAfterCr) Step(b, keys);  // CR LF is one Enter
  }
  if (!bytes.empty()) lastByteMs_ = nowMs;
}

void TerminalKeys::Tick(int64_t nowMs, std::deque<uint8_t>& keys) {
  if (state_ == State::Ground || nowMs - lastByteMs_ < options_.escDelayMs) return;
  if (state_ == State::Described) return EndDescribed(keys);
  // A sequence the grammar has not ended, where the description ends one (mach's Delete
  // is ESC [ 9): that key.
  if ((state_ == State::Csi || state_ == State::Ss3) && !control_ && Described()) return Finish(keys);
  if (state_ == State::Esc) keys.push_back(kEsc);
  if (state_ == State::EscEsc) keys.insert(keys.end(), {kEsc, kEsc});
  // Anything else was cut off (or is Alt with [ or O): no key.
  Reset();
}

int TerminalKeys::MsUntilDecision(int64_t nowMs) const {
  if (state_ == State::Ground) return -1;
  return static_cast<int>(std::max<int64_t>(0, lastByteMs_ + options_.escDelayMs - nowMs));
}

void TerminalKeys::Character(char32_t ch, std::deque<uint8_t>& keys) {
  switch (ch) {
    case 0: keys.insert(keys.end(), {0, 3}); return;  // Ctrl+@, as DOS gives it
    case 127:
      if (options_.delIsDelete)
        keys.insert(keys.end(), {0, kDel});
      else
        keys.push_back(8);
      return;
    case '\n':
    case '\r': keys.push_back(13); return;
    default: break;
  }
  int b = UnicodeToCp437(ch);
  if (b >= 0) keys.push_back(static_cast<uint8_t>(b));
}

// The C1 control a byte read raw stands for, or -1: in UTF-8 a byte 0x80..0x9F that
// begins no character (inside one it is a continuation byte), in a single-byte character
// set one whose character is a C1 control or that the set lacks.
int TerminalKeys::RawControl(uint8_t b) const {
  if (b < 0x80 || b > 0x9F) {
    if (options_.utf8 || b < 0x80) return -1;
    char32_t ch = options_.highBytes[b - 0x80];
    return ch >= 0x80 && ch <= 0x9F ? static_cast<int>(ch) : -1;
  }
  if (options_.utf8) return b;
  char32_t ch = options_.highBytes[b - 0x80];
  if (ch == 0) return b;
  return ch >= 0x80 && ch <= 0x9F ? static_cast<int>(ch) : -1;
}

// A C1 control is no key; CSI and SS3 begin a sequence that is read whole and dropped.
void TerminalKeys::Control(uint8_t c) {
  Reset();
  if (c != kCsi8 && c != kSs3_8) return;
  seq_ = c == kCsi8 ? "\x1b[" : "\x1bO";
  state_ = c == kCsi8 ? State::Csi : State::Ss3;
  control_ = true;
}

// The sequence so far begins a longer one of the description's.
bool TerminalKeys::BeginsDescribed() const {
  for (const Extra& e : extra_)
    if (e.bytes.size() > seq_.size() && e.bytes.starts_with(seq_)) return true;
  return false;
}

const std::string* TerminalKeys::Described() const {
  for (const Extra& e : extra_)
    if (e.bytes == seq_) return &e.keys;
  return nullptr;
}

// A sequence the grammar has completed, unless the description names a longer one it
// begins (terminology's Home is ESC [ O H): that is read on.
void TerminalKeys::Complete(std::deque<uint8_t>& keys) {
  if (!overlong_ && !control_ && !Described() && BeginsDescribed()) {
    completeAt_ = seq_.size();
    state_ = State::Described;
    return;
  }
  Finish(keys);
}

// A byte that breaks the sequence off may still go on with one the description names
// (ibmpc's Ins is ESC [ BS).
bool TerminalKeys::ReadsOn(uint8_t b, std::deque<uint8_t>& keys) {
  if (overlong_ || control_) return false;
  seq_.push_back(static_cast<char>(b));
  if (Described()) {
    Finish(keys);
    return true;
  }
  if (BeginsDescribed()) {
    completeAt_ = 0;
    state_ = State::Described;
    return true;
  }
  seq_.pop_back();
  return false;
}

// A longer sequence of the description's did not come: what the grammar completed before
// it stands on its own; anything else is dropped.
void TerminalKeys::EndDescribed(std::deque<uint8_t>& keys) {
  if (completeAt_ == 0) return Reset();
  seq_.resize(completeAt_);
  Finish(keys);
}

void TerminalKeys::Finish(std::deque<uint8_t>& keys) {
  std::string out;
  if (!overlong_ && !control_) {
    const std::string* described = Described();
    Meaning m = kUnknown;
    if (!described || !options_.descriptionFirst) {
      std::string_view body = std::string_view(seq_).substr(2);
      if (seq_[1] == '[')
        m = CsiMeaning(body, alt_);
      else if (seq_[1] == 'O')
        m = Ss3Meaning(body, alt_, options_.applicationKeypad);
      // else ESC and one character: Alt and a key, or a terminal's own sequence
    }
    if (m.kind != Meaning::Unknown)
      out = KeyBytes(m);
    else if (described && !alt_)
      out = *described;
    else if (described && described->size() == 2 && !IsFunctionKey(static_cast<uint8_t>((*described)[1])))
      out = *described;  // Alt and a cursor or editing key: the key itself
  }
  keys.insert(keys.end(), out.begin(), out.end());
  Reset();
}

void TerminalKeys::StepGround(uint8_t b, std::deque<uint8_t>& keys) {
  if (b == kEsc) {
    Reset();
    state_ = State::Esc;
    seq_.assign(1, static_cast<char>(kEsc));
    return;
  }
  if (b < 0x80) return Character(b, keys);
  if (int c = RawControl(b); c >= 0) return Control(static_cast<uint8_t>(c));
  if (!options_.utf8) {
    if (char32_t ch = options_.highBytes[b - 0x80]) Character(ch, keys);
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    left_ = 1, utf8Char_ = b & 0x1F, utf8Min_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    left_ = 2, utf8Char_ = b & 0x0F, utf8Min_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    left_ = 3, utf8Char_ = b & 0x07, utf8Min_ = 0x10000;
  } else {
    return;  // not UTF-8: dropped
  }
  state_ = State::Utf8;
}

void TerminalKeys::Step(uint8_t b, std::deque<uint8_t>& keys) {
  const bool continuation = (b & 0xC0) == 0x80;
  auto append = [this, b] {
    if (seq_.size() < 40)
      seq_.push_back(static_cast<char>(b));
    else
      overlong_ = true;
  };
  switch (state_) {
    case State::Ground: return StepGround(b, keys);
    case State::Utf8:
      if (!continuation) {
        Reset();  // a character cut short is dropped
        return StepGround(b, keys);
      }
      utf8Char_ = (utf8Char_ << 6) | (b & 0x3F);
      if (--left_ > 0) return;
      Reset();
      if (utf8Char_ < utf8Min_ || utf8Char_ > 0x10FFFF || (utf8Char_ >= 0xD800 && utf8Char_ <= 0xDFFF)) return;
      if (utf8Char_ <= 0x9F) return Control(static_cast<uint8_t>(utf8Char_));  // C1 written as UTF-8
      return Character(utf8Char_, keys);
    case State::Esc:
      if (b == '[' || b == 'O') {
        append();
        state_ = b == '[' ? State::Csi : State::Ss3;
      } else if (b == kEsc) {
        state_ = State::EscEsc;
      } else if (RawControl(b) >= 0) {
        StepGround(b, keys);  // ESC before a C1 control: neither is a key
      } else if (options_.utf8 && b >= 0xC2 && b <= 0xF4) {
        state_ = State::AltChar;  // Alt and a character beyond ASCII: no key
        left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      } else {
        append();
        Complete(keys);
      }
      return;
    case State::EscEsc:
      if (b == '[' || b == 'O') {
        alt_ = true;
        append();
        state_ = b == '[' ? State::Csi : State::Ss3;
        return;
      }
      keys.push_back(kEsc);  // the first ESC stood alone
      if (b == kEsc) return;
      state_ = State::Esc;
      return Step(b, keys);
    case State::Csi:
      if (seq_.size() == 2 && b == '[') {
        append();
        state_ = State::LinuxF;
      } else if (seq_.size() == 2 && b == 'M' && !mouseIsKey_) {
        state_ = State::Mouse;  // X10 mouse report: button, column, row
        left_ = 3;
      } else if (b == '$' || (b >= 0x40 && b <= 0x7E)) {
        append();
        Complete(keys);
      } else if (b >= 0x20 && b <= 0x3F) {
        append();
      } else if (!ReadsOn(b, keys)) {
        Reset();  // broken off: what came so far is dropped, the byte counts on its own
        StepGround(b, keys);
      }
      return;
    case State::Ss3:
      if (b >= 0x30 && b <= 0x3F) {
        append();
      } else if (b >= 0x20 && b <= 0x7E) {
        append();
        Complete(keys);
      } else if (!ReadsOn(b, keys)) {
        Reset();
        StepGround(b, keys);
      }
      return;
    case State::LinuxF:
      if (b >= 0x40 && b <= 0x7E) {
        append();
        Complete(keys);
      } else if (!ReadsOn(b, keys)) {
        Reset();
        StepGround(b, keys);
      }
      return;
    case State::Mouse:
      if (--left_ == 0) Reset();  // read whole: no key
      return;
    case State::Described:
      append();
      if (Described()) return Finish(keys);
      if (BeginsDescribed()) return;
      seq_.pop_back();
      EndDescribed(keys);
      return StepGround(b, keys);  // the byte counts on its own
    case State::AltChar:
      if (continuation && --left_ > 0) return;
      Reset();
      if (!continuation) StepGround(b, keys);
      return;
  }
}

// ---- The reader for a terminal

TerminalKeys TerminalKeysFor(std::string_view term, const std::map<std::string, std::string>& description,
                             TerminalKeyOptions options) {
  auto says = [&description](const char* name, std::string_view value) {
    auto it = description.find(name);
    return it != description.end() && it->second == value;
  };
  const bool backspaceSendsDel = says("kbs", "\x7f");
  options.delIsDelete = options.delIsDelete || says("kdch1", "\x7f") ||
                        (IsBbsTerminal(term) && !backspaceSendsDel && (description.empty() || says("kbs", "\b")));
  options.descriptionFirst = options.descriptionFirst || says("kf10", "\x1b[V");
  TerminalKeys keys(options);
  for (const DescribedKey& k : kDescribedKeys)
    if (auto it = description.find(k.name); it != description.end()) keys.AddSequence(it->second, KeyBytes(k.meaning));
  // After those, which win where a description gives two keys one sequence (cons25:
  // Shift+Tab and Shift+F2): its other keys, kf13 and up (a function key with Shift, Ctrl
  // or Alt) among them, no key.
  auto known = [](const std::string& name) {
    return name == "kmous" || std::any_of(std::begin(kDescribedKeys), std::end(kDescribedKeys),
                                          [&name](const DescribedKey& k) { return name == k.name; });
  };
  for (const auto& [name, value] : description)
    if (name.starts_with('k') && !known(name)) keys.AddSequence(value, {});
  return keys;
}

}  // namespace platform

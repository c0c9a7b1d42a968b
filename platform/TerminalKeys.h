// The bytes a terminal sends for keys, turned into DOS keys: an ordinary key is its code
// page 437 byte, an extended key the byte 0 followed by its scan code.
//
// Escape sequences are read whole: CSI (ESC [ parameters, final byte), SS3 (ESC O and one
// byte, old xterm's modifier digits allowed), the Linux console's ESC [ [ A..E, an X10
// mouse report (ESC [ M and three bytes), the same with a second ESC in front (Alt on
// rxvt), and any the terminal's description names, also where it goes on past one of
// those (terminology's ESC [ O H) or stops short (mach's ESC [ 9) or is none (vt52's
// ESC ? q). One table maps what real terminals send, whatever TERM says: xterm in both cursor
// modes, PuTTY's function key modes, rxvt, the Linux console, vt100/vt220, screen and
// tmux, and the ANSI-BBS keys of BBS terminal programs. A key with Shift, Ctrl or Alt
// (ESC [ 1 ; 5 C) is the key itself when it moves the cursor or edits (arrows, Home, End,
// Ins, Del, PgUp, PgDn), and no key at all when it is a function key. The terminal's own
// description (terminfo) counts for what the table does not know, and before the table for
// the SCO family, whose function keys send what other terminals send for other keys (F10
// is ESC [ V, ANSI-BBS's PgUp). The keypad's application sequences (ESC O j..y, ESC O M)
// are its characters only where the program has switched that mode on; otherwise they are
// what the description says, else no key.
//
// No key sequence, and no part of one, is ever typed text: any other complete sequence is
// no key (never ESC, never its loose characters), and so is a C1 control (0x80..0x9F: a
// raw byte where it is no character of the input's character set, or the character
// itself), the 8-bit CSI and SS3 taking the rest of their sequence with them.
//
// Timing: a sequence may arrive in pieces. ESC waits for what follows it until escDelayMs
// have passed without a byte; only then, with nothing after it, is it the ESC key. A
// sequence cut off that long is dropped, as is ESC with one ordinary character after it
// (Alt and a letter). Bytes that are waiting to be read are always fed before time is
// judged, so a program that was slow to read never splits a key.
//
// Characters beyond ASCII arrive as UTF-8 (or, on a terminal with a single-byte character
// set, by its table) and become their code page 437 bytes; one without a form there is
// dropped. Backspace gives 8, and so does DEL unless it is the Delete key (delIsDelete);
// CR and LF give 13, but an LF straight after a CR is nothing (a terminal or line that
// sends CR LF for Enter); Ctrl+@ gives 0 3 as on DOS.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Long enough for a sequence whose bytes come 50 ms apart, short enough that a lone ESC
// acts well within 100 ms.
inline constexpr int kDefaultEscDelayMs = 75;

struct TerminalKeyOptions {
  int escDelayMs = kDefaultEscDelayMs;
  bool utf8 = true;
  // Without UTF-8: the character each byte 128..255 stands for (0: none).
  std::array<char32_t, 128> highBytes{};
  // The program has switched the terminal's keypad to application mode: ESC O j..y and
  // ESC O M are then its * + , - . / 0..9 and Enter.
  bool applicationKeypad = false;
  // DEL (127) is the Delete key, not Backspace.
  bool delIsDelete = false;
  // The terminal's description goes before the table, not only where the table knows
  // nothing.
  bool descriptionFirst = false;
};

class TerminalKeys {
 public:
  explicit TerminalKeys(TerminalKeyOptions options = {});

  // A sequence from the terminal's description and the DOS key bytes it stands for
  // ("\0" and a scan code, "\r", or nothing at all). Only sequences that begin with ESC
  // count; the first one added for a sequence wins.
  void AddSequence(std::string_view bytes, std::string_view dosKey);

  // Bytes read from the terminal at nowMs; the DOS key bytes they complete go to keys.
  void Feed(std::string_view bytes, int64_t nowMs, std::deque<uint8_t>& keys);
  // No byte waits to be read at nowMs: a lone ESC whose delay is over becomes ESC, a
  // sequence left unfinished that long is dropped.
  void Tick(int64_t nowMs, std::deque<uint8_t>& keys);
  // Milliseconds from nowMs until Tick has something to decide; -1 when nothing waits.
  int MsUntilDecision(int64_t nowMs) const;

 private:
  enum class State { Ground, Esc, EscEsc, Csi, Ss3, LinuxF, Mouse, Described, AltChar, Utf8 };
  void Step(uint8_t b, std::deque<uint8_t>& keys);
  void StepGround(uint8_t b, std::deque<uint8_t>& keys);
  int RawControl(uint8_t b) const;
  void Control(uint8_t c);
  void Character(char32_t ch, std::deque<uint8_t>& keys);
  void Complete(std::deque<uint8_t>& keys);
  bool ReadsOn(uint8_t b, std::deque<uint8_t>& keys);
  void EndDescribed(std::deque<uint8_t>& keys);
  void Finish(std::deque<uint8_t>& keys);
  const std::string* Described() const;
  bool BeginsDescribed() const;
  void Reset();

  TerminalKeyOptions options_;
  struct Extra {
    std::string bytes;
    std::string keys;
  };
  std::vector<Extra> extra_;
  bool mouseIsKey_ = false;  // the description gives ESC [ M to a key (SCO's F1)

  State state_ = State::Ground;
  std::string seq_;        // the escape sequence so far, ESC included
  bool alt_ = false;       // the sequence had a second ESC in front
  bool control_ = false;   // the sequence began with a C1 CSI or SS3: no key
  bool overlong_ = false;  // longer than any key's sequence: read to its end, then dropped
  size_t completeAt_ = 0;  // reading on past a complete sequence of this length
  bool afterCr_ = false;   // the last byte was CR
  int left_ = 0;           // continuation bytes (or mouse report bytes) still to come
  char32_t utf8Char_ = 0;
  char32_t utf8Min_ = 0;  // the least character this many bytes may carry
  int64_t lastByteMs_ = 0;
};

// The reader for the terminal TERM names. description: the key capabilities (terminfo
// names beginning with k: kf1, kcuu1, kdch1, kbs, ...) of TERM's own description; empty
// where this machine has no description of TERM. It decides, over the options given:
// - DEL is Delete where the description says Delete sends it (kdch1=^?), or where TERM
//   names a BBS terminal (ansi, ansi-bbs, pcansi, syncterm, netrunner), whose Backspace
//   sends 0x08, unless its description says Backspace sends DEL;
// - the description goes first where its F10 is ESC [ V (the SCO family);
// - the description's keys count: function keys, cursor and editing keys, the keypad's
//   corners and centre as Home, PgUp, End, PgDn and 5, its Enter; every other key it names
//   (kf13 to kf63, function keys with Shift, Ctrl or Alt; keys DOS has not) is no key, its
//   sequence read whole. kmous is the start of a mouse report, no key's sequence.
TerminalKeys TerminalKeysFor(std::string_view term, const std::map<std::string, std::string>& description,
                             TerminalKeyOptions options);

}  // namespace platform

// The bytes a terminal sends for keys, turned into DOS keys: an ordinary key is its code
// page 437 byte, an extended key the byte 0 followed by its scan code.
//
// Escape sequences are read whole: CSI (ESC [ parameters, final byte), SS3 (ESC O and one
// byte, old xterm's modifier digits allowed), the Linux console's ESC [ [ A..E, and the
// same with a second ESC in front (Alt on rxvt). One table maps what real terminals send,
// whatever TERM says: xterm in both cursor modes, PuTTY's function key modes, rxvt, the
// Linux console, vt100/vt220, screen and tmux, and the ANSI-BBS keys of BBS terminal
// programs. A key with Shift, Ctrl or Alt (ESC [ 1 ; 5 C) is the key itself when it moves
// the cursor or edits (arrows, Home, End, Ins, Del, PgUp, PgDn), and no key at all when
// it is a function key. Sequences the table does not know may come from the terminal's
// own description (AddSequence); any other complete sequence is no key: never ESC and
// never its loose characters.
//
// Timing: a sequence may arrive in pieces. ESC waits for what follows it until escDelayMs
// have passed without a byte; only then, with nothing after it, is it the ESC key. A
// sequence cut off that long is dropped, as is ESC with one ordinary character after it
// (Alt and a letter). Bytes that are waiting to be read are always fed before time is
// judged, so a program that was slow to read never splits a key.
//
// Characters beyond ASCII arrive as UTF-8 (or, on a terminal with a single-byte character
// set, by its table) and become their code page 437 bytes; one without a form there is
// dropped. Backspace and DEL give 8, CR and LF 13, Ctrl+@ 0 3 as on DOS.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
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
};

class TerminalKeys {
 public:
  explicit TerminalKeys(TerminalKeyOptions options = {});

  // A sequence from the terminal's description, for the extended key with this scan
  // code; used only where the table knows nothing of the sequence. Only sequences that
  // begin with ESC count.
  void AddSequence(std::string_view bytes, uint8_t scanCode);

  // Bytes read from the terminal at nowMs; the DOS key bytes they complete go to keys.
  void Feed(std::string_view bytes, int64_t nowMs, std::deque<uint8_t>& keys);
  // No byte waits to be read at nowMs: a lone ESC whose delay is over becomes ESC, a
  // sequence left unfinished that long is dropped.
  void Tick(int64_t nowMs, std::deque<uint8_t>& keys);
  // Milliseconds from nowMs until Tick has something to decide; -1 when nothing waits.
  int MsUntilDecision(int64_t nowMs) const;

 private:
  enum class State { Ground, Esc, EscEsc, Csi, Ss3, LinuxF, AltChar, Utf8 };
  void Step(uint8_t b, std::deque<uint8_t>& keys);
  void StepGround(uint8_t b, std::deque<uint8_t>& keys);
  void Character(char32_t ch, std::deque<uint8_t>& keys);
  void Complete(std::deque<uint8_t>& keys);
  void Reset();

  TerminalKeyOptions options_;
  struct Extra {
    std::string bytes;
    uint8_t scan;
  };
  std::vector<Extra> extra_;

  State state_ = State::Ground;
  std::string seq_;        // the escape sequence so far, ESC included
  bool alt_ = false;       // the sequence had a second ESC in front
  bool overlong_ = false;  // longer than any key's sequence: read to its end, then dropped
  int utf8Left_ = 0;       // continuation bytes still to come
  char32_t utf8Char_ = 0;
  char32_t utf8Min_ = 0;  // the least character this many bytes may carry
  int64_t lastByteMs_ = 0;
};

}  // namespace platform

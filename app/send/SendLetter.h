// The scripted mailer's letter, read with bounds: only as many lines as the MAIL area's
// line limit can use (and one byte more, to know that there was more), and never more
// than LetterReadMax bytes, so that a letter that keeps growing, or standard input fed
// from /dev/zero, ends like any other letter and the memory it takes is bounded by the
// limit, not by the file. The lines come out as the letter file screen reads them: CR LF,
// a lone LF and a lone CR each end a line, a Ctrl+Z ends the letter, a letter that is
// valid UTF-8 beyond ASCII is turned to code page 437, and each line keeps its first
// `keep` characters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int64_t LetterReadMax = 16 * 1024 * 1024;

// The next bytes of the letter into buffer: how many came, 0 at its end.
using LetterSource = std::function<uint32_t(uint8_t* buffer, uint32_t count)>;

struct LetterLimits {
  int32_t Lines = 0;  // lines that can reach the message
  size_t Keep = 255;  // characters of a line that count
  int64_t Bytes = LetterReadMax;
};

struct SendLetter {
  std::vector<std::string> Lines;  // code page 437
  bool MoreLines = false;          // the letter went on after Lines.size() == limits.Lines
  bool TooLong = false;            // reading stopped after limits.Bytes bytes
};

SendLetter ReadSendLetter(const LetterSource& source, const LetterLimits& limits);

// True when the letter shows nothing: no line holds a printable character (only blanks,
// tabs, control bytes, code page 437's no-break space and ANSI colour sequences).
bool LetterIsEmpty(const std::vector<std::string>& lines);
// True when a line holds NUL or another control byte that a message line cannot show
// (every byte below 32 but the tab and the ESC of ANSI colour sequences).
bool LetterHasControlBytes(const std::vector<std::string>& lines);

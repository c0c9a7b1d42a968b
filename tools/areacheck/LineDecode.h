// Reading back a line of an area's text file that was stored with line compression: a flag
// byte (2 spaces folded, 4 digram codes, 6 both), then run triples (0x01, count, byte) and,
// under the flags, code bytes for common letter groups and bytes whose top bit stands for a
// space before them. Written for the checker alone, so that it is a second opinion on what
// the program's encoder writes.
#pragma once

#include <string>
#include <string_view>

namespace areacheck {

struct DecodedLine {
  std::string text;   // the line as the board's readers show it
  std::string error;  // empty when the stored bytes decode cleanly
};

// The string a digram code byte stands for (3..31 except 13 and 26); empty for other bytes.
std::string_view DigramString(unsigned char code);

// Undoes, in this order: the flag byte, folded spaces (flag 2), run triples (always),
// digram codes (flag 4). A run triple cut off by the end of the line and a result longer
// than 255 bytes are errors; what could be decoded is still returned.
DecodedLine DecodeLine(std::string_view stored);

}  // namespace areacheck

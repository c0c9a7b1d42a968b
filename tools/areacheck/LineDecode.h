// Reading back a line of an area's text file that was stored with line compression: a flag
// byte (2 spaces folded, 4 digram codes, 6 both), then run triples (0x01, count, byte) and,
// under the flags, code bytes for common letter groups and bytes whose top bit stands for a
// space before them. Written for the checker alone, so that it is a second opinion on what
// the program's encoder writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace areacheck {

struct DecodedLine {
  std::string text;   // the line as the board's readers show it (cut to what the decoder keeps)
  std::string error;  // empty when the stored bytes decode cleanly
};

// The string a digram code byte stands for (3..31 except 13 and 26); empty for other bytes.
std::string_view DigramString(unsigned char code);

// Undoes, in this order: the flag byte, folded spaces (flag 2), run triples (always),
// digram codes (flag 4). A run triple cut off by the end of the line and a result longer
// than 255 bytes are errors; what could be decoded is still returned.
DecodedLine DecodeLine(std::string_view stored);

// The same reading a byte at a time, for a line of any length in bounded memory: the text is
// kept up to keep bytes, its length counted whole. A stored line of a few bytes may decode
// to hundreds, so a broken area's lines are never held whole.
class LineDecoder {
 public:
  explicit LineDecoder(size_t keep = SIZE_MAX) : keep_(keep) {}
  void Put(unsigned char stored);
  // The line put since the last Finish; the decoder is then ready for the next line.
  DecodedLine Finish();

 private:
  void Unfolded(unsigned char b);
  void Expanded(unsigned char b);
  void Out(char c);

  size_t keep_;
  bool started_ = false;   // the flag byte's place has been read
  unsigned char flag_ = 0;
  int pending_ = 0;        // bytes of a run triple read: 0, 1 (the marker) or 2 (and its count)
  unsigned char count_ = 0;
  std::string text_;
  size_t length_ = 0;      // the decoded length, kept or not
};

}  // namespace areacheck

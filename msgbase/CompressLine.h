// The line encoding of an area's text file: common letter pairs and triples as single
// code bytes, runs of four or more equal bytes as a triple, and a space folded into the
// byte after it by setting that byte's top bit. A flag byte in front says which of the
// code and space steps ran, so a reader knows which to undo; runs need no flag.
//
// The program writes compressed lines and never reads them; ExpandLine is the board
// readers' rule, for the tests and the area checker.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint8_t RunMarker = 0x01;     // opens a triple: marker, count, byte
inline constexpr uint8_t LineFlagSpaces = 2;   // spaces folded
inline constexpr uint8_t LineFlagDigrams = 4;  // code bytes present

// Entry k (1 to 29) is the string of code byte k + 2, at index k - 1. Codes 13 and 26
// are the carriage return and the end-of-file character themselves and never codes.
extern const std::array<std::string_view, 29> DigramTable;

// Rewrites a line of at most 255 bytes in place; never makes it longer and never puts a
// byte 13 where the line had none (13 ends each line in the text file).
void CompressLine(std::string& line);

// The exact inverse for the lines this program writes. A literal byte 0x01 in the text,
// or a line without a flag byte that begins with 2, 4 or 6, reads back otherwise: the
// format escapes nothing.
std::string ExpandLine(const std::string& stored);

// Shared text, number and date routines. In memory a board string is a std::string of
// raw CP437 bytes; on disk it is a length byte followed by the characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

int16_t MinInt16(int16_t a, int16_t b);
int16_t MaxInt16(int16_t a, int16_t b);
uint16_t MinWord(uint16_t a, uint16_t b);
int32_t MinInt32(int32_t a, int32_t b);

void UpperAscii(std::string& s);
void TrimBlanks(std::string& s);

// CompareNoCase's answers, named as the keyed index's answers are.
enum NoCaseOrder : int { CompareLess = 1, CompareEqual = 2, CompareGreater = 3 };
// Letters folded, bytes compared as signed 8-bit numbers; answers 1, 2 or 3.
int CompareNoCase(const std::string& a, const std::string& b);

void PackDate(uint8_t out[3]);  // year mod 100, month, day
void PackTime(uint8_t out[2]);  // hour, minute

// A length-prefixed field of at most maxLen characters at field[0..maxLen]. A stored
// length above maxLen is cut to maxLen, so a damaged record never reads past its field.
std::string ReadPString(const uint8_t* field, size_t maxLen);
// Writes s (cut to maxLen) as a length byte and its characters; the bytes after the text
// up to maxLen are left as they are.
void WritePString(uint8_t* field, size_t maxLen, const std::string& s);

// Little-endian fields.
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(GetI32(p)); }
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }
inline void PutI32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline void PutU32(uint8_t* p, uint32_t v) { PutI32(p, static_cast<int32_t>(v)); }

/*
 * Folds, trims and compares strings in memory, moves them to and from length-prefixed fields, and
 * packs the clock's date and time into bytes. Folding changes only a to z, so CP437 letters above
 * 127 keep their case.
 */
#include "common/Text.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

int16_t MinInt16(int16_t a, int16_t b) { return a < b ? a : b; }
int16_t MaxInt16(int16_t a, int16_t b) { return a > b ? a : b; }
uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
int32_t MinInt32(int32_t a, int32_t b) { return a < b ? a : b; }

void UpperAscii(std::string& s) {
  for (char& c : s) {
    auto b = static_cast<uint8_t>(c);
    if (b >= 97 && b <= 122) c = static_cast<char>(b - 32);
  }
}

void TrimBlanks(std::string& s) {
  size_t first = 0;
  while (first < s.size() && s[first] == ' ') ++first;
  // An all-blank string is already empty after this, so the loop below must test for that before
  // back().
  s.erase(0, first);
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

int CompareNoCase(const std::string& a, const std::string& b) {
  auto fold = [](char c) {
    auto u = static_cast<uint8_t>(c);
    if (u >= 97 && u <= 122) u = static_cast<uint8_t>(u - 32);
    // Bytes from 128 up turn negative here, so 128 (as -128) sorts before 'A' (65).
    return static_cast<int8_t>(u);
  };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int8_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? CompareLess : CompareGreater;
  }
  // Lengths are 0..255 and compared as the signed length bytes would be.
  auto len = [](size_t l) { return static_cast<int8_t>(static_cast<uint8_t>(l)); };
  // Reached only when the shared beginning is equal; a 200-character string counts as -56 and so
  // sorts before its own first 5 characters.
  int8_t la = len(a.size()), lb = len(b.size());
  if (la == lb) return CompareEqual;
  return la < lb ? CompareLess : CompareGreater;
}

void PackDate(uint8_t out[3]) {
  platform::DateTime t = platform::TheClock().Now();
  out[0] = static_cast<uint8_t>(t.year % 100);
  out[1] = static_cast<uint8_t>(t.month);
  out[2] = static_cast<uint8_t>(t.day);
}

void PackTime(uint8_t out[2]) {
  platform::DateTime t = platform::TheClock().Now();
  out[0] = static_cast<uint8_t>(t.hour);
  out[1] = static_cast<uint8_t>(t.minute);
}

std::string ReadPString(const uint8_t* field, size_t maxLen) {
  size_t len = std::min<size_t>(field[0], maxLen);
  return std::string(reinterpret_cast<const char*>(field + 1), len);
}

void WritePString(uint8_t* field, size_t maxLen, const std::string& s) {
  // maxLen must stay within 255, or the length byte would wrap while the whole text is still
  // copied.
  size_t len = std::min(s.size(), maxLen);
  field[0] = static_cast<uint8_t>(len);
  std::memcpy(field + 1, s.data(), len);
}

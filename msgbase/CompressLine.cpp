#include "msgbase/CompressLine.h"

const std::array<std::string_view, 29> DigramTable = {
    "th", "he",   "in", "es",  "re",  "an",  "te",  "er", "or", "to", "\r",  // 3 .. 13
    "le", "CR",   "se", "ou",  "at",  "is",  "nd",  "il", "en", "co", "ed",  // 14 .. 24
    "ti", "\x1A", "it", "the", "you", "and", "ing",                          // 25 .. 31
};

namespace {

constexpr uint8_t kLineEnd = 13;
constexpr uint8_t kFileEnd = 26;
constexpr uint8_t kFirstCode = 3;
constexpr uint8_t kLastCode = 31;
constexpr uint8_t kFoldedSpace = 0x80;
constexpr size_t kMaxRun = 255;

bool IsCode(uint8_t b) { return b >= kFirstCode && b <= kLastCode && b != kLineEnd && b != kFileEnd; }

std::string_view DigramOf(uint8_t code) { return DigramTable[code - kFirstCode]; }

// Highest code first: the four triples come before every pair, and of two pairs that
// overlap the higher code wins ("ere" takes "er").
bool ReplaceDigrams(std::string& s) {
  bool replaced = false;
  for (int c = kLastCode; c >= kFirstCode; --c) {
    auto code = static_cast<uint8_t>(c);
    if (!IsCode(code)) continue;
    std::string_view digram = DigramOf(code);
    for (size_t at = s.find(digram); at != std::string::npos; at = s.find(digram, at + 1)) {
      s.replace(at, digram.size(), 1, static_cast<char>(code));
      replaced = true;
    }
  }
  return replaced;
}

// Four equal bytes make a run only when another byte follows them; the run then takes
// every equal byte up to the end of the line.
void ReplaceRuns(std::string& s) {
  size_t p = 0;
  while (p + 5 <= s.size()) {
    char b = s[p];
    if (s[p + 1] == b && s[p + 2] == b && s[p + 3] == b) {
      size_t n = 4;
      while (p + n < s.size() && s[p + n] == b && n < kMaxRun) ++n;
      // A count of 13 would end the line in the text file.
      char count = static_cast<char>(n == kLineEnd ? 0 : n);
      s.replace(p, n, {static_cast<char>(RunMarker), count, b});
      p += 3;
    } else {
      ++p;
    }
  }
}

// A space that is not the last byte goes into the byte after it; that byte is then
// passed over, even when it is a space itself.
bool FoldSpaces(std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool folded = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && i + 1 < s.size()) {
      out.push_back(static_cast<char>(static_cast<uint8_t>(s[i + 1]) + kFoldedSpace));
      ++i;
      folded = true;
    } else {
      out.push_back(s[i]);
    }
  }
  s = std::move(out);
  return folded;
}

}  // namespace

void CompressLine(std::string& line) {
  bool hasHigh = false, hasCodes = false;
  for (char ch : line) {
    auto b = static_cast<uint8_t>(ch);
    if (b >= 0x80) hasHigh = true;
    if (IsCode(b)) hasCodes = true;
  }
  uint8_t flags = 0;
  if (!hasCodes && ReplaceDigrams(line)) flags |= LineFlagDigrams;
  ReplaceRuns(line);
  if (!hasHigh && FoldSpaces(line)) flags |= LineFlagSpaces;
  if (flags) line.insert(line.begin(), static_cast<char>(flags));
}

std::string ExpandLine(const std::string& stored) {
  std::string s = stored;
  uint8_t flags = 0;
  if (!s.empty()) {
    auto first = static_cast<uint8_t>(s[0]);
    if (first == LineFlagSpaces || first == LineFlagDigrams || first == (LineFlagSpaces | LineFlagDigrams)) {
      flags = first;
      s.erase(0, 1);
    }
  }
  if (flags & LineFlagSpaces) {
    std::string out;
    for (char ch : s) {
      auto b = static_cast<uint8_t>(ch);
      if (b >= kFoldedSpace) {
        out.push_back(' ');
        out.push_back(static_cast<char>(b - kFoldedSpace));
      } else {
        out.push_back(ch);
      }
    }
    s = std::move(out);
  }
  {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (static_cast<uint8_t>(s[i]) == RunMarker && i + 2 < s.size()) {
        auto n = static_cast<uint8_t>(s[i + 1]);
        out.append(n == 0 ? kLineEnd : n, s[i + 2]);
        i += 2;
      } else {
        out.push_back(s[i]);  // a marker without its count and byte stays as it is
      }
    }
    s = std::move(out);
  }
  if (flags & LineFlagDigrams) {
    std::string out;
    for (char ch : s) {
      auto b = static_cast<uint8_t>(ch);
      if (IsCode(b)) {
        out.append(DigramOf(b));
      } else {
        out.push_back(ch);
      }
    }
    s = std::move(out);
  }
  return s;
}

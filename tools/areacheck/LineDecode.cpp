/*
 * Turns a stored line back into readable text in three passes, each working on the result of the
 * one before: folded spaces, then run triples, then digram codes. The flag byte at the front
 * switches the first and last pass on, while the run pass is made for every line. The order has to
 * stay, because a run's count and byte are read from the unfolded bytes, and the bytes a run
 * produces may themselves be digram codes.
 */
#include "tools/areacheck/LineDecode.h"

#include <array>

namespace areacheck {

namespace {

constexpr unsigned char RunMarker = 0x01;
constexpr unsigned char FlagSpaces = 2;
constexpr unsigned char FlagDigrams = 4;
constexpr size_t MaxLineLength = 255;

// Index = code byte. 13 (carriage return) and 26 (end of file) are never codes.
constexpr std::array<std::string_view, 32> Digrams = {
    "",   "",   "",   "th", "he", "in", "es", "re", "an", "te", "er", "or", "to",  "",    "le",  "CR",
    "se", "ou", "at", "is", "nd", "il", "en", "co", "ed", "ti", "",   "it", "the", "you", "and", "ing"};

}  // namespace

std::string_view DigramString(unsigned char code) { return code < Digrams.size() ? Digrams[code] : std::string_view(); }

DecodedLine DecodeLine(std::string_view stored) {
  DecodedLine out;
  unsigned char flag = 0;
  if (!stored.empty()) {
    unsigned char first = static_cast<unsigned char>(stored[0]);
    // Exactly 2, 4 or 6 counts as a flag. Any other first byte belongs to the line itself and goes
    // through the passes below.
    if (first == FlagSpaces || first == FlagDigrams || first == (FlagSpaces | FlagDigrams)) {
      flag = first;
      stored.remove_prefix(1);
    }
  }

  std::string unfolded;
  unfolded.reserve(stored.size() * 2);
  for (char c : stored) {
    unsigned char b = static_cast<unsigned char>(c);
    // With the flag set, 0xE1 becomes a space and 0x61, "a".
    if ((flag & FlagSpaces) && b >= 0x80) {
      unfolded += ' ';
      unfolded += static_cast<char>(b - 0x80);
    } else {
      unfolded += c;
    }
  }

  std::string expanded;
  expanded.reserve(unfolded.size());
  for (size_t i = 0; i < unfolded.size(); ++i) {
    if (static_cast<unsigned char>(unfolded[i]) != RunMarker) {
      expanded += unfolded[i];
      continue;
    }
    if (i + 2 >= unfolded.size()) {
      out.error = "run marker at the end of the line without its count and byte";
      expanded.append(unfolded, i, std::string::npos);
      break;
    }
    unsigned char count = static_cast<unsigned char>(unfolded[i + 1]);
    // A count of 0 stands for 13, so 01 00 2A gives thirteen asterisks and 01 05 2A gives five.
    expanded.append(count == 0 ? 13 : count, unfolded[i + 2]);
    i += 2;
  }

  if (flag & FlagDigrams) {
    for (char c : expanded) {
      std::string_view s = DigramString(static_cast<unsigned char>(c));
      if (s.empty())
        out.text += c;
      else
        out.text += s;
    }
  } else {
    out.text = std::move(expanded);
  }

  if (out.error.empty() && out.text.size() > MaxLineLength)
    out.error = "decodes to " + std::to_string(out.text.size()) + " bytes, more than 255";
  return out;
}

}  // namespace areacheck

#include "app/send/SendLetter.h"

#include "app/core/LetterText.h"

#include "platform/Cp437.h"

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint32_t kChunk = 4096;

// A line cut while it was read may end inside a character: that part goes before the
// test, as the screen's reader drops it.
bool ValidUtf8(std::string raw, bool cut) {
  std::string scratch;
  for (int dropped = 0; dropped <= 3; ++dropped) {
    if (platform::Utf8ToCp437(raw, &scratch)) return true;
    if (!cut || raw.empty()) return false;
    raw.pop_back();
  }
  return false;
}

std::string BoardLine(std::string raw, bool utf8, bool first, size_t keep) {
  if (!utf8) {
    if (raw.size() > keep) raw.resize(keep);
    return raw;
  }
  return Utf8LetterLine(std::move(raw), first, keep);
}

}  // namespace

SendLetter ReadSendLetter(const LetterSource& source, const LetterLimits& limits) {
  SendLetter out;
  // keep characters take at most 4 bytes each in UTF-8; one more character's room lets
  // a character cut at the end be dropped whole.
  const size_t keepBytes = (limits.Keep + 1) * 4;
  std::vector<std::string> raw;
  std::vector<bool> cut;
  std::string line;
  bool lineCut = false, started = false, afterCr = false, ended = false, beyondAscii = false;
  int64_t total = 0;
  auto endLine = [&] {
    raw.push_back(std::move(line));
    cut.push_back(lineCut);
    line.clear();
    lineCut = started = false;
  };
  uint8_t chunk[kChunk];
  while (!ended) {
    uint32_t want = kChunk;
    if (limits.Bytes - total < want) want = static_cast<uint32_t>(limits.Bytes - total);
    if (want == 0) {
      // The budget is spent: the letter is too long only if a byte is left.
      out.TooLong = source(chunk, 1) > 0;
      break;
    }
    const uint32_t got = source(chunk, want);
    if (got == 0) break;
    total += got;
    for (uint32_t i = 0; i < got && !ended; ++i) {
      const uint8_t b = chunk[i];
      if (afterCr) {
        afterCr = false;
        if (b == '\n') continue;
      }
      if (b == kCtrlZ) {
        ended = true;
      } else if (static_cast<int32_t>(raw.size()) >= limits.Lines) {
        out.MoreLines = true;
        ended = true;
      } else if (b == '\r' || b == '\n') {
        afterCr = b == '\r';
        endLine();
      } else {
        started = true;
        if (b >= 0x80) beyondAscii = true;
        if (line.size() < keepBytes)
          line.push_back(static_cast<char>(b));
        else
          lineCut = true;
      }
    }
  }
  if (started) endLine();

  bool utf8 = beyondAscii;
  for (size_t i = 0; utf8 && i < raw.size(); ++i)
    utf8 = ValidUtf8(raw[i], cut[i] || (out.TooLong && i + 1 == raw.size()));
  out.Lines.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) out.Lines.push_back(BoardLine(std::move(raw[i]), utf8, i == 0, limits.Keep));
  return out;
}

bool LetterIsEmpty(const std::vector<std::string>& lines) {
  constexpr uint8_t kEsc = 0x1B, kNoBreakSpace = 0xFF;
  for (const std::string& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      const auto b = static_cast<uint8_t>(line[i]);
      if (b == kEsc && i + 1 < line.size() && line[i + 1] == '[') {
        // An ANSI sequence: parameters and intermediates, then its final byte.
        for (i += 2; i < line.size(); ++i) {
          const auto p = static_cast<uint8_t>(line[i]);
          if (p >= 0x40 && p <= 0x7E) break;
        }
        continue;
      }
      if (b > ' ' && b != kNoBreakSpace) return false;
    }
  }
  return true;
}

bool LetterHasControlBytes(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    for (char c : line) {
      const auto b = static_cast<uint8_t>(c);
      if (b < 0x20 && b != '\t' && b != 0x1B) return true;
    }
  return false;
}

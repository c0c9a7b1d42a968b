/*
 * Converts text between code page 437 and UTF-8, with Unicode characters as the step between.
 * Towards UTF-8 each byte is looked up in kLow or kHigh, or stands for itself, and AppendUtf8
 * encodes the result. The way back runs DecodeUtf8 for one character, then UnicodeToCp437, which
 * searches a sorted table built from kHigh and kAliases on first need. The two ways are not mirror
 * images: kLow has no part in the way back.
 */
#include "platform/Cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

constexpr char32_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
                               0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
                               0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

constexpr char32_t kHigh[128] = {0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
                                 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
                                 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
                                 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
                                 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
                                 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
                                 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
                                 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
                                 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
                                 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
                                 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
                                 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
                                 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
                                 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
                                 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
                                 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Look-alikes that people type for the Greek and mathematical glyphs.
constexpr std::pair<char32_t, uint8_t> kAliases[] = {
    {0x03B2, 0xE1},  // beta for sharp s
    {0x03BC, 0xE6},  // Greek mu for micro
    {0x2126, 0xEA},  // ohm sign
    {0x2211, 0xE4},  // n-ary sum
    {0x2208, 0xEE},  // element of
    {0x2205, 0xED},  // empty set
};

// Built once and then only read. The binary search in UnicodeToCp437 relies on the order by
// character; a character standing in both kHigh and kAliases would give the lower of its two
// bytes.
struct Reverse {
  std::array<std::pair<char32_t, uint8_t>, 128 + std::size(kAliases)> map{};
  Reverse() {
    size_t n = 0;
    for (int b = 0; b < 128; ++b) map[n++] = {kHigh[b], static_cast<uint8_t>(128 + b)};
    for (auto a : kAliases) map[n++] = a;
    std::sort(map.begin(), map.end());
  }
};

}  // namespace

// i must be within s, since the first byte is read unchecked. C3 A9 gives length 2: 3 from the
// lead byte, then 3<<6 | 0x29 = 0xE9, an e with an acute accent.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* ch) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = b(i);
  size_t len;
  char32_t c, min;
  if (lead < 0x80) {
    *ch = lead;
    return 1;
  }
  // C0 and C1 could only begin an overlong form, and 80 to BF only continue a character, so they
  // fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    c = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    c = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    c = lead & 0x07;
    min = 0x10000;
  } else
    return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    c = c << 6 | (b(i + k) & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, below the 0x800 where three bytes begin to
  // be needed.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *ch = c;
  return len;
}

char32_t Cp437ToUnicode(uint8_t byte) {
  if (byte < 32) return kLow[byte];
  if (byte == 127) return 0x2302;
  if (byte < 128) return byte;
  return kHigh[byte - 128];
}

int UnicodeToCp437(char32_t ch) {
  if (ch < 128) return static_cast<int>(ch);
  static const Reverse reverse;
  // Byte 0 sorts before every byte in the table, so the search lands on the entry for ch itself if
  // there is one.
  auto it = std::lower_bound(reverse.map.begin(), reverse.map.end(), std::pair<char32_t, uint8_t>{ch, 0});
  if (it != reverse.map.end() && it->first == ch) return it->second;
  return -1;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char raw : bytes) {
    uint8_t b = static_cast<uint8_t>(raw);
    // Only the line feed is kept; a carriage return turns into its note symbol, 0x266A, and a tab
    // into a circle.
    AppendUtf8(out, b == '\n' ? U'\n' : Cp437ToUnicode(b));
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    // 0x2502, a vertical box line, becomes E2 94 82: 4, 6 and 6 bits, each continuation byte
    // marked with 0x80.
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

bool Utf8ToCp437(std::string_view utf8, std::string* out) {
  // Built apart from *out, so utf8 may itself be a view of *out.
  std::string result;
  result.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t ch;
    size_t len = DecodeUtf8(utf8, i, &ch);
    if (len == 0) return false;
    int b = UnicodeToCp437(ch);
    result.push_back(b < 0 ? '?' : static_cast<char>(b));
    i += len;
  }
  *out = std::move(result);
  return true;
}

}  // namespace platform

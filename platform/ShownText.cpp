#include "platform/ShownText.h"

#include <cstdint>

#include "platform/Cp437.h"

namespace platform {
namespace {

// C0, DEL and C1, as characters.
bool IsControl(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F); }
// In code page 437 the bytes 128 to 159 are letters (Ç ü é ...): only C0 and DEL control.
bool IsControlByte(uint8_t b) { return b < 0x20 || b == 0x7F; }

void AppendEscaped(std::string& out, uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

// The glyph of every byte left after the escapes is no control character.
std::string ShownBoardText(std::string_view cp437) { return Cp437ToUtf8(EscapeControlBytes(cp437)); }

std::string ShownName(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t ch = 0;
    const size_t len = DecodeUtf8(bytes, i, &ch);
    if (len == 0 || IsControl(ch)) {
      // A C1 control takes two bytes in UTF-8: both become \xNN, so no half of it is left.
      const size_t n = len == 0 ? 1 : len;
      for (size_t k = 0; k < n; ++k) AppendEscaped(out, static_cast<uint8_t>(bytes[i + k]));
      i += n;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string EscapeControlBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char raw : bytes) {
    const auto b = static_cast<uint8_t>(raw);
    if (IsControlByte(b))
      AppendEscaped(out, b);
    else
      out += raw;
  }
  return out;
}

}  // namespace platform

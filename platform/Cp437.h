// Code page 437, the board's character set: the glyph each byte shows on a PC screen, and
// the way back from Unicode for text typed or written on a UTF-8 system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The character a PC screen shows for the byte: box drawing, accented letters and, for
// the control bytes 1 to 31 and 127, the small symbols (smileys, arrows). 0 shows a blank.
char32_t Cp437ToUnicode(uint8_t byte);

// The byte for a character, or -1 when code page 437 has none. ASCII (control characters
// included) maps to itself; the control-byte symbols do not map back, so a converted text
// never gains a bell or an end-of-file byte it did not have.
int UnicodeToCp437(char32_t ch);

// The bytes as UTF-8 text showing their glyphs; line ends ('\n') stay line ends.
std::string Cp437ToUtf8(std::string_view bytes);

// Appends the character to out as UTF-8 (one to four bytes).
void AppendUtf8(std::string& out, char32_t ch);

// Decodes the UTF-8 character at s[i] into *ch; answers its length in bytes, or 0 when the
// bytes there are no valid UTF-8 (overlong, a surrogate, cut short, a stray byte).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* ch);

// Converts UTF-8 text to code page 437, a character without a form there becoming '?'.
// Answers false (and leaves *out alone) when the text is not valid UTF-8.
bool Utf8ToCp437(std::string_view utf8, std::string* out);

}  // namespace platform

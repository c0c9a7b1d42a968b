/*
 * Checks the conversions between code page 437 bytes, Unicode characters and UTF-8 text. Single
 * characters are tried in both directions first, then whole strings. The two directions are not
 * mirror images: low bytes have display glyphs that do not lead back to them.
 */
#include <gtest/gtest.h>

#include "platform/Cp437.h"

using namespace platform;

TEST(Cp437Test, GlyphsOfTheByteRanges) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x1A, U'\u2192'}, {'A', U'A'},       {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0x9C, U'\u00A3'}, {0xB3, U'\u2502'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << int(c.byte);
}

TEST(Cp437Test, EveryHighByteComesBack) {
  // Starts at 128 because the round trip is promised for the upper half only; byte 0x1A gives an
  // arrow that maps to -1.
  for (int b = 128; b < 256; ++b) EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b);
}

TEST(Cp437Test, ControlSymbolsDoNotMapBackToControlBytes) {
  EXPECT_EQ(UnicodeToCp437(U'\u2022'), -1);  // the bell's bullet
  EXPECT_EQ(UnicodeToCp437(U'\u2192'), -1);  // Ctrl+Z's arrow
  // The control code itself passes through unchanged, although the bullet that stands for it on
  // screen does not.
  EXPECT_EQ(UnicodeToCp437(7), 7);
  EXPECT_EQ(UnicodeToCp437(U'\u03BC'), 0xE6);  // Greek mu, a look-alike of micro
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);    // the euro has no place
}

TEST(Cp437Test, Utf8TextConvertsOrIsRefused) {
  struct Case {
    std::string in;
    bool valid;
    std::string out;
  };
  // A valid character without a place in the code page becomes one question mark, however many
  // bytes it took: three for the euro, four for the fish. Malformed input is refused as a whole.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90", true, "caf\x82 \xC9\xCD"},
      {"\xE2\x82\xAC \xF0\x9F\x90\x9F", true, "? ?"},  // euro, fish: no form in the code page
      {"caf\xE9", false, ""},                          // a Latin-1 byte
      {"\xC0\x80", false, ""},                         // overlong
      {"\xE2\x82", false, ""},                         // cut short
      {"\xED\xA0\x80", false, ""},                     // a surrogate
      {"\x80", false, ""},                             // a lone continuation byte
  };
  for (const Case& c : cases) {
    // The preset shows that a refused string leaves the output alone, with no partial result.
    std::string out = "untouched";
    EXPECT_EQ(Utf8ToCp437(c.in, &out), c.valid) << c.in;
    EXPECT_EQ(out, c.valid ? c.out : "untouched") << c.in;
  }
}

TEST(Cp437Test, BytesToUtf8KeepLineEnds) {
  // Byte 0x0A stays a line end here instead of turning into a glyph.
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB\n\x82"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n\xC3\xA9");
}

// The scripted mailer's bounded letter reader: the same lines as the letter file screen's
// reader, whatever pieces the bytes come in, and no more of the source read than the
// line limit and the byte limit allow.
#include "app/send/SendLetter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/core/LetterText.h"
#include "app/core/LineFile.h"
#include "tests/send/SendFixture.h"

namespace {

// A source over bytes, handing out at most piece bytes a call; counts what it gave.
struct ByteSource {
  std::string bytes;
  uint32_t piece = 4096;
  size_t at = 0;
  LetterSource Source() {
    return [this](uint8_t* buffer, uint32_t count) -> uint32_t {
      const size_t n = std::min<size_t>({count, piece, bytes.size() - at});
      std::memcpy(buffer, bytes.data() + at, n);
      at += n;
      return static_cast<uint32_t>(n);
    };
  }
};

// What the letter file screen's reader makes of the same bytes.
std::vector<std::string> AsTheScreenReads(const std::string& path, const std::string& bytes, size_t keep) {
  WriteFile(path, bytes);
  LineFile f;
  EXPECT_EQ(LineFileOpenRead(f, path), 0);
  const bool utf8 = LetterIsUtf8(f);
  LineFileRewind(f);
  std::vector<std::string> lines;
  for (bool first = true; !LineFileAtEnd(f); first = false) lines.push_back(ReadLetterLine(f, utf8, first, keep));
  LineFileClose(f);
  return lines;
}

TEST(SendLetter, ReadsTheLinesAsTheLetterFileScreenDoes) {
  TempDir tmp;
  const std::string cases[] = {
      "",
      "one line without an end",
      "a\r\nb\rc\nd\r\n\r\n",
      "\r\n\n\r",
      "before\x1A"
      "after the end mark\r\n",
      "\xEF\xBB\xBF"
      "Gr\xC3\xBC\xC3\x9F"
      "e\r\nna\xC3\xAFve\n",                                 // UTF-8 with a byte-order mark
      "caf\xE9 in code page 437 or Latin-1\n",               // not UTF-8: bytes kept
      std::string(300, 'x') + "\n" + std::string(100, 'y'),  // a line cut to its 255
      std::string(254, 'x') + "\xC3\xA9\xC3\xA9\n",          // a character at the cut
      std::string("tab\there, nul\0here\n", 20),
  };
  for (const std::string& bytes : cases) {
    for (uint32_t piece : {1u, 7u, 4096u}) {
      SCOPED_TRACE(testing::PrintToString(bytes) + " in pieces of " + std::to_string(piece));
      ByteSource src{bytes, piece};
      LetterLimits limits;
      limits.Lines = 1000;
      SendLetter letter = ReadSendLetter(src.Source(), limits);
      EXPECT_EQ(letter.Lines, AsTheScreenReads(tmp / "letter.txt", bytes, LetterInputMax));
      EXPECT_FALSE(letter.MoreLines);
      EXPECT_FALSE(letter.TooLong);
    }
  }
}

// A letter longer than the limit is read only as far as the limit and one byte beyond;
// one longer than the byte limit stops there, even if no line ever ends.
TEST(SendLetter, ReadingStopsAtTheLineLimitAndAtTheByteLimit) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "line " + std::to_string(i) + "\r\n";
  for (int32_t limit : {0, 1, 98, 998}) {
    SCOPED_TRACE(limit);
    ByteSource src{many, 1};  // one byte a call: every byte read is counted
    LetterLimits limits;
    limits.Lines = limit;
    SendLetter letter = ReadSendLetter(src.Source(), limits);
    ASSERT_EQ(letter.Lines.size(), static_cast<size_t>(limit));
    EXPECT_TRUE(letter.MoreLines);
    size_t through = 0;
    for (int32_t i = 0; i < limit; ++i) through += ("line " + std::to_string(i) + "\r\n").size();
    EXPECT_EQ(src.at, through + 1);
    if (limit > 0) {
      EXPECT_EQ(letter.Lines.back(), "line " + std::to_string(limit - 1));
    }
  }
  // Exactly as many lines as the limit: nothing more to come.
  ByteSource exact{"a\nb\n"};
  LetterLimits two;
  two.Lines = 2;
  EXPECT_FALSE(ReadSendLetter(exact.Source(), two).MoreLines);

  ByteSource zeros{std::string(3 * 4096 + 5, '\0')};
  LetterLimits small;
  small.Lines = 98;
  small.Bytes = 2 * 4096;
  SendLetter letter = ReadSendLetter(zeros.Source(), small);
  EXPECT_TRUE(letter.TooLong);
  EXPECT_FALSE(letter.MoreLines);
  ASSERT_EQ(letter.Lines.size(), 1u);
  EXPECT_EQ(letter.Lines[0], std::string(LetterInputMax, '\0'));
  EXPECT_EQ(zeros.at, 2u * 4096 + 1);
  EXPECT_TRUE(LetterHasControlBytes(letter.Lines));
  // Just the byte limit and no more: not too long.
  ByteSource full{std::string(4096, 'x')};
  small.Bytes = 4096;
  EXPECT_FALSE(ReadSendLetter(full.Source(), small).TooLong);
}

TEST(SendLetter, EmptyLettersAndControlBytes) {
  EXPECT_TRUE(LetterIsEmpty({}));
  EXPECT_TRUE(LetterIsEmpty({"", "   ", ""}));
  EXPECT_FALSE(LetterIsEmpty({"", " x"}));
  // Nothing a reader sees: tabs, control bytes, the no-break space, colour sequences.
  EXPECT_TRUE(LetterIsEmpty({"\t", std::string(3, '\0'), "\x07\x1A\x1F", "\xFF", "\x1B[1;33m\x1B[0m", "\x1B"}));
  for (const char* shown : {"\x1B[1;33mYellow", "\x80", "\xFE", "\x7F", "!", "\x1B[31m \x1B[0m."})
    EXPECT_FALSE(LetterIsEmpty({" ", shown})) << shown;
  EXPECT_FALSE(LetterHasControlBytes({"plain", "a\ttab", "\x1B[1;33mANSI\x1B[0m", "\x80\xFF\x7F"}));
  for (char c : {'\0', '\x01', '\x07', '\x08', '\x0C', '\x1F'})
    EXPECT_TRUE(LetterHasControlBytes({"ok", std::string("a") + c}));
}

}  // namespace

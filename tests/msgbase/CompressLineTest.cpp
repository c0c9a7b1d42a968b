/*
 * Checks a text line compressor and its expander against exact bytes, then against random and
 * letter-like lines. The expected bytes fit three steps: letter groups become one-byte codes,
 * repeats become marker 01, a count and the byte, and a space is folded into the next byte by
 * setting its high bit. A leading 04 tells of codes, 02 of folded spaces and 06 of both; runs
 * alone add no flag. Reading back has to undo folds, then runs, then codes, because a fold can
 * hide a count and a count can equal a code.
 */
#include "msgbase/CompressLine.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

// "74 68 65" as bytes.
std::string Hex(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  unsigned b;
  while (in >> std::hex >> b) out.push_back(static_cast<char>(b));
  return out;
}

// Going through uint8_t keeps bytes from 80 up from being sign-extended. Each half is printed as
// one digit, so E3 gives "E3" and 05 keeps its zero.
std::string ShowHex(const std::string& bytes) {
  std::ostringstream out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out << ' ';
    out << std::uppercase << std::hex << (static_cast<unsigned>(static_cast<uint8_t>(bytes[i])) >> 4)
        << (static_cast<unsigned>(static_cast<uint8_t>(bytes[i])) & 15);
  }
  return out.str();
}

// Takes a copy because CompressLine changes its argument in place, and callers still need the
// original to compare with.
std::string Compressed(std::string line) {
  CompressLine(line);
  return line;
}

struct Case {
  const char* name;
  std::string line;
  std::string stored;  // hex
};

// Checks both directions independently: the expander is fed the expected bytes, not the
// compressor's output, so matching errors in the two cannot cancel out.
void ExpectStored(const Case& c) {
  EXPECT_EQ(ShowHex(Compressed(c.line)), ShowHex(Hex(c.stored))) << c.name;
  EXPECT_EQ(ShowHex(ExpandLine(Hex(c.stored))), ShowHex(c.line)) << c.name << " read back";
}

TEST(CompressLineTest, TheWorkedExamples) {
  // "the cat" becomes 1C for "the", then 63 with the high bit set (E3) for the space and c, then
  // 12 for "at". Flag 06 goes in front, making four bytes of seven.
  const Case cases[] = {
      {"the cat", "the cat", "06 1C E3 12"},
      {"and then", "and then", "06 1E 9C 6E"},
      {"five hyphens", "-----", "01 05 2D"},
      {"thirteen equals signs", std::string(13, '='), "01 00 3D"},
      {"four letters a", "aaaa", "61 61 61 61"},
      {"two spaces, then x", "  x", "02 A0 78"},
      {"x, then two spaces", "x  ", "02 78 A0"},
      {"ab, four spaces, cd", "ab    cd", "02 61 62 01 04 E3 64"},
      {"seventy-six spaces", std::string(76, ' '), "01 4C 20"},
  };
  for (const auto& c : cases) ExpectStored(c);
}

TEST(CompressLineTest, DigramCodes) {
  // Where pairs overlap, the higher code wins: "ere" takes er (0A) over re (07), and "atis" takes
  // ti (19) over both at and is. A byte in the line that equals a code rules out codes, and a high
  // byte rules out folding, since neither could be told apart when read back. 0D and 1A are not
  // codes, so they block nothing.
  const Case cases[] = {
      {"capital T keeps the code for he", "The", "04 54 04"},
      {"the higher pair wins", "ere", "04 0A 65"},
      {"two capital letters", "CR", "04 0F"},
      {"the four triples", "ing and you the", "06 1F 9E 9D 9C"},
      {"every pair", "th.he.in.es.re.an.te.er.or.to.le.CR.se.ou.at.is.nd.il.en.co.ed.ti.it",
       "04 03 2E 04 2E 05 2E 06 2E 07 2E 08 2E 09 2E 0A 2E 0B 2E 0C 2E 0E 2E 0F 2E 10 2E 11 2E 12 2E 13 2E 14 2E 15 2E "
       "16 2E 17 2E 18 2E 19 2E 1B"},
      {"a later pair takes what an earlier one would have", "atis", "04 61 19 73"},
      {"the letters of CR never a code", "\rCR\x1A", "04 0D 0F 1A"},
      {"a code byte in the line: no codes, spaces still folded", "a\tthe cat", "02 61 09 74 68 65 E3 61 74"},
      {"a code byte and nothing else to do",
       "the\x1F"
       "end",
       "74 68 65 1F 65 6E 64"},
      {"a high byte in the line: codes, no folded spaces", "the caf\x82", "04 1C 20 63 61 66 82"},
      {"a high byte and nothing else to do", "caf\xE9 ok", "63 61 66 E9 20 6F 6B"},
  };
  for (const auto& c : cases) ExpectStored(c);
}

TEST(CompressLineTest, Runs) {
  // Four equal bytes make a run inside a line, but at its end five are needed. A count of 13 is
  // stored as 0, which keeps a carriage return out of the stored line. Runs are counted after
  // coding, so "thththth" is four bytes of 03 and becomes 01 04 03.
  const Case cases[] = {
      {"empty", "", ""},
      {"one space", " ", "20"},
      {"five letters a", "aaaaa", "01 05 61"},
      {"ending in exactly four", "xyzaaaa", "78 79 7A 61 61 61 61"},
      {"ending in five", "xyaaaaa", "78 79 01 05 61"},
      {"four inside", "xaaaay", "78 01 04 61 79"},
      {"three are no run", "xaaay", "78 61 61 61 79"},
      {"thirteen at the end", "x" + std::string(13, '-'), "78 01 00 2D"},
      {"twenty-six", std::string(26, '*'), "01 1A 2A"},
      {"two runs", "=====!-----", "01 05 3D 21 01 05 2D"},
      {"only runs: no flag, begins with the marker", "=====x", "01 05 3D 78"},
      {"a run of code bytes", "thththth!", "04 01 04 03 21"},
      {"a literal marker is left as it is",
       "a\x01"
       "b",
       "61 01 62"},
      {"a run of markers", std::string(5, '\x01'), "01 05 01"},
  };
  for (const auto& c : cases) ExpectStored(c);
}

TEST(CompressLineTest, FoldedSpaces) {
  // A fold needs a following byte, so a final space stays 20. In three spaces the first folds into
  // the second, giving A0, and the third folds into b. The count 32 in 01 20 62 is folded like a
  // space, giving 01 E2.
  const Case cases[] = {
      {"the last space stays plain", "a b ", "02 61 E2 20"},
      {"two spaces at the end", "ab  ", "02 61 62 A0"},
      {"three spaces: the folded one is passed over", "a   b", "02 61 A0 E2"},
      {"a space before a run marker", "x ----- y", "02 78 81 05 2D F9"},
      {"a run of spaces folded into the next byte", "a     b", "02 61 01 05 E2"},
      {"a count of 32 is a space too", "a" + std::string(32, 'b') + "c", "02 61 01 E2 63"},
  };
  for (const auto& c : cases) ExpectStored(c);
}

TEST(CompressLineTest, NeverLongerAndNoLineEndOfItsOwn) {
  // The fixed seed gives the same lines on each run.
  std::mt19937 random(12345);
  // The alphabet mixes in the marker, a flag value, a code byte and a high byte, but no carriage
  // return, so one found in the output could only come from compression.
  const std::string alphabet = "etaoinshrdlu  ETAOIN.,;-=*thheaningyou\x01\x02\x09\x82";
  for (int n = 0; n < 5000; ++n) {
    std::string line;
    size_t length = random() % 256;
    for (size_t i = 0; i < length; ++i) {
      // Long stretches of one byte now and then, so counts of 13 and above come up.
      char ch = alphabet[random() % alphabet.size()];
      line.append(random() % 8 == 0 ? random() % 30 + 1 : 1, ch);
    }
    line.resize(std::min<size_t>(line.size(), 255));
    std::string stored = Compressed(line);
    // Only size and content are checked here: lines holding 01 or 02 may not read back as they
    // were, as the expander cannot tell them from its own marks.
    EXPECT_LE(stored.size(), line.size()) << ShowHex(line);
    EXPECT_EQ(stored.find('\r'), std::string::npos) << ShowHex(line);
  }
}

// ---- reading back ----

TEST(ExpandLineTest, TheFormatEscapesNothing) {
  // The marker takes b as the count, 62 hex, and repeats c 98 times. The literal is split so that
  // b is not read as part of the hex escape.
  EXPECT_EQ(ExpandLine("a\x01"
                       "bc"),
            "a" + std::string(0x62, 'c'));    // a literal marker
  EXPECT_EQ(ExpandLine("\x02\xE1"), " a");    // a flag that was text
  // A marker needs both a count and a byte after it; with either lacking, the bytes stay as text.
  EXPECT_EQ(ExpandLine("ab\x01"), "ab\x01");  // a marker cut short
  EXPECT_EQ(ExpandLine("ab\x01\x05"), "ab\x01\x05");
  EXPECT_EQ(ExpandLine(""), "");
  EXPECT_EQ(ExpandLine(Hex("06")), "");
}

// Lines as a wrapped letter holds them: at most 76 columns, plain text and the board's
// colour codes, padding and rules.
const char* const kLetterLines[] = {
    "Dear member,",
    "",
    "Thank you for calling The Rusty Anchor BBS! We are writing to let you know that",
    "the message areas have been reorganised and that the file areas are open again.",
    "    Indented with four spaces, and ending in spaces   ",
    "==========================================================================",
    "Name:      ______________________    Phone: (555) 123-4567",
    "|10Colour |14codes |07stay as they are; so do 100% of *stars* and ~tildes~.",
    "The sysop's door: \"Tradewars\" is back -- call after 10 p.m. and the rest.",
    "  -- The Sysop",
    "AAAA BBBB CCCCC DDDDDDDDDDDDD EEEEEEEEEEEEEEEEEEEEEEEEEE",
    "CR LF, carriage returns; Ending, Interesting, Andy and you.",
    "x",
    " ",
    "  ",
    "ttttthhhhheeeee",
};

TEST(ExpandLineTest, InvertsOrdinaryLetterLines) {
  for (const char* text : kLetterLines) {
    std::string line = text;
    EXPECT_EQ(ExpandLine(Compressed(line)), line) << line;
  }
}

TEST(ExpandLineTest, InvertsSeventySixColumnLines) {
  const std::string words[] = {"the",         "and",   "you",   "ing",  "message", "letter", "board", "sysop", "CR",
                               "interesting", "there", "-----", "!!!!", "a",       "I",      "1993",  "call"};
  std::mt19937 random(76);
  for (int n = 0; n < 2000; ++n) {
    std::string line;
    while (line.size() < 76) {
      if (!line.empty()) line.append(random() % 5 == 0 ? 2 : 1, ' ');
      line += words[random() % std::size(words)];
    }
    // The loop above leaves at least 76 characters, so this only cuts and adds no zero bytes. Half
    // the lines are full width, the rest 0 to 76 long, ending mid-word or on a space.
    line.resize(random() % 2 ? 76 : random() % 77);
    EXPECT_EQ(ExpandLine(Compressed(line)), line) << line;
  }
  std::mt19937 printable(437);
  for (int n = 0; n < 2000; ++n) {
    std::string line(printable() % 77, ' ');
    // Values 32 to 126 hold no marker, flag, code or high byte, so each line must come back
    // exactly.
    for (char& ch : line) ch = static_cast<char>(32 + printable() % 95);
    EXPECT_EQ(ExpandLine(Compressed(line)), line) << line;
  }
}

}  // namespace

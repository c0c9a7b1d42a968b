/*
 * Checks the decoder that turns the bytes a terminal sends into DOS key bytes. Most tests are
 * tables: ExpectRows gives each row a new reader, Decode plays the row's pieces to it, and the
 * resulting bytes are compared as printed numbers. Time is only a number passed to Feed and Tick,
 * so delays are tested to the millisecond without waiting.
 */
#include "platform/TerminalKeys.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Bytes that arrive together at one moment. The console polls right up to each piece,
// unless the program was busy and reads it late (readLate).
struct Piece {
  std::string bytes;
  // On the test's own clock; pieces are listed in order of time.
  int atMs = 0;
  bool readLate = false;
};

struct Row {
  const char* what;
  std::vector<Piece> pieces;
  std::string keys;  // DOS key bytes
};

// A DOS extended key is two bytes, a zero and the scan code: Up is 0 72.
std::string Ext(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

const std::string Esc = "\x1b", Home = Ext(71), Up = Ext(72), PgUp = Ext(73), Left = Ext(75), Right = Ext(77),
                  End = Ext(79), Down = Ext(80), PgDn = Ext(81), Ins = Ext(82), Del = Ext(83), F1 = Ext(59),
                  F5 = Ext(63), F10 = Ext(68), F12 = Ext(134), None;

// Feeds the pieces as the console would and lets time run out at the end.
std::string Decode(TerminalKeys& reader, const std::vector<Piece>& pieces) {
  std::deque<uint8_t> keys;
  int last = 0;
  for (const Piece& p : pieces) {
    // The poll a millisecond before the piece lets a waiting ESC run out. With ESC at 0 and "[A"
    // at 200 it falls at 199, so ESC is already a key of its own; with readLate it is skipped, and
    // the late bytes still complete the sequence.
    if (!p.readLate) reader.Tick(p.atMs - 1, keys);
    reader.Feed(p.bytes, p.atMs, keys);
    reader.Tick(p.atMs, keys);
    last = p.atMs;
  }
  // A second is longer than every delay used here, the longest being 300 ms, so whatever is still
  // pending gets decided.
  reader.Tick(last + 1000, keys);
  return std::string(keys.begin(), keys.end());
}

// Makes zero and control bytes visible in a failure message: Up prints as [0 72], no key as [].
// The unsigned loop variable prints 0x82 as 130, not as a negative number.
std::string Printable(const std::string& keys) {
  std::string out;
  for (unsigned char c : keys) out += (out.empty() ? "" : " ") + std::to_string(c);
  return "[" + out + "]";
}

void ExpectRows(const std::vector<Row>& rows, TerminalKeyOptions options = {}) {
  for (const Row& row : rows) {
    // A new reader for each row, so a sequence left unfinished cannot run into the next row.
    TerminalKeys reader(options);
    EXPECT_EQ(Printable(Decode(reader, row.pieces)), Printable(row.keys)) << row.what;
  }
}

}  // namespace

TEST(TerminalKeys, KnownSequencesOfEveryTerminalAreTheirDosKeys) {
  // Sequences stand back to back in one piece, so a row also fails if the decoder ends one a byte
  // too early or too late. The Linux console's ESC [ [ A is the trap: its second bracket must not
  // count as the end.
  ExpectRows({
      {"arrows, normal cursor mode", {{"\x1b[A\x1b[B\x1b[C\x1b[D"}}, Up + Down + Right + Left},
      {"arrows, application mode", {{"\x1bOA\x1bOB\x1bOC\x1bOD"}}, Up + Down + Right + Left},
      {"Home: xterm, xterm application, PuTTY/linux/screen, rxvt",
       {{"\x1b[H\x1bOH\x1b[1~\x1b[7~"}},
       Home + Home + Home + Home},
      {"End: xterm, xterm application, PuTTY/linux/screen, rxvt, ANSI-BBS",
       {{"\x1b[F\x1bOF\x1b[4~\x1b[8~\x1b[K"}},
       End + End + End + End + End},
      {"Del, Ins", {{"\x1b[3~\x1b[2~"}}, Del + Ins},
      {"ANSI-BBS Ins, PgUp, PgDn", {{"\x1b[@\x1b[V\x1b[U"}}, Ins + PgUp + PgDn},
      {"PgUp, PgDn", {{"\x1b[5~\x1b[6~"}}, PgUp + PgDn},
      {"F10: xterm/PuTTY/vt220, PuTTY VT100+", {{"\x1b[21~\x1bOY"}}, F10 + F10},
      {"F1: xterm, PuTTY default, Linux console", {{"\x1bOP\x1b[11~\x1b[[A"}}, F1 + F1 + F1},
      {"F5: Linux console, xterm", {{"\x1b[[E\x1b[15~"}}, F5 + F5},
      {"F12", {{"\x1b[24~"}}, F12},
      {"Shift+Tab", {{"\x1b[Z"}}, Ext(15)},
      {"keypad in application mode", {{"\x1bOM\x1bOp\x1bOy\x1bOk"}}, "\r09+"},
      {"keypad 5", {{"\x1b[E\x1b[G\x1bOE"}}, Ext(76) + Ext(76) + Ext(76)},
  });
}

TEST(TerminalKeys, AModifiedCursorKeyIsTheKeyAndAModifiedFunctionKeyNoKey) {
  // In ESC [1;5C the 5 stands for Ctrl and is dropped, which leaves Right. rxvt marks Shift with a
  // final $, so ESC [3$ is complete without a tilde.
  ExpectRows({
      {"xterm Ctrl+Right", {{"\x1b[1;5C"}}, Right},
      {"old xterm Ctrl+Right", {{"\x1bO5C"}}, Right},
      {"xterm Shift+Home, Ctrl+End", {{"\x1b[1;2H\x1b[1;5F"}}, Home + End},
      {"xterm Ctrl+Del", {{"\x1b[3;5~"}}, Del},
      {"rxvt Shift+Right, Ctrl+Left", {{"\x1b[c\x1bOd"}}, Right + Left},
      {"rxvt Shift+Del, Ctrl+Del, Ctrl+Shift+Del", {{"\x1b[3$\x1b[3^\x1b[3@"}}, Del + Del + Del},
      {"rxvt Alt+Up", {{"\x1b\x1b[A"}}, Up},
      {"xterm Shift+F10", {{"\x1b[21;2~"}}, None},
      {"xterm Shift+F1, old xterm Shift+F1", {{"\x1b[1;2P\x1bO2P"}}, None},
      {"rxvt Shift+F10, Ctrl+F10", {{"\x1b[21$\x1b[21^"}}, None},
      {"rxvt Alt+F10", {{"\x1b\x1b[21~"}}, None},
      {"Linux console F13 and up (Shift+F keys)", {{"\x1b[25~\x1b[34~"}}, None},
  });
}

TEST(TerminalKeys, AnUnknownCompleteSequenceIsNoKeyAndTheNextKeyStillCounts) {
  // An unknown sequence must be swallowed to its last byte, or its tail would arrive as typed
  // characters: ESC [99~x gives x alone. A control byte or a new ESC breaks a sequence off and
  // still counts itself.
  ExpectRows({
      {"unknown tilde key", {{"\x1b[99~x"}}, "x"},
      {"bracketed paste marks", {{"\x1b[200~ab\x1b[201~"}}, "ab"},
      {"terminal answers: device attributes, cursor report", {{"\x1b[?1;2c\x1b[6;10R"}}, None},
      {"focus events", {{"\x1b[I\x1b[O"}}, None},
      {"xterm modifyOtherKeys Ctrl+Enter", {{"\x1b[27;5;13~"}}, None},
      {"SS3 the table lacks", {{"\x1bOz"}}, None},
      {"CSI with an intermediate byte", {{"\x1b[1 q"}}, None},
      {"Alt and a letter", {{"\x1bx"}}, None},
      {"Alt and a letter beyond ASCII", {{"\x1b\xc3\xa9z"}}, "z"},
      {"a sequence longer than any key's", {{"\x1b[" + std::string(60, '1') + "~y"}}, "y"},
      {"broken off by a control byte", {{"\x1b[1\r"}}, "\r"},
      {"broken off by a new sequence", {{"\x1b[1\x1b[A"}}, Up},
      {"ESC [ cut off", {{"\x1b["}}, None},
      {"ESC O cut off", {{"\x1bO"}}, None},
  });
}

TEST(TerminalKeys, ASequenceArrivingInPiecesIsOneKey) {
  ExpectRows({
      {"ESC, [ and A 50 ms apart", {{"\x1b", 0}, {"[", 50}, {"A", 100}}, Up},
      {"F10 split in its digits", {{"\x1b[2", 0}, {"1", 40}, {"~", 90}}, F10},
      {"Linux console F1 in pieces", {{"\x1b[", 0}, {"[", 50}, {"A", 100}}, F1},
      {"unknown, in pieces", {{"\x1b[2", 0}, {"5~", 50}}, None},
      {"read late after a busy moment", {{"\x1b", 0}, {"[D", 500, true}}, Left},
      {"UTF-8 character in pieces", {{"\xc3", 0}, {"\xa9", 30}}, "\x82"},
      {"a piece later than the delay is keys of its own", {{"\x1b", 0}, {"[A", 200}}, Esc + "[A"},
  });
}

TEST(TerminalKeys, ALoneEscIsEscOnceNothingFollowsItInTime) {
  // An ESC directly before a letter makes it an Alt key, which is no key. So ESC ESC x at once
  // gives a single Esc: the first ESC stands alone and the second goes with the x.
  ExpectRows({
      {"ESC", {{"\x1b"}}, Esc},
      {"ESC twice", {{"\x1b\x1b"}}, Esc + Esc},
      {"ESC three times", {{"\x1b\x1b\x1b"}}, Esc + Esc + Esc},
      {"ESC, then a key later", {{"\x1b", 0}, {"a", 100}}, Esc + "a"},
      {"ESC, then Up later", {{"\x1b", 0}, {"\x1b[A", 100}}, Esc + Up},
      {"ESC, then ESC and x at once", {{"\x1b", 0}, {"\x1bx", 100}}, Esc},
      {"ESC ESC, then Alt and a letter", {{"\x1b\x1bx"}}, Esc},
  });

  TerminalKeys reader;
  std::deque<uint8_t> keys;
  // -1 means that nothing is waiting for time to pass.
  EXPECT_EQ(reader.MsUntilDecision(0), -1);
  reader.Feed("\x1b", 1000, keys);
  EXPECT_EQ(reader.MsUntilDecision(1010), kDefaultEscDelayMs - 10);
  // The limit is inclusive: one millisecond before the delay ESC is still undecided, at the delay
  // it is a key.
  reader.Tick(1000 + kDefaultEscDelayMs - 1, keys);
  EXPECT_TRUE(keys.empty());
  reader.Tick(1000 + kDefaultEscDelayMs, keys);
  EXPECT_EQ(std::string(keys.begin(), keys.end()), Esc);
  EXPECT_EQ(reader.MsUntilDecision(2000), -1);
  // Long enough for pieces 50 ms apart, short enough for ESC to act within 100 ms.
  EXPECT_GT(kDefaultEscDelayMs, 50);
  EXPECT_LT(kDefaultEscDelayMs, 100);
}

TEST(TerminalKeys, TheEscDelayIsTheOneGiven) {
  TerminalKeyOptions slow;
  slow.escDelayMs = 300;
  // The wait starts anew with each piece: B comes 500 ms after ESC but 250 ms after the bracket,
  // within the 300. In the second row the poll at 300 decides ESC just before the a at 301;
  // together they would be Alt and a letter, no key.
  ExpectRows(
      {
          {"pieces 250 ms apart", {{"\x1b", 0}, {"[", 250}, {"B", 500}}, Down},
          {"lone ESC", {{"\x1b", 0}, {"a", 301}}, Esc + "a"},
      },
      slow);
  TerminalKeyOptions quick;
  quick.escDelayMs = 10;
  ExpectRows({{"pieces 50 ms apart", {{"\x1b", 0}, {"[A", 50}}, Esc + "[A"}}, quick);
}

TEST(TerminalKeys, CharactersBecomeTheirCodePage437Bytes) {
  // Ctrl+@ becomes the two bytes 0 3, so three input bytes give four. A character without a code
  // page 437 byte is dropped, and a broken UTF-8 lead byte does not take the z after it along.
  ExpectRows({
      {"ASCII", {{"aZ 9~"}}, "aZ 9~"},
      {"Backspace and DEL", {{"\x08\x7f"}}, "\x08\x08"},
      {"CR and LF", {{"\r\n"}}, "\r\r"},
      {"Ctrl+@, Ctrl+C, Ctrl+Z", {{std::string("\0\x03\x1a", 3)}}, std::string("\0\x03\x03\x1a", 4)},
      {"UTF-8 letters and a box line", {{"\xc3\xa9\xc3\x9f\xe2\x95\x90"}}, "\x82\xe1\xcd"},
      {"a character code page 437 lacks", {{"\xe2\x82\xac!"}}, "!"},
      {"bytes that are not UTF-8", {{"\xff\xc3z\x80"}}, "z"},
  });
  TerminalKeyOptions latin1;
  latin1.utf8 = false;
  // The table is indexed from byte 128 and holds Unicode characters. Latin-1 bytes equal their
  // code points, so 0xE9 maps to U+00E9, which then becomes 0x82 in code page 437.
  for (int b = 128; b < 256; ++b) latin1.highBytes[b - 128] = static_cast<char32_t>(b);
  ExpectRows({{"a single-byte character set", {{"caf\xe9\x1b[C"}}, "caf\x82" + Right}}, latin1);
}

TEST(TerminalKeys, TheTerminalsOwnDescriptionCountsWhereTheTableKnowsNothing) {
  TerminalKeys reader;
  // The literal is split because a hex escape takes in every hex digit after it, and A is one.
  reader.AddSequence(
      "\x1b"
      "A",
      72);                              // vt52 Up
  reader.AddSequence("\x1b[224z", 59);  // a Sun F1
  reader.AddSequence("\x1b[V", 68);     // SCO F10: the table says PgUp
  reader.AddSequence("\x08", 75);       // not a sequence: left alone
  EXPECT_EQ(Printable(Decode(reader, {{"\x1b"
                                       "A\x1b[224z\x1b[V\x08"}})),
            Printable(Up + F1 + PgUp + "\x08"));
}

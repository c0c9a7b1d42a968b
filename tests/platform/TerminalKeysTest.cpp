/*
 * Tests a reader that turns the bytes a terminal sends into DOS key bytes, with time as part of
 * the input. The tables of rows go through ExpectRows, which gives each row a new TerminalKeys
 * with chosen options, or ExpectTermRows, which builds one from a TERM name and a map of terminfo
 * capabilities. Both pass the bytes through Decode, which calls Tick and Feed with made-up times,
 * so no test sleeps and the delay that tells a lone ESC from a sequence can be hit to the
 * millisecond. Whole outputs are compared, so a sequence that leaks text or swallows the next key
 * shows.
 */
#include "platform/TerminalKeys.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Bytes that arrive together at one moment. The console polls right up to each piece,
// unless the program was busy and reads it late (readLate).
struct Piece {
  std::string bytes;
  // Milliseconds on a made-up clock that starts at 0 for each row; pieces must be listed in rising
  // order.
  int atMs = 0;
  bool readLate = false;
};

struct Row {
  const char* what;
  std::vector<Piece> pieces;
  std::string keys;  // DOS key bytes
};

// An extended key is two bytes, zero and then the scan code: Up is 0 72. The zero is built by
// count because a "\0" literal would convert to an empty string.
std::string Ext(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// None is default-constructed, so a row that expects it wants no output bytes at all.
const std::string Esc = "\x1b", Home = Ext(71), Up = Ext(72), PgUp = Ext(73), Left = Ext(75), Right = Ext(77),
                  End = Ext(79), Down = Ext(80), PgDn = Ext(81), Ins = Ext(82), Del = Ext(83), F1 = Ext(59),
                  F5 = Ext(63), F9 = Ext(67), F10 = Ext(68), F11 = Ext(133), F12 = Ext(134), BackTab = Ext(15),
                  Centre = Ext(76),
                  None;

// Feeds the pieces as the console would and lets time run out at the end.
std::string Decode(TerminalKeys& reader, const std::vector<Piece>& pieces) {
  std::deque<uint8_t> keys;
  int last = 0;
  for (const Piece& p : pieces) {
    // Lets a delay that ran out before this piece take effect first. With ESC at 0 and "[A" at
    // 200, the tick at 199 settles the ESC and "[A" is then text. A late read skips this tick, so
    // ESC at 0 and "[D" at 500 still join into Left.
    if (!p.readLate) reader.Tick(p.atMs - 1, keys);
    reader.Feed(p.bytes, p.atMs, keys);
    reader.Tick(p.atMs, keys);
    last = p.atMs;
  }
  // Longer than any delay these tests set (300 ms at most), so whatever still waits is settled.
  // That also leaves the reader ready for another call that starts again at 0, which the last test
  // relies on.
  reader.Tick(last + 1000, keys);
  return std::string(keys.begin(), keys.end());
}

// Writes bytes as decimal numbers, so zeros and control bytes are readable in a failure: Up gives
// "[0 72]" and no key gives "[]".
std::string Printable(const std::string& keys) {
  std::string out;
  // Taken as unsigned char, or 0x82 would print as -126 where char is signed.
  for (unsigned char c : keys) out += (out.empty() ? "" : " ") + std::to_string(c);
  return "[" + out + "]";
}

void ExpectRows(const std::vector<Row>& rows, TerminalKeyOptions options = {}) {
  for (const Row& row : rows) {
    // New for each row, so a CR or an unfinished sequence at the end of one row cannot change the
    // next.
    TerminalKeys reader(options);
    EXPECT_EQ(Printable(Decode(reader, row.pieces)), Printable(row.keys)) << row.what;
  }
}

}  // namespace

// Terminals spell the same key in several ways, and each spelling must give the same two bytes.
// Sequences stand back to back in one piece, so the rows also check that each ends exactly where
// the next begins.
TEST(TerminalKeys, KnownSequencesOfEveryTerminalAreTheirDosKeys) {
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
      {"keypad 5", {{"\x1b[E\x1b[G\x1bOE"}}, Ext(76) + Ext(76) + Ext(76)},
  });
}

// The modifier is dropped from a cursor key but cancels a function key: ESC [ 1;5 C is plain Right
// (0 77), while ESC [ 21;2 ~ gives nothing rather than F10. The rxvt rows carry the modifier in
// the last byte instead, with $, ^ or @ where the plain key has a tilde, or put a second ESC in
// front for Alt.
TEST(TerminalKeys, AModifiedCursorKeyIsTheKeyAndAModifiedFunctionKeyNoKey) {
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

// An unknown sequence is read to its final byte and dropped whole, so in ESC [ 99 ~ x only x comes
// out. A control byte or a new ESC ends an unfinished one and still counts itself. ESC [ or ESC O
// with nothing after it gives no key, not even ESC, unlike an ESC on its own.
TEST(TerminalKeys, AnUnknownCompleteSequenceIsNoKeyAndTheNextKeyStillCounts) {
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

// The delay runs from the latest piece, not from the ESC: with pieces at 0, 50 and 100 the tick at
// 99 comes 99 ms after the ESC, past the default delay, but only 49 ms after the "[", so the key
// is still Up.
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

// ESC is held back until the delay has passed or later bytes explain it. In "ESC, then ESC and x
// at once" the tick at 99 releases the first ESC, and the second forms Alt+x, which is no key, so
// one ESC comes out.
TEST(TerminalKeys, ALoneEscIsEscOnceNothingFollowsItInTime) {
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
  // -1 means that nothing is waiting, so no timeout is needed.
  EXPECT_EQ(reader.MsUntilDecision(0), -1);
  reader.Feed("\x1b", 1000, keys);
  EXPECT_EQ(reader.MsUntilDecision(1010), kDefaultEscDelayMs - 10);
  // Pins the boundary: one millisecond short of the delay gives nothing, the delay itself gives
  // ESC.
  reader.Tick(1000 + kDefaultEscDelayMs - 1, keys);
  EXPECT_TRUE(keys.empty());
  reader.Tick(1000 + kDefaultEscDelayMs, keys);
  EXPECT_EQ(std::string(keys.begin(), keys.end()), Esc);
  EXPECT_EQ(reader.MsUntilDecision(2000), -1);
  // Long enough for pieces 50 ms apart, short enough for ESC to act within 100 ms.
  EXPECT_GT(kDefaultEscDelayMs, 50);
  // The rows above depend on this too: a second piece at 100 is preceded by a tick at 99, which
  // must already settle the ESC.
  EXPECT_LT(kDefaultEscDelayMs, 100);
}

TEST(TerminalKeys, TheEscDelayIsTheOneGiven) {
  TerminalKeyOptions slow;
  // The gaps of 250 ms stay under this. In the other row the tick before 301 falls at exactly 300,
  // just enough to release the ESC.
  slow.escDelayMs = 300;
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

// Output is one code page 437 byte per character, so the two bytes of é become 0x82. DEL becomes
// Backspace and LF becomes CR. Ctrl+@ arrives as a zero byte and leaves as 0 3, since a zero alone
// would read as the start of an extended key. Characters without a code and malformed UTF-8 are
// dropped, but the z after a broken lead byte is kept.
TEST(TerminalKeys, CharactersBecomeTheirCodePage437Bytes) {
  ExpectRows({
      {"ASCII", {{"aZ 9~"}}, "aZ 9~"},
      {"Backspace and DEL", {{"\x08\x7f"}}, "\x08\x08"},
      {"CR, LF", {{"\r", 0}, {"a\n", 10}}, "\ra\r"},
      {"Ctrl+@, Ctrl+C, Ctrl+Z", {{std::string("\0\x03\x1a", 3)}}, std::string("\0\x03\x03\x1a", 4)},
      {"UTF-8 letters and a box line", {{"\xc3\xa9\xc3\x9f\xe2\x95\x90"}}, "\x82\xe1\xcd"},
      {"a character code page 437 lacks", {{"\xe2\x82\xac!"}}, "!"},
      {"bytes that are not UTF-8", {{"\xff\xc3z\x80"}}, "z"},
  });
  TerminalKeyOptions latin1;
  latin1.utf8 = false;
  // highBytes maps bytes 128 to 255, at index byte minus 128, to Unicode. In Latin-1 the two are
  // equal, so 0xE9 is U+00E9 and comes out as 0x82.
  for (int b = 128; b < 256; ++b) latin1.highBytes[b - 128] = static_cast<char32_t>(b);
  ExpectRows({{"a single-byte character set", {{"caf\xe9\x1b[C"}}, "caf\x82" + Right}}, latin1);
}

// The 8-bit introducers 0x9B and 0x8F are recognised only to swallow their sequences: 0x9B A gives
// nothing, not Up. An X10 mouse report is ESC [ M and three raw bytes, which may lie beyond ASCII
// and must not be decoded as UTF-8. If it is cut off, the delay ends it and a later z is a key
// again. Literals such as "\x9b" "A" are split because a hex escape would otherwise take the A as
// another digit.
TEST(TerminalKeys, NoKeySequenceNorAnyPartOfOneIsTypedText) {
  ExpectRows({
      {"the keypad's application sequences, its mode off",
       {{"\x1bOj\x1bOk\x1bOl\x1bOm\x1bOn\x1bOo\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy\x1bOM"}},
       None},
      {"Alt and a keypad sequence", {{"\x1b\x1bOq\x1b\x1bOM"}}, None},
      {"X10 mouse report", {{"\x1b[M *%z"}}, "z"},
      {"X10 mouse report on a wide terminal", {{"\x1b[M \xff\xc3z"}}, "z"},
      {"X10 mouse report in pieces", {{"\x1b[M", 0}, {" *", 30}, {"%", 60}}, None},
      {"X10 mouse report cut off", {{"\x1b[M ", 0}, {"z", 200}}, "z"},
      {"SGR and urxvt mouse reports", {{"\x1b[<0;10;5M\x1b[<0;10;5m\x1b[32;10;5M"}}, None},
      {"8-bit CSI", {{"\x9b"
                      "A\x9b"
                      "1;5C\x9b"
                      "21~z"}},
       "z"},
      {"8-bit SS3", {{"\x8fPz"}}, "z"},
      {"other C1 controls", {{"\x84\x85\x9c\x9fz"}}, "z"},
      {"8-bit CSI in pieces", {{"\x9b", 0}, {"2", 30}, {"1~", 60}}, None},
      {"ESC before 8-bit CSI", {{"\x1b\x9b"
                                 "Az"}},
       "z"},
      {"C1 written as UTF-8", {{"\xc2\x9b"
                                "A\xc2\x85\xc2\x8fPz"}},
       "z"},
      {"continuation bytes inside a character are not C1", {{"\xc3\x9f\xe2\x94\x80\xc3\x87"}}, "\xe1\xc4\x80"},
      {"U+00A0 is a character", {{"\xc2\xa0"}}, "\xff"},
  });
  TerminalKeyOptions latin1;
  latin1.utf8 = false;
  for (int b = 128; b < 256; ++b) latin1.highBytes[b - 128] = static_cast<char32_t>(b);
  ExpectRows(
      {
          {"Latin-1: 8-bit CSI, NEL", {{"\x9b"
                                        "A\x85z"}},
           "z"},
          {"Latin-1: letters", {{"\xe9\xc7"}}, "\x82\x80"},
      },
      latin1);
  TerminalKeyOptions cp437;
  cp437.utf8 = false;
  // A byte from 0x80 to 0x9F that the set maps is a character, not a control: 0x9B is then a typed
  // cent sign and the A after it is text. An unmapped one, such as 0x81, is dropped alone.
  cp437.highBytes[0x80 - 128] = U'\u00c7';
  cp437.highBytes[0x9b - 128] = U'\u00a2';
  ExpectRows({{"a character set whose 0x80..0x9F are letters", {{"\x80\x9b"
                                                                  "A"}},
               "\x80\x9b"
               "A"},
              {"and a byte it lacks there", {{"\x81"
                                              "A"}},
               "A"}},
             cp437);
  // With highBytes left at its defaults, 0x9B introduces a sequence again and 0xE9 gives nothing.
  TerminalKeyOptions ascii;  // the bytes beyond ASCII are no characters
  ascii.utf8 = false;
  ExpectRows({{"ASCII: 8-bit CSI", {{"\x9b"
                                     "Az\xe9"}},
               "z"}},
             ascii);
}

// In this mode the letters p to y after ESC O stand for the digits 0 to 9, so ESC O y is "9". The
// same bytes are run again with the mode off and must give nothing.
TEST(TerminalKeys, TheKeypadsApplicationSequencesAreItsCharactersOnlyInThatMode) {
  TerminalKeyOptions keypad;
  keypad.applicationKeypad = true;
  ExpectRows(
      {
          {"Enter, 0, 9, +", {{"\x1bOM\x1bOp\x1bOy\x1bOk"}}, "\r09+"},
          {"with Alt", {{"\x1b\x1bOp"}}, None},
      },
      keypad);
  ExpectRows({{"mode off", {{"\x1bOM\x1bOp\x1bOy\x1bOk"}}, None}});
}

// Only the LF directly after a CR is swallowed, however late it arrives. CR LF LF is therefore two
// Enters, and a key between CR and LF makes the LF count again.
TEST(TerminalKeys, AnLfStraightAfterACrIsNothing) {
  ExpectRows({
      {"CR LF", {{"\r\n"}}, "\r"},
      {"CR LF in two pieces", {{"\r", 0}, {"\n", 5}}, "\r"},
      {"CR LF read late", {{"\r", 0}, {"\n", 500, true}}, "\r"},
      {"lone LF", {{"\n"}}, "\r"},
      {"LF LF", {{"\n\n"}}, "\r\r"},
      {"CR CR", {{"\r\r"}}, "\r\r"},
      {"CR LF LF", {{"\r\n\n"}}, "\r\r"},
      {"CR LF CR LF", {{"\r\n\r\n"}}, "\r\r"},
      {"a sequence broken off by CR, then LF", {{"\x1b[1\r\n"}}, "\r"},
      {"CR, a key, LF", {{"\r\x1b[A\n"}}, "\r" + Up + "\r"},
  });
}

namespace {

using Description = std::map<std::string, std::string>;

// Key capabilities of real terminfo entries (ncurses 6.4; putty-sco from ncurses-term).
const Description kXterm = {{"kbs", "\x7f"},        {"kdch1", "\x1b[3~"}, {"kf1", "\x1bOP"},  {"kf10", "\x1b[21~"},
                            {"ka1", "\x1bOw"},      {"ka3", "\x1bOy"},    {"kb2", "\x1bOu"},  {"kc1", "\x1bOq"},
                            {"kc3", "\x1bOs"},      {"kent", "\x1bOM"},   {"khome", "\x1bOH"}, {"kmous", "\x1b[<"},
                            {"kf13", "\x1b[1;2P"}, {"kf22", "\x1b[21;2~"}};
// Shares its sequences with the xterm entry but not their meaning: ESC O q is ka1 here and kc1
// there, and ESC O x is kf10 only here. No fixed table could serve both.
const Description kVt100 = {{"kbs", "\b"},       {"kf1", "\x1bOP"},  {"kf5", "\x1bOt"},  {"kf6", "\x1bOu"},
                            {"kf7", "\x1bOv"},   {"kf8", "\x1bOl"},  {"kf9", "\x1bOw"},  {"kf10", "\x1bOx"},
                            {"ka1", "\x1bOq"},   {"ka3", "\x1bOs"},  {"kb2", "\x1bOr"},  {"kc1", "\x1bOp"},
                            {"kc3", "\x1bOn"},   {"kent", "\x1bOM"}, {"kf0", "\x1bOy"}};
const Description kVt220 = {{"kbs", "\b"}, {"kdch1", "\x1b[3~"}, {"kfnd", "\x1b[1~"}, {"kslt", "\x1b[4~"}};
const Description kScreen = {{"kbs", "\x7f"}, {"kdch1", "\x1b[3~"}, {"kmous", "\x1b[M"}};
// Clashes with other terminals on purpose: kf1 is ESC [ M, which elsewhere starts a mouse report,
// and kcbt and kf14 are the same sequence.
const Description kCons25 = {
    {"kbs", "\b"},      {"kdch1", "\x7f"},   {"kcbt", "\x1b[Z"},  {"kb2", "\x1b[E"},   {"khome", "\x1b[H"},
    {"kend", "\x1b[F"}, {"kpp", "\x1b[I"},   {"knp", "\x1b[G"},   {"kich1", "\x1b[L"}, {"kf1", "\x1b[M"},
    {"kf3", "\x1b[O"},  {"kf9", "\x1b[U"},   {"kf10", "\x1b[V"},  {"kf13", "\x1b[Y"},  {"kf14", "\x1b[Z"},
    {"kf15", "\x1b[a"}, {"kf22", "\x1b[h"},  {"kf34", "\x1b[t"},  {"kf41", "\x1b[@"},  {"kf45", "\x1b[^"}};
// kbs and kdch1 are both DEL here; the tests expect Delete to win.
const Description kPuttySco = {{"kbs", "\x7f"},      {"kdch1", "\x7f"},   {"kf1", "\x1b[M"}, {"kf10", "\x1b[V"},
                               {"kf22", "\x1b[h"},   {"kf34", "\x1b[t"},  {"knp", "\x1b[G"}, {"kpp", "\x1b[I"},
                               {"kmous", "\x1b[<"}};
const Description kSun = {{"kbs", "\b"}, {"kdch1", "\x7f"}, {"kf1", "\x1b[224z"}};
const Description kAnsi = {{"kbs", "\b"}, {"khome", "\x1b[H"}, {"kich1", "\x1b[L"}, {"kcbt", "\x1b[Z"}};
// Its sequences are neither CSI nor SS3, so the reader can know their ends only from this map.
const Description kVt52 = {{"kcuu1", "\x1b" "A"}, {"ka1", "\x1b?q"}, {"ka3", "\x1b?s"}, {"kf5", "\x1b?t"}};
// Sequences that go on past a complete one or stop short of one (terminology-1.0.0,
// minitel12-80, ibmpc, dku7202, mach-gnu).
const Description kLonger = {
    {"khome", "\x1b[OH"}, {"kf11", "\x1bOP1"}, {"kich1", "\x1b[\x08"}, {"kf1", "\x1b[1u\x17"}, {"kdch1", "\x1b[9"}};
const Description kNone;

struct TermRow {
  const char* what;
  const char* term;
  // A reference, so the map must live until ExpectTermRows returns.
  const Description& description;
  std::string bytes;
  std::string keys;
};

void ExpectTermRows(const std::vector<TermRow>& rows) {
  for (const TermRow& row : rows) {
    TerminalKeys reader = TerminalKeysFor(row.term, row.description, {});
    EXPECT_EQ(Printable(Decode(reader, {{row.bytes}})), Printable(row.keys)) << row.what << " (TERM=" << row.term << ")";
  }
}

}  // namespace

// DEL is Delete when kdch1 names it, even if kbs does too. Failing that, it is Delete for the
// ANSI-BBS names unless kbs is DEL, and Backspace for the other terminals. Byte 8 stays Backspace
// throughout.
TEST(TerminalKeys, DelIsDeleteWhereTheDescriptionOrABbsTerminalSaysSo) {
  ExpectTermRows({
      {"kbs=^? kdch1=ESC [ 3 ~", "xterm", kXterm, "\x7f\x08", "\x08\x08"},
      {"kbs=^H kdch1=ESC [ 3 ~ (DEL from a terminal calling itself vt220)", "vt220", kVt220, "\x7f", "\x08"},
      {"kbs=^H kdch1=^?", "cons25", kCons25, "\x7f\x08", Del + "\x08"},
      {"kbs=^H kdch1=^?", "sun", kSun, "\x7f", Del},
      {"kbs=^? kdch1=^?", "putty-sco", kPuttySco, "\x7f\x08", Del + "\x08"},
      {"ANSI-BBS, kbs=^H", "ansi", kAnsi, "\x7f\x08", Del + "\x08"},
      {"ANSI-BBS, kbs=^H", "pcansi-25", kAnsi, "\x7f", Del},
      {"ANSI-BBS, no description", "syncterm", kNone, "\x7f\x08", Del + "\x08"},
      {"ANSI-BBS, no description", "ANSI-BBS", kNone, "\x7f", Del},
      {"ANSI-BBS, no description", "netrunner", kNone, "\x7f", Del},
      {"ANSI-BBS whose description says Backspace sends DEL", "ansi", kScreen, "\x7f", "\x08"},
      {"another TERM, no description", "foot", kNone, "\x7f", "\x08"},
      {"Alt+DEL", "cons25", kCons25, "\x1b\x7f", None},
  });
}

// Who goes first decides what ESC [ V means: F10 under cons25, where the description leads, but
// PgUp under xterm and ansi, where the table does. A described sequence may also extend a known
// one: with kf11 as ESC O P 1, the reader must look past ESC O P before calling it F1, and when
// ESC follows instead of 1 it is F1 after all. Modified function keys that a description names
// still give no key.
TEST(TerminalKeys, TheDescriptionGoesFirstForTheScoFamilyAndCountsWhereTheTableKnowsNothing) {
  ExpectTermRows({
      // The SCO family (kf10=ESC [ V): its keys, even where the table means others.
      {"F10, F9", "cons25", kCons25, "\x1b[V\x1b[U", F10 + F9},
      {"F1 is no mouse report", "cons25", kCons25, "\x1b[Mabc", Ext(59) + "abc"},
      {"F3", "cons25", kCons25, "\x1b[O", Ext(61)},
      {"PgUp, PgDn, Ins, Home, End", "cons25", kCons25, "\x1b[I\x1b[G\x1b[L\x1b[H\x1b[F", PgUp + PgDn + Ins + Home + End},
      {"Shift+Tab, which Shift+F2 shares", "cons25", kCons25, "\x1b[Z", BackTab},
      {"Shift+F1, Shift+F3, Shift+F10, Ctrl+F10, Ctrl+Shift+F5, Ctrl+Shift+F7", "cons25", kCons25,
       "\x1b[Y\x1b[a\x1b[h\x1b[t\x1b[@\x1b[^", None},
      {"what it does not name: the table", "cons25", kCons25, "\x1b[A\x1b[3~\x1b[K\x1b[21~", Up + Del + End + F10},
      {"F10, F1, PgDn", "putty-sco", kPuttySco, "\x1b[V\x1b[M\x1b[G", F10 + Ext(59) + PgDn},
      {"Ctrl+F10", "putty-sco", kPuttySco, "\x1b[t", None},
      {"Alt+F10, Alt+PgDn", "putty-sco", kPuttySco, "\x1b\x1b[V\x1b\x1b[G", PgDn},
      // Elsewhere the table goes first: the ANSI-BBS keys, a mouse report.
      {"ANSI-BBS PgUp, PgDn, Ins, End", "xterm", kXterm, "\x1b[V\x1b[U\x1b[@\x1b[K", PgUp + PgDn + Ins + End},
      {"ANSI-BBS PgUp", "ansi", kAnsi, "\x1b[V", PgUp},
      {"X10 mouse report", "screen", kScreen, "\x1b[M *%z", "z"},
      {"keypad 5 (the Linux console)", "xterm", kXterm, "\x1b[G", Centre},
      {"PuTTY's SCO Ctrl+F10 under another TERM", "xterm", kXterm, "\x1b[t", None},
      {"a description numbering F keys from F6", "vt220", Description{{"kf1", "\x1b[17~"}}, "\x1b[17~", Ext(64)},
      // Where the table knows nothing: the description, and keypad sequences only as it names them.
      {"vt100 F5..F10", "vt100", kVt100, "\x1bOt\x1bOu\x1bOv\x1bOl\x1bOw\x1bOx",
       F5 + Ext(64) + Ext(65) + Ext(66) + F9 + F10},
      {"vt100 keypad corners, centre, Enter", "vt100", kVt100, "\x1bOq\x1bOs\x1bOp\x1bOn\x1bOr\x1bOM",
       Home + PgUp + End + PgDn + Centre + "\r"},
      {"vt100 keypad sequences it does not name", "vt100", kVt100, "\x1bOj\x1bOk\x1bOm\x1bOo\x1bOy", None},
      {"xterm keypad corners, centre, Enter", "xterm", kXterm, "\x1bOw\x1bOy\x1bOq\x1bOs\x1bOu\x1bOM",
       Home + PgUp + End + PgDn + Centre + "\r"},
      {"xterm keypad sequences it does not name: vt100's F10, SyncTERM's F5", "xterm", kXterm,
       "\x1bOx\x1bOt\x1bOp\x1bOj", None},
      {"keypad sequences without a description", "syncterm", kNone, "\x1bOx\x1bOt\x1bOq\x1bOM", None},
      {"vt220 Find and Select", "vt220", kVt220, "\x1b[1~\x1b[4~", Home + End},
      {"a Sun F1", "sun", kSun, "\x1b[224z", Ext(59)},
      {"vt52 keypad corners, read whole", "vt52", kVt52, "\x1b?q\x1b?s\x1b?t", Home + PgUp + F5},
      {"vt52 Up, Alt and a letter, Alt+? and a letter", "vt52", kVt52, "\x1b" "A\x1bx\x1b?z", Up + "z"},
      {"longer than a sequence of the table", "terminology-1.0.0", kLonger, "\x1b[OH\x1bOP1", Home + F11},
      {"that sequence alone, and with a letter", "terminology-1.0.0", kLonger, "\x1bOP\x1b[Ox", F1 + "x"},
      {"with a control byte inside", "ibmpc", kLonger, "\x1b[\x08\x1b[1u\x17", Ins + F1},
      {"with a control byte inside, cut short", "ibmpc", kLonger, "\x1b[\x1b[1u\r", "\r"},
      {"one the grammar has not ended", "mach-gnu", kLonger, "\x1b[9", Del},
      {"modified function keys it names", "xterm", kXterm, "\x1b[1;2P\x1b[21;2~", None},
      {"PuTTY Xterm 216+ Ctrl+F10", "xterm", kXterm, "\x1b[21;5~", None},
  });

  // A sequence the reader is given straight: the first one given wins.
  TerminalKeys reader;
  reader.AddSequence("\x1b" "A", Up);        // vt52 Up
  reader.AddSequence("\x1b" "A", Down);
  reader.AddSequence("\x1b[V", F10);         // the table goes first: PgUp
  reader.AddSequence("\x08", Left);          // not a sequence: left alone
  // Expected bytes are 0 72, 0 73 and 8: neither the second ESC A nor the two later additions
  // changed anything.
  EXPECT_EQ(Printable(Decode(reader, {{"\x1b" "A\x1b[V\x08"}})), Printable(Up + PgUp + "\x08"));
}

// Every complete CSI and SS3 sequence, plain, with Alt and as 8-bit controls (raw and as
// UTF-8), under each description: none gives typed text or ESC, and the next key counts.
TEST(TerminalKeys, NoSequenceOfAnyFormIsTypedTextOrEsc) {
  // Each form is stored without its ESC, so its first character tells CSI from SS3 when the 8-bit
  // variants are made.
  std::vector<std::string> forms;
  for (const char* params : {"", "1", "2", "1;5", "21", "21;5", "3;2", "?1;2", "<0;10;5", ">1", "1 "})
    for (int final = 0x40; final <= 0x7e; ++final)
      if (*params || final != '[') forms.push_back("[" + std::string(params) + char(final));  // ESC [ [ goes on
  for (int final = 0x40; final <= 0x7e; ++final) forms.push_back("[[" + std::string(1, char(final)));
  // Digits and the other characters up to '?' are left out as finals, because after ESC O they are
  // parameters, as in ESC O 5 C.
  for (const char* params : {"", "5", "1;2"})
    for (int final = 0x20; final <= 0x7e; ++final)
      if (final < '0' || final > '?') forms.push_back("O" + std::string(params) + char(final));
  for (const Description* description : {&kNone, &kXterm, &kVt100, &kVt220, &kScreen, &kCons25, &kPuttySco, &kAnsi}) {
    // One reader serves all the forms of a description, so state left behind by one sequence would
    // show up in the next.
    TerminalKeys reader = TerminalKeysFor("xterm", *description, {});
    // ESC [ M begins a mouse report, but where it is SCO's F1.
    const bool scoF1 = description->count("kf1") && description->at("kf1") == "\x1b[M";
    for (const std::string& form : forms) {
      const std::string body = form.substr(1);
      const std::string introducer = form[0] == '[' ? "\x9b" : "\x8f";
      const std::string utf8 = form[0] == '[' ? "\xc2\x9b" : "\xc2\x8f";
      // For the form "[A" these are ESC [ A, ESC ESC [ A, 0x9B A, 0xC2 0x9B A and ESC 0x9B A.
      for (const std::string& bytes :
           {"\x1b" + form, "\x1b\x1b" + form, introducer + body, utf8 + body, "\x1b" + introducer + body}) {
        // A mouse report swallows three more bytes, so a lone z would vanish into it; the three
        // fillers leave the z as the next key.
        const std::string next = form == "[M" && !scoF1 ? " *%z" : "z";
        std::string keys = Decode(reader, {{bytes + next}});
        SCOPED_TRACE(Printable(bytes));
        // Must stop the test on failure, since the pop_back below assumes that the last byte is
        // this z.
        ASSERT_TRUE(keys.ends_with("z")) << Printable(keys);
        keys.pop_back();
        for (size_t i = 0; i < keys.size(); ++i) {
          // The scan code is skipped unchecked because it may look like text: Up's 72 is also the
          // letter H.
          if (keys[i] == '\0') {
            ++i;  // an extended key
            continue;
          }
          ASSERT_TRUE(keys[i] == '\r') << Printable(keys);  // the keypad's Enter, where named
        }
      }
    }
  }
}

// Keys as raw bytes, in every form real terminals send them, under each TERM a sysop may
// have: on the criteria screen, the letter file name field and the subject prompt each key
// does what it does, and a sequence that is no key does nothing (above all, it never types
// and never ends the subject prompt, and so never starts the run). One session a TERM goes
// through all three screens; short ones end the program with F10 in each of its forms, and
// with ESC, ESC, after which every terminal mode the program set is set back.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/LetterdropSession.h"

namespace {

using Forms = std::vector<std::string>;

// What xterm (both cursor modes), PuTTY (default, Linux, Xterm R6, VT100+), rxvt, the
// Linux console, vt220, screen/tmux and BBS terminals send, with Ctrl held in some.
const Forms kHome = {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~", "\x1b[1;5H"};
const Forms kEnd = {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~", "\x1b[K"};
const Forms kLeft = {"\x1b[D", "\x1bOD", "\x1b[1;5D"};
const Forms kRight = {"\x1b[C", "\x1bOC", "\x1b[1;5C"};
const Forms kUp = {"\x1b[A", "\x1bOA"};
const Forms kDown = {"\x1b[B", "\x1bOB"};
const Forms kDel = {"\x1b[3~", "\x1b[3;5~"};
const Forms kF10 = {"\x1b[21~", "\x1bOY"};
// Sequences of keys the program has no use for, or of no key at all, under every TERM:
// F13, unknown ones, xterm's Shift+F10, a paste mark, a terminal's answer, Alt+x, PuTTY's
// Ctrl+F10 (Xterm 216+ and SCO modes), 8-bit CSI and SS3 (raw and as UTF-8), a C1 control.
const Forms kNoKey = {"\x1b[25~",   "\x1b[99~", "\x1bOz",  "\x1b[21;2~", "\x1b[200~", "\x1b[?1;2c",
                      "\x1bx",      "\x1b[21;5~", "\x1b[t", "\x9b" "A",   "\x9b" "1;5C", "\xc2\x9b" "B",
                      "\x8fP",      "\x85"};
// The keypad in application mode, which the program never sets: keys only as TERM's
// description names them, else nothing (never * + , - . / 0..9 or Enter).
const Forms kKeypad = {"\x1bOj", "\x1bOk", "\x1bOl", "\x1bOm", "\x1bOn", "\x1bOo", "\x1bOp", "\x1bOq", "\x1bOr",
                       "\x1bOs", "\x1bOt", "\x1bOu", "\x1bOv", "\x1bOw", "\x1bOx", "\x1bOy", "\x1bOM"};
const std::string kMouseReport = "\x1b[M *%";  // X10: button, column, row
const std::string kScoF10 = "\x1b[V";           // elsewhere ANSI-BBS's PgUp

// A TERM and what its description (or its being a BBS terminal) adds to the table.
struct Terminal {
  const char* term;
  bool delDeletes = false;  // DEL is Delete, not Backspace
  bool sco = false;         // the description goes first: ESC [ V is F10, ESC [ M F1
  Forms home = {}, end = {}, enter = {}, f10 = {};  // keypad sequences the description names
  // A drawing capability of the description that tmux, the test's terminal, lacks: the
  // session runs on a copy of the description without it (its keys the same).
  const char* notInTmux = nullptr;
};

const Terminal kTerminals[] = {
    {"xterm", false, false, {"\x1bOw"}, {"\x1bOq"}, {"\x1bOM"}, {}},
    {"xterm-256color", false, false, {"\x1bOw"}, {"\x1bOq"}, {"\x1bOM"}, {}},
    {"screen"},
    {"tmux-256color"},
    {"linux"},
    {"vt100", false, false, {"\x1bOq"}, {"\x1bOp"}, {"\x1bOM"}, {"\x1bOx"}},
    {"vt220"},
    // FreeBSD's console, of the SCO family like putty-sco and scoansi; Backspace at the left
    // margin goes up a line there ("bw"), not in tmux.
    {"cons25", true, true, {}, {}, {}, {}, "bw"},
    {"ansi", true},          // a BBS terminal with a description: Backspace 0x08, Delete DEL
    {"syncterm", true},      // a BBS terminal this machine has no description of
};

void PrintTo(const Terminal& t, std::ostream* out) { *out << "TERM=" << t.term; }

Forms Join(Forms a, const Forms& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string& At(const Forms& forms, size_t i) { return forms[i % forms.size()]; }

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b == 0x1b)
      out += "ESC ";
    else if (b < 0x20 || b >= 0x7f)
      out += "\\x" + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
    else
      out += static_cast<char>(b);
  }
  return out;
}

}  // namespace

class TerminalKeyMatrix : public LetterdropSession, public ::testing::WithParamInterface<Terminal> {
 protected:
  const Terminal& T() { return GetParam(); }
  // The program's environment under this TERM.
  std::map<std::string, std::string> Env() {
    std::map<std::string, std::string> env = {{"SLBBS", boardDir}, {"TERM", T().term}};
    if (T().notInTmux) {
      const std::string terminfo = dir / "terminfo";
      const std::string command = std::string("infocmp -x ") + T().term + " | sed 's/\\b" + T().notInTmux +
                                  ", //' | tic -x -o '" + terminfo + "' - 2>/dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      env["TERMINFO"] = terminfo;
    }
    return env;
  }
  Forms Home() { return Join(kHome, T().home); }
  Forms End() { return Join(kEnd, T().end); }
  Forms F10() { return Join(T().sco ? Forms{kScoF10} : Forms{}, Join(kF10, T().f10)); }
  // What does nothing on any of the screens under this TERM: the keypad sequences its
  // description does not name as Home, End, Enter or F10 (PgUp, PgDn, F5 and the like do
  // nothing there), the mouse report and ESC [ V where they are no SCO keys.
  Forms DoNothing() {
    Forms out = kNoKey;
    Forms named = Join(Join(T().home, T().end), Join(T().enter, T().f10));
    for (const std::string& k : kKeypad)
      if (std::find(named.begin(), named.end(), k) == named.end()) out.push_back(k);
    if (!T().sco) out.insert(out.end(), {kMouseReport, kScoF10});
    return out;
  }

  // Sends the bytes, then waits for the cursor to stand at col row.
  void Press(const std::string& bytes, const std::string& cursor) {
    tmux.SendBytes(bytes);
    ASSERT_TRUE(WaitForCursor(cursor)) << Printable(bytes) << ": cursor at " << Cursor() << "\n" << tmux.Capture();
  }
  // Waits for the text at col row, a blank or the row's end after it.
  void Shows(int col, int row, const std::string& text) {
    ASSERT_TRUE(WaitForPane([&](const PaneCells& p) {
      std::string shown = p.Row(row) + " ";
      return shown.size() >= col + text.size() && shown.substr(col - 1, text.size() + 1) == text + " ";
    })) << "row "
        << row << ": " << Pane().Row(row);
  }
  void SendAll(const Forms& forms) {
    for (const std::string& bytes : forms) tmux.SendBytes(bytes);
  }

  // A one-line field starting at column 2 of row, with "ABC" (or "abc") typed into it:
  // Home, End, Left, Right and Del in every form, DEL as this TERM has it, then keys that
  // must do nothing there, then one more letter. Leaves bcd (in the field's case) in it.
  void EditField(int row, bool upper) {
    auto cased = [upper](std::string s) {
      if (upper)
        for (char& c : s) c = static_cast<char>(c - 'a' + 'A');
      return s;
    };
    const std::string r = " " + std::to_string(row);
    tmux.SendText("abc");
    ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("abc")));
    ASSERT_TRUE(WaitForCursor("5" + r));
    const Forms home = Home(), end = End();
    for (size_t i = 0; i < std::max(home.size(), end.size()); ++i) {
      ASSERT_NO_FATAL_FAILURE(Press(At(home, i), "2" + r));
      ASSERT_NO_FATAL_FAILURE(Press(At(end, i), "5" + r));
    }
    for (size_t i = 0; i < kLeft.size(); ++i) {
      ASSERT_NO_FATAL_FAILURE(Press(At(kLeft, i), "4" + r));
      ASSERT_NO_FATAL_FAILURE(Press(At(kRight, i), "5" + r));
    }
    ASSERT_NO_FATAL_FAILURE(Press(kHome[0], "2" + r));
    tmux.SendBytes(kDel[0]);
    ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("bc")));
    ASSERT_NO_FATAL_FAILURE(Press(kEnd[0], "4" + r));
    ASSERT_NO_FATAL_FAILURE(Press(kLeft[0], "3" + r));
    tmux.SendBytes(kDel[1]);
    ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("b")));
    tmux.SendText("c");
    ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("bc")));
    // DEL on the c: Delete takes it, Backspace the b before it.
    ASSERT_NO_FATAL_FAILURE(Press(kLeft[0], "3" + r));
    tmux.SendBytes("\x7f");
    if (T().delDeletes) {
      ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("b")));
      ASSERT_TRUE(WaitForCursor("3" + r)) << Cursor();
      tmux.SendText("c");
    } else {
      ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("c")));
      ASSERT_TRUE(WaitForCursor("2" + r)) << Cursor();
      tmux.SendText("b");
      ASSERT_NO_FATAL_FAILURE(Press(kEnd[0], "4" + r));
    }
    ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("bc")));
    SendAll(DoNothing());
    tmux.SendText("d");
    ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("bcd")));
    ASSERT_TRUE(WaitForCursor("5" + r)) << Cursor();
  }

  // The terminal modes (ESC [ ? n h / l, the keypad's ESC = / ESC >) that the program's
  // output leaves set, but for autowrap (7) and the visible cursor (25), which are on at
  // any terminal's start; and xterm's meta mode (1034) if it was set at all.
  static std::string ModesLeftSet(const std::string& output) {
    std::map<std::string, bool> set;
    bool meta = false;
    static const std::regex mode("\x1b(\\[\\?([0-9;]*)([hl])|=|>)");
    for (std::sregex_iterator it(output.begin(), output.end(), mode), end; it != end; ++it) {
      const std::smatch& m = *it;
      if (m[1] == "=" || m[1] == ">") {
        set["keypad"] = m[1] == "=";
        continue;
      }
      std::string list = m[2].str() + ";";
      for (size_t at = 0, semi; (semi = list.find(';', at)) != std::string::npos; at = semi + 1) {
        const std::string name = list.substr(at, semi - at);
        set[name] = m[3] == "h";
        meta = meta || (name == "1034" && m[3] == "h");
      }
    }
    std::string left = meta ? "1034 (set at all) " : "";
    for (const auto& [name, on] : set)
      if (on && name != "7" && name != "25") left += name + " ";
    return left;
  }
};

TEST_P(TerminalKeyMatrix, EveryFormOfEveryKeyActsAndTheRestDoNothing) {
  MakeBoard();
  WriteWorkFile("BCD", "Hello\r\n");
  ASSERT_TRUE(tmux.Start(Binary(), workDir, Env()));
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) { return p.Row(24).ends_with("Press F10 to exit to DOS"); }))
      << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("37 5")) << Cursor();

  // The criteria screen: Up and Down move between the fields; the editing keys open the
  // level field's editor and act in it; a digit would open it too.
  for (size_t i = 0; i < kDown.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(Press(At(kDown, i), "37 6"));
    ASSERT_NO_FATAL_FAILURE(Press(At(kUp, i), "37 5"));
  }
  SendAll(DoNothing());
  ASSERT_NO_FATAL_FAILURE(Press(kEnd[0], "38 5"));  // the editor, with the old value 0
  tmux.SendText("12");
  ASSERT_NO_FATAL_FAILURE(Shows(37, 5, "012"));
  ASSERT_TRUE(WaitForCursor("40 5")) << Cursor();
  const Forms home = Home(), end = End();
  for (size_t i = 0; i < std::max(home.size(), end.size()); ++i) {
    ASSERT_NO_FATAL_FAILURE(Press(At(home, i), "37 5"));
    ASSERT_NO_FATAL_FAILURE(Press(At(end, i), "40 5"));
  }
  for (size_t i = 0; i < kLeft.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(Press(At(kLeft, i), "39 5"));
    ASSERT_NO_FATAL_FAILURE(Press(At(kRight, i), "40 5"));
  }
  ASSERT_NO_FATAL_FAILURE(Press(kHome[0], "37 5"));
  tmux.SendBytes(kDel[0]);
  ASSERT_NO_FATAL_FAILURE(Shows(37, 5, "12"));
  SendAll(DoNothing());
  tmux.SendText("5");
  ASSERT_NO_FATAL_FAILURE(Shows(37, 5, "512"));
  ASSERT_NO_FATAL_FAILURE(Press(kHome[0], "37 5"));
  tmux.SendBytes(kDel[1]);
  ASSERT_NO_FATAL_FAILURE(Shows(37, 5, "12"));
  ASSERT_NO_FATAL_FAILURE(Press(kDown[1], "37 6"));  // ends the edit: the minimum is 12
  ASSERT_NO_FATAL_FAILURE(Shows(1, 5, " 1. Minimum Access Level ..........     12"));

  // The letter file name field: F10 does nothing here either.
  tmux.SendKeys({"Escape"});
  // (Colours are not looked at: under some TERMs blanks are painted by erasing, which a
  // pane capture does not show.)
  ASSERT_TRUE(tmux.WaitForText("Enter the name and/or path")) << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("2 5")) << Cursor();
  SendAll(Join(F10(), {kUp[0], kDown[1]}));
  ASSERT_NO_FATAL_FAILURE(EditField(5, true));
  // Enter as CR LF: the LF must not answer the preview's question.
  tmux.SendBytes("\r\n");
  ASSERT_TRUE(tmux.WaitForText("Use this file?")) << tmux.Capture();
  EXPECT_EQ(Pane().Row(2), "First 20 Lines of File: BCD");
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("What name should these letters be addressed from?")) << tmux.Capture();
  tmux.SendText("Z");  // in the name, alone: the y answered the question
  ASSERT_NO_FATAL_FAILURE(Shows(2, 3, "Z"));
  ASSERT_TRUE(WaitForCursor("3 3")) << Cursor();
  tmux.SendBytes("\b");  // Backspace under every TERM (DEL is Delete under some)
  ASSERT_TRUE(WaitForCursor("2 3")) << Cursor();
  // The keypad's Enter where the description names it, else CR LF again, whose LF must
  // not end the subject prompt with an empty subject.
  tmux.SendBytes(T().enter.empty() ? "\r\n" : T().enter[0]);

  // The subject prompt: nothing but Enter, ESC or Ctrl+Z ends it and starts the run.
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) { return p.Row(5).starts_with("What do you want the subject"); }))
      << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("2 6")) << Cursor();
  SendAll(Join(F10(), {kUp[0], kDown[1]}));
  ASSERT_NO_FATAL_FAILURE(EditField(6, false));
  EXPECT_EQ(tmux.Capture().find("Users Scanned"), std::string::npos) << tmux.Capture();
  tmux.SendBytes("\n");  // a lone LF is Enter
  ASSERT_TRUE(tmux.WaitForText(" users were notified!")) << tmux.Capture();
  EXPECT_EQ(WaitForEnd(), 0);
}

TEST_P(TerminalKeyMatrix, F10InEachFormEndsTheProgramFromTheCriteriaScreen) {
  MakeBoard();
  for (const std::string& f10 : F10()) {
    SCOPED_TRACE(Printable(f10));
    Tmux run;
    ASSERT_TRUE(run.Start(Binary(), workDir, Env()));
    ASSERT_TRUE(run.WaitForText("Press F10 to exit to DOS")) << run.Capture();
    for (const std::string& bytes : DoNothing()) run.SendBytes(bytes);
    run.SendBytes(f10);
    EXPECT_EQ(run.WaitForExit(), 0) << run.Capture();
  }
}

// The way out where the terminal keeps F10 for itself (GNOME Terminal, xfce4-terminal).
TEST_P(TerminalKeyMatrix, EscThenEscOnTheEmptyNameEndsTheProgramWithEveryModeSetBack) {
  MakeBoard();
  const std::string log = dir / "output";
  ASSERT_TRUE(tmux.Start("script -q -e -O '" + log + "' -c '" + Binary() + "'", workDir, Env()));
  ASSERT_TRUE(tmux.WaitForText("Press F10 to exit to DOS")) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitForText("Enter the name and/or path")) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Capture();
  std::ifstream in(log, std::ios::binary);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(output.find("Enter the name and/or path"), std::string::npos) << Printable(output);
  EXPECT_EQ(ModesLeftSet(output), "") << Printable(output);
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalKeyMatrix, ::testing::ValuesIn(kTerminals), [](const auto& info) {
  std::string name = info.param.term;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

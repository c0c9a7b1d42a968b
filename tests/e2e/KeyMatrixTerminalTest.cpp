// Keys as raw bytes, in every form real terminals send them, under each TERM a sysop may
// have: on the criteria screen, the letter file name field and the subject prompt each key
// does what it does, and an unknown sequence does nothing (above all, it never ends the
// subject prompt and so never starts the run). One session a TERM goes through all three
// screens; a second, short one ends the program with F10.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/LetterdropSession.h"

namespace {

using Forms = std::vector<std::string>;

// What xterm (both cursor modes), PuTTY, rxvt, the Linux console, vt220, screen/tmux and
// BBS terminals send, with Ctrl held in some.
const Forms kHome = {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~", "\x1b[1;5H"};
const Forms kEnd = {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~", "\x1b[K"};
const Forms kLeft = {"\x1b[D", "\x1bOD", "\x1b[1;5D"};
const Forms kRight = {"\x1b[C", "\x1bOC", "\x1b[1;5C"};
const Forms kUp = {"\x1b[A", "\x1bOA"};
const Forms kDown = {"\x1b[B", "\x1bOB"};
const Forms kDel = {"\x1b[3~", "\x1b[3;5~"};
const Forms kF10 = {"\x1b[21~", "\x1bOY"};
// Sequences of keys the program has no use for, or of no key at all.
const Forms kUnknown = {"\x1b[25~", "\x1b[99~", "\x1bOz", "\x1b[21;2~", "\x1b[200~", "\x1b[?1;2c", "\x1bx"};

const std::string& At(const Forms& forms, size_t i) { return forms[i % forms.size()]; }

}  // namespace

class TerminalKeyMatrix : public LetterdropSession, public ::testing::WithParamInterface<const char*> {
 protected:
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
  static std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) out += b == 0x1b ? std::string("ESC ") : std::string(1, static_cast<char>(b));
    return out;
  }

  // A one-line field starting at column 2 of row, with "ABC" (or "abc") typed into it:
  // Home, End, Left, Right and Del in every form, then keys that must do nothing there,
  // then one more letter. Leaves bcd (in the field's case) in the field.
  void EditField(int row, bool upper, const Forms& doNothing) {
    auto cased = [upper](std::string s) {
      if (upper)
        for (char& c : s) c = static_cast<char>(c - 'a' + 'A');
      return s;
    };
    const std::string r = " " + std::to_string(row);
    tmux.SendText("abc");
    ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("abc")));
    ASSERT_TRUE(WaitForCursor("5" + r));
    for (size_t i = 0; i < std::max(kHome.size(), kEnd.size()); ++i) {
      ASSERT_NO_FATAL_FAILURE(Press(At(kHome, i), "2" + r));
      ASSERT_NO_FATAL_FAILURE(Press(At(kEnd, i), "5" + r));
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
    for (const std::string& bytes : doNothing) tmux.SendBytes(bytes);
    tmux.SendText("d");
    ASSERT_NO_FATAL_FAILURE(Shows(2, row, cased("bcd")));
    ASSERT_TRUE(WaitForCursor("5" + r)) << Cursor();
  }
};

TEST_P(TerminalKeyMatrix, EveryFormOfEveryKeyActsAndUnknownOnesDoNothing) {
  MakeBoard();
  WriteWorkFile("BCD", "Hello\r\n");
  ASSERT_TRUE(tmux.Start(Binary(), workDir, {{"SLBBS", boardDir}, {"TERM", GetParam()}}));
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) { return p.Row(24).ends_with("Press F10 to exit to DOS"); }))
      << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("37 5")) << Cursor();

  // The criteria screen: Up and Down move between the fields; the editing keys open the
  // level field's editor and act in it.
  for (size_t i = 0; i < kDown.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(Press(At(kDown, i), "37 6"));
    ASSERT_NO_FATAL_FAILURE(Press(At(kUp, i), "37 5"));
  }
  for (const std::string& bytes : kUnknown) tmux.SendBytes(bytes);
  ASSERT_NO_FATAL_FAILURE(Press(kEnd[0], "38 5"));  // the editor, with the old value 0
  tmux.SendText("12");
  ASSERT_NO_FATAL_FAILURE(Shows(37, 5, "012"));
  ASSERT_TRUE(WaitForCursor("40 5")) << Cursor();
  for (size_t i = 0; i < std::max(kHome.size(), kEnd.size()); ++i) {
    ASSERT_NO_FATAL_FAILURE(Press(At(kHome, i), "37 5"));
    ASSERT_NO_FATAL_FAILURE(Press(At(kEnd, i), "40 5"));
  }
  for (size_t i = 0; i < kLeft.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(Press(At(kLeft, i), "39 5"));
    ASSERT_NO_FATAL_FAILURE(Press(At(kRight, i), "40 5"));
  }
  ASSERT_NO_FATAL_FAILURE(Press(kHome[0], "37 5"));
  tmux.SendBytes(kDel[0]);
  ASSERT_NO_FATAL_FAILURE(Shows(37, 5, "12"));
  for (const std::string& bytes : kUnknown) tmux.SendBytes(bytes);
  tmux.SendText("5");
  ASSERT_NO_FATAL_FAILURE(Shows(37, 5, "512"));
  ASSERT_NO_FATAL_FAILURE(Press(kHome[0], "37 5"));
  tmux.SendBytes(kDel[1]);
  ASSERT_NO_FATAL_FAILURE(Shows(37, 5, "12"));
  ASSERT_NO_FATAL_FAILURE(Press(kDown[1], "37 6"));  // ends the edit: the minimum is 12
  ASSERT_NO_FATAL_FAILURE(Shows(1, 5, " 1. Minimum Access Level ..........     12"));

  // The letter file name field: Up, Down, F10 and the unknown sequences do nothing.
  Forms doNothing = kUnknown;
  doNothing.insert(doNothing.end(), {kUp[0], kDown[1], kF10[0], kF10[1]});
  tmux.SendKeys({"Escape"});
  // (Colours are not looked at: under some TERMs blanks are painted by erasing, which a
  // pane capture does not show.)
  ASSERT_TRUE(tmux.WaitForText("Enter the name and/or path")) << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("2 5")) << Cursor();
  ASSERT_NO_FATAL_FAILURE(EditField(5, true, doNothing));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Use this file?")) << tmux.Capture();
  EXPECT_EQ(Pane().Row(2), "First 20 Lines of File: BCD");
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("What name should these letters be addressed from?")) << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("2 3")) << Cursor();
  tmux.SendKeys({"Enter"});

  // The subject prompt: nothing but Enter, ESC or Ctrl+Z ends it and starts the run.
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) { return p.Row(5).starts_with("What do you want the subject"); }))
      << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("2 6")) << Cursor();
  ASSERT_NO_FATAL_FAILURE(EditField(6, false, doNothing));
  EXPECT_EQ(tmux.Capture().find("Users Scanned"), std::string::npos) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(" users were notified!")) << tmux.Capture();
  EXPECT_EQ(WaitForEnd(), 0);
}

TEST_P(TerminalKeyMatrix, F10InEachFormEndsTheProgramFromTheCriteriaScreen) {
  MakeBoard();
  for (const std::string& f10 : kF10) {
    SCOPED_TRACE(Printable(f10));
    Tmux run;
    ASSERT_TRUE(run.Start(Binary(), workDir, {{"SLBBS", boardDir}, {"TERM", GetParam()}}));
    ASSERT_TRUE(run.WaitForText("Press F10 to exit to DOS")) << run.Capture();
    for (const std::string& bytes : kUnknown) run.SendBytes(bytes);
    run.SendBytes(f10);
    EXPECT_EQ(run.WaitForExit(), 0) << run.Capture();
  }
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalKeyMatrix,
                         ::testing::Values("xterm", "xterm-256color", "screen", "tmux-256color", "linux", "vt100",
                                           "vt220"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

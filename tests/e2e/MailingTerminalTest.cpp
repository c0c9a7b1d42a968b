// The whole job in a real terminal, and ESC in the middle of a large board; the MAIL area
// is read back afterwards by the area checker.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/e2e/LetterdropSession.h"
#include "tools/areacheck/AreaCheck.h"

namespace {

// UTF-8 on disk, with a line to break, a colour code, indentation and an empty line.
const std::string kLetterFile =
    "Dear member,\r\n"
    "This letter goes to every member of the board who reads the news and helps others with "
    "their questions.\r\n"
    "\\YEThank you\\NO for being here, caf\xC3\xA9 friends.\r\n"
    "\r\n"
    "   The Sysop   \r\n";

// As stored: rewrapped, in code page 437, then the empty line and the banner.
const std::vector<std::string> kStoredLines = {
    "Dear member,",
    "This letter goes to every member of the board who reads the news and helps",
    "others with their questions. \\YEThank you\\NO for being here, caf\x82 friends.",
    "",
    "The Sysop",
    "",
    kBannerLine,
};

// A board whose run lasts long enough for ESC to come in the middle of it: its letters are
// posted in batches, a few microseconds each.
constexpr int kLargeBoard = 500000;

// -1 stands until a number has been read. A screen without the heading leaves both at -1, which
// the check for more than 0 notifications then rejects.
struct Counters {
  long scanned = -1, notified = -1;
};

// The two numbers on the line under "Users Scanned:", wherever the text stands.
Counters ReadCounters(const std::string& screen) {
  Counters c;
  size_t at = screen.find("Users Scanned:");
  if (at == std::string::npos) return c;
  size_t next = screen.find('\n', at);
  if (next == std::string::npos) return c;
  // Takes the text between the heading's newline and the next one. If the counter line is the last
  // of the screen, find answers npos, the length stays huge and substr stops at the end of the
  // text.
  std::istringstream line(screen.substr(next + 1, screen.find('\n', next + 1) - next - 1));
  line >> c.scanned >> c.notified;
  return c;
}

// Looks up the directory and alias file of MAIL on the finished board, then has the area checker
// read it. A failed lookup comes back in ioError, where Problems prints it, so callers have one
// result to test.
areacheck::CheckResult CheckMail(const std::string& boardDir) {
  std::string dir, aliasPath, error;
  areacheck::CheckResult result;
  if (!areacheck::FindAreaDirectory(boardDir, "MAIL", dir, aliasPath, error)) {
    result.ioError = error;
    return result;
  }
  areacheck::CheckOptions options;
  options.aliasPath = aliasPath;
  return areacheck::CheckArea(dir, "MAIL", options);
}

// Text for assertion messages: the I/O error first, then a line for each problem with its file and
// record.
std::string Problems(const areacheck::CheckResult& r) {
  std::string text = r.ioError;
  for (const auto& p : r.problems) text += "\n" + p.file + " " + std::to_string(p.record) + ": " + p.text;
  return text;
}

// Changes the letters a to z and leaves other bytes alone. The checker's letterOf and holder names
// are compared in capitals, while a message's To line is taken as it was written.
std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

// The run's letters, in number order, with what every one of them must show: the text as
// stored, the sender and subject typed, and exactly its recipient holding it.
std::vector<const areacheck::Message*> ExpectLetters(const areacheck::CheckResult& r, const std::string& from,
                                                     const std::string& subject) {
  std::vector<const areacheck::Message*> letters;
  // Who holds each letter in a chain, from every member's chain at once (CheckResult's
  // LetterHolders, for a board of half a million).
  std::map<int32_t, std::vector<std::string>> holders;
  for (const areacheck::Member& member : r.members)
    for (int32_t number : member.letters) holders[number].push_back(member.name);
  for (const areacheck::Message& m : r.messages) {
    if (m.subject != subject) continue;
    letters.push_back(&m);
    EXPECT_EQ(m.from, from) << "message " << m.number;
    EXPECT_EQ(m.lines, kStoredLines) << "message " << m.number;
    EXPECT_EQ(m.letterOf, Upper(m.to)) << "message " << m.number;
    EXPECT_EQ(holders[m.number], std::vector<std::string>{Upper(m.to)}) << "message " << m.number;
  }
  return letters;
}

}  // namespace

using namespace e2ecolour;

class TerminalMailing : public LetterdropSession {
 protected:
  void WholeJob(int rows);
};

TEST_F(TerminalMailing, TheWholeJobMailsExactlyTheMatchingUsers) { WholeJob(25); }

// The size of xterm, PuTTY and GNOME Terminal as they start, and what a tmux pane with a
// status line leaves of 25 rows.
TEST_F(TerminalMailing, TheWholeJobRunsInAnEightyByTwentyFourPane) { WholeJob(24); }

void TerminalMailing::WholeJob(int rows) {
  tmux.StartSize(80, rows);
  board::BoardSpec plan = Plan();
  plan.userCount = 60;
  plan.deletedEvery = 9;
  plan.mailLetters = 4;  // letters already waiting: the new ones join their chains
  plan.areas = board::DefaultAreas();
  plan.areas[0].plan.compressText = true;
  MakeBoard(plan);
  WriteWorkFile("LETTER.TXT", kLetterFile);

  // Levels 20 to 200, security B required, preference C excluded.
  std::set<std::string> expected;
  int live = 0;
  for (const board::UserSpec& u : board.users) {
    if (u.deleted) continue;
    ++live;
    if (u.accessLevel >= 20 && u.accessLevel <= 200 && (u.security & board::Attributes("B")) &&
        !(u.preference & board::Attributes("C")))
      expected.insert(u.name);
  }
  ASSERT_GT(expected.size(), 1u);
  ASSERT_LT(static_cast<int>(expected.size()), live);

  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());
  ASSERT_EQ(tmux.Format("#{pane_height}"), std::to_string(rows));
  tmux.SendText("20");
  tmux.SendKeys({"Enter"});
  tmux.SendText("200");
  tmux.SendKeys({"Enter"});
  tmux.SendText("b");
  tmux.SendKeys({"Enter", "Enter", "Enter"});
  tmux.SendText("c");
  ASSERT_TRUE(tmux.WaitForText("Exclude Preference Attrib ..... C")) << tmux.Capture();
  tmux.SendKeys({"Escape"});  // ends the editor and the screen, the edit kept
  ASSERT_NO_FATAL_FAILURE(WaitForLetterFileScreen());
  tmux.SendText("letter.txt");
  tmux.SendKeys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(WaitForConfirm());
  tmux.SendText("y");
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) {
    return p.Row(2) == "What name should these letters be addressed from?" && p.At(27, 3).bg == InputBack;
  })) << tmux.Capture();
  PaneCells pane = Pane();
  EXPECT_EQ(pane.Row(2), "What name should these letters be addressed from?");
  EXPECT_TRUE(pane.Coloured(1, 3, 27, InputFore, InputBack));
  EXPECT_TRUE(WaitForCursor("2 3")) << Cursor();
  tmux.SendText("sysop team");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) {
    return p.Row(5) == "What do you want the subject of these letters to be?" && p.At(42, 6).bg == InputBack;
  })) << tmux.Capture();
  pane = Pane();
  EXPECT_EQ(pane.Row(3), " SYSOP TEAM");
  EXPECT_EQ(pane.Row(5), "What do you want the subject of these letters to be?");
  EXPECT_TRUE(pane.Coloured(1, 6, 42, InputFore, InputBack));
  EXPECT_TRUE(WaitForCursor("2 6")) << Cursor();
  tmux.SendText("Board News");
  tmux.SendKeys({"Enter"});

  ASSERT_TRUE(tmux.WaitForText(" users were notified!")) << tmux.Capture();
  EXPECT_EQ(WaitForEnd(), 0);
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
  // The run's last screen stays in the pane as text, row for row.
  pane = PaneCells(tmux.Capture());
  const std::string scanned = std::to_string(live), notified = std::to_string(expected.size());
  EXPECT_EQ(pane.Row(2), "Users Scanned:      Notifications:");
  EXPECT_EQ(pane.Row(3), std::string(8, ' ') + scanned + std::string(20 - scanned.size(), ' ') + notified);
  EXPECT_EQ(pane.Row(5), "Press ESC to Halt");
  EXPECT_EQ(pane.Row(7), "A total of " + notified + " users were notified!");

  areacheck::CheckResult mail = CheckMail(boardDir);
  ASSERT_TRUE(mail.Ok()) << Problems(mail);
  std::vector<const areacheck::Message*> letters = ExpectLetters(mail, "SYSOP TEAM", "Board News");
  std::set<std::string> mailed;
  for (const areacheck::Message* m : letters) mailed.insert(m->to);
  EXPECT_EQ(letters.size(), expected.size());
  EXPECT_EQ(mailed, expected);
  EXPECT_EQ(mail.messages.size(), 4 + expected.size());
}

TEST_F(TerminalMailing, EscInALargeBoardStopsTheRunWithEveryLetterSoFarIntact) {
  board::BoardSpec plan = Plan();
  plan.userCount = kLargeBoard;
  plan.aliasEvery = 0;
  MakeBoard(plan);
  WriteWorkFile("LETTER.TXT", kLetterFile);

  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());
  ASSERT_NO_FATAL_FAILURE(ReachPreview("letter.txt"));
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("What name should these letters be addressed from?")) << tmux.Capture();
  tmux.SendText("sysop");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("What do you want the subject of these letters to be?")) << tmux.Capture();
  tmux.SendText("Mass letter");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) {
    std::istringstream row(p.Row(3));
    long scanned = 0;
    return p.Row(2).starts_with("Users Scanned:") && (row >> scanned) && scanned > 0;
  })) << tmux.Capture();
  tmux.SendKeys({"Escape"});

  ASSERT_TRUE(tmux.WaitForText("ESC Pressed, Process Interrupted")) << tmux.Capture();
  EXPECT_EQ(WaitForEnd(), 0);
  EXPECT_EQ(tmux.Format("#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
  std::string screen = tmux.Capture();
  EXPECT_EQ(PaneCells(screen).Row(6), "ESC Pressed, Process Interrupted") << screen;
  EXPECT_EQ(screen.find("users were notified"), std::string::npos) << screen;
  Counters shown = ReadCounters(screen);
  ASSERT_GT(shown.notified, 0) << screen;
  EXPECT_EQ(shown.scanned, shown.notified) << screen;  // every user matches
  EXPECT_LT(shown.scanned, kLargeBoard) << screen;

  areacheck::CheckResult mail = CheckMail(boardDir);
  ASSERT_TRUE(mail.Ok()) << Problems(mail);
  std::vector<const areacheck::Message*> letters = ExpectLetters(mail, "SYSOP", "Mass letter");
  ASSERT_EQ(static_cast<long>(letters.size()), shown.notified);
  EXPECT_EQ(mail.messages.size(), letters.size());
  // Posted in record order: the first users of the file, one letter each.
  for (size_t i = 0; i < letters.size(); ++i) EXPECT_EQ(letters[i]->to, board.users[i].name) << i;
}

TEST_F(TerminalMailing, EscHaltsTheRunWhileTheWindowIsTooSmallToShowIt) {
  board::BoardSpec plan = Plan();
  plan.userCount = kLargeBoard;
  plan.aliasEvery = 0;
  MakeBoard(plan);
  WriteWorkFile("LETTER.TXT", kLetterFile);

  ASSERT_NO_FATAL_FAILURE(ReachCriteriaScreen());
  ASSERT_NO_FATAL_FAILURE(ReachPreview("letter.txt"));
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("What name should these letters be addressed from?")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("What do you want the subject of these letters to be?")) << tmux.Capture();
  tmux.SendText("Small window");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Press ESC to Halt")) << tmux.Capture();
  tmux.Resize(60, 20);
  ASSERT_TRUE(tmux.WaitForText("ESC still halts it.")) << tmux.Capture();
  tmux.SendKeys({"Escape"});

  EXPECT_EQ(WaitForEnd(), 0) << tmux.Capture();
  std::string screen = tmux.Capture();
  EXPECT_NE(screen.find("ESC Pressed, Process Interrupted"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("users were notified"), std::string::npos) << screen;
  areacheck::CheckResult mail = CheckMail(boardDir);
  ASSERT_TRUE(mail.Ok()) << Problems(mail);
  EXPECT_LT(mail.messages.size(), static_cast<size_t>(kLargeBoard));
}

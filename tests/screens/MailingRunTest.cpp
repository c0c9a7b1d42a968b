// The mailing run on a built board: its prompts, its screen, who gets a letter, and each way
// it stops early, with the MAIL area read back by the area checker every time.
#include "app/screens/MailingRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/Driver.h"
#include "app/screens/KeyReader.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "msgbase/MessageText.h"
#include "tests/screens/BoardRunFixture.h"
#include "tests/support/KeyScript.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/ScreenExpect.h"

namespace {

using platform::FileOp;

const std::vector<std::string> kLetter = {"Dear member,", "News of the board.", "", BannerLine};

MailCriteria Criteria(uint8_t min, uint8_t max, const std::string& requireSecurity = "",
                      const std::string& excludeSecurity = "", const std::string& requirePreference = "",
                      const std::string& excludePreference = "") {
  MailCriteria c;
  c.MinLevel = min;
  c.MaxLevel = max;
  c.RequireSecurity = LettersToSet(requireSecurity);
  c.ExcludeSecurity = LettersToSet(excludeSecurity);
  c.RequirePreference = LettersToSet(requirePreference);
  c.ExcludePreference = LettersToSet(excludePreference);
  return c;
}

// Sender and subject as the operator types them.
const Script kPrompts = {"sysop", KeyEnter, "Monthly news", KeyEnter};

Script WithKeys(Script script, const Script& more) {
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

class MailingRunTest : public BoardRunFixture {
 protected:
  void TearDown() override {
    if (text) TextFree(text);
    BoardRunFixture::TearDown();
  }

  // The program as the driver leaves it for the run: started, loaded, MAIL open, the
  // letter in memory.
  void Start(const std::vector<board::UserSpec>& users) {
    Build(users);
    ASSERT_TRUE(StartProgramAtMail());
    text = std::make_unique<MessageText>();
    TextInit(*text);
    for (const std::string& line : kLetter) ASSERT_TRUE(TextAppendLine(*text, line));
    fs.ResetCounts();
  }

  static constexpr int kReturned = -1;
  // The run's exit code, or kReturned when it came back to the driver.
  int Run(const MailCriteria& criteria, const Script& script) {
    PushScript(*keys, script);
    try {
      counts = RunMailing(criteria, text);
    } catch (const platform::ProgramExit& e) {
      return e.code;
    }
    return kReturned;
  }

  // Rows 2 and 3 of the run: the labels, then both counters.
  static std::string CounterRows(int scanned, int notified) {
    std::string row3 = "        " + std::to_string(scanned);
    row3.resize(28, ' ');
    return "Users Scanned:      Notifications:\n" + row3 + std::to_string(notified);
  }

  void StopDuringAPost(int signal, const std::string& line);

  std::unique_ptr<MessageText> text;
  MailingCounts counts{-1, -1};
};

const std::vector<board::UserSpec> kThree = {BoardUser("Sysop", 255), BoardUser("Alice Able", 10),
                                             BoardUser("Bob Baker", 20)};

TEST_F(MailingRunTest, ThePromptsAskForSenderAndSubject) {
  Start(kThree);
  PushScript(*keys, {"sysop", KeyEnter, "Monthly"});
  // Out of keys in the middle of the subject: the screen as the operator sees it.
  EXPECT_THROW(RunMailing(Criteria(0, 255), text), platform::KeysExhausted);
  EXPECT_TRUE(ScreenIs(R"(

What name should these letters be addressed from?
 SYSOP

What do you want the subject of these letters to be?
 Monthly
)"));
  EXPECT_TRUE(CellsColoured(1, 2, 49, kNormal, 0));
  EXPECT_TRUE(CellsColoured(1, 3, 27, kInputFore, kInputBack));
  EXPECT_EQ(platform::ConsoleScreen().At(28, 3).bg, 0) << "the field is 27 cells wide";
  EXPECT_TRUE(CellsColoured(1, 5, 52, kNormal, 0));
  EXPECT_TRUE(CellsColoured(1, 6, 42, kInputFore, kInputBack));
  EXPECT_TRUE(CursorAt(9, 6));
  EXPECT_TRUE(CheckMail().messages.empty());
}

TEST_F(MailingRunTest, TheRunShowsItsCountersAndSummaryAndPostsToEachUser) {
  std::vector<board::UserSpec> users = kThree;
  users.insert(users.begin() + 1, BoardUser("Gone User", 10, "", "", true));
  Start(users);
  // The summary line is written once the area's files are on the disk: each of the three
  // written, forced out once.
  int64_t syncsBeforeSummary = -1;
  fs.onOp = [&](FileOp op, int64_t) {
    if (op == FileOp::Sync) syncsBeforeSummary = fs.Count(FileOp::Sync);
  };
  ASSERT_EQ(Run(Criteria(0, 255), kPrompts), kReturned);
  fs.onOp = nullptr;
  EXPECT_EQ(syncsBeforeSummary, 3);
  EXPECT_EQ(fs.Count(FileOp::Sync), 3);
  EXPECT_EQ(counts.Scanned, 3);
  EXPECT_EQ(counts.Notified, 3);
  EXPECT_EQ(keys->KeysLeft(), 0u);
  EXPECT_TRUE(ScreenIs("\n\n" + CounterRows(3, 3) + R"(

Press ESC to Halt

A total of 3 users were notified!
)"));
  EXPECT_TRUE(CellsColoured(1, 2, 34, kNormal, 0));
  EXPECT_TRUE(CellsColoured(9, 3, 1, kPrompt, 0));
  EXPECT_TRUE(CellsColoured(29, 3, 1, kPrompt, 0));
  EXPECT_TRUE(CellsColoured(1, 5, 17, kError, 0));
  EXPECT_TRUE(CellsColoured(1, 7, 11, kNormal, 0));
  EXPECT_TRUE(CellsColoured(12, 7, 1, kPrompt, 0));
  EXPECT_TRUE(CellsColoured(13, 7, 21, kNormal, 0));

  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(Holders(r), (std::vector<std::string>{"SYSOP", "ALICE ABLE", "BOB BAKER"}));
  const char* const to[] = {"Sysop", "Alice Able", "Bob Baker"};
  ASSERT_EQ(r.messages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const areacheck::Message& m = r.messages[i];
    SCOPED_TRACE(m.number);
    EXPECT_EQ(m.to, to[i]);
    EXPECT_EQ(m.from, "SYSOP");
    EXPECT_EQ(m.subject, "Monthly news");
    // The virtual clock's start: 22 December 2026, 12:00.
    EXPECT_EQ(m.hour, 12);
    EXPECT_EQ(m.minute, 0);
    EXPECT_EQ(m.year, 26);
    EXPECT_EQ(m.month, 12);
    EXPECT_EQ(m.day, 22);
    EXPECT_EQ(m.lines, kLetter);
  }
}

TEST_F(MailingRunTest, AnEmptySenderAndSubjectArePostedEmpty) {
  Start(kThree);
  ASSERT_EQ(Run(Criteria(0, 255), {KeyEnter, KeyEsc}), kReturned);
  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  ASSERT_EQ(r.messages.size(), 3u);
  for (const areacheck::Message& m : r.messages) {
    EXPECT_EQ(m.from, "");
    EXPECT_EQ(m.subject, "");
  }
}

TEST_F(MailingRunTest, AUserFileOfOnlyItsHeaderNotifiesNobody) {
  Start({});
  ASSERT_EQ(board::ReadFileBytes(built.dataDir + "/USER.SL2").size(), 12u);
  ASSERT_EQ(Run(Criteria(0, 255), kPrompts), kReturned);
  EXPECT_EQ(counts.Scanned, 0);
  EXPECT_EQ(counts.Notified, 0);
  EXPECT_TRUE(ScreenRowsAre(2, CounterRows(0, 0)));
  EXPECT_TRUE(ScreenRowsAre(7, "A total of 0 users were notified!"));
  EXPECT_TRUE(CheckMail().messages.empty());
}

// ---- who is notified -----------------------------------------------------------------------

struct MatchCase {
  const char* name;
  MailCriteria criteria;
  std::vector<std::string> notified;  // members, in record order
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

// Six live users (one at level -5, one at 256) and a deleted one between them.
const std::vector<board::UserSpec> kMatchUsers = {
    BoardUser("Sysop", 255, "ABC"),
    BoardUser("Alice Able", 10, "A"),
    BoardUser("Bob Baker", 20, "AC", "X"),
    BoardUser("Carl Cole", 10, "ABC", "X", true),
    BoardUser("Dana Dorn", -5, "ABC", "X"),
    BoardUser("Eve East", 50, "", "AX"),
    BoardUser("Finn Ford", 256),
};

const MatchCase kMatchCases[] = {
    {"Everybody", Criteria(0, 255), {"SYSOP", "ALICE ABLE", "BOB BAKER", "EVE EAST"}},
    {"MinAboveMax", Criteria(30, 20), {}},
    {"Levels10To20", Criteria(10, 20), {"ALICE ABLE", "BOB BAKER"}},
    {"RequireAC", Criteria(0, 255, "AC"), {"SYSOP", "BOB BAKER"}},
    {"RequireA", Criteria(0, 255, "A"), {"SYSOP", "ALICE ABLE", "BOB BAKER"}},
    {"ExcludeA", Criteria(0, 255, "", "A"), {"EVE EAST"}},
    {"RequirePreferenceXExcludePreferenceA", Criteria(0, 255, "", "", "X", "A"), {"BOB BAKER"}},
};

class MailingMatchRunTest : public MailingRunTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MailingMatchRunTest, OnlyMatchingLiveUsersGetTheLetter) {
  const MatchCase& c = GetParam();
  Start(kMatchUsers);
  ASSERT_EQ(Run(c.criteria, kPrompts), kReturned);
  const int notified = static_cast<int>(c.notified.size());
  EXPECT_EQ(counts.Scanned, 6) << "the deleted record is not counted";
  EXPECT_EQ(counts.Notified, notified);
  EXPECT_TRUE(ScreenRowsAre(2, CounterRows(6, notified)));
  EXPECT_TRUE(ScreenRowsAre(7, "A total of " + std::to_string(notified) + " users were notified!"));
  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(Holders(r), c.notified);
}

INSTANTIATE_TEST_SUITE_P(Criteria, MailingMatchRunTest, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// ---- stopping early ------------------------------------------------------------------------

const std::vector<board::UserSpec> kFour = {BoardUser("Sysop", 255), BoardUser("Alice Able", 10),
                                            BoardUser("Bob Baker", 20), BoardUser("Eve East", 50)};

// One key is looked at per record: x and y are dropped at records 1 and 2, ESC at record 3
// stops the run before its post.
TEST_F(MailingRunTest, EscStopsTheRunAndKeepsWhatWasPosted) {
  Start(kFour);
  EXPECT_EQ(Run(Criteria(0, 255), WithKeys(kPrompts, {"xy", KeyEsc})), 0);
  EXPECT_TRUE(ScreenIs("\n\n" + CounterRows(2, 2) + R"(

Press ESC to Halt
ESC Pressed, Process Interrupted
)"));
  EXPECT_TRUE(CellsColoured(1, 6, 32, kError, 0));
  EXPECT_EQ(fs.Count(FileOp::Sync), 3);  // what was posted is on the disk
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
  EXPECT_FALSE(UserFile.IsOpen);
  EXPECT_FALSE(ConfigIsOpen());
  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(Holders(r), (std::vector<std::string>{"SYSOP", "ALICE ABLE"}));
}

// ESC typed while the run leaves the locks free for the other nodes ends the run then,
// not when the gap is over: the gap lasts 10 ticks, more than half a second.
TEST_F(MailingRunTest, EscDuringAGapEndsTheRunAtOnce) {
  Start(kFour);
  // The first post seems to take six seconds, so a gap follows it.
  bool advanced = false;
  fs.onOp = [&](FileOp op, int64_t) {
    if (op == FileOp::Write && !advanced) {
      advanced = true;
      clock.Advance(6000);
    }
  };
  int64_t escAt = -1;
  clock.onSleep = [&](int64_t elapsed) {
    if (escAt < 0) {
      escAt = elapsed;
      keys->PushKeys("\x1b");
    }
  };
  EXPECT_EQ(Run(Criteria(0, 255), kPrompts), 0);
  fs.onOp = nullptr;
  clock.onSleep = nullptr;
  ASSERT_GE(escAt, 0) << "no gap was taken";
  EXPECT_LE(clock.ElapsedMs() - escAt, 50);
  EXPECT_TRUE(ScreenRowsAre(6, "ESC Pressed, Process Interrupted\n"));
  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(Holders(r), std::vector<std::string>{"SYSOP"});
}

// A hang-up or termination arriving as a post begins: the post is finished, then the run
// ends with its own line, as after ESC.
void MailingRunTest::StopDuringAPost(int signal, const std::string& line) {
  Start(kFour);
  int writesAfter = -1;
  fs.onOp = [&](FileOp op, int64_t) {
    if (op == FileOp::Lock && !platform::StopRequested()) {
      platform::RequestStop(signal);
      writesAfter = 0;
    }
    if (op == FileOp::Write && writesAfter >= 0) ++writesAfter;
  };
  EXPECT_EQ(Run(Criteria(0, 255), kPrompts), 0);
  fs.onOp = nullptr;
  EXPECT_GT(writesAfter, 0) << "the post went on after the request";
  EXPECT_EQ(fs.Count(FileOp::Sync), 3);
  EXPECT_TRUE(ScreenRowsAre(2, CounterRows(1, 1)));
  EXPECT_TRUE(ScreenRowsAre(6, line + "\n"));
  EXPECT_TRUE(CellsColoured(1, 6, static_cast<int>(line.size()), kError, 0));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(Holders(r), std::vector<std::string>{"SYSOP"});
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].lines, kLetter);
}

TEST_F(MailingRunTest, TerminationDuringAPostFinishesItFirst) {
  StopDuringAPost(SIGTERM, "Termination requested, Process Interrupted");
}

TEST_F(MailingRunTest, HangUpDuringAPostFinishesItFirst) {
  StopDuringAPost(SIGHUP, "Hang-up received, Process Interrupted");
}

// Another node holds the header file's lock through the first post's waits and lets go
// before the second: the first letter is not stored, so it does not count.
TEST_F(MailingRunTest, APostRefusedForItsLockIsNotCounted) {
  Start(kThree);
  const std::string hdr = MailFile(".HDR");
  ChildProcess node = LockHolder(hdr);
  ASSERT_EQ(node.Ask("hold"), "0");
  bool released = false;
  fs.onOp = [&](FileOp op, int64_t) {
    if (!released && op == FileOp::Read && fs.Count(FileOp::Lock) >= kLockTries) {
      released = true;
      EXPECT_EQ(node.Ask("release"), "0");
    }
  };
  ASSERT_EQ(Run(Criteria(0, 255), kPrompts), kReturned);
  fs.onOp = nullptr;
  EXPECT_TRUE(released);
  EXPECT_EQ(counts.Scanned, 3);
  EXPECT_EQ(counts.Notified, 2);
  // The lock report was written where the cursor stood, after the counters.
  EXPECT_EQ(platform::ConsoleScreen().Row(3).substr(0, 29), "        3                   2");
  std::string cells;  // the rows run together: the report wraps at column 80
  for (int row = 1; row <= platform::kScreenRows; ++row) cells += platform::ConsoleScreen().Row(row);
  EXPECT_NE(cells.find("LOCK Error 33 on file " + hdr), std::string::npos) << platform::ConsoleScreen().Text();
  EXPECT_TRUE(ScreenRowsAre(7, "A total of 2 users were notified!"));
  const areacheck::CheckResult r = CheckMail();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(Holders(r), (std::vector<std::string>{"ALICE ABLE", "BOB BAKER"}));
}

}  // namespace

/*
 * Feeds scripted key presses to the mail criteria screen on an in-memory console, then checks the
 * text, the cell colours, the cursor and the resulting criteria. The fixture's Run queues a whole
 * script, lets RunCriteriaScreen consume it and returns the key that ended the screen. Console,
 * Config, CurrentField, PreviousField and LastEditKey are globals, so each case in a table starts
 * with another call of SetUp. A script must end the screen itself, because reading past its last
 * key throws KeysExhausted; two tests use that throw to look at a field in the middle of an edit.
 */
#include "app/screens/CriteriaScreen.h"

#include <gtest/gtest.h>

#include <string>

#include "app/screens/FieldEditors.h"
#include "app/screens/KeyReader.h"
#include "files/Config.h"
#include "platform/Console.h"
#include "tests/support/KeyScript.h"
#include "tests/support/ScreenExpect.h"

namespace {

// The colours differ from each other, so a part drawn with the wrong one fails its check. Only the
// input colours have a background other than 0.
constexpr int kNormal = 3;
constexpr int kInputFore = 15;
constexpr int kInputBack = 1;
constexpr int kTitle = 14;
constexpr int kHighlight = 12;

class CriteriaScreenTest : public ::testing::Test {
 protected:
  // Also called from inside tests, once for each case. It replaces the console and the criteria,
  // so anything a test presets must be set after it and before Run.
  void SetUp() override {
    keys = &platform::ConsoleStartMemory();
    Config = ConfigRecord{};
    // The screen takes its colours from these bytes of the global Config, so they must be in place
    // before it draws.
    Config.bytes[0x863] = kNormal;
    Config.bytes[0x864] = kInputFore;
    Config.bytes[0x865] = kInputBack;
    Config.bytes[0x868] = kTitle;
    Config.bytes[0x86C] = kHighlight;
    CriteriaScreenReset();
    LastEditKey = 0;
    criteria = MailCriteria{};
  }
  // Config outlives the fixture; clearing it keeps these colours out of later tests in the same
  // program.
  void TearDown() override { Config = ConfigRecord{}; }

  // Criteria go in and come back through the member, so a test may fill it before the call and
  // read it afterwards. Keys left over mean the screen ended sooner than the script expected.
  int16_t Run(const Script& script) {
    PushScript(*keys, script);
    int16_t key = RunCriteriaScreen(criteria);
    EXPECT_EQ(keys->KeysLeft(), 0u);
    return key;
  }

  // Exactly one field shows the input colours; the others are plain.
  void ExpectHighlighted(int highlighted) {
    // Field n stands on row n + 4, so the six fields fill rows 5 to 10. A level field is 8 cells
    // wide from column 36, and a letter field is 27 wide, enough for all 24 letters from column 37
    // on.
    for (int field = 1; field <= 6; ++field) {
      SCOPED_TRACE("field " + std::to_string(field));
      const int row = field + 4;
      const bool level = field <= 2;
      const int width = level ? 8 : 27;
      if (field == highlighted) {
        EXPECT_TRUE(CellsColoured(36, row, width, kInputFore, kInputBack));
        // The range hint follows the level field in columns 44 to 51 and stays in the normal
        // colours, so the highlight must end at column 43.
        if (level) {
          EXPECT_TRUE(CellsColoured(44, row, 8, kNormal, 0));
        }
      } else {
        EXPECT_TRUE(CellsColoured(36, row, width, kNormal, 0));
      }
    }
  }

  // Not owned here: it points into the console started last, and every SetUp sets it anew.
  platform::MemoryConsole* keys = nullptr;
  MailCriteria criteria;
};

// With default criteria the levels are 0 and 255 and the four sets are empty. Levels are
// right-aligned to end in column 42, and only the highlighted level field carries its range hint.
constexpr const char* kStartScreen = R"(
                             M A I L   S P E C



 1. Minimum Access Level ..........      0  (0-255)
 2. Maximum Access Level ..........    255
 3. Require Security Attrib .......
 4. Exclude Security Attrib .......
 5. Require Preference Attrib .....
 6. Exclude Preference Attrib .....









 left over from start-up



          Press ESC or ^Z when Done     Press F10 to exit to DOS
)";

// Text put on row 20 beforehand must survive, which shows that the screen draws its own rows
// without clearing the rest.
TEST_F(CriteriaScreenTest, DrawnOverTheScreenWithFieldOneHighlighted) {
  platform::GotoXY(2, 20);
  platform::Write("left over from start-up");
  EXPECT_EQ(Run({KeyEsc}), KeyEsc);
  EXPECT_TRUE(ScreenIs(kStartScreen));

  EXPECT_TRUE(CellsColoured(30, 1, 17, kTitle, 0));
  for (int row = 5; row <= 10; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(CellsColoured(1, row, 3, kHighlight, 0));
    EXPECT_TRUE(CellsColoured(4, row, 32, kNormal, 0));
  }
  ExpectHighlighted(1);
  // Each key hint is a bar with two blank cells on either side of its text: 25 characters from
  // column 11 give columns 9 to 37. Column 38 keeps background 0, so the two bars stay apart.
  EXPECT_TRUE(CellsColoured(9, 24, 29, kInputFore, kInputBack));
  EXPECT_EQ(platform::ConsoleScreen().At(38, 24).bg, 0);
  EXPECT_TRUE(CellsColoured(39, 24, 28, kInputFore, kInputBack));
  EXPECT_TRUE(CursorAt(37, 5));
  EXPECT_EQ(CurrentField, 1);
  EXPECT_EQ(PreviousField, 1);
}

TEST_F(CriteriaScreenTest, EndsOnlyOnEscCtrlZOrF10) {
  for (int16_t ending : {KeyEsc, KeyCtrlZ, KeyF10}) {
    SCOPED_TRACE(ending);
    SetUp();
    // Keys with no meaning here change nothing.
    EXPECT_EQ(Run({KeyBackspace, '\t', 1, -59, -73, ending}), ending);
    EXPECT_EQ(CurrentField, 1);
    EXPECT_TRUE(CursorAt(37, 5));
  }
}

constexpr const char* kFieldOneHighlighted = R"(
 1. Minimum Access Level ..........      0  (0-255)
 2. Maximum Access Level ..........    255
 3. Require Security Attrib .......
 4. Exclude Security Attrib .......
 5. Require Preference Attrib .....
 6. Exclude Preference Attrib .....
)";

constexpr const char* kFieldTwoHighlighted = R"(
 1. Minimum Access Level ..........      0
 2. Maximum Access Level ..........    255  (0-255)
 3. Require Security Attrib .......
 4. Exclude Security Attrib .......
 5. Require Preference Attrib .....
 6. Exclude Preference Attrib .....
)";

// Fields 3 to 6 all give this same text, since no hint is shown for them. Which one is current has
// to be told from the colours and the cursor.
constexpr const char* kLetterFieldHighlighted = R"(
 1. Minimum Access Level ..........      0
 2. Maximum Access Level ..........    255
 3. Require Security Attrib .......
 4. Exclude Security Attrib .......
 5. Require Preference Attrib .....
 6. Exclude Preference Attrib .....
)";

// PreviousField is the field left by the last move, not the one the script began on: Up twice goes
// 1, 6, 5 and leaves 6 there.
TEST_F(CriteriaScreenTest, MovesBetweenFieldsAndWraps) {
  struct Case {
    const char* name;
    Script script;
    int current;
    int previous;
    const char* rows;
  };
  const Case cases[] = {
      {"Down", {KeyDown}, 2, 1, kFieldTwoHighlighted},
      {"Enter", {KeyEnter}, 2, 1, kFieldTwoHighlighted},
      {"Up on field 1 wraps to 6", {KeyUp}, 6, 1, kLetterFieldHighlighted},
      {"Down on field 6 wraps to 1", {KeyUp, KeyDown}, 1, 6, kFieldOneHighlighted},
      {"Enter on field 6 wraps to 1", {KeyUp, KeyEnter}, 1, 6, kFieldOneHighlighted},
      {"Up twice", {KeyUp, KeyUp}, 5, 6, kLetterFieldHighlighted},
      {"to field 3", {KeyDown, KeyEnter}, 3, 2, kLetterFieldHighlighted},
      {"back from 3 to 2", {KeyDown, KeyDown, KeyUp}, 2, 3, kFieldTwoHighlighted},
      {"all the way round", {KeyDown, KeyDown, KeyDown, KeyDown, KeyDown, KeyDown}, 1, 6, kFieldOneHighlighted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Script script = c.script;
    script.push_back(KeyEsc);
    EXPECT_EQ(Run(script), KeyEsc);
    EXPECT_EQ(CurrentField, c.current);
    EXPECT_EQ(PreviousField, c.previous);
    EXPECT_TRUE(ScreenRowsAre(5, c.rows));
    ExpectHighlighted(c.current);
    EXPECT_TRUE(CursorAt(37, c.current + 4));
  }
}

// A typed text becomes a set of the letters A to X, shown sorted once the field is left. Only the
// whole word ALL, in either case, means every letter; ALLY is read letter by letter, and its Y
// falls outside the range, leaving AL.
TEST_F(CriteriaScreenTest, LetterFieldEdits) {
  struct Case {
    const char* name;
    Script script;        // from field 1; ends the screen with ESC
    std::string letters;  // of the Require Security set, field 3
    int current;
    const char* row7;
  };
  const Case cases[] = {
      {"XBA shows ABX", {KeyDown, KeyDown, "XBA", KeyEnter}, "ABX", 4, " 3. Require Security Attrib ....... ABX"},
      {"ALL",
       {KeyDown, KeyDown, "ALL", KeyEnter},
       "ABCDEFGHIJKLMNOPQRSTUVWX",
       4,
       " 3. Require Security Attrib ....... ABCDEFGHIJKLMNOPQRSTUVWX"},
      {"all in lower case",
       {KeyDown, KeyDown, "all", KeyDown},
       "ABCDEFGHIJKLMNOPQRSTUVWX",
       4,
       " 3. Require Security Attrib ....... ABCDEFGHIJKLMNOPQRSTUVWX"},
      {"ALLY is A and L", {KeyDown, KeyDown, "ALLY", KeyEnter}, "AL", 4, " 3. Require Security Attrib ....... AL"},
      {"each letter once, other characters dropped",
       {KeyDown, KeyDown, "c1-bcb z", KeyEnter},
       "BC",
       4,
       " 3. Require Security Attrib ....... BC"},
      {"Up after an edit", {KeyDown, KeyDown, "q", KeyUp}, "Q", 2, " 3. Require Security Attrib ....... Q"},
      {"editing the set again from its end",
       {KeyDown, KeyDown, "d", KeyEnter, KeyUp, KeyEnd, "a", KeyEnter},
       "AD",
       4,
       " 3. Require Security Attrib ....... AD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Script script = c.script;
    script.push_back(KeyEsc);
    EXPECT_EQ(Run(script), KeyEsc);
    EXPECT_EQ(SetToLetters(criteria.RequireSecurity), c.letters);
    EXPECT_EQ(CurrentField, c.current);
    // Holds for every case, as each one makes its last move out of field 3, the one that is edited
    // twice included.
    EXPECT_EQ(PreviousField, 3);
    EXPECT_TRUE(ScreenRowsAre(7, c.row7));
    ExpectHighlighted(c.current);
  }
}

// The editor opens with the cursor on the first letter, so two Del presses remove A and then C
// without moving it.
TEST_F(CriteriaScreenTest, EmptiedFieldShowsNothingAndGivesTheEmptySet) {
  criteria.RequirePreference = LettersToSet("AC");
  EXPECT_EQ(Run({KeyUp, KeyUp, KeyDel, KeyDel, KeyEnter, KeyEsc}), KeyEsc);
  EXPECT_EQ(criteria.RequirePreference, AttributeSet{});
  EXPECT_EQ(CurrentField, 6);
  EXPECT_TRUE(ScreenRowsAre(9, R"(
 5. Require Preference Attrib .....
 6. Exclude Preference Attrib .....
)"));
  ExpectHighlighted(6);
}

TEST_F(CriteriaScreenTest, LetterEditOnFieldSixWrapsToFieldOne) {
  EXPECT_EQ(Run({KeyUp, "XA", KeyEnter, KeyEsc}), KeyEsc);
  EXPECT_EQ(SetToLetters(criteria.ExcludePreference), "AX");
  EXPECT_EQ(CurrentField, 1);
  EXPECT_TRUE(ScreenRowsAre(5, R"(
 1. Minimum Access Level ..........      0  (0-255)
 2. Maximum Access Level ..........    255
 3. Require Security Attrib .......
 4. Exclude Security Attrib .......
 5. Require Preference Attrib .....
 6. Exclude Preference Attrib ..... AX
)"));
  ExpectHighlighted(1);
}

// An ending key pressed inside the editor stores the set as a move would, but the row is not
// redrawn: the set holds AQ while the screen still shows QA.
TEST_F(CriteriaScreenTest, EditorEndingTheScreenKeepsTheEdit) {
  for (int16_t ending : {KeyEsc, KeyCtrlZ, KeyF10}) {
    SCOPED_TRACE(ending);
    SetUp();
    EXPECT_EQ(Run({KeyDown, KeyDown, KeyDown, "qa", ending}), ending);
    EXPECT_EQ(SetToLetters(criteria.ExcludeSecurity), "AQ");
    // Left as the editor had it: the typed text, in the input colours.
    EXPECT_TRUE(ScreenRowsAre(8, " 4. Exclude Security Attrib ....... QA"));
    EXPECT_TRUE(CellsColoured(36, 8, 27, kInputFore, kInputBack));
    EXPECT_EQ(CurrentField, 4);
  }
}

// The script has no ending key, so the exception freezes the screen with the editor open. ABCD
// fills columns 37 to 40, which puts the cursor at 41.
TEST_F(CriteriaScreenTest, LetterFieldWhileEditing) {
  criteria.RequireSecurity = LettersToSet("ABC");
  PushScript(*keys, {KeyDown, KeyDown, KeyEnd, "d"});
  EXPECT_THROW(RunCriteriaScreen(criteria), platform::KeysExhausted);
  EXPECT_TRUE(ScreenRowsAre(7, " 3. Require Security Attrib ....... ABCD"));
  EXPECT_TRUE(CellsColoured(37, 7, 25, kInputFore, kInputBack));
  EXPECT_TRUE(CursorAt(41, 7));
}

// A digit typed first replaces the old value: 5 typed over 255 gives 5, not 5255. Pressing End
// first keeps the text for editing, so 255 loses its last digit and becomes 250. The two levels
// are not checked against each other.
TEST_F(CriteriaScreenTest, LevelFieldEdits) {
  struct Case {
    const char* name;
    Script script;  // from field 1; ends the screen with ESC
    int minLevel;
    int maxLevel;
    int current;
    const char* rows;  // rows 5 and 6
  };
  const Case cases[] = {
      {"one digit shown in three columns", {"5", KeyEnter}, 5, 255, 2, R"(
 1. Minimum Access Level ..........      5
 2. Maximum Access Level ..........    255  (0-255)
)"},
      {"two digits shown in three columns", {"42", KeyDown}, 42, 255, 2, R"(
 1. Minimum Access Level ..........     42
 2. Maximum Access Level ..........    255  (0-255)
)"},
      {"an invalid text keeps the value", {"300", KeyEnter}, 0, 255, 2, R"(
 1. Minimum Access Level ..........      0
 2. Maximum Access Level ..........    255  (0-255)
)"},
      {"Up from field 1 goes to field 6", {"9", KeyUp}, 9, 255, 6, R"(
 1. Minimum Access Level ..........      9
 2. Maximum Access Level ..........    255
)"},
      {"Up from field 2 goes to field 1", {KeyDown, "5", KeyUp}, 0, 5, 1, R"(
 1. Minimum Access Level ..........      0  (0-255)
 2. Maximum Access Level ..........      5
)"},
      {"field 2 edited from its end", {KeyDown, KeyEnd, KeyBackspace, "0", KeyEnter}, 0, 250, 3, R"(
 1. Minimum Access Level ..........      0
 2. Maximum Access Level ..........    250
)"},
      {"minimum above maximum is taken as typed", {"200", KeyEnter, "100", KeyEnter}, 200, 100, 3, R"(
 1. Minimum Access Level ..........    200
 2. Maximum Access Level ..........    100
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Script script = c.script;
    script.push_back(KeyEsc);
    EXPECT_EQ(Run(script), KeyEsc);
    EXPECT_EQ(criteria.MinLevel, c.minLevel);
    EXPECT_EQ(criteria.MaxLevel, c.maxLevel);
    EXPECT_EQ(CurrentField, c.current);
    EXPECT_TRUE(ScreenRowsAre(5, c.rows));
    ExpectHighlighted(c.current);
    EXPECT_TRUE(CursorAt(37, c.current + 4));
  }
}

// Leaving by a move redraws the number right-aligned; leaving by ESC does not, so the 7 stays in
// column 37 where it was typed.
TEST_F(CriteriaScreenTest, SevenThenEscLeavesWithMinLevelSeven) {
  EXPECT_EQ(Run({"7", KeyEsc}), KeyEsc);
  EXPECT_EQ(criteria.MinLevel, 7);
  EXPECT_EQ(criteria.MaxLevel, 255);
  // The edited value stays as written, from column 37, in the input colours.
  EXPECT_TRUE(ScreenRowsAre(5, " 1. Minimum Access Level .......... 7       (0-255)"));
  EXPECT_TRUE(CellsColoured(36, 5, 8, kInputFore, kInputBack));
}

// Home keeps the old text, so 1 is inserted before 255 and the value is refused. Del removes the
// leading 2 instead, and 55 is accepted.
TEST_F(CriteriaScreenTest, F10InALevelEditorEndsTheScreenKeepingTheValue) {
  EXPECT_EQ(Run({KeyDown, KeyHome, "1", KeyF10}), KeyF10);
  EXPECT_EQ(criteria.MaxLevel, 255);  // "1255" is out of range
  SetUp();
  EXPECT_EQ(Run({KeyDown, KeyDel, KeyF10}), KeyF10);
  EXPECT_EQ(criteria.MaxLevel, 55);
}

TEST_F(CriteriaScreenTest, LevelFieldWhileEditing) {
  PushScript(*keys, {"1"});
  EXPECT_THROW(RunCriteriaScreen(criteria), platform::KeysExhausted);
  EXPECT_TRUE(ScreenRowsAre(5, " 1. Minimum Access Level .......... 1       (0-255)"));
  EXPECT_TRUE(CellsColoured(36, 5, 8, kInputFore, kInputBack));
  EXPECT_TRUE(CursorAt(38, 5));
}

// CA comes out as AC, so the order in which a set was given is not kept.
TEST_F(CriteriaScreenTest, CriteriaOtherThanTheDefaultsAreShown) {
  criteria.MinLevel = 5;
  criteria.MaxLevel = 42;
  criteria.RequirePreference = LettersToSet("CA");
  criteria.ExcludePreference = LettersToSet("ALL");
  EXPECT_EQ(Run({KeyEsc}), KeyEsc);
  EXPECT_TRUE(ScreenRowsAre(5, R"(
 1. Minimum Access Level ..........      5  (0-255)
 2. Maximum Access Level ..........     42
 3. Require Security Attrib .......
 4. Exclude Security Attrib .......
 5. Require Preference Attrib ..... AC
 6. Exclude Preference Attrib ..... ABCDEFGHIJKLMNOPQRSTUVWX
)"));
  ExpectHighlighted(1);
}

// Runs without the fixture, as only the console's colours and cursor matter here. Three letters
// from column 10 leave the cursor at column 13, just behind the last one.
TEST(CriteriaLetters, WriteSetLettersWritesAtTheCursorInTheCurrentColours) {
  platform::ConsoleStartMemory();
  platform::TextColor(13);
  platform::TextBackground(2);
  platform::GotoXY(10, 12);
  WriteSetLetters(LettersToSet("QDA"));
  EXPECT_TRUE(ScreenRowsAre(12, "         ADQ"));
  EXPECT_TRUE(CellsColoured(10, 12, 3, 13, 2));
  EXPECT_TRUE(CursorAt(13, 12));
}

}  // namespace

/*
 * Checks how a mailing chooses its users: the match of a user record against level limits and flag
 * sets, the conversion between letters and flags, the parsing of levels and letters typed as text,
 * and the table that ties each criterion to its option and journal key. The helpers build records
 * and criteria from letters through LettersToSet, so the match cases rest on that conversion,
 * which has a table of its own. Matching and parsing are separate steps: the parsers refuse bad
 * text, while the match judges whatever values a record holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/MailCriteria.h"
#include "common/Text.h"

namespace {

// Writes the five fields given here into the raw bytes at their offsets; the rest stays as
// UserRecord's constructor leaves it. Status 0 stands for a record in use, and the free record
// case passes 0xFF.
UserRecord User(int16_t level, const std::string& security, const std::string& preference, uint8_t status = 0,
                const std::string& name = "ANN ARCHER") {
  UserRecord u;
  u.bytes[UserRecord::StatusOffset] = status;
  WritePString(&u.bytes[UserRecord::UserNameOffset], UserRecord::NameMax, name);
  PutI16(&u.bytes[UserRecord::AccessLevelOffset], level);
  WriteAttributeSet(&u.bytes[UserRecord::SecurityFlagsOffset], LettersToSet(security));
  WriteAttributeSet(&u.bytes[UserRecord::PreferenceFlagsOffset], LettersToSet(preference));
  return u;
}

// An empty string gives an empty set, which neither requires nor excludes anything, so a case
// names only the sets it is about.
MailCriteria Criteria(uint8_t min, uint8_t max, const std::string& reqSec = "", const std::string& exSec = "",
                      const std::string& reqPref = "", const std::string& exPref = "") {
  MailCriteria c;
  c.MinLevel = min;
  c.MaxLevel = max;
  c.RequireSecurity = LettersToSet(reqSec);
  c.ExcludeSecurity = LettersToSet(exSec);
  c.RequirePreference = LettersToSet(reqPref);
  c.ExcludePreference = LettersToSet(exPref);
  return c;
}

TEST(MailingMatch, Table) {
  struct Case {
    const char* what;
    MailCriteria criteria;
    UserRecord user;
    bool match;
  };
  // Both level limits are inclusive. The level in the record is a signed 16-bit number, so -1 and
  // 256 must be compared at full width: cut down to a byte they would become 255 and 0 and match
  // 0-255.
  const Case cases[] = {
      {"everybody in 0-255", Criteria(0, 255), User(10, "", ""), true},
      {"level at the low end", Criteria(10, 20), User(10, "", ""), true},
      {"level at the high end", Criteria(10, 20), User(20, "", ""), true},
      {"level below", Criteria(10, 20), User(9, "", ""), false},
      {"level above", Criteria(10, 20), User(21, "", ""), false},
      {"min above max", Criteria(50, 40), User(45, "", ""), false},
      {"negative level", Criteria(0, 255), User(-1, "", ""), false},
      {"level above 255", Criteria(0, 255), User(256, "", ""), false},
      {"free record", Criteria(0, 255), User(10, "", "", 0xFF), false},
      {"empty name", Criteria(0, 255), User(10, "", "", 0, ""), false},
      {"a name of one blank", Criteria(0, 255), User(10, "", "", 0, " "), true},
      {"require A and C, user ABC", Criteria(0, 255, "AC"), User(5, "ABC", ""), true},
      {"require A and C, user A", Criteria(0, 255, "AC"), User(5, "A", ""), false},
      {"exclude A, user A", Criteria(0, 255, "", "A"), User(5, "A", ""), false},
      {"exclude A, user B", Criteria(0, 255, "", "A"), User(5, "B", ""), true},
      {"require preference X", Criteria(0, 255, "", "", "X"), User(5, "", "WX"), true},
      {"preference is not security", Criteria(0, 255, "", "", "X"), User(5, "X", ""), false},
      {"exclude preference", Criteria(0, 255, "", "", "", "Q"), User(5, "", "Q"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(UserMatches(c.criteria, c.user), c.match) << c.what;
}

TEST(MailingMatch, FlagsOutsideTheLettersPlayNoPart) {
  // The letters A to X are flags 1 to 24, so 0, 25 and 31 have no letter. Requiring them must not
  // shut out a user without them, and excluding them must not shut out a user who has them.
  AttributeSet criterion;
  SetFlag(criterion, 0);
  SetFlag(criterion, 25);
  SetFlag(criterion, 31);
  AttributeSet user;
  EXPECT_TRUE(HasAllOf(criterion, user));
  EXPECT_TRUE(HasNoneOf(criterion, criterion));
  // An empty criterion holds for any user, also one whose set carries stray flags.
  EXPECT_TRUE(HasAllOf(AttributeSet{}, user));
  EXPECT_TRUE(HasNoneOf(AttributeSet{}, criterion));
}

TEST(CriteriaLetters, LettersToSet) {
  struct Case {
    const char* text;
    AttributeSet want;
  };
  // Flag n is bit n % 8 of byte n / 8. A is flag 1, so 0x02 in byte 0; L is flag 12, so 0x10 in
  // byte 1; X is flag 24, so 0x01 in byte 3. ALL counts as a word only when it is the entire text.
  const Case cases[] = {
      {"", {}},
      {"A", {{0x02, 0, 0, 0}}},
      {"G", {{0x80, 0, 0, 0}}},
      {"H", {{0, 0x01, 0, 0}}},
      {"X", {{0, 0, 0, 0x01}}},
      {"ALL", {{0xFE, 0xFF, 0xFF, 0x01}}},  // flags 1 to 24, never 0 or 25 to 31
      {"ALL ", {{0x02, 0x10, 0, 0}}},       // not "ALL": A and L
      {"ALLY", {{0x02, 0x10, 0, 0}}},
      {"XXAX", {{0x02, 0, 0, 0x01}}},
      {"abc", {}},  // lower case is not a letter of the set
      {"YZ@[1 ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LettersToSet(c.text), c.want);
  }
}

TEST(CriteriaLetters, SetToLettersShowsOnlyFlagsOneToTwentyFour) {
  AttributeSet set{{0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(SetToLetters(set), "ABCDEFGHIJKLMNOPQRSTUVWX");
  // Flag 0 and flags 25 to 31 are set here, and none of them has a letter.
  EXPECT_EQ(SetToLetters(AttributeSet{{0x01, 0, 0, 0xFE}}), "");
  // 0x06 in the first byte is flags 1 and 2, A and B; 0x40 in the third is flag 16 + 6 = 22, V.
  EXPECT_EQ(SetToLetters(AttributeSet{{0x06, 0, 0x40, 0}}), "ABV");
}

TEST(ParseLevelText, Grammar) {
  struct Case {
    const char* text;
    int want;  // -1: not a level
  };
  // Blanks may lead but not trail, one sign may follow, and then $ for hexadecimal. The range is
  // checked after the sign, so -0 is accepted and -1 is not. Long digit strings must be refused
  // and not wrap into 0 to 255.
  const Case cases[] = {
      {"0", 0},     {"255", 255}, {"256", -1},  {"007", 7},     {"  12", 12},   {"12 ", -1},
      {"1 2", -1},  {"", -1},     {"   ", -1},  {"+", -1},      {"-", -1},      {"-0", 0},
      {"+0", 0},    {"-1", -1},   {"--1", -1},  {"+-1", -1},    {"$", -1},      {"$0", 0},
      {"$FF", 255}, {"$ff", 255}, {"$100", -1}, {"+$A", 10},    {"-$1", -1},    {"$G", -1},
      {"$ F", -1},  {"FF", -1},   {"1$", -1},   {"999999", -1}, {"$FFFFF", -1}, {"12345678901234567890", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 99, so a parser that accepts a text without storing its value is caught.
    uint8_t value = 99;
    EXPECT_EQ(ParseLevelText(c.text, value), c.want >= 0);
    if (c.want >= 0) {
      EXPECT_EQ(value, c.want);
    }
  }
}

TEST(SendOptions, AttributeLetters) {
  struct Case {
    const char* text;
    bool ok;
    const char* letters;
  };
  // Stricter and looser than LettersToSet at once: lower case, commas and blanks are accepted, but
  // any other character refuses the whole text. ALLA is not the word ALL, so it is read letter by
  // letter as A and L.
  const Case cases[] = {
      {"", true, ""},   {"abc", true, "ABC"}, {"C, A", true, "AC"}, {"all", true, "ABCDEFGHIJKLMNOPQRSTUVWX"},
      {"x", true, "X"}, {"Y", false, ""},     {"A-C", false, ""},   {"ALLA", true, "AL"},
  };
  for (const Case& c : cases) {
    AttributeSet set;
    EXPECT_EQ(ParseAttributeLetters(c.text, set), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(SetToLetters(set), c.letters) << c.text;
    }
  }
}

// Each row takes and shows its own member and no other, so that the screen, the options
// and the log, which all go by the rows, agree on which criterion is which.
TEST(CriteriaTable, EachRowTakesAndShowsItsOwnMember) {
  std::vector<std::string> options, keys;
  for (const Criterion& row : CriteriaTable) {
    SCOPED_TRACE(row.Option);
    const bool level = row.Kind == CriterionKind::Level;
    // A row points to a level member or to a set member, never both, and its kind must agree with
    // the pointer that is filled.
    EXPECT_EQ(level, row.Level != nullptr);
    EXPECT_EQ(!level, row.Set != nullptr);
    MailCriteria c;
    // Hexadecimal $14 is 20, and the letters come back in flag order without the comma, so the
    // text shown differs from the text typed.
    ASSERT_TRUE(ParseCriterion(row, level ? "$14" : "c, a", c));
    EXPECT_EQ(CriterionText(row, c), level ? "20" : "AC");
    // Counts the rows whose text differs from that of fresh criteria. Two rows pointing at the
    // same member would make it 2.
    int changed = 0;
    for (const Criterion& other : CriteriaTable)
      if (CriterionText(other, c) != CriterionText(other, MailCriteria{})) ++changed;
    EXPECT_EQ(changed, 1);
    // Kept to compare with after the refused text, so a parser that stores part of it before
    // failing is noticed.
    MailCriteria before = c;
    EXPECT_FALSE(ParseCriterion(row, level ? "256" : "A-C", c));
    EXPECT_EQ(CriterionText(row, c), CriterionText(row, before));  // a refused text stores nothing
    options.push_back(row.Option);
    keys.push_back(row.JournalKey);
  }
  // Sorting brings equal strings side by side, so adjacent_find reaches the end only if no option
  // or key occurs twice.
  std::sort(options.begin(), options.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(options.begin(), options.end()), options.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

}  // namespace

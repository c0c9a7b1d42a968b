/*
 * Checks which user records a mailing goes to, with UserMatches reached through the headers of the
 * criteria screen and the mailing run. Two helpers build a record and a set of criteria from plain
 * values, and a table pairs them with the expected answer. A last test goes below UserMatches to
 * the flag comparisons it can be built on.
 */
#include <gtest/gtest.h>

#include "app/screens/CriteriaScreen.h"
#include "app/screens/MailingRun.h"
#include "common/Text.h"

namespace {

// The name is stored as a length-prefixed string and the level as a 16-bit number, straight into
// the record's bytes, so a case can hold values such as -1 or 256.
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

// The four letter sets default to empty, which sets no condition; Criteria(0, 255) therefore tests
// the record alone.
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
  // A user must pass every condition. Having only one of two required letters fails, a single
  // excluded letter fails, and the same letter in the other flag set does not count. A name of one
  // blank is still a name, while an empty one rules the record out.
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
  // The case's description is printed on failure, since the loop has the same source line for all
  // rows.
  for (const Case& c : cases) EXPECT_EQ(UserMatches(c.criteria, c.user), c.match) << c.what;
}

TEST(MailingMatch, FlagsOutsideTheLettersPlayNoPart) {
  // Flags 0, 25 and 31 lie outside the lettered range of 1 to 24. The criterion holds nothing
  // else, so it must act like an empty one, both as a requirement and as an exclusion.
  AttributeSet criterion;
  SetFlag(criterion, 0);
  SetFlag(criterion, 25);
  SetFlag(criterion, 31);
  AttributeSet user;
  EXPECT_TRUE(HasAllOf(criterion, user));
  EXPECT_TRUE(HasNoneOf(criterion, criterion));
  EXPECT_TRUE(HasAllOf(AttributeSet{}, user));
  EXPECT_TRUE(HasNoneOf(AttributeSet{}, criterion));
}

}  // namespace

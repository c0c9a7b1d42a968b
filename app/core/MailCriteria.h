// The mail criteria: who of the user file receives the letter, their texts as the criteria
// screen and the command line take them, and the match of a user record against them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/AttributeSet.h"
#include "files/UserFile.h"

// The defaults are the values of a fresh MailCriteria{}.
struct MailCriteria {
  uint8_t MinLevel = 0;
  uint8_t MaxLevel = 255;
  AttributeSet RequireSecurity{};
  AttributeSet ExcludeSecurity{};
  AttributeSet RequirePreference{};
  AttributeSet ExcludePreference{};
};

// Each criterion once, for every place that shows or takes one: the criteria screen's
// field, letterdrop-send's option and its --help line, and the log's criteria object. One
// more criterion is a row here, its member above and its test in UserMatches.
enum class CriterionKind : uint8_t {
  Level,    // a number from 0 to 255
  Letters,  // a set of attribute letters A to X
};
struct Criterion {
  const char* Label;  // the screen's label before the field, dots included
  CriterionKind Kind;
  uint8_t MailCriteria::*Level;     // a Level criterion's member, else null
  AttributeSet MailCriteria::*Set;  // a Letters criterion's member, else null
  const char* Option;               // letterdrop-send's long option, without "--"
  const char* LogKey;               // the member of the log's criteria object
  const char* Help;                 // what the option's --help line says of it
};

// In the screen's order, which the options' help and the log follow too.
// clang-format off
inline constexpr std::array<Criterion, 6> CriteriaTable = {{
    {"Minimum Access Level ..........", CriterionKind::Level, &MailCriteria::MinLevel, nullptr,
     "min-level", "min_level", "lowest access level, 0 to 255"},
    {"Maximum Access Level ..........", CriterionKind::Level, &MailCriteria::MaxLevel, nullptr,
     "max-level", "max_level", "highest access level, 0 to 255 (not below --min-level)"},
    {"Require Security Attrib .......", CriterionKind::Letters, nullptr, &MailCriteria::RequireSecurity,
     "require-security", "require_security", "security attributes a user must all have"},
    {"Exclude Security Attrib .......", CriterionKind::Letters, nullptr, &MailCriteria::ExcludeSecurity,
     "exclude-security", "exclude_security", "security attributes a user must have none of"},
    {"Require Preference Attrib .....", CriterionKind::Letters, nullptr, &MailCriteria::RequirePreference,
     "require-preference", "require_preference", "preference attributes a user must all have"},
    {"Exclude Preference Attrib .....", CriterionKind::Letters, nullptr, &MailCriteria::ExcludePreference,
     "exclude-preference", "exclude_preference", "preference attributes a user must have none of"},
}};
// clang-format on

// The criterion's value as text: the level in decimal, or the set's letters (SetToLetters).
std::string CriterionText(const Criterion& criterion, const MailCriteria& criteria);
// Stores the criterion from text as the command line gives it: a level text
// (ParseLevelText) or attribute letters (ParseAttributeLetters). False, nothing stored,
// for a text that is neither.
bool ParseCriterion(const Criterion& criterion, const std::string& text, MailCriteria& criteria);

// The letters A to X of the set's flags 1 to 24, in order.
std::string SetToLetters(const AttributeSet& set);

// "ALL" gives every letter; any other text the letters A to X found anywhere in it.
// Flags 0 and 25 to 31 stay clear.
AttributeSet LettersToSet(const std::string& text);

// A set of attribute letters as the criteria screen takes them, upper-cased first:
// "ALL", or letters A to X (blanks and commas between them allowed). False for anything
// else.
bool ParseAttributeLetters(const std::string& text, AttributeSet& set);

// A level text: leading blanks, an optional sign, then decimal digits or "$" and hex
// digits, nothing after. True, with the value, when it is such a number from 0 to 255.
bool ParseLevelText(std::string_view text, uint8_t& value);

// Every flag 1..24 of criterion is in user (an empty criterion holds for everybody).
bool HasAllOf(const AttributeSet& criterion, const AttributeSet& user);
// No flag 1..24 is in both.
bool HasNoneOf(const AttributeSet& criterion, const AttributeSet& user);
// The level range, then the four sets, in that order; a free record and a record with an
// empty name never match (both are still scanned when not free).
bool UserMatches(const MailCriteria& criteria, const UserRecord& user);

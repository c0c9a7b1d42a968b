// The mail criteria and their table, on their own: what the journal's reader, which stands
// on the shared routines only, needs to know of them.
#pragma once

#include <array>
#include <cstdint>

#include "common/AttributeSet.h"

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
// field, letterdrop-send's option and its --help line, and the journal's criteria object
// (written, read back and compared for a resume). One more criterion is a row here, its
// member above and its test in UserMatches.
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
  const char* JournalKey;           // the member of the journal's criteria object
  const char* Help;                 // what the option's --help line says of it
};

// In the screen's order, which the options' help and the journal follow too.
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

// The mail criteria: who of the user file receives the letter, their texts as the criteria
// screen and the command line take them, and the match of a user record against them (the
// criteria themselves and their table: CriteriaTable.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/CriteriaTable.h"
#include "common/AttributeSet.h"
#include "files/UserFile.h"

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

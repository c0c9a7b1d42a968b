#include "app/core/MailCriteria.h"

#include "common/Text.h"

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

int HexValue(char ch) {
  if (IsDigit(ch)) return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

std::string SetToLetters(const AttributeSet& set) {
  std::string letters;
  for (int flag = FirstLetterFlag; flag <= LastLetterFlag; ++flag)
    if (HasFlag(set, flag)) letters.push_back(static_cast<char>('A' + flag - FirstLetterFlag));
  return letters;
}

AttributeSet LettersToSet(const std::string& text) {
  AttributeSet set;
  if (text == "ALL") {
    for (int flag = FirstLetterFlag; flag <= LastLetterFlag; ++flag) SetFlag(set, flag);
    return set;
  }
  for (char ch : text)
    if (ch >= 'A' && ch <= 'X') SetFlag(set, ch - 'A' + FirstLetterFlag);
  return set;
}

bool ParseLevelText(std::string_view text, uint8_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;  // no digits at all
  long long number = 0;
  for (; i < text.size(); ++i) {
    int digit = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    number = number * (hex ? 16 : 10) + digit;
    if (number > 0xFFFF) number = 0xFFFF;  // already out of range; keeps long texts bounded
  }
  if (negative) number = -number;
  if (number < 0 || number > 255) return false;
  value = static_cast<uint8_t>(number);
  return true;
}

bool ParseAttributeLetters(const std::string& text, AttributeSet& set) {
  std::string upper = text;
  UpperAscii(upper);
  std::string letters;
  for (char c : upper) {
    if (c == ' ' || c == ',') continue;
    letters.push_back(c);
  }
  if (letters == "ALL") {
    set = LettersToSet(letters);
    return true;
  }
  for (char c : letters)
    if (c < 'A' || c > 'X') return false;
  set = LettersToSet(letters);
  return true;
}

std::string CriterionText(const Criterion& criterion, const MailCriteria& criteria) {
  if (criterion.Kind == CriterionKind::Level) return std::to_string(criteria.*criterion.Level);
  return SetToLetters(criteria.*criterion.Set);
}

bool ParseCriterion(const Criterion& criterion, const std::string& text, MailCriteria& criteria) {
  if (criterion.Kind == CriterionKind::Level) return ParseLevelText(text, criteria.*criterion.Level);
  return ParseAttributeLetters(text, criteria.*criterion.Set);
}

namespace {

// Flags 1 to 24 of each byte of a set: bits 1 to 7 of byte 0, bytes 1 and 2, bit 0 of byte 3.
constexpr uint8_t kLetterFlags[4] = {0xFE, 0xFF, 0xFF, 0x01};
static_assert(FirstLetterFlag == 1 && LastLetterFlag == 24);

}  // namespace

bool HasAllOf(const AttributeSet& criterion, const AttributeSet& user) {
  for (size_t i = 0; i < 4; ++i)
    if (criterion.bytes[i] & kLetterFlags[i] & ~user.bytes[i]) return false;
  return true;
}

bool HasNoneOf(const AttributeSet& criterion, const AttributeSet& user) {
  for (size_t i = 0; i < 4; ++i)
    if (criterion.bytes[i] & kLetterFlags[i] & user.bytes[i]) return false;
  return true;
}

bool UserMatches(const MailCriteria& c, const UserRecord& user) {
  if (user.IsDeleted()) return false;
  // A record with no name (zeros, say, where the file grew by a hole) holds nobody to
  // write to: a letter to "" would reach no one and fill the area.
  if (!user.HasName()) return false;
  // Signed levels: a negative AccessLevel never matches.
  int16_t level = user.AccessLevel();
  if (level < c.MinLevel || level > c.MaxLevel) return false;
  AttributeSet security = user.SecurityFlags();
  AttributeSet preference = user.PreferenceFlags();
  return HasAllOf(c.RequireSecurity, security) && HasNoneOf(c.ExcludeSecurity, security) &&
         HasAllOf(c.RequirePreference, preference) && HasNoneOf(c.ExcludePreference, preference);
}

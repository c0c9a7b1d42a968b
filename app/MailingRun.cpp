/*
 * Decides whether a user gets the letter: UserMatches checks deletion and level itself and leaves
 * the four flag sets to HasAllOf and HasNoneOf.
 */
#include "app/MailingRun.h"

bool HasAllOf(const AttributeSet& criterion, const AttributeSet& user) {
  for (int flag = FirstLetterFlag; flag <= LastLetterFlag; ++flag)
    if (HasFlag(criterion, flag) && !HasFlag(user, flag)) return false;
  return true;
}

bool HasNoneOf(const AttributeSet& criterion, const AttributeSet& user) {
  for (int flag = FirstLetterFlag; flag <= LastLetterFlag; ++flag)
    if (HasFlag(criterion, flag) && HasFlag(user, flag)) return false;
  return true;
}

bool UserMatches(const MailCriteria& c, const UserRecord& user) {
  if (user.IsDeleted()) return false;
  // Signed levels: a negative AccessLevel never matches.
  int16_t level = user.AccessLevel();
  // Both bounds are included: with 10 to 20, level 20 passes and 21 does not.
  if (level < c.MinLevel || level > c.MaxLevel) return false;
  AttributeSet security = user.SecurityFlags();
  AttributeSet preference = user.PreferenceFlags();
  // An empty set restricts nothing; a security flag both required and excluded matches nobody.
  return HasAllOf(c.RequireSecurity, security) && HasNoneOf(c.ExcludeSecurity, security) &&
         HasAllOf(c.RequirePreference, preference) && HasNoneOf(c.ExcludePreference, preference);
}

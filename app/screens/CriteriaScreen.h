// The mail criteria screen: who receives the letter. Six numbered fields on rows 5 to 10,
// one highlighted at a time; arrows and Enter move, typing or an editing key opens the
// highlighted field's editor; ESC or Ctrl+Z goes on to the letter file, F10 leaves.
#pragma once

#include <cstdint>

#include "app/core/MailCriteria.h"

inline constexpr int CriteriaFieldCount = static_cast<int>(CriteriaTable.size());
inline constexpr int CriteriaFirstRow = 5;  // field n is on row n + 4

// The highlighted field and the one highlighted before it, 1 to 6.
extern int CurrentField;
extern int PreviousField;

// Both fields back to 1, as the screen starts.
void CriteriaScreenReset();

// Draws the screen over what is there (the start-up screen was already cleared) and
// handles keys until ESC, Ctrl+Z or F10, which it hands back. Edits are stored in
// criteria as soon as each editor ends.
int16_t RunCriteriaScreen(MailCriteria& criteria);

// Title, numbered labels, key hints, then every field plain and the current one
// highlighted.
void DrawCriteriaScreen(const MailCriteria& criteria);

// Field PreviousField plain, then field CurrentField highlighted, the cursor left at
// column 37 of its row.
void RefreshCriteriaFields(const MailCriteria& criteria);

// The letters A to X of the set's flags 1 to 24, in order, written at the cursor in the
// current colours.
void WriteSetLetters(const AttributeSet& set);

// Single-line field editors, always inserting, working in place on the cursor's row.
// They share one set of editing keys (Backspace, Del, Left, Right, Home, End) and differ
// in where the field starts, how long the text may grow, the case of typed letters and
// the keys that end the edit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int LetterFieldColumn = 37;  // letter and level fields start here
inline constexpr int LevelFieldLength = 6;

// The key that ended the last letter or level edit (EditTextField leaves it alone).
extern int16_t LastEditKey;

// A fresh text of at most maxLen characters from column 2 of the cursor's row, in the
// colours that are current. Ends on Enter (the text so far), ESC or Ctrl+Z (empty text).
std::string EditTextField(int maxLen, bool upperCase);

// Edits text in place from column 37, letters upper-cased; firstKey is applied before any
// key is read (a printable one replaces the old text). Ends on Enter, ESC, Up, Down,
// Ctrl+Z or F10, kept in LastEditKey; every ending keeps the edit.
void EditLetterField(std::string& text, int16_t firstKey, int maxLen);

// Edits the decimal text of current from column 37 of the cursor's row, six characters,
// ending as EditLetterField. Hands back the typed number when it is 0 to 255, otherwise
// current unchanged.
uint8_t EditLevelField(int16_t firstKey, uint8_t current);

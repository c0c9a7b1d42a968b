#include "app/screens/CriteriaScreen.h"

#include "app/screens/FieldEditors.h"
#include "app/screens/KeyReader.h"
#include "files/Config.h"
#include "platform/Console.h"

int CurrentField = 1;
int PreviousField = 1;

namespace {

constexpr int FieldColumn = 36;  // a field's cells begin one blank before its text
constexpr int LetterFieldLength = 25;

// Field n shows criterion n of the table.
const Criterion& CriterionOf(int field) { return CriteriaTable[static_cast<size_t>(field - 1)]; }

int FieldRow(int field) { return field + CriteriaFirstRow - 1; }
bool IsLevelField(int field) { return CriterionOf(field).Kind == CriterionKind::Level; }
uint8_t MailCriteria::*LevelOf(int field) { return CriterionOf(field).Level; }
AttributeSet MailCriteria::*SetOf(int field) { return CriterionOf(field).Set; }

void UseNormalColours() {
  platform::TextColor(Config.ColorNormal());
  platform::TextBackground(0);
}

void UseInputColours() {
  platform::TextColor(Config.ColorInputFore());
  platform::TextBackground(Config.ColorInputBack());
}

// A level right-aligned in three columns, so its last digit sits in column 42 under the
// label's default.
std::string ThreeColumns(uint8_t value) {
  std::string digits = std::to_string(value);
  return std::string(3 - digits.size(), ' ') + digits;
}

// The label, then a level's default, its last digit in column 42 as the field's.
std::string LabelText(int field) {
  std::string label = std::string(" ") + CriterionOf(field).Label + " ";
  if (IsLevelField(field)) label += "   " + ThreeColumns(MailCriteria{}.*LevelOf(field));
  return label;
}

void DrawField(const MailCriteria& c, int field, bool highlighted) {
  const int row = FieldRow(field);
  platform::GotoXY(FieldColumn, row);
  if (IsLevelField(field)) {
    const std::string shown = "    " + ThreeColumns(c.*LevelOf(field)) + " ";
    if (highlighted) {
      UseInputColours();
      platform::Write(shown);
      UseNormalColours();
      platform::Write(" (0-255)");
    } else {
      UseNormalColours();
      platform::Write(shown + std::string(8, ' '));
    }
  } else {
    if (highlighted)
      UseInputColours();
    else
      UseNormalColours();
    platform::Write(std::string(27, ' '));
    platform::GotoXY(LetterFieldColumn, row);
    WriteSetLetters(c.*SetOf(field));
  }
  if (highlighted) platform::GotoXY(LetterFieldColumn, row);
}

void MoveTo(const MailCriteria& c, int field) {
  PreviousField = CurrentField;
  CurrentField = field;
  RefreshCriteriaFields(c);
}

int NextField(int field) { return field == CriteriaFieldCount ? 1 : field + 1; }
int FieldBefore(int field) { return field == 1 ? CriteriaFieldCount : field - 1; }

bool EndsScreen(int16_t key) { return key == KeyEsc || key == KeyCtrlZ || key == KeyF10; }

bool OpensEditor(int16_t key) {
  return IsPrintableKey(key) || key == KeyHome || key == KeyLeft || key == KeyRight || key == KeyEnd || key == KeyDel;
}

void ClearInputArea(int row, int width) {
  UseInputColours();
  platform::GotoXY(LetterFieldColumn, row);
  platform::Write(std::string(static_cast<size_t>(width), ' '));
  platform::GotoXY(LetterFieldColumn, row);
}

// Runs the current field's editor with its first key and stores the result at once, so
// an edit that ends the screen is kept.
void EditCurrentField(MailCriteria& c, int16_t firstKey) {
  const int row = FieldRow(CurrentField);
  if (IsLevelField(CurrentField)) {
    uint8_t& level = c.*LevelOf(CurrentField);
    ClearInputArea(row, LevelFieldLength);
    level = EditLevelField(firstKey, level);
    ClearInputArea(row, LevelFieldLength);
    platform::Write(std::to_string(level));
  } else {
    AttributeSet& set = c.*SetOf(CurrentField);
    std::string text = SetToLetters(set);
    ClearInputArea(row, LetterFieldLength);
    EditLetterField(text, firstKey, LetterFieldLength);
    set = LettersToSet(text);
  }
}

}  // namespace

void CriteriaScreenReset() {
  CurrentField = 1;
  PreviousField = 1;
}

void DrawCriteriaScreen(const MailCriteria& c) {
  platform::TextBackground(0);
  platform::TextColor(Config.ColorTitle());
  platform::GotoXY(30, 1);
  platform::Write("M A I L   S P E C");

  for (int field = 1; field <= CriteriaFieldCount; ++field) {
    platform::GotoXY(1, FieldRow(field));
    platform::TextColor(Config.ColorHighlight());
    platform::Write(" " + std::to_string(field) + ".");
    platform::TextColor(Config.ColorNormal());
    platform::Write(LabelText(field));
  }

  platform::GotoXY(9, 24);
  UseInputColours();
  platform::Write("  Press ESC or ^Z when Done  ");
  platform::TextBackground(0);
  platform::Write(" ");
  UseInputColours();
  platform::Write("  Press F10 to exit to DOS  ");

  // Every field shows its value, not only the label's defaults, whatever the criteria.
  for (int field = 1; field <= CriteriaFieldCount; ++field) DrawField(c, field, false);
  RefreshCriteriaFields(c);
}

void RefreshCriteriaFields(const MailCriteria& c) {
  DrawField(c, PreviousField, false);
  DrawField(c, CurrentField, true);
}

int16_t RunCriteriaScreen(MailCriteria& c) {
  DrawCriteriaScreen(c);
  for (;;) {
    int16_t key = ReadKeyCode();
    if (EndsScreen(key)) return key;
    if (key == KeyEnter || key == KeyDown) {
      MoveTo(c, NextField(CurrentField));
    } else if (key == KeyUp) {
      MoveTo(c, FieldBefore(CurrentField));
    } else if (OpensEditor(key)) {
      EditCurrentField(c, key);
      if (EndsScreen(LastEditKey)) return LastEditKey;
      if (LastEditKey == KeyEnter || LastEditKey == KeyDown)
        MoveTo(c, NextField(CurrentField));
      else if (LastEditKey == KeyUp)
        MoveTo(c, FieldBefore(CurrentField));
    }
  }
}

void WriteSetLetters(const AttributeSet& set) { platform::Write(SetToLetters(set)); }

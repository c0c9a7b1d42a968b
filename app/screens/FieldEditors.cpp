#include "app/screens/FieldEditors.h"

#include "app/core/MailCriteria.h"

#include "app/screens/KeyReader.h"
#include "platform/Console.h"

int16_t LastEditKey = 0;

namespace {

// One edit in progress. Position p of the text is shown at column start + p - 1; pos may
// pass the end of the text (Right goes up to maxLen) and reaches length + 1 after typing
// at the end, which may be maxLen + 1.
struct Edit {
  std::string text;
  int pos = 1;
  int start = 1;
  int row = 1;
  int maxLen = 0;
  bool upperCase = true;

  int Length() const { return static_cast<int>(text.size()); }
  void PlaceCursor() const { platform::GotoXY(start + pos - 1, row); }
};

char ApplyCase(int16_t key, bool upperCase) {
  char ch = static_cast<char>(key);
  if (upperCase && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return ch;
}

void TypeCharacter(Edit& e, int16_t key) {
  const int len = e.Length();
  if (len >= e.maxLen || e.pos > len + 1) return;
  const char ch = ApplyCase(key, e.upperCase);
  e.PlaceCursor();
  if (e.pos == len + 1) {
    platform::Write(std::string(1, ch));
    e.text.push_back(ch);
    e.pos = e.Length() + 1;
  } else {
    platform::Write(ch + e.text.substr(static_cast<size_t>(e.pos - 1)));
    e.text.insert(e.text.begin() + (e.pos - 1), ch);
    ++e.pos;
  }
  e.PlaceCursor();
}

void Backspace(Edit& e) {
  if (e.pos <= 1) return;
  if (e.pos <= e.Length() + 1) {
    // The character before the cursor goes; the rest of the text closes up over it.
    platform::GotoXY(e.start + e.pos - 2, e.row);
    platform::Write(e.text.substr(static_cast<size_t>(e.pos - 1)) + " ");
    e.text.erase(static_cast<size_t>(e.pos - 2), 1);
  }
  --e.pos;
  e.PlaceCursor();
}

void DeleteAtCursor(Edit& e) {
  if (e.pos > e.Length()) return;
  e.PlaceCursor();
  platform::Write(e.text.substr(static_cast<size_t>(e.pos)) + " ");
  e.text.erase(static_cast<size_t>(e.pos - 1), 1);
  e.PlaceCursor();
}

void ApplyEditKey(Edit& e, int16_t key) {
  if (IsPrintableKey(key)) {
    TypeCharacter(e, key);
    return;
  }
  switch (key) {
    case KeyBackspace: Backspace(e); break;
    case KeyDel: DeleteAtCursor(e); break;
    case KeyLeft:
      if (e.pos > 1) --e.pos;
      e.PlaceCursor();
      break;
    case KeyRight:
      if (e.pos < e.maxLen) ++e.pos;
      e.PlaceCursor();
      break;
    case KeyHome:
      e.pos = 1;
      e.PlaceCursor();
      break;
    case KeyEnd:
      e.pos = e.Length() + 1;
      e.PlaceCursor();
      break;
    default: break;
  }
}

bool EndsFieldEdit(int16_t key) {
  return key == KeyEnter || key == KeyEsc || key == KeyUp || key == KeyDown || key == KeyCtrlZ || key == KeyF10;
}

// The key that opened a letter or level field, applied to its current text. blanksAfter
// follows a printable first key on the screen (the level field clears its old digits).
void ApplyFirstKey(Edit& e, int16_t firstKey, const std::string& current, int blanksAfter) {
  platform::GotoXY(e.start, e.row);
  if (IsPrintableKey(firstKey)) {
    e.text.assign(1, ApplyCase(firstKey, e.upperCase));
    platform::Write(e.text + std::string(static_cast<size_t>(blanksAfter), ' '));
    e.pos = 2;
    e.PlaceCursor();
    return;
  }
  e.text = current.substr(0, static_cast<size_t>(e.maxLen));
  if (firstKey == KeyDel && !e.text.empty()) e.text.erase(0, 1);
  platform::Write(e.text);
  if (firstKey == KeyEnd)
    e.pos = e.Length() + 1;
  else if (firstKey == KeyRight)
    e.pos = 2;
  else  // Home, Left, Del; any other key leaves the text as it is with the cursor at its start
    e.pos = 1;
  e.PlaceCursor();
}

int16_t RunFieldEdit(Edit& e) {
  for (;;) {
    int16_t key = ReadKeyCode();
    if (EndsFieldEdit(key)) return key;
    ApplyEditKey(e, key);
  }
}

}  // namespace

std::string EditTextField(int maxLen, bool upperCase) {
  Edit e;
  e.start = 2;
  e.row = platform::WhereY();
  e.maxLen = maxLen;
  e.upperCase = upperCase;
  for (;;) {
    int16_t key = ReadKeyCode();
    if (key == KeyEnter) return e.text;
    if (key == KeyEsc || key == KeyCtrlZ) return {};
    ApplyEditKey(e, key);
  }
}

void EditLetterField(std::string& text, int16_t firstKey, int maxLen) {
  Edit e;
  e.start = LetterFieldColumn;
  e.row = platform::WhereY();
  e.maxLen = maxLen;
  ApplyFirstKey(e, firstKey, text, 0);
  LastEditKey = RunFieldEdit(e);
  text = e.text;
}

uint8_t EditLevelField(int16_t firstKey, uint8_t current) {
  Edit e;
  e.start = LetterFieldColumn;
  e.row = platform::WhereY();
  e.maxLen = LevelFieldLength;
  ApplyFirstKey(e, firstKey, std::to_string(current), 4);
  LastEditKey = RunFieldEdit(e);
  uint8_t value = 0;
  return ParseLevelText(e.text, value) ? value : current;
}

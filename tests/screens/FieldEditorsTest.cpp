#include "app/screens/FieldEditors.h"

#include <gtest/gtest.h>

#include <string>

#include "app/screens/KeyReader.h"
#include "platform/Console.h"
#include "tests/support/KeyScript.h"
#include "tests/support/ScreenExpect.h"

using platform::GotoXY;
using platform::Write;

namespace {

constexpr int kInputFore = 15;
constexpr int kInputBack = 1;
constexpr int kRow = 3;

class FieldEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = &platform::ConsoleStartMemory();
    LastEditKey = 0;
  }
  // The caller's part: the input area painted in the input colours, the cursor at its start.
  void PaintInput(int col, int width) {
    platform::TextColor(kInputFore);
    platform::TextBackground(kInputBack);
    GotoXY(col, kRow);
    Write(std::string(width, ' '));
    GotoXY(col, kRow);
  }
  platform::MemoryConsole* keys = nullptr;
};

// What one script leaves: the text handed back, the row as text, the cursor column.
struct EditCase {
  const char* name;
  Script script;
  std::string text;
  std::string row;
  int cursorCol;
};

// EditTextField, longest text 5, upper case; the field starts at column 2.
TEST_F(FieldEditorTest, TextFieldEditingKeys) {
  const EditCase cases[] = {
      {"typing", {"abc", KeyEnter}, "ABC", " ABC", 5},
      {"full field takes no more", {"abcdefg", KeyEnter}, "ABCDE", " ABCDE", 7},
      {"insert into a full field does nothing", {"abcde", KeyHome, "x", KeyEnter}, "ABCDE", " ABCDE", 2},
      {"insert in the middle", {"abd", KeyLeft, "c", KeyEnter}, "ABCD", " ABCD", 5},
      {"insert at the start", {"bc", KeyHome, "a", KeyEnter}, "ABC", " ABC", 3},
      {"right past the end, typing does nothing", {"ab", KeyRight, "c", KeyEnter}, "AB", " AB", 5},
      {"End makes typing work again", {"ab", KeyRight, "c", KeyEnd, "d", KeyEnter}, "ABD", " ABD", 5},
      {"Home makes typing work again", {"ab", KeyRight, KeyRight, "c", KeyHome, "x", KeyEnter}, "XAB", " XAB", 3},
      {"Right stops at the longest text",
       {KeyRight, KeyRight, KeyRight, KeyRight, KeyRight, KeyRight, KeyEnter},
       "",
       "",
       6},
      {"Left stops at the start", {"a", KeyLeft, KeyLeft, "b", KeyEnter}, "BA", " BA", 3},
      {"Home and End", {"bc", KeyHome, "a", KeyEnd, "d", KeyEnter}, "ABCD", " ABCD", 6},
      {"Backspace at the end", {"abc", KeyBackspace, KeyEnter}, "AB", " AB", 4},
      {"Backspace at the start does nothing", {"abc", KeyHome, KeyBackspace, KeyEnter}, "ABC", " ABC", 2},
      {"Backspace in the middle closes up", {"abcd", KeyLeft, KeyLeft, KeyBackspace, KeyEnter}, "ACD", " ACD", 3},
      {"Backspace past the end only moves",
       {"ab", KeyRight, KeyRight, KeyBackspace, KeyBackspace, "c", KeyEnter},
       "ABC",
       " ABC",
       5},
      {"Backspace on a full field at its end", {"abcde", KeyBackspace, "x", KeyEnter}, "ABCDX", " ABCDX", 7},
      {"Del at the end does nothing", {"abc", KeyDel, KeyEnter}, "ABC", " ABC", 5},
      {"Del at the start", {"abc", KeyHome, KeyDel, KeyEnter}, "BC", " BC", 2},
      {"Del in the middle", {"abcd", KeyLeft, KeyLeft, KeyDel, KeyEnter}, "ABD", " ABD", 4},
      {"keys that do not apply are ignored", {"a", KeyUp, KeyDown, KeyF10, -59, '\t', "b", KeyEnter}, "AB", " AB", 4},
      {"Enter on an empty field", {KeyEnter}, "", "", 2},
      {"ESC gives the empty text", {"abc", KeyEsc}, "", " ABC", 5},
      {"Ctrl+Z gives the empty text", {"abc", KeyCtrlZ}, "", " ABC", 5},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PaintInput(1, 7);
    GotoXY(2, kRow);
    PushScript(*keys, c.script);
    EXPECT_EQ(EditTextField(5, true), c.text);
    EXPECT_TRUE(ScreenRowsAre(kRow, c.row));
    EXPECT_TRUE(CursorAt(c.cursorCol, kRow));
    EXPECT_EQ(keys->KeysLeft(), 0u);
    EXPECT_EQ(LastEditKey, 0) << "the text editor leaves LastEditKey alone";
  }
}

TEST_F(FieldEditorTest, TextFieldKeepsCaseWhenAskedAndWritesInCurrentColours) {
  PaintInput(1, 12);
  PushScript(*keys, {"AbD", KeyLeft, "c", KeyHome, "x", KeyEnd, "e", KeyEnter});
  EXPECT_EQ(EditTextField(10, false), "xAbcDe");
  EXPECT_TRUE(ScreenRowsAre(kRow, " xAbcDe"));
  EXPECT_TRUE(CellsColoured(1, kRow, 12, kInputFore, kInputBack));
}

TEST_F(FieldEditorTest, TextFieldNeverHoldsMoreThanItsLongest) {
  PaintInput(1, 79);
  const std::string hundred(100, 'q');
  PushScript(*keys, {hundred, KeyHome, "zz", KeyEnter});
  std::string text = EditTextField(77, true);
  EXPECT_EQ(text, std::string(77, 'Q'));
  EXPECT_EQ(platform::ConsoleScreen().At(78, kRow).ch, 'Q');
  EXPECT_EQ(platform::ConsoleScreen().At(79, kRow).ch, ' ');
}

// EditLetterField from column 37: the first key is applied to the field's current text.
struct LetterCase {
  const char* name;
  std::string current;
  int16_t firstKey;
  Script script;
  std::string text;
  std::string field;  // columns 37 onwards
  int cursorCol;
};

TEST_F(FieldEditorTest, LetterFieldFirstKeyAndEditing) {
  const LetterCase cases[] = {
      {"printable first key replaces the text", "ABC", 'x', {KeyEnter}, "X", "X", 38},
      {"printable first key, then more", "ABC", 'q', {"rs", KeyEnter}, "QRS", "QRS", 40},
      {"End keeps the text, cursor after it", "ABC", KeyEnd, {KeyEnter}, "ABC", "ABC", 40},
      {"End then typing appends", "ABC", KeyEnd, {"d", KeyEnter}, "ABCD", "ABCD", 41},
      {"Right puts the cursor on the second letter", "ABC", KeyRight, {"x", KeyEnter}, "AXBC", "AXBC", 39},
      {"Right on an empty field: typing does nothing", "", KeyRight, {"x", KeyEnter}, "", "", 38},
      {"Left starts at the first letter", "ABC", KeyLeft, {"x", KeyEnter}, "XABC", "XABC", 38},
      {"Home starts at the first letter", "ABC", KeyHome, {KeyEnter}, "ABC", "ABC", 37},
      {"Del drops the first letter", "ABC", KeyDel, {KeyEnter}, "BC", "BC", 37},
      {"Del on an empty field", "", KeyDel, {KeyEnter}, "", "", 37},
      {"emptied by Del", "AB", KeyDel, {KeyDel, KeyEnter}, "", "", 37},
      {"full field takes no more",
       std::string(24, 'A'),
       KeyEnd,
       {"bcd", KeyEnter},
       std::string(24, 'A') + "B",
       std::string(24, 'A') + "B",
       62},
  };
  for (const LetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PaintInput(37, 25);
    PushScript(*keys, c.script);
    std::string text = c.current;
    EditLetterField(text, c.firstKey, 25);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(ScreenRowsAre(kRow, std::string(36, ' ') + c.field));
    EXPECT_TRUE(CursorAt(c.cursorCol, kRow));
    EXPECT_EQ(LastEditKey, KeyEnter);
    EXPECT_EQ(keys->KeysLeft(), 0u);
  }
}

TEST_F(FieldEditorTest, LetterFieldEndsOnEachEndingKeyKeepingTheEdit) {
  for (int16_t ending : {KeyEnter, KeyEsc, KeyUp, KeyDown, KeyCtrlZ, KeyF10}) {
    SCOPED_TRACE(ending);
    SetUp();
    PaintInput(37, 25);
    PushScript(*keys, {"b", ending});
    std::string text = "A";
    EditLetterField(text, KeyEnd, 25);
    EXPECT_EQ(text, "AB");
    EXPECT_EQ(LastEditKey, ending);
    EXPECT_EQ(keys->KeysLeft(), 0u);
  }
}

struct LevelCase {
  const char* name;
  uint8_t current;
  int16_t firstKey;
  Script script;
  int want;
};

TEST_F(FieldEditorTest, LevelFieldReadsTheTypedNumber) {
  const LevelCase cases[] = {
      {"decimal", 40, '1', {"2", KeyEnter}, 12},
      {"300 is out of range", 40, '3', {"00", KeyEnter}, 40},
      {"minus one", 40, '-', {"1", KeyEnter}, 40},
      {"trailing blank", 40, '1', {"2 ", KeyEnter}, 40},
      {"a letter", 40, 'A', {KeyEnter}, 40},
      {"a lower-case letter", 40, 'a', {KeyEnter}, 40},
      {"hexadecimal", 40, '$', {"FF", KeyEnter}, 255},
      {"hexadecimal typed in lower case", 40, '$', {"ff", KeyEnter}, 255},
      {"leading blank", 40, ' ', {"7", KeyEnter}, 7},
      {"plus sign", 40, '+', {"9", KeyEnter}, 9},
      {"zero", 40, '0', {KeyEnter}, 0},
      {"End then a digit", 25, KeyEnd, {"5", KeyEnter}, 255},
      {"End then a digit too many", 25, KeyEnd, {"6", KeyEnter}, 25},
      {"Home then a digit", 5, KeyHome, {"1", KeyEnter}, 15},
      {"Del drops the first digit", 255, KeyDel, {KeyEnter}, 55},
      {"emptied text keeps the value", 12, KeyEnd, {KeyBackspace, KeyBackspace, KeyEnter}, 12},
      {"unchanged text", 200, KeyEnd, {KeyEnter}, 200},
      {"seven characters keep six", 40, '1', {"234567", KeyEnter}, 40},
      {"ending with ESC still takes the number", 40, '9', {KeyEsc}, 9},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PaintInput(37, 6);
    PushScript(*keys, c.script);
    EXPECT_EQ(EditLevelField(c.firstKey, c.current), c.want);
    EXPECT_EQ(keys->KeysLeft(), 0u);
  }
}

TEST_F(FieldEditorTest, LevelFieldScreen) {
  // The editor goes to column 37 of the cursor's row by itself; a printable first key is
  // followed by four blanks over whatever the field showed.
  GotoXY(37, kRow);
  Write("XXXXXX");
  GotoXY(5, kRow);
  PushScript(*keys, {KeyEnter});
  platform::TextColor(kInputFore);
  platform::TextBackground(kInputBack);
  EXPECT_EQ(EditLevelField('7', 30), 7);
  EXPECT_TRUE(ScreenRowsAre(kRow, std::string(36, ' ') + "7    X"));
  EXPECT_TRUE(CursorAt(38, kRow));
  EXPECT_TRUE(CellsColoured(37, kRow, 5, kInputFore, kInputBack));

  PaintInput(37, 6);
  PushScript(*keys, {KeyLeft, "1", KeyUp});
  EXPECT_EQ(EditLevelField(KeyEnd, 55), 55);  // 515 is out of range
  EXPECT_TRUE(ScreenRowsAre(kRow, std::string(36, ' ') + "515"));
  EXPECT_TRUE(CursorAt(39, kRow));
  EXPECT_EQ(LastEditKey, KeyUp);
}

TEST_F(FieldEditorTest, LevelFieldEndingKeys) {
  for (int16_t ending : {KeyEnter, KeyEsc, KeyUp, KeyDown, KeyCtrlZ, KeyF10}) {
    SCOPED_TRACE(ending);
    SetUp();
    PaintInput(37, 6);
    PushScript(*keys, {"8", ending});
    EXPECT_EQ(EditLevelField('1', 0), 18);
    EXPECT_EQ(LastEditKey, ending);
  }
}

}  // namespace

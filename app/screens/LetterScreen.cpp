// Sections: colour codes; the screen's pieces (the file name asked for, the ways out, the
// preview); the preview line; the Yes/No question; the screen itself. Reading and
// rewrapping the letter into QMX.TMP is the letter's text module's (app/core/LetterText).
#include "app/screens/LetterScreen.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "app/screens/FieldEditors.h"
#include "app/screens/KeyReader.h"
#include "app/screens/MailingRun.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/UserFile.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"

using platform::GotoXY;
using platform::TextBackground;
using platform::TextColor;
using platform::Write;
using platform::WriteLn;

std::string LetterFileName;
namespace {

// ---- Colour codes

struct ColourCode {
  const char* code;
  int colour;
};

// The codes in the order of their colour numbers, eight a row.
// clang-format off
constexpr std::array<ColourCode, 16> kColourCodes = {{
    {"BK", 0}, {"BL", 1}, {"GR", 2},  {"CY", 3},  {"RD", 4},  {"MG", 5},  {"BR", 6},  {"GY", 7},
    {"DG", 8}, {"LB", 9}, {"LG", 10}, {"LC", 11}, {"LR", 12}, {"LM", 13}, {"YE", 14}, {"WH", 15},
}};
// clang-format on

constexpr int kBlink = 128;

bool Blinking() { return platform::TextForeground() >= kBlink; }

// Applies the code; false when the pair is not one.
bool ApplyColourCode(std::string_view pair) {
  for (const ColourCode& c : kColourCodes) {
    if (pair == c.code) {
      TextColor(Blinking() ? kBlink + c.colour : c.colour);
      return true;
    }
  }
  if (pair == "IV") {
    TextBackground((platform::TextForeground() & 15) % 8);
  } else if (pair == "BI") {
    if (!Blinking()) TextColor(kBlink + (platform::TextForeground() & 15));
  } else if (pair == "NO") {
    TextColor(Config.ColorNormal());
    TextBackground(0);
  } else {
    return false;
  }
  return true;
}

// ---- The screen's pieces

// The field holds code page 437; a name beyond ASCII stands on disk in UTF-8, as typed on
// a UTF-8 terminal. Components still match without regard to case.
std::string LetterFileOnDisk(const std::string& typed) {
  std::string utf8 = platform::Cp437ToUtf8(typed);
  platform::FoundFile found;
  if (utf8 != typed && platform::Fs().Find(utf8, &found) == platform::kErrNone) return utf8;
  return typed;
}

[[noreturn]] void NoFileSpecified() {
  TextBackground(0);
  platform::ClrScr();
  TextColor(Config.ColorError());
  WriteLn("No file specified - Aborting");
  CloseUserFiles();
  CloseConfig();
  platform::EndProgram(0);
}

// A stop request while the letter is read: the program leaves as from the screen's other
// ends, saying why.
[[noreturn]] void StopWhileReading() {
  TextBackground(0);
  platform::ClrScr();
  TextColor(Config.ColorError());
  WriteLn(StopRequestLine());
  CloseConfig();
  CloseUserFiles();
  platform::EndProgram(0);
}

[[noreturn]] void ErrorReadingFile() {
  platform::ClrScr();
  TextColor(Config.ColorError());
  WriteLn("Error Reading File - Aborting");
  WriteLn();
  CloseConfig();
  CloseUserFiles();
  platform::EndProgram(0);
}

std::string AskForLetterFile() {
  TextBackground(0);
  platform::ClrScr();
  GotoXY(31, 1);
  TextColor(Config.ColorTitle());
  Write("M A I L   F I L E");
  GotoXY(26, 24);
  TextColor(Config.ColorInputFore());
  TextBackground(Config.ColorInputBack());
  Write("  Press ESC or ^Z to exit  ");
  TextBackground(0);
  GotoXY(1, 4);
  TextColor(Config.ColorNormal());
  WriteLn("Enter the name and/or path of the text file with the message text in it:");
  TextColor(Config.ColorInputFore());
  TextBackground(Config.ColorInputBack());
  GotoXY(1, 5);
  Write(std::string(79, ' '));
  GotoXY(2, 5);
  return EditTextField(LetterNameMax, true);
}

void ShowPreview() {
  LineFileRewind(ScratchFile);
  TextColor(Config.ColorNormal());
  TextBackground(0);
  for (int i = 0; i < PreviewLineCount; ++i) RenderPreviewLine(LineFileReadLine(ScratchFile, LetterLineMax));
}

}  // namespace

// ---- The preview line

void RenderPreviewLine(const std::string& line) {
  size_t i = 0;
  while (i < line.size()) {
    size_t slash = line.find('\\', i);
    if (slash == std::string::npos) slash = line.size();
    if (slash > i) Write(std::string_view(line).substr(i, slash - i));
    if (slash == line.size()) break;
    std::string pair = line.substr(slash + 1, 2);
    UpperAscii(pair);
    if (!ApplyColourCode(pair)) Write("\\" + pair);
    i = slash + 1 + pair.size();
  }
  WriteLn();
}

// ---- The Yes/No question

bool ConfirmLetter() {
  bool yes = true;
  GotoXY(1, 24);
  TextColor(Config.ColorPrompt());
  Write("Use this file? ");
  Write(" Yes  No ");
  for (;;) {
    GotoXY(16, 24);
    if (yes) {
      TextColor(Config.ColorInputFore());
      TextBackground(Config.ColorInputBack());
      Write(" Yes ");
      TextBackground(0);
      TextColor(Config.ColorPrompt());
      Write(" N");
      TextColor(Config.ColorChoiceRest());
      Write("o ");
      GotoXY(21, 24);
    } else {
      TextBackground(0);
      TextColor(Config.ColorPrompt());
      Write(" Y");
      TextColor(Config.ColorChoiceRest());
      Write("es ");
      TextColor(Config.ColorInputFore());
      TextBackground(Config.ColorInputBack());
      Write(" No ");
    }
    int16_t key = ReadKeyCode();
    if (key == ' ' || key == KeyRight || key == KeyBackspace || key == KeyLeft) {
      yes = !yes;
    } else if (key == 'Y' || key == 'y') {
      return true;
    } else if (key == 'N' || key == 'n') {
      return false;
    } else if (key == KeyEnter) {
      return yes;
    }
  }
}

// ---- The screen itself

void RunLetterFileScreen() {
  for (;;) {
    LetterFileName = AskForLetterFile();
    if (LetterFileName.empty()) NoFileSpecified();

    TextBackground(0);
    // Plain files only: a device never ends (/dev/zero) and a FIFO would wait for a writer.
    const std::string onDisk = LetterFileOnDisk(LetterFileName);
    platform::FoundFile found;
    LineFile letter;
    if (platform::Fs().Find(onDisk, &found) != platform::kErrNone || LineFileOpenRead(letter, onDisk) != platform::kErrNone)
      ErrorReadingFile();
    letter.OnStopRequest = StopWhileReading;
    platform::ClrScr();
    GotoXY(1, 2);
    TextColor(Config.ColorTitle());
    Write("First 20 Lines of File: " + LetterFileName);
    WriteLn();

    WrapLetterFile(letter);
    LineFileClose(letter);
    ShowPreview();
    if (ConfirmLetter()) return;
    CloseScratchFile();
  }
}

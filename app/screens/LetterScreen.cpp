// Sections: reading the letter (code page 437 or UTF-8); the rewrap into QMX.TMP; the
// preview with colour codes; the Yes/No question; the screen itself.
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
TextFile ScratchFile;

void CloseScratchFile() { TextClose(ScratchFile); }

void LetterScreenStart() {
  CloseScratchFile();
  platform::PushExitHandler(CloseScratchFile);
}

namespace {

// ---- The rewrap

// The highest position p from 77 down to 2 (counted from 1) that holds a blank, or 0.
size_t BreakPosition(const std::string& text) {
  for (size_t p = LetterLineMax + 1; p >= 2; --p)
    if (text[p - 1] == ' ') return p;
  return 0;
}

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

// ---- The screen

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
  TextRewind(ScratchFile);
  TextColor(Config.ColorNormal());
  TextBackground(0);
  for (int i = 0; i < PreviewLineCount; ++i) RenderPreviewLine(TextReadLine(ScratchFile, LetterLineMax));
}

}  // namespace

// ---- Reading the letter

namespace {
bool IsContinuationByte(int b) { return (b & 0xC0) == 0x80; }
}  // namespace

// Checked piece by piece so that a large file is never held whole; a piece ends only
// before a byte that starts a character, so no character is split between two pieces.
bool LetterIsUtf8(TextFile& letter) {
  constexpr size_t kPiece = 4096;
  std::string piece, scratch;
  bool beyondAscii = false;
  for (int b; (b = TextReadByte(letter)) >= 0;) {
    if (b >= 0x80) beyondAscii = true;
    if (piece.size() >= kPiece && !IsContinuationByte(b)) {
      if (!platform::Utf8ToCp437(piece, &scratch)) return false;
      piece.clear();
    }
    if (piece.size() > 2 * kPiece) return false;  // a run of continuation bytes only
    piece.push_back(static_cast<char>(b));
  }
  return beyondAscii && platform::Utf8ToCp437(piece, &scratch);
}

std::string ReadLetterLine(TextFile& letter, bool utf8, bool firstLine, size_t keep) {
  if (!utf8) return TextReadLine(letter, keep);
  // keep characters take at most 4 bytes each; one more character's room lets a
  // character cut at the end be dropped whole.
  return Utf8LetterLine(TextReadLine(letter, (keep + 1) * 4), firstLine, keep);
}

std::string Utf8LetterLine(std::string raw, bool firstLine, size_t keep) {
  if (firstLine && raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);  // a byte-order mark
  std::string line;
  for (int dropped = 0; !platform::Utf8ToCp437(raw, &line); ++dropped) {
    // Only the cut can have split a character (the letter was found valid); should that
    // no longer hold (a file changed since), its bytes are taken as they are.
    if (dropped == 3 || raw.empty()) {
      if (raw.size() > keep) raw.resize(keep);
      return raw;
    }
    raw.pop_back();
  }
  if (line.size() > keep) line.resize(keep);
  return line;
}

// ---- The rewrap

void WrapLetterLine(LetterWrap& wrap, std::string_view line, const WrappedLineSink& emit) {
  std::string& carry = wrap.Carry;
  // The leftover of a broken line (at most 76 characters) goes in front of the next
  // line whole: nothing of a line within the 255 that count is lost in the join.
  carry += ' ';
  carry += line.substr(0, LetterInputMax);
  TrimBlanks(carry);
  if (carry.size() <= LetterLineMax) {
    emit(carry);
    carry.clear();
    return;
  }
  while (carry.size() > LetterLineMax) {
    if (size_t p = BreakPosition(carry)) {
      emit(std::string_view(carry).substr(0, p - 1));
      carry.erase(0, p);
    } else {
      emit(std::string_view(carry).substr(0, LetterLineMax));
      carry.erase(0, LetterLineMax);
    }
  }
  // What is left waits for the next line of the file.
}

void WrapLetterEnd(LetterWrap& wrap, const WrappedLineSink& emit) {
  if (!wrap.Carry.empty()) emit(wrap.Carry);
  wrap.Carry.clear();
}

std::vector<std::string> WrapLetterLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  LetterWrap wrap;
  auto emit = [&out](std::string_view l) { out.emplace_back(l); };
  for (const std::string& line : lines) WrapLetterLine(wrap, line, emit);
  WrapLetterEnd(wrap, emit);
  return out;
}

void WrapLetterFile(TextFile& letter) {
  const bool utf8 = LetterIsUtf8(letter);
  TextRewind(letter);

  TextCreate(ScratchFile, ScratchFileName);
  LetterWrap wrap;
  int written = 0;
  auto emit = [&written](std::string_view l) {
    if (written == ScratchLineMax) return;
    TextWriteLine(ScratchFile, l);
    ++written;
  };
  for (bool first = true; written < ScratchLineMax && !TextAtEnd(letter); first = false)
    WrapLetterLine(wrap, ReadLetterLine(letter, utf8, first), emit);
  WrapLetterEnd(wrap, emit);
  TextRewind(ScratchFile);
}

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

void RunLetterFileScreen() {
  for (;;) {
    LetterFileName = AskForLetterFile();
    if (LetterFileName.empty()) NoFileSpecified();

    TextBackground(0);
    // Plain files only: a device never ends (/dev/zero) and a FIFO would wait for a writer.
    const std::string onDisk = LetterFileOnDisk(LetterFileName);
    platform::FoundFile found;
    TextFile letter;
    if (platform::Fs().Find(onDisk, &found) != platform::kErrNone || TextOpenRead(letter, onDisk) != platform::kErrNone)
      ErrorReadingFile();
    letter.OnStopRequest = StopWhileReading;
    platform::ClrScr();
    GotoXY(1, 2);
    TextColor(Config.ColorTitle());
    Write("First 20 Lines of File: " + LetterFileName);
    WriteLn();

    WrapLetterFile(letter);
    TextClose(letter);
    ShowPreview();
    if (ConfirmLetter()) return;
    CloseScratchFile();
  }
}

// Sections: reading the letter (code page 437 or UTF-8); the rewrap; QMX.TMP; the
// letter in a message.
#include "app/core/LetterText.h"

#include "common/Text.h"
#include "platform/Cp437.h"
#include "platform/Exit.h"

const char* const BannerLine = "Letterdrop v1.04 -- mass mail for the MAIL area, by the Letterdrop developers";

namespace {

// The highest position p from 77 down to 2 (counted from 1) that holds a blank, or 0.
size_t BreakPosition(const std::string& text) {
  for (size_t p = LetterLineMax + 1; p >= 2; --p)
    if (text[p - 1] == ' ') return p;
  return 0;
}

}  // namespace

// ---- Reading the letter

namespace {
bool IsContinuationByte(int b) { return (b & 0xC0) == 0x80; }
}  // namespace

// Checked piece by piece so that a large file is never held whole; a piece ends only
// before a byte that starts a character, so no character is split between two pieces.
bool LetterIsUtf8(LineFile& letter) {
  constexpr size_t kPiece = 4096;
  std::string piece, scratch;
  bool beyondAscii = false;
  for (int b; (b = LineFileReadByte(letter)) >= 0;) {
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

std::string ReadLetterLine(LineFile& letter, bool utf8, bool firstLine, size_t keep) {
  if (!utf8) return LineFileReadLine(letter, keep);
  // keep characters take at most 4 bytes each; one more character's room lets a
  // character cut at the end be dropped whole.
  return Utf8LetterLine(LineFileReadLine(letter, (keep + 1) * 4), firstLine, keep);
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

// ---- QMX.TMP

LineFile ScratchFile;

void CloseScratchFile() { LineFileClose(ScratchFile); }

void ScratchFileStart() {
  CloseScratchFile();
  platform::PushExitHandler(CloseScratchFile);
}

void WrapLetterFile(LineFile& letter) {
  const bool utf8 = LetterIsUtf8(letter);
  LineFileRewind(letter);

  LineFileCreate(ScratchFile, ScratchFileName);
  LetterWrap wrap;
  int written = 0;
  auto emit = [&written](std::string_view l) {
    if (written == ScratchLineMax) return;
    LineFileWriteLine(ScratchFile, l);
    ++written;
  };
  for (bool first = true; written < ScratchLineMax && !LineFileAtEnd(letter); first = false)
    WrapLetterLine(wrap, ReadLetterLine(letter, utf8, first), emit);
  WrapLetterEnd(wrap, emit);
  LineFileRewind(ScratchFile);
}

// ---- The letter in a message

int16_t FillLetterText(MessageText& text, int16_t maxLines, const std::function<bool()>& atEnd,
                       const std::function<std::string()>& readLine, bool& truncated) {
  const int limit = LetterLineLimit(maxLines);
  int16_t loaded = 0;
  while (!atEnd() && loaded < limit - 2) {
    TextAppendLine(text, readLine());
    ++loaded;
  }
  TextAppendLine(text, "");
  TextAppendLine(text, BannerLine);
  truncated = !atEnd();
  return loaded;
}

// A message holds at most MaxTextLines lines; a larger MaxLines is taken as that many so
// the letter keeps its empty line and banner and the truncation warning is shown.
int16_t LetterLineLimit(int16_t maxLines) {
  return maxLines > MaxTextLines ? static_cast<int16_t>(MaxTextLines) : maxLines;
}

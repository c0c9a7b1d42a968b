#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/core/LetterText.h"
#include "app/core/LineFile.h"
#include "app/screens/LetterScreen.h"
#include "fuzz/targets/FuzzTargets.h"

namespace fuzz {
namespace {

// Wider than any line the rewrap may write, so that a line that is too long shows.
constexpr size_t kReadBackMax = 4096;

// QMX.TMP read back as the program reads it, through the handle it was written with.
void CheckScratchLines() {
  LineFileRewind(ScratchFile);
  int lines = 0;
  while (!LineFileAtEnd(ScratchFile)) {
    std::string line = LineFileReadLine(ScratchFile, kReadBackMax);
    if (line.size() > LetterLineMax || ++lines > ScratchLineMax) {
      std::fprintf(stderr, "QMX.TMP holds a line of %zu characters, or more than %d lines\n", line.size(),
                   ScratchLineMax);
      std::abort();
    }
  }
}

void Preview() {
  LineFileRewind(ScratchFile);
  for (int i = 0; i < PreviewLineCount; ++i) RenderPreviewLine(LineFileReadLine(ScratchFile, LetterLineMax));
}

}  // namespace

int FuzzLetterFile(const uint8_t* data, size_t size) {
  FuzzBoard board;
  board.WriteFile("LETTER.TXT", Bytes(data, data + size));
  board.UseConfig();
  board.Run([] {
    LineFile letter;
    if (LineFileOpenRead(letter, "LETTER.TXT") != 0) return;
    WrapLetterFile(letter);
    LineFileClose(letter);
    CheckScratchLines();
    Preview();
  });
  CloseScratchFile();  // on every way out of the reader
  return 0;
}

std::vector<Bytes> LetterFileSeeds() {
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  std::string longLine(100, 'x');
  std::string words;
  // Ten words of 6 characters and thirty of 7, blanks included, make one line of 270.
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  // Two literals are split after a hex escape, which would otherwise take the next letter (e or B)
  // as another digit.
  return {
      text("Dear user,\r\n\r\nThe board moves to a new number on Monday.\r\n\\YEYellow\\NO and \\BIblink\\xx\r\n"),
      text(longLine + "\n" + words + "\n   \n" + std::string(300, ' ') + "end\n"),
      text("Gr\xC3\xBC\xC3\x9F"
           "e aus K\xC3\xB6ln \xE2\x86\x92 \xE2\x99\xAA \xF0\x9F\x98\x80\r\nline two\r"),
      text("\xEF\xBB\xBF"
           "BOM first\r\nlast\\"),
      text("cp437 \x82\xE9\xB0 bytes\r\nstop here\x1A after the mark"),
      text(""),
  };
}

}  // namespace fuzz

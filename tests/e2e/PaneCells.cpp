/*
 * Turns the text of a tmux capture, with or without escapes, into a fixed grid of glyphs and DOS
 * colours that tests query by column and row from 1. The constructor walks the bytes once; a Pen
 * carries the colours from one escape to the next, across line ends too, and paints each glyph as
 * it stands at that moment. Queries read the grid through At, which answers a blank cell outside
 * it, so Text, Row and Coloured need no range checks.
 */
#include "tests/e2e/PaneCells.h"

#include <cstdlib>
#include <map>

namespace {

// The terminal's colour order (red, green, blue bits) to the DOS one (blue, green, red).
constexpr int kDosOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The index must be 0 to 15, as the table is read unchecked. Index 4 (blue) gives 1, and 9 (bright
// red) gives 4 + 8 = 12.
int DosOfIndex(int index) { return index >= 8 ? kDosOf[index - 8] + 8 : kDosOf[index]; }

// Holds the attributes as they were set; defaults, bold and reverse are worked out only in Paint,
// so bold may come before or after its colour.
struct Pen {
  int fg = -1;  // DOS number, -1 the terminal's default (light grey)
  int bg = -1;  // -1 the default (black)
  bool bold = false;
  bool blink = false;
  bool reverse = false;

  PaneCell Paint(const std::string& glyph) const {
    PaneCell cell;
    cell.glyph = glyph;
    int f = fg < 0 ? 7 : fg;
    // Bold must brighten the foreground before reverse swaps the two. Bold 6 on 1 paints as 14 on
    // 1, and reversed as 1 on 6, since a background keeps only three bits.
    if (bold && f < 8) f += 8;  // bright as bold, on a terminal of 8 colours
    int b = bg < 0 ? 0 : bg & 7;
    if (reverse) std::swap(f, b);
    cell.fg = f;
    cell.bg = b & 7;
    cell.blink = blink;
    return cell;
  }

  // Applies one escape's parameters from left to right and ignores codes it does not know. Bright
  // backgrounds, 100 to 107, are stored as their plain colour.
  void Apply(const std::vector<int>& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      int v = p[i];
      if (v == 0)
        *this = Pen{};
      else if (v == 1)
        bold = true;
      else if (v == 5 || v == 6)
        blink = true;
      else if (v == 7)
        reverse = true;
      else if (v == 22)
        bold = false;
      else if (v == 25)
        blink = false;
      else if (v == 27)
        reverse = false;
      else if (v >= 30 && v <= 37)
        fg = kDosOf[v - 30];
      else if (v == 39)
        fg = -1;
      else if (v >= 40 && v <= 47)
        bg = kDosOf[v - 40];
      else if (v == 49)
        bg = -1;
      else if (v >= 90 && v <= 97)
        fg = kDosOf[v - 90] + 8;
      else if (v >= 100 && v <= 107)
        bg = kDosOf[v - 100];
      else if ((v == 38 || v == 48) && i + 1 < p.size()) {
        int colour = -1;
        if (p[i + 1] == 5 && i + 2 < p.size()) {
          if (p[i + 2] < 16) colour = DosOfIndex(p[i + 2]);
          // Steps over the subparameters, or 38;5;1 would go on to switch on blink and bold.
          // 38;5;11 sets the foreground to 14; an index of 16 or more leaves the colour as it was.
          i += 2;
        } else if (p[i + 1] == 2) {
          i += 4;  // a true colour: not one the program uses
        }
        if (colour >= 0) (v == 38 ? fg : bg) = colour;
      }
    }
  }
};

// A stray continuation byte counts as 1, so the constructor's loop always moves on.
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// An empty result means that the letter has no line-drawing form, and the constructor then keeps
// the letter itself.
std::string LineDrawingGlyph(char letter) {
  static const std::map<char, std::string> kGlyphs = {
      {'`', "\u25C6"}, {'a', "\u2592"}, {'f', "\u00B0"}, {'g', "\u00B1"}, {'j', "\u2518"}, {'k', "\u2510"},
      {'l', "\u250C"}, {'m', "\u2514"}, {'n', "\u253C"}, {'q', "\u2500"}, {'t', "\u251C"}, {'u', "\u2524"},
      {'v', "\u2534"}, {'w', "\u252C"}, {'x', "\u2502"}, {'y', "\u2264"}, {'z', "\u2265"}, {'{', "\u03C0"},
      {'}', "\u00A3"}, {'~', "\u00B7"}, {'0', "\u2588"}, {',', "\u2190"}, {'+', "\u2192"}, {'-', "\u2191"},
      {'.', "\u2193"}};
  auto it = kGlyphs.find(letter);
  return it == kGlyphs.end() ? std::string() : it->second;
}

PaneCells::PaneCells(const std::string& capture) {
  rows_.assign(kRows, std::vector<PaneCell>(kCols));
  Pen pen;
  bool lineDrawing = false;  // shifted out to the line-drawing set
  int row = 0, col = 0;
  for (size_t i = 0; i < capture.size();) {
    unsigned char c = static_cast<unsigned char>(capture[i]);
    if (c == 0x0E || c == 0x0F) {
      lineDrawing = c == 0x0E;
      ++i;
      continue;
    }
    if (c == '\n') {
      ++row;
      col = 0;
      ++i;
      continue;
    }
    if (c == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      // Looks for the sequence's final byte. Only 'm' sets colours; other sequences are skipped,
      // and an unfinished one puts i past the end and stops the loop.
      size_t end = i + 2;
      while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7e)) ++end;
      if (end < capture.size() && capture[end] == 'm') {
        std::vector<int> params;
        std::string body = capture.substr(i + 2, end - i - 2);
        size_t start = 0;
        for (;;) {
          size_t sep = body.find_first_of(";:", start);
          // An empty parameter counts as 0, so a bare ESC [ m resets the pen. For the last
          // parameter sep is npos, and substr cuts the huge length down to the rest of the body.
          params.push_back(std::atoi(body.substr(start, sep - start).c_str()));
          if (sep == std::string::npos) break;
          start = sep + 1;
        }
        pen.Apply(params);
      }
      i = end + 1;
      continue;
    }
    size_t len = Utf8Length(c);
    std::string glyph = capture.substr(i, len);
    if (lineDrawing && len == 1)
      if (std::string line = LineDrawingGlyph(capture[i]); !line.empty()) glyph = line;
    // Glyphs outside the grid are dropped, but col still counts them until the next newline.
    if (row < kRows && col < kCols) rows_[row][col] = pen.Paint(glyph);
    ++col;
    i += len;
  }
}

const PaneCell& PaneCells::At(int col, int row) const {
  // Static, because a reference to it is returned and must outlive the call.
  static const PaneCell blank;
  if (row < 1 || row > kRows || col < 1 || col > kCols) return blank;
  return rows_[row - 1][col - 1];
}

std::string PaneCells::Text(int col, int row, int count) const {
  std::string text;
  // Counts cells, not bytes: a cell holding a UTF-8 letter adds several bytes.
  for (int c = col; c < col + count; ++c) text += At(c, row).glyph;
  return text;
}

// Trailing blanks go whatever their colour, so a highlighted empty field reads as "" and needs
// Coloured to be seen. Leading blanks stay.
std::string PaneCells::Row(int row) const {
  std::string text = Text(1, row, kCols);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

::testing::AssertionResult PaneCells::Coloured(int col, int row, int count, int fg, int bg) const {
  // A foreground above 15 asks for blinking text: 30 means 14, blinking.
  const bool blink = fg > 15;
  fg %= 16;
  for (int c = col; c < col + count; ++c) {
    const PaneCell& cell = At(c, row);
    if (cell.fg != fg || cell.bg != bg || cell.blink != blink)
      return ::testing::AssertionFailure() << "cell (" << c << ", " << row << ") '" << cell.glyph << "' is " << cell.fg
                                           << " on " << cell.bg << (cell.blink ? " blinking" : "") << ", not " << fg
                                           << " on " << bg << (blink ? " blinking" : "") << "\nrow: " << Row(row);
  }
  return ::testing::AssertionSuccess();
}

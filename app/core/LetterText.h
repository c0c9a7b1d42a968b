// The letter's text, as both programs make it: read in code page 437 or UTF-8, rewrapped
// into lines of at most 76 characters (into the scratch file QMX.TMP for the letter file
// screen, into memory for letterdrop-send), then filled into a message with its empty
// line and banner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/LineFile.h"
#include "msgbase/MessageText.h"

extern const char* const BannerLine;

inline constexpr const char* ScratchFileName = "QMX.TMP";
inline constexpr size_t LetterLineMax = 76;    // longest line of QMX.TMP
inline constexpr size_t LetterInputMax = 255;  // characters of a letter file line that count
// The most lines QMX.TMP is given: what any area's letter can hold before its empty line
// and banner, and one more, by which the loading knows that the letter was cut. The
// MAIL area is opened only once the letter is accepted, so its own limit is not known
// here; a larger letter file is read no further.
inline constexpr int ScratchLineMax = MaxTextLines - 1;

// QMX.TMP as this run wrote it, open from the rewrap until the driver has loaded the
// letter. It is created new each time and read back only through this handle, never by
// name again: another user of the directory who swaps the name for a link while the
// preview is shown changes nothing of what is previewed or posted.
extern LineFile ScratchFile;
// Closes it (the file itself stays in place); harmless when it is not open.
void CloseScratchFile();
// Registers CloseScratchFile as an exit handler, so that the scratch file is closed on
// every way out while the file layer is still there.
void ScratchFileStart();

// Writes QMX.TMP, created new into ScratchFile, from the start of the open letter file,
// at most ScratchLineMax lines; leaves ScratchFile open at its start for reading. A
// letter that is valid UTF-8 and holds characters beyond ASCII is converted to code page
// 437 first (a character without a form there becomes "?"); any other letter is taken as
// code page 437 bytes.
void WrapLetterFile(LineFile& letter);

// The pieces of WrapLetterFile, for a caller that wants the lines in memory.
//
// Reads the open letter to its end: true when it is valid UTF-8 with characters beyond
// ASCII. Rewind before reading its lines.
bool LetterIsUtf8(LineFile& letter);
// The next line of the letter in code page 437, its first keep characters (a byte-order
// mark before the first line of a UTF-8 letter is dropped).
std::string ReadLetterLine(LineFile& letter, bool utf8, bool firstLine, size_t keep = LetterInputMax);
// A UTF-8 letter line, read with room for keep + 1 characters, as the board's text: a
// byte-order mark on the first line dropped, a character the cut split dropped whole,
// at most keep characters; bytes that are no UTF-8 after all are kept as they are.
std::string Utf8LetterLine(std::string raw, bool firstLine, size_t keep);

// The rewrap, one line of the letter at a time: each line (its first 255 characters
// count) goes in, the finished lines of at most 76 characters come out through emit, and
// the leftover of a broken line waits in Carry for the next line.
struct LetterWrap {
  std::string Carry;
};
using WrappedLineSink = std::function<void(std::string_view line)>;
void WrapLetterLine(LetterWrap& wrap, std::string_view line, const WrappedLineSink& emit);
// The end of the letter: a leftover still carried is the last line.
void WrapLetterEnd(LetterWrap& wrap, const WrappedLineSink& emit);
// The whole rewrap of the lines, as WrapLetterFile writes them to QMX.TMP.
std::vector<std::string> WrapLetterLines(const std::vector<std::string>& lines);

// The lines a message of maxLines holds, from any source of wrapped lines (readLine is
// called only while atEnd answers false), then the empty line and BannerLine. truncated
// tells whether lines were left over. Answers the letter lines filled in.
int16_t FillLetterText(MessageText& text, int16_t maxLines, const std::function<bool()>& atEnd,
                       const std::function<std::string()>& readLine, bool& truncated);
// The most lines a letter of an area with this MaxLines is given, its empty line and
// banner included: MaxLines, or what a message holds (1000) when MaxLines is more. The
// truncation warnings name it.
int16_t LetterLineLimit(int16_t maxLines);

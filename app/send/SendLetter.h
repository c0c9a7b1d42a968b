// The scripted mailer's letter, read with bounds: only as many lines as the MAIL area's
// line limit can use (and one byte more, to know that there was more), and never more
// than LetterReadMax bytes, so that a letter that keeps growing, or standard input fed
// from /dev/zero, ends like any other letter and the memory it takes is bounded by the
// limit, not by the file. The lines come out as the letter file screen reads them: CR LF,
// a lone LF and a lone CR each end a line, a Ctrl+Z ends the letter, a letter that is
// valid UTF-8 beyond ASCII is turned to code page 437, and each line keeps its first
// `keep` characters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/LetterText.h"
#include "msgbase/MessageText.h"

inline constexpr int64_t LetterReadMax = 16 * 1024 * 1024;

// The next bytes of the letter into buffer: how many came, 0 at its end.
using LetterSource = std::function<uint32_t(uint8_t* buffer, uint32_t count)>;

struct LetterLimits {
  int32_t Lines = 0;  // lines that can reach the message
  size_t Keep = 255;  // characters of a line that count
  int64_t Bytes = LetterReadMax;
};

struct SendLetter {
  std::vector<std::string> Lines;  // code page 437
  bool MoreLines = false;          // the letter went on after Lines.size() == limits.Lines
  bool TooLong = false;            // reading stopped after limits.Bytes bytes
};

SendLetter ReadSendLetter(const LetterSource& source, const LetterLimits& limits);

// True when the letter shows nothing: no line holds a printable character (only blanks,
// tabs, control bytes, code page 437's no-break space and ANSI colour sequences).
bool LetterIsEmpty(const std::vector<std::string>& lines);
// True when a line holds NUL or another control byte that a message line cannot show
// (every byte below 32 but the tab and the ESC of ANSI colour sequences).
bool LetterHasControlBytes(const std::vector<std::string>& lines);

// ---- The letter of a run

struct SendState;

// The letter file is opened before any board file, so that a bad name touches none; it
// is read once the MAIL area's line limit is known (ReadLetter).
void OpenLetter(SendState& st);
// A warning for a sender or a subject cut to its field.
void WarnCutFields(SendState& st);
// Reads the letter, as many lines as an area of maxLines can use, into st.LetterLines;
// a letter with no printable character ends the run unless --allow-empty was given.
void ReadLetter(SendState& st, int16_t maxLines);
// The letter as a message holds it: wrapped, cut to the area's MaxLines, the empty line
// and the banner after it.
std::unique_ptr<MessageText> LetterMessage(const std::vector<std::string>& letterLines, int16_t maxLines,
                                           bool& truncated);
// The warning for a letter cut to what a message of maxLines holds, once a run.
void WarnTruncated(SendState& st, int16_t maxLines, bool& warned);

// ---- Personal letters
//
// The letter's lines are wrapped in the order of the file, a broken line's leftover joining
// the next. A line without a placeholder wraps the same for every user it is met with the
// same leftover (nothing, mostly): it is wrapped once for each leftover, and only the lines
// with a placeholder are personalized and wrapped for each user. The last user's message
// text is kept, and only its lines that differ are stored again. Each letter's lines are
// those PersonalizeLine and WrapLetterLines give, each personalized line cut to what a
// line can hold.

struct WrappedLine {
  std::vector<std::string> wrapped;  // the wrapped lines a letter line gives
  std::string carry;                 // and what it leaves over for the next
  // The next letter line's wrapping met with that leftover, once known (when that line has
  // no placeholder): a letter's lines after a personal one are found one from the other.
  WrappedLine* following = nullptr;
};

struct LetterLine {
  bool personal = false;                                       // holds a placeholder
  WrappedLine alone;                                           // without one: met with nothing left over
  std::unordered_map<std::string, WrappedLine> afterLeftover;  // ... met with that leftover
};

// A line of the letter being made: one a line without placeholders wraps into (kept for the
// run), or one made for this user.
struct MadeLine {
  const std::string* text = nullptr;
  bool personal = false;
};

struct PersonalLetters {
  const std::vector<std::string>* letter = nullptr;
  std::vector<LetterLine> lines;
  bool any = false;               // a line holds a placeholder
  std::vector<MadeLine> next;     // the letter being made, line by line
  std::vector<std::string> made;  // the lines wrapped for this user (the first madeCount)
  size_t madeCount = 0;
  // The last letter's lines of text, before the empty line and banner: where each came from
  // (a line kept for the run is the same line wherever it comes again), and the lines made
  // for that user.
  std::vector<MadeLine> kept;
  std::vector<std::string> keptMade;
  std::unique_ptr<MessageText> text;  // the last letter made
  // Memory used again from one letter to the next.
  LetterWrap wrap;
  std::string personal;
};

void StartPersonalLetters(PersonalLetters& p, const std::vector<std::string>& letter);
void EndPersonalLetters(PersonalLetters& p);
// The letter for one user, as a message holds it; truncated tells whether lines were cut.
const MessageText& PersonalLetter(PersonalLetters& p, const std::string& name, int16_t maxLines, bool& truncated);

// @USER@ becomes name and @FIRST@ the first word of name, in one pass from the left (so
// a name is never expanded again).
std::string PersonalizeLine(const std::string& line, const std::string& name);
std::string FirstWord(const std::string& name);

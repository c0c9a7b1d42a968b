#include "app/send/SendLetter.h"

#include "app/core/LetterText.h"
#include "app/core/Startup.h"
#include "app/send/SendState.h"
#include "common/ExitCodes.h"
#include "platform/ShownText.h"

#include "platform/Cp437.h"

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint32_t kChunk = 4096;

// A line cut while it was read may end inside a character: that part goes before the
// test, as the screen's reader drops it.
bool ValidUtf8(std::string raw, bool cut) {
  std::string scratch;
  for (int dropped = 0; dropped <= 3; ++dropped) {
    if (platform::Utf8ToCp437(raw, &scratch)) return true;
    if (!cut || raw.empty()) return false;
    raw.pop_back();
  }
  return false;
}

std::string BoardLine(std::string raw, bool utf8, bool first, size_t keep) {
  if (!utf8) {
    if (raw.size() > keep) raw.resize(keep);
    return raw;
  }
  return Utf8LetterLine(std::move(raw), first, keep);
}

}  // namespace

SendLetter ReadSendLetter(const LetterSource& source, const LetterLimits& limits) {
  SendLetter out;
  // keep characters take at most 4 bytes each in UTF-8; one more character's room lets
  // a character cut at the end be dropped whole.
  const size_t keepBytes = (limits.Keep + 1) * 4;
  std::vector<std::string> raw;
  std::vector<bool> cut;
  std::string line;
  bool lineCut = false, started = false, afterCr = false, ended = false, beyondAscii = false;
  int64_t total = 0;
  auto endLine = [&] {
    raw.push_back(std::move(line));
    cut.push_back(lineCut);
    line.clear();
    lineCut = started = false;
  };
  uint8_t chunk[kChunk];
  while (!ended) {
    uint32_t want = kChunk;
    if (limits.Bytes - total < want) want = static_cast<uint32_t>(limits.Bytes - total);
    if (want == 0) {
      // The budget is spent: the letter is too long only if a byte is left.
      out.TooLong = source(chunk, 1) > 0;
      break;
    }
    const uint32_t got = source(chunk, want);
    if (got == 0) break;
    total += got;
    for (uint32_t i = 0; i < got && !ended; ++i) {
      const uint8_t b = chunk[i];
      if (afterCr) {
        afterCr = false;
        if (b == '\n') continue;
      }
      if (b == kCtrlZ) {
        ended = true;
      } else if (static_cast<int32_t>(raw.size()) >= limits.Lines) {
        out.MoreLines = true;
        ended = true;
      } else if (b == '\r' || b == '\n') {
        afterCr = b == '\r';
        endLine();
      } else {
        started = true;
        if (b >= 0x80) beyondAscii = true;
        if (line.size() < keepBytes)
          line.push_back(static_cast<char>(b));
        else
          lineCut = true;
      }
    }
  }
  if (started) endLine();

  bool utf8 = beyondAscii;
  for (size_t i = 0; utf8 && i < raw.size(); ++i)
    utf8 = ValidUtf8(raw[i], cut[i] || (out.TooLong && i + 1 == raw.size()));
  out.Lines.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) out.Lines.push_back(BoardLine(std::move(raw[i]), utf8, i == 0, limits.Keep));
  return out;
}

bool LetterIsEmpty(const std::vector<std::string>& lines) {
  constexpr uint8_t kEsc = 0x1B, kNoBreakSpace = 0xFF;
  for (const std::string& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      const auto b = static_cast<uint8_t>(line[i]);
      if (b == kEsc && i + 1 < line.size() && line[i + 1] == '[') {
        // An ANSI sequence: parameters and intermediates, then its final byte.
        for (i += 2; i < line.size(); ++i) {
          const auto p = static_cast<uint8_t>(line[i]);
          if (p >= 0x40 && p <= 0x7E) break;
        }
        continue;
      }
      if (b > ' ' && b != kNoBreakSpace) return false;
    }
  }
  return true;
}

bool LetterHasControlBytes(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    for (char c : line) {
      const auto b = static_cast<uint8_t>(c);
      if (b < 0x20 && b != '\t' && b != 0x1B) return true;
    }
  return false;
}

// ---- The letter of a run

namespace {

// With --personalize a line is read whole (up to this many characters), so that the names
// put into it decide which 255 characters count, as for a letter written with them.
constexpr size_t kPersonalLineMax = 65535;
// How many leftovers a line without a placeholder keeps its wrapping for: a leftover
// depends on the names' lengths, which take few values.
constexpr size_t kLeftoversKept = 64;

bool HasPlaceholder(const std::string& line) {
  return line.find("@USER@") != std::string::npos || line.find("@FIRST@") != std::string::npos;
}

// The wrapping of line j met with the leftover p.wrap holds; null when no more leftovers
// are kept for it.
WrappedLine* KeptWrapping(PersonalLetters& p, size_t j) {
  LetterLine& l = p.lines[j];
  if (p.wrap.Carry.empty()) return &l.alone;
  auto known = l.afterLeftover.find(p.wrap.Carry);
  if (known != l.afterLeftover.end()) return &known->second;
  if (l.afterLeftover.size() >= kLeftoversKept) return nullptr;
  WrappedLine w;
  LetterWrap wrap{p.wrap.Carry};
  WrapLetterLine(wrap, (*p.letter)[j], [&w](std::string_view piece) { w.wrapped.emplace_back(piece); });
  w.carry = wrap.Carry;
  return &l.afterLeftover.emplace(p.wrap.Carry, std::move(w)).first->second;
}

}  // namespace

void OpenLetter(SendState& st) {
  const SendOptions& o = st.Options;
  if (!o.LetterGiven) return;
  if (LetterFromStdin(o))
    OpenStandardInput(st, st.Letter);
  else
    OpenNamedFile(st, st.Letter, "the letter file", o.LetterFile);
  st.Letter.OnStopRequest = [&st] { StopPoint(st, "reading the letter"); };
}

void WarnCutFields(SendState& st) {
  const SendOptions& o = st.Options;
  if (o.SenderCut)
    SendWarn(st, "the sender name is cut to its " + std::to_string(SenderMax) + " characters: '" +
                     platform::ShownBoardText(o.Sender) + "'");
  if (o.SubjectCut)
    SendWarn(st, "the subject is cut to its " + std::to_string(SubjectMax) + " characters: '" +
                     platform::ShownBoardText(o.Subject) + "'");
}

void ReadLetter(SendState& st, int16_t maxLines) {
  const SendOptions& o = st.Options;
  if (!o.LetterGiven) return;
  LetterLimits limits;
  // The lines a message can hold before its empty line and banner. Every line of the
  // file gives at least one wrapped line, so no line after these can reach the message.
  const int limit = std::min<int>(maxLines, MaxTextLines) - 2;
  limits.Lines = std::max(limit, 0);
  limits.Keep = o.Personalize ? kPersonalLineMax : LetterInputMax;
  // A stop before each piece, and while a pipe is waited on, ends the run (OnStopRequest).
  LetterSource source = [&st](uint8_t* buffer, uint32_t count) { return LineFileReadPiece(st.Letter, buffer, count); };
  SendLetter letter = ReadSendLetter(source, limits);
  LineFileClose(st.Letter);
  st.LetterLines = std::move(letter.Lines);
  st.LetterMore = letter.MoreLines;
  if (letter.TooLong)
    SendWarn(st, "the letter is longer than " + std::to_string(LetterReadMax / (1024 * 1024)) +
                     " MiB; what follows is not read");
  if (LetterIsEmpty(st.LetterLines)) {
    // A generator that failed in front of "-l -", or a file emptied by mistake, would
    // otherwise mail every user a banner alone.
    if (!o.AllowEmpty) {
      CloseBoardFiles();
      const std::string what =
          LetterFromStdin(o) ? "the letter from standard input" : "the letter file '" + o.LetterFile + "'";
      const std::string where = st.LetterMore ? " in the lines the MAIL area's limit takes" : "";
      SendFail(st, ExitBadData,
               what + " has no printable character" + where + ": no letter sent (--allow-empty posts it all the same)");
    }
    SendWarn(st, "the letter has no printable character: only the banner line shows");
  }
  if (LetterHasControlBytes(st.LetterLines))
    SendWarn(st, "the letter holds NUL or other control bytes, which the board's readers cannot show");
}

std::unique_ptr<MessageText> LetterMessage(const std::vector<std::string>& letterLines, int16_t maxLines,
                                           bool& truncated) {
  const std::vector<std::string> wrapped = WrapLetterLines(letterLines);
  auto text = std::make_unique<MessageText>();
  TextInit(*text);
  size_t next = 0;
  FillLetterText(
      *text, maxLines, [&] { return next >= wrapped.size(); }, [&] { return wrapped[next++]; }, truncated);
  return text;
}

void StartPersonalLetters(PersonalLetters& p, const std::vector<std::string>& letter) {
  p.letter = &letter;
  p.lines.assign(letter.size(), LetterLine{});
  for (size_t j = 0; j < letter.size(); ++j) {
    LetterLine& l = p.lines[j];
    l.personal = HasPlaceholder(letter[j]);
    p.any = p.any || l.personal;
    if (l.personal) continue;
    LetterWrap wrap;
    WrapLetterLine(wrap, letter[j], [&l](std::string_view w) { l.alone.wrapped.emplace_back(w); });
    l.alone.carry = wrap.Carry;
  }
}

void EndPersonalLetters(PersonalLetters& p) { TextFree(p.text); }

const MessageText& PersonalLetter(PersonalLetters& p, const std::string& name, int16_t maxLines, bool& truncated) {
  p.madeCount = 0;
  p.wrap.Carry.clear();
  // A made line stands in next without its text until made no longer grows.
  p.next.clear();
  auto emit = [&p](std::string_view w) {
    if (p.madeCount == p.made.size()) p.made.emplace_back();
    p.made[p.madeCount].assign(w);
    p.next.push_back(MadeLine{nullptr, true});
    ++p.madeCount;
  };
  WrappedLine* last = nullptr;  // the kept wrapping of the line before, when it had one
  for (size_t j = 0; j < p.lines.size(); ++j) {
    const LetterLine& l = p.lines[j];
    if (l.personal) {
      p.personal = PersonalizeLine((*p.letter)[j], name);
      if (p.personal.size() > LetterInputMax) p.personal.resize(LetterInputMax);
      WrapLetterLine(p.wrap, p.personal, emit);
      last = nullptr;
      continue;
    }
    WrappedLine* w = last != nullptr && last->following != nullptr ? last->following : KeptWrapping(p, j);
    if (last != nullptr) last->following = w;
    if (w == nullptr) {
      WrapLetterLine(p.wrap, (*p.letter)[j], emit);
    } else {
      for (const std::string& piece : w->wrapped) p.next.push_back(MadeLine{&piece, false});
      p.wrap.Carry = w->carry;
    }
    last = w;
  }
  WrapLetterEnd(p.wrap, emit);
  for (size_t i = 0, m = 0; i < p.next.size(); ++i)
    if (p.next[i].personal) p.next[i].text = &p.made[m++];

  // As FillLetterText fills a message: the lines that fit, then the empty line and banner.
  const int room = std::max(LetterLineLimit(maxLines) - 2, 0);
  const size_t keep = std::min(p.next.size(), static_cast<size_t>(room));
  truncated = p.next.size() > keep;
  bool reused = p.text != nullptr && p.kept.size() == keep && p.text->LineCount == static_cast<int16_t>(keep + 2);
  for (size_t i = 0; reused && i < keep; ++i) {
    const MadeLine& now = p.next[i];
    MadeLine& before = p.kept[i];
    // A line kept for the run that came last time too, or a made one as the last was.
    if (!now.personal && now.text == before.text) continue;
    if (now.personal && before.personal && *now.text == p.keptMade[i]) continue;
    reused = TextSetLine(*p.text, static_cast<int>(i + 1), *now.text);
    before = now;
    if (now.personal) p.keptMade[i] = *now.text;
  }
  if (!reused) {
    TextFree(p.text);
    p.text = std::make_unique<MessageText>();
    TextInit(*p.text);
    p.kept.assign(p.next.begin(), p.next.begin() + static_cast<long>(keep));
    p.keptMade.resize(keep);
    for (size_t i = 0; i < keep; ++i)
      if (p.next[i].personal) p.keptMade[i] = *p.next[i].text;
    size_t at = 0;
    bool cut = false;
    FillLetterText(
        *p.text, maxLines, [&] { return at >= p.next.size(); }, [&] { return *p.next[at++].text; }, cut);
  }
  return *p.text;
}

void WarnTruncated(SendState& st, int16_t maxLines, bool& warned) {
  if (warned) return;
  warned = true;
  const int16_t limit = LetterLineLimit(maxLines);
  st.Rep.Line("warning: the letter is more than " + std::to_string(limit) + " lines (" +
              (limit < maxLines ? "the most a message holds" : "the MAIL area's limit") + "); it is cut there");
}

std::string FirstWord(const std::string& name) {
  size_t begin = name.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  size_t end = name.find(' ', begin);
  return name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string PersonalizeLine(const std::string& line, const std::string& name) {
  static constexpr std::string_view kUser = "@USER@", kFirst = "@FIRST@";
  const std::string_view text = line;
  std::string out;
  size_t copied = 0;  // what of the line is in out already
  // Only an '@' can begin a placeholder: the text between two is copied whole.
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at)) {
    const std::string_view rest = text.substr(at);
    const bool user = rest.starts_with(kUser);
    if (!user && !rest.starts_with(kFirst)) {
      ++at;
      continue;
    }
    out.append(text.substr(copied, at - copied));
    out.append(user ? name : FirstWord(name));
    at += user ? kUser.size() : kFirst.size();
    copied = at;
  }
  if (copied == 0) return line;
  out.append(text.substr(copied));
  return out;
}

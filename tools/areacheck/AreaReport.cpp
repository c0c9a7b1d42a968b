/*
 * Turns a finished CheckResult into output, either text for people or one JSON object for
 * programs, and into the exit code. The text form is an optional dump of messages and members,
 * then problems, then warnings, with the summary line last. Both forms take their verdict from
 * ExitCodeOf, so the summary, the JSON "ok" value and the exit code agree as long as they are
 * given the same strict setting. Stored strings are code page 437 bytes and are converted only
 * here, on their way out; the result itself is not changed.
 */
#include "tools/areacheck/AreaReport.h"

#include <array>
#include <cstdio>

namespace areacheck {

namespace {

// Code page 437, bytes 128..255.
constexpr std::array<uint16_t, 128> HighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Writes one code point as one to three UTF-8 bytes, which is enough for any 16-bit value. 0x00C7
// takes the two-byte branch and gives C3 87; 0x2592 takes the last one and gives E2 96 92.
void AppendUtf8(std::string& out, uint16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string HexByte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// Used by the text form alone. The JSON form goes through Json instead, so the raw option has no
// effect there.
std::string Shown(const std::string& s, const ReportOptions& o) { return o.raw ? s : Cp437ToUtf8(s); }

// A JSON string: code page 437 as UTF-8, control bytes as \u00XX.
std::string Json(const std::string& s) {
  // The quotes are part of the result, so callers add none of their own.
  std::string out = "\"";
  for (char c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00" + HexByte(b);
    } else if (b >= 0x80) {
      AppendUtf8(out, HighGlyphs[b - 0x80]);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Takes unsigned so that the uint8_t date and time fields are printed as numbers; streamed
// directly they would come out as characters.
std::string Two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v);
  return buf;
}

// PostDate keeps the year modulo 100; the board's dates start in 1980, as DOS's do.
std::string DateOf(const Message& m) {
  // The split is at 80: 79 gives 2079, 80 gives 1980 and 99 gives 1999. Month and day are printed
  // as stored, without a range check.
  const unsigned year = m.year < 80 ? 2000u + m.year : 1900u + m.year;
  return std::to_string(year) + "-" + Two(m.month) + "-" + Two(m.day);
}
std::string TimeOf(const Message& m) { return Two(m.hour) + ":" + Two(m.minute); }

// An empty vector gives an empty string. JsonNumbers wraps the same text in brackets, so the
// separator has to stay valid JSON.
template <typename T>
std::string List(const std::vector<T>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Counts the blocks the checker reached from live messages, not the records in the file; a chain
// that broke off adds only the part that was walked.
size_t TextBlocks(const CheckResult& r) {
  size_t n = 0;
  for (const Message& m : r.messages) n += m.blocks.size();
  return n;
}

size_t LettersChained(const CheckResult& r) {
  size_t n = 0;
  for (const Member& m : r.members) n += m.letters.size();
  return n;
}

void PrintDump(std::ostream& out, const CheckResult& r, const ReportOptions& o) {
  for (const Message& m : r.messages) {
    out << "Message " << m.number << " (HDR record " << m.record << ", key " << m.key << ")\n"
        << "  From:    " << Shown(m.from, o) << "\n"
        << "  To:      " << Shown(m.to, o) << "\n"
        << "  Subject: " << Shown(m.subject, o) << "\n"
        << "  Date:    " << DateOf(m) << " " << TimeOf(m) << "\n"
        << "  Chain:   "
        << (m.letterOf.empty() ? std::string("in no letter chain") : "letter of " + Shown(m.letterOf, o)) << "\n"
        << "  Text:    " << Plural(m.lines.size(), "line", "lines");
    // A message without blocks gets no record list, just its line count.
    if (!m.blocks.empty()) out << " in MSG record" << (m.blocks.size() == 1 ? " " : "s ") << List(m.blocks);
    out << "\n";
    for (const std::string& line : m.lines) out << "  | " << Shown(line, o) << "\n";
    out << "\n";
  }
  for (const Member& m : r.members) {
    // Members with no mail are left out, but one whose chain came out empty while FirstLetter or
    // LastLetter is set is still shown, since those fields point at something the walk did not
    // reach.
    if (m.letters.empty() && m.firstLetter == 0 && m.lastLetter == 0) continue;
    out << "Member " << Shown(m.name, o) << " (MBR record " << m.record
        << "): " << (m.letters.empty() ? std::string("no letters") : "letters " + List(m.letters)) << " (FirstLetter "
        << m.firstLetter << ", LastLetter " << m.lastLetter << ", LastLetterRecord " << m.lastLetterRecord << ")\n";
  }
}

// The problem text already names its record, so kind and file are not printed. Problems are passed
// an empty prefix and separator and stand bare; warnings start with "warning: ".
void PrintProblems(std::ostream& out, const std::vector<Problem>& list, const char* prefix, const std::string& sep,
                   const ReportOptions& o) {
  for (const Problem& p : list) out << prefix << sep << Shown(p.text, o) << "\n";
}

void JsonProblems(std::ostream& out, const std::vector<Problem>& list) {
  out << "[";
  for (size_t i = 0; i < list.size(); ++i) {
    const Problem& p = list[i];
    out << (i ? ",\n    " : "\n    ") << "{\"kind\": " << Json(ProblemKindName(p.kind))
        << ", \"file\": " << Json(p.file) << ", \"record\": " << p.record << ", \"text\": " << Json(p.text) << "}";
  }
  // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
  // own.
  out << (list.empty() ? "]" : "\n  ]");
}

template <typename T>
std::string JsonNumbers(const std::vector<T>& v) {
  return "[" + List(v) + "]";
}

// Writes the whole object even after an ioError, with that text in its field, so a reader finds
// the same keys each time. Messages and members are included whether or not a dump was asked for.
// "ok" follows the exit code, not CheckResult::Ok(): under strict, a single warning makes it
// false.
void PrintJson(std::ostream& out, const CheckResult& r, const ReportOptions& o) {
  const AreaStatusFields& s = r.status;
  out << "{\n  \"area\": " << Json(r.name) << ",\n"
      << "  \"files\": {\"hdr\": " << Json(r.hdrPath) << ", \"msg\": " << Json(r.msgPath)
      << ", \"mbr\": " << Json(r.mbrPath) << ", \"alias\": " << Json(r.aliasPath) << "},\n"
      << "  \"ok\": " << (ExitCodeOf(r, o.strict) == 0 ? "true" : "false") << ",\n"
      << "  \"ioError\": " << Json(r.ioError) << ",\n"
      << "  \"summary\": " << Json(SummaryLine(r, o.strict)) << ",\n"
      << "  \"status\": {\"MaxLines\": " << s.maxLines << ", \"CompressText\": " << (s.compressText ? "true" : "false")
      << ", \"MailAreaFlag\": " << (s.mailAreaFlag ? "true" : "false") << ", \"MessageCount\": " << s.messageCount
      << ", \"HighestNumber\": " << s.highestNumber << ", \"FirstNumber\": " << s.firstNumber
      << ", \"LastNumber\": " << s.lastNumber << ", \"LastHeaderRecord\": " << s.lastHeaderRecord << "},\n"
      << "  \"records\": {\"hdr\": " << r.hdr.records << ", \"hdrFree\": " << r.hdr.free
      << ", \"msg\": " << r.msg.records << ", \"msgFree\": " << r.msg.free << ", \"mbr\": " << r.mbr.records
      << ", \"mbrFree\": " << r.mbr.free << "},\n"
      << "  \"problems\": ";
  JsonProblems(out, r.problems);
  out << ",\n  \"warnings\": ";
  JsonProblems(out, r.warnings);
  out << ",\n  \"messages\": [";
  for (size_t i = 0; i < r.messages.size(); ++i) {
    const Message& m = r.messages[i];
    out << (i ? ",\n    " : "\n    ") << "{\"number\": " << m.number << ", \"record\": " << m.record
        << ", \"key\": " << m.key << ", \"from\": " << Json(m.from) << ", \"to\": " << Json(m.to)
        << ", \"subject\": " << Json(m.subject) << ", \"date\": " << Json(DateOf(m))
        << ", \"time\": " << Json(TimeOf(m)) << ", \"letterOf\": " << Json(m.letterOf)
        << ", \"textRecord\": " << m.textRecord << ", \"blocks\": " << JsonNumbers(m.blocks) << ", \"lines\": [";
    for (size_t k = 0; k < m.lines.size(); ++k) out << (k ? ", " : "") << Json(m.lines[k]);
    out << "]}";
  }
  out << (r.messages.empty() ? "]" : "\n  ]") << ",\n  \"members\": [";
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member& m = r.members[i];
    out << (i ? ",\n    " : "\n    ") << "{\"record\": " << m.record << ", \"name\": " << Json(m.name)
        << ", \"inTree\": " << (m.inTree ? "true" : "false") << ", \"firstLetter\": " << m.firstLetter
        << ", \"lastLetter\": " << m.lastLetter << ", \"lastLetterRecord\": " << m.lastLetterRecord
        << ", \"letters\": " << JsonNumbers(m.letters) << "}";
  }
  out << (r.members.empty() ? "]" : "\n  ]") << "\n}\n";
}

}  // namespace

// The cast to unsigned char comes first because char may be signed, and a negative value would
// miss the table. Byte 0x81 is entry 1, 0x00FC. Control bytes, tab and line end among them, become
// visible text such as \x0A, so one stored line stays one printed line. A backslash is not
// escaped, so the result is for reading, not for turning back into bytes.
std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x80)
      AppendUtf8(out, HighGlyphs[b - 0x80]);
    else if (b < 0x20 || b == 0x7F)
      out += "\\x" + HexByte(b);
    else
      out += c;
  }
  return out;
}

// 2 means a file could not be read and nothing was checked, so it is tested before the lists,
// which would say nothing in that case. 1 means problems, or under strict warnings as well; 0 is a
// pass.
int ExitCodeOf(const CheckResult& result, bool strict) {
  if (!result.ioError.empty()) return 2;
  if (!result.problems.empty() || (strict && !result.warnings.empty())) return 1;
  return 0;
}

std::string SummaryLine(const CheckResult& r, bool strict) {
  if (!r.ioError.empty()) return "ERROR: " + r.name + ": " + r.ioError;
  std::string counts = Plural(r.messages.size(), "message", "messages") + ", " +
                       Plural(TextBlocks(r), "text block", "text blocks") + ", " +
                       Plural(r.members.size(), "member", "members") + ", " +
                       Plural(LettersChained(r), "letter", "letters") + " chained";
  std::string warnings = Plural(r.warnings.size(), "warning", "warnings");
  // Strict can fail an area that has no problems: two warnings alone then read "FAILED: NAME: 0
  // problems, 2 warnings; ...". Without strict the same result starts with "OK".
  if (ExitCodeOf(r, strict) == 0) return "OK: " + r.name + ": " + counts + "; " + warnings;
  return "FAILED: " + r.name + ": " + Plural(r.problems.size(), "problem", "problems") + ", " + warnings + "; " +
         counts;
}

void PrintReport(std::ostream& out, const CheckResult& result, const ReportOptions& options) {
  // The JSON object must be the only output, or it would not parse; its summary is already inside
  // it.
  if (options.json) {
    PrintJson(out, result, options);
    return;
  }
  // After an ioError there are no checked messages to dump, and the summary line carries the
  // error.
  if (options.dump && result.ioError.empty()) PrintDump(out, result, options);
  PrintProblems(out, result.problems, "", "", options);
  PrintProblems(out, result.warnings, "warning", ": ", options);
  out << SummaryLine(result, options.strict) << "\n";
}

}  // namespace areacheck

/*
 * Renders a finished check result as text or as one JSON object, and maps it to an exit code.
 * PrintReport picks the form; both forms pull messages, text lines and members through the
 * result's ForEach callbacks and write them straight to the stream. The verdict has one source:
 * SummaryLine and the JSON "ok" field both ask ExitCodeOf, so a caller that passes the same strict
 * flag everywhere gets a printed verdict that agrees with the exit code. Text fields go through an
 * escaping helper for their form, Shown for text and Json for JSON.
 */
#include "tools/areacheck/AreaReport.h"

#include <cstdio>

#include "common/ExitCodes.h"
#include "platform/Cp437.h"
#include "platform/ShownText.h"

namespace areacheck {

namespace {

// Takes an unsigned char so that a byte above 0x7F is not sign-extended into a longer number: 0xE1
// gives "E1", 0x0A gives "0A". Json relies on getting exactly two digits.
std::string HexByte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// Board text as printed: code page 437 turned to UTF-8, or as stored with --raw; control
// bytes as \xNN either way, so that no name or line can send the terminal a command.
std::string Shown(const std::string& s, const ReportOptions& o) {
  return o.raw ? platform::EscapeControlBytes(s) : platform::ShownBoardText(s);
}

// A JSON string: code page 437 as UTF-8, control bytes as \u00XX.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    // The quote and the backslash are the printable characters JSON requires to be escaped.
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00" + HexByte(b);
    } else if (b >= 0x80) {
      // Code page 437 has one byte a character, so each byte can be converted by itself.
      out += platform::Cp437ToUtf8(std::string_view(&c, 1));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Pads to at least two digits, 7 to "07"; a larger number is not cut.
std::string Two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v);
  return buf;
}

// PostDate keeps the year modulo 100; the board's dates start in 1980, as DOS's do.
std::string DateOf(const Message& m) {
  // 79 gives 2079, 80 gives 1980 and 5 gives 2005.
  const unsigned year = m.year < 80 ? 2000u + m.year : 1900u + m.year;
  return std::to_string(year) + "-" + Two(m.month) + "-" + Two(m.day);
}
std::string TimeOf(const Message& m) { return Two(m.hour) + ":" + Two(m.minute); }

// {3, 5} gives "3, 5" and an empty vector gives an empty string. JsonNumbers puts brackets round
// the same text, so the separator must stay valid JSON.
template <typename T>
std::string List(const std::vector<T>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s;
}

// Exactly 1 takes the singular, so zero reads "0 messages".
template <typename N>
std::string Plural(N n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Messages, members and lines come from the copy one at a time, so that a large area is
// printed in little memory.
void PrintDump(std::ostream& out, const CheckResult& r, const ReportOptions& o) {
  r.ForEachMessage([&](const Message& m) {
    out << "Message " << m.number << " (HDR record " << m.record << ", key " << m.key << ")\n"
        << "  From:    " << Shown(m.from, o) << "\n"
        << "  To:      " << Shown(m.to, o) << "\n"
        << "  Subject: " << Shown(m.subject, o) << "\n"
        << "  Date:    " << DateOf(m) << " " << TimeOf(m) << "\n"
        << "  Chain:   "
        << (m.letterOf.empty() ? std::string("in no letter chain") : "letter of " + Shown(m.letterOf, o)) << "\n"
        << "  Text:    " << Plural(m.lineCount, "line", "lines");
    // A message without text blocks gets its line count alone, with no record list.
    if (!m.blocks.empty()) out << " in MSG record" << (m.blocks.size() == 1 ? " " : "s ") << List(m.blocks);
    out << "\n";
    r.ForEachLine(m, [&](const std::string& line) { out << "  | " << Shown(line, o) << "\n"; });
    out << "\n";
  });
  r.ForEachMember([&](const Member& m) {
    // Passes over members with nothing to show. A member with no letters found but a nonzero
    // FirstLetter or LastLetter is still printed, so that the stored fields can be compared with
    // the empty chain.
    if (m.letters.empty() && m.firstLetter == 0 && m.lastLetter == 0) return;
    out << "Member " << Shown(m.name, o) << " (MBR record " << m.record
        << "): " << (m.letters.empty() ? std::string("no letters") : "letters " + List(m.letters)) << " (FirstLetter "
        << m.firstLetter << ", LastLetter " << m.lastLetter << ", LastLetterRecord " << m.lastLetterRecord << ")\n";
  });
}

// Problems come with an empty prefix and separator and print as bare text; warnings come with
// "warning" and ": ".
void PrintProblems(std::ostream& out, const std::vector<Problem>& list, const char* prefix, const std::string& sep,
                   const ReportOptions& o) {
  for (const Problem& p : list) out << prefix << sep << Shown(p.text, o) << "\n";
}

// The one line that stands for the problems (or warnings) not kept.
void PrintLeftOut(std::ostream& out, int64_t leftOut, const char* what) {
  if (leftOut > 0) out << "... and " << leftOut << " more " << what << " (--max-problems 0 shows them all)\n";
}

void JsonProblems(std::ostream& out, const std::vector<Problem>& list) {
  out << "[";
  for (size_t i = 0; i < list.size(); ++i) {
    const Problem& p = list[i];
    // The comma goes before each element but the first, so the list needs no look ahead and ends
    // without a trailing comma.
    out << (i ? ",\n    " : "\n    ") << "{\"kind\": " << Json(ProblemKindName(p.kind))
        << ", \"file\": " << Json(p.file) << ", \"record\": " << p.record << ", \"text\": " << Json(p.text) << "}";
  }
  out << (list.empty() ? "]" : "\n  ]");
}

template <typename T>
std::string JsonNumbers(const std::vector<T>& v) {
  return "[" + List(v) + "]";
}

// Of the options, strict alone matters here: Json converts text the same way with or without
// --raw, and messages and members are written whether or not --dump was given.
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
  out << ",\n  \"problemsLeftOut\": " << r.problemsLeftOut << ", \"warningsLeftOut\": " << r.warningsLeftOut;
  out << ",\n  \"messages\": [";
  // Counts across the callbacks: it places the commas and, still 0 afterwards, tells that the
  // array is empty and closes on the same line. It must be reset before the members use it.
  size_t i = 0;
  r.ForEachMessage([&](const Message& m) {
    out << (i++ ? ",\n    " : "\n    ") << "{\"number\": " << m.number << ", \"record\": " << m.record
        << ", \"key\": " << m.key << ", \"from\": " << Json(m.from) << ", \"to\": " << Json(m.to)
        << ", \"subject\": " << Json(m.subject) << ", \"date\": " << Json(DateOf(m))
        << ", \"time\": " << Json(TimeOf(m)) << ", \"letterOf\": " << Json(m.letterOf)
        << ", \"textRecord\": " << m.textRecord << ", \"blocks\": " << JsonNumbers(m.blocks) << ", \"lines\": [";
    // Declared inside the callback so that each message's line array starts again without a comma.
    size_t k = 0;
    r.ForEachLine(m, [&](const std::string& line) { out << (k++ ? ", " : "") << Json(line); });
    out << "]}";
  });
  out << (i == 0 ? "]" : "\n  ]") << ",\n  \"members\": [";
  i = 0;
  r.ForEachMember([&](const Member& m) {
    out << (i++ ? ",\n    " : "\n    ") << "{\"record\": " << m.record << ", \"name\": " << Json(m.name)
        << ", \"inTree\": " << (m.inTree ? "true" : "false") << ", \"firstLetter\": " << m.firstLetter
        << ", \"lastLetter\": " << m.lastLetter << ", \"lastLetterRecord\": " << m.lastLetterRecord
        << ", \"letters\": " << JsonNumbers(m.letters) << "}";
  });
  out << (i == 0 ? "]" : "\n  ]") << "\n}\n";
}

}  // namespace

// None shares the I/O error code, so a failure whose kind was not recorded still does not exit as
// success. With no default case, a compiler can warn when a new kind is left out.
int ExitCodeOfFailure(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::NotOpened: return ExitNoInput;
    case ReadFailure::Denied: return ExitNoPermission;
    case ReadFailure::Locked: return ExitUnavailable;
    case ReadFailure::NotOfLayout: return ExitBadData;
    case ReadFailure::None:
    case ReadFailure::Fault: break;
  }
  return ExitIoError;
}

// The order matters: a read failure outranks whatever was found, since the check is then
// incomplete. Totals come from the count methods, not the lists' sizes, because the lists may have
// entries left out.
int ExitCodeOf(const CheckResult& result, bool strict) {
  if (!result.ioError.empty()) return ExitCodeOfFailure(result.ioFailure);
  if (result.ProblemCount() > 0 || (strict && result.WarningCount() > 0)) return ExitProblemsFound;
  return ExitDone;
}

// A read failure gives its reason and no counts. Under strict, warnings alone lead to the FAILED
// form, which may then read "FAILED: MAIL: 0 problems, 2 warnings; ...".
std::string SummaryLine(const CheckResult& r, bool strict) {
  if (!r.ioError.empty()) return "ERROR: " + r.name + ": " + r.ioError;
  const AreaCounts& c = r.counts;
  std::string counts = Plural(c.messages, "message", "messages") + ", " +
                       Plural(c.textBlocks, "text block", "text blocks") + ", " +
                       Plural(c.members, "member", "members") + ", " + Plural(c.letters, "letter", "letters") +
                       " chained";
  std::string warnings = Plural(r.WarningCount(), "warning", "warnings");
  if (ExitCodeOf(r, strict) == 0) return "OK: " + r.name + ": " + counts + "; " + warnings;
  return "FAILED: " + r.name + ": " + Plural(r.ProblemCount(), "problem", "problems") + ", " + warnings + "; " +
         counts;
}

void PrintReport(std::ostream& out, const CheckResult& result, const ReportOptions& options) {
  if (options.json) {
    PrintJson(out, result, options);
    return;
  }
  // After a failed read there is no complete area to dump, so the error summary is printed without
  // one. The JSON form has no such condition and reports the failure in "ioError".
  if (options.dump && result.ioError.empty()) PrintDump(out, result, options);
  PrintProblems(out, result.problems, "", "", options);
  PrintLeftOut(out, result.problemsLeftOut, "problems");
  PrintProblems(out, result.warnings, "warning", ": ", options);
  PrintLeftOut(out, result.warningsLeftOut, "warnings");
  out << platform::ShownName(SummaryLine(result, options.strict)) << "\n";
}

}  // namespace areacheck

// What ld-checkarea prints: one line per problem and warning, a summary line, and with
// --dump every message with its decoded text and every member's letter chain; or the whole
// result as one JSON object.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "tools/areacheck/AreaCheck.h"

namespace areacheck {

struct ReportOptions {
  bool dump = false;    // messages and letter chains as text
  bool json = false;    // everything as JSON instead of text
  bool raw = false;     // text fields as stored bytes instead of code page 437 turned to UTF-8
  bool strict = false;  // warnings count as problems
};

// Board text is code page 437: bytes 128..255 become their UTF-8 glyphs; control bytes (below
// 32, and 127) are shown as \xNN so that nothing invisible hides in a line.
std::string Cp437ToUtf8(std::string_view bytes);

// "OK: MAIL: 3 messages, ..." or "FAILED: MAIL: 2 problems, ...".
std::string SummaryLine(const CheckResult& result, bool strict);

// 0 consistent, 1 problems (or warnings under strict), 2 a file could not be read.
int ExitCodeOf(const CheckResult& result, bool strict);

void PrintReport(std::ostream& out, const CheckResult& result, const ReportOptions& options);

}  // namespace areacheck

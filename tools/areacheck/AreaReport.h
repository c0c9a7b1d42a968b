// What ld-checkarea prints: one line per problem and warning, a summary line, and with
// --dump every message with its decoded text and every member's letter chain; or the whole
// result as one JSON object.
#pragma once

#include <ostream>
#include <string>

#include "tools/areacheck/AreaCheck.h"

namespace areacheck {

struct ReportOptions {
  bool dump = false;    // messages and letter chains as text
  bool json = false;    // everything as JSON instead of text
  bool raw = false;     // text fields as stored bytes (control bytes still as \xNN), not turned to UTF-8
  bool strict = false;  // warnings count as problems
};

// "OK: MAIL: 3 messages, ..." or "FAILED: MAIL: 2 problems, ..."; printed through
// platform::ShownName (a file's path may be in it).
std::string SummaryLine(const CheckResult& result, bool strict);

// The tools' exit code (common/ExitCodes.h): 0 consistent, 1 problems (or warnings under
// strict), or the code of why a file could not be read.
int ExitCodeOf(const CheckResult& result, bool strict);
// The code for a file that could not be read: 66 not there or no plain file, 77 permission
// denied, 74 an I/O error, 69 a lock held through every try, 65 of no board file's layout.
int ExitCodeOfFailure(ReadFailure failure);

void PrintReport(std::ostream& out, const CheckResult& result, const ReportOptions& options);

}  // namespace areacheck

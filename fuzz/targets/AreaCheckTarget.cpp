#include <sstream>

#include "fuzz/targets/FuzzTargets.h"
#include "msgbase/CompressLine.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/areacheck/AreaReport.h"

namespace fuzz {

int FuzzAreaCheck(const uint8_t* data, size_t size) {
  FuzzBoard board;
  auto parts = SplitInput(data, size, 5);
  const Bytes options = parts[0].value_or(Bytes{});
  if (options.size() > 1)
    ApplyPokes(options.data() + 1, options.size() - 1, {&parts[1], &parts[2], &parts[3], &parts[4]});
  board.WriteFile("MAIL.HDR", parts[1]);
  board.WriteFile("MAIL.MSG", parts[2]);
  board.WriteFile("MAIL.MBR", parts[3]);
  board.WriteFile("ALIAS.SL2", parts[4]);
  board.Run([&] {
    areacheck::CheckOptions check;
    if (parts[4]) check.aliasPath = board.PathOf("ALIAS.SL2");
    check.decode = !options.empty() && (options[0] & 1) ? areacheck::DecodeMode::Always : areacheck::DecodeMode::Auto;
    // As ld-checkarea runs it: the report read from the copy alone, the problems bounded.
    if (!options.empty() && (options[0] & 2)) {
      check.keepRecords = false;
      check.maxProblems = options[0] >> 5;
    }
    areacheck::CheckResult result = areacheck::CheckArea(board.Dir(), "MAIL", check);
    std::ostringstream out;
    areacheck::ReportOptions report;
    report.dump = true;
    areacheck::PrintReport(out, result, report);
    report.json = true;
    areacheck::PrintReport(out, result, report);
    Consume(out.str());
    // The program's own reading of the stored lines, as the board's readers decode them.
    for (const areacheck::Message& m : result.messages)
      for (const std::string& line : m.storedLines) Consume(ExpandLine(line));
  });
  return 0;
}

}  // namespace fuzz

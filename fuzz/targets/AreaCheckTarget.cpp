#include <algorithm>
#include <map>
#include <sstream>

#include "fuzz/targets/FuzzTargets.h"
#include "msgbase/CompressLine.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/areacheck/AreaReport.h"

namespace fuzz {
namespace {

// What an area the checker finds sound must be, by the checker's own findings (kept in the
// result, or read from its copy when they are not kept): as many messages as the status
// block counts, in number order, each once; the area chain from FirstNumber through every
// message to LastNumber; every letter in its member's chain. And each line kept reads
// back as the program's own decoder reads it.
void CheckVerdict(const areacheck::CheckResult& r, bool decode) {
  for (const areacheck::Message& m : r.messages) {
    if (m.lines.size() != m.storedLines.size()) Finding("message " + std::to_string(m.number) + " lost a line");
    for (size_t i = 0; i < m.lines.size(); ++i) {
      const std::string expanded = ExpandLine(m.storedLines[i]);
      Consume(expanded);
      if (m.lines[i] != (decode ? expanded : m.storedLines[i]))
        Finding("message " + std::to_string(m.number) + " line " + std::to_string(i + 1) +
                " reads back otherwise than the program decodes it");
    }
  }
  if (!r.Ok()) return;
  std::vector<areacheck::Message> messages;
  r.ForEachMessage([&](const areacheck::Message& m) { messages.push_back(m); });
  std::map<std::string, std::vector<int32_t>> letters;
  r.ForEachMember([&](const areacheck::Member& m) { letters[m.name] = m.letters; });
  if (!r.messages.empty() && r.messages.size() != messages.size()) Finding("the messages kept are not the copy's");
  const size_t count = messages.size();
  if (r.status.messageCount != static_cast<int32_t>(count)) Finding("a sound area's MessageCount is not its messages");
  std::map<int32_t, const areacheck::Message*> byNumber;
  for (const areacheck::Message& m : messages)
    if (!byNumber.emplace(m.number, &m).second)
      Finding("a sound area holds message " + std::to_string(m.number) + " twice");
  for (size_t i = 1; i < count; ++i)
    if (messages[i - 1].number >= messages[i].number) Finding("a sound area's messages are not in number order");
  if (count == 0) return;
  if (r.status.highestNumber < messages.back().number) Finding("a sound area's HighestNumber is below a message");
  auto find = [&](int32_t number) {
    auto it = byNumber.find(number);
    return it == byNumber.end() ? nullptr : it->second;
  };
  size_t walked = 0;
  int32_t previous = 0;
  for (const areacheck::Message* m = find(r.status.firstNumber); m && walked <= count;
       m = m->nextInArea ? find(m->nextInArea) : nullptr) {
    if (m->prevInArea != previous) Finding("a sound area's chain links back wrong at " + std::to_string(m->number));
    previous = m->number;
    ++walked;
  }
  if (walked != count || previous != r.status.lastNumber)
    Finding("a sound area's chain does not run from FirstNumber through every message to LastNumber");
  for (const areacheck::Message& m : messages) {
    if (m.letterOf.empty()) continue;
    auto holder = letters.find(m.letterOf);
    if (holder == letters.end() ||
        std::find(holder->second.begin(), holder->second.end(), m.number) == holder->second.end())
      Finding("message " + std::to_string(m.number) + " is not in the chain of " + m.letterOf);
  }
}

}  // namespace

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
    CheckVerdict(result, check.decode == areacheck::DecodeMode::Always || result.status.compressText);
    std::ostringstream out;
    areacheck::ReportOptions report;
    report.dump = true;
    areacheck::PrintReport(out, result, report);
    report.json = true;
    std::ostringstream json;
    areacheck::PrintReport(json, result, report);
    if ((json.str().find("\"ok\": true") != std::string::npos) != result.Ok())
      Finding("the JSON report's \"ok\" is not the verdict");
    Consume(out.str() + json.str());
  });
  return 0;
}

}  // namespace fuzz

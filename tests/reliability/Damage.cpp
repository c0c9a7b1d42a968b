#include "tests/reliability/Damage.h"

#include <cctype>
#include <map>
#include <set>

using areacheck::CheckResult;
using areacheck::Message;
using areacheck::Problem;
using areacheck::ProblemKind;

std::vector<const Message*> InFlight(const CheckResult& r) {
  // The walk follows each link's record where it names one of that number, so that a number
  // given out twice (the letter in flight's, taken again by a later post) does not cut it.
  std::map<int32_t, const Message*> byRecord;
  for (const Message& x : r.messages) byRecord[x.record] = &x;
  auto next = [&](const Message& x) -> const Message* {
    if (x.nextInArea == 0) return nullptr;
    auto at = byRecord.find(x.nextInAreaRecord);
    if (at != byRecord.end() && at->second->number == x.nextInArea) return at->second;
    return r.FindMessage(x.nextInArea);
  };
  std::set<int32_t> onChain;
  const Message* m = r.FindMessage(r.status.firstNumber);
  for (size_t steps = 0; m != nullptr && steps <= r.messages.size() && onChain.insert(m->record).second; ++steps)
    m = next(*m);
  std::vector<const Message*> out;
  for (const Message& x : r.messages)
    if (x.number > r.status.highestNumber || !onChain.count(x.record)) out.push_back(&x);
  // A header the number index does not reach is off every chain the board walks.
  for (const Message& x : r.orphans) out.push_back(&x);
  return out;
}

namespace {

// text holds needle followed by something other than a digit (or by its end).
bool HasWord(const std::string& text, const std::string& needle) {
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    size_t end = at + needle.size();
    if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

// Whether a finding is about the letter in flight (header record, number). A number or key
// used twice where the other holder is the letter in flight counts too: the later letter is
// whole and indexed, the one in flight is not.
bool About(const Problem& p, int32_t record, int32_t number) {
  const std::string r = std::to_string(record), n = std::to_string(number);
  for (const char* before : {"HDR record ", "also in record "})
    if (HasWord(p.text, before + r)) return true;
  for (const char* before :
       {"message ", "LastLetter is ", "LastLetter ", "NextLetter ", "NextInArea ", "LastNumber is ", "FirstLetter "})
    if (HasWord(p.text, before + n)) return true;
  return false;
}

// The status counts every header but the one in flight.
bool CountsAllButOne(const Problem& p, const CheckResult& r) {
  return p.kind == ProblemKind::Status && p.text == "HDR status: MessageCount is " +
                                                        std::to_string(r.messages.size() - 1) + " but " +
                                                        std::to_string(r.messages.size()) + " headers are in use";
}

// An extension of the file (free records appended in one write) cut short: the records it
// wrote are lost to the free chain, the piece of a record after them is overwritten by the
// next extension.
bool TornExtension(const Problem& p) {
  return p.kind == ProblemKind::FileHeader && p.text.find("the file ends ") != std::string::npos &&
         p.text.find(" bytes into a record") != std::string::npos;
}

}  // namespace

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::None: return "no damage";
    case Verdict::Leak: return "free records lost to the free chain";
    case Verdict::InFlight: return "damage to the letter in flight";
    case Verdict::Beyond: return "damage beyond the letter in flight";
  }
  return "";
}

Verdict Judge(const CheckResult& r, int32_t record, int32_t number, bool several, std::vector<std::string>* beyond) {
  bool leak = false, inFlight = false;
  auto sort = [&](const Problem& p, bool warning) {
    // A free chain through records in use, or a record in use that the free chain still
    // holds, hands the record out again: that damage spreads, whatever record it is about.
    const bool spreads = p.kind == ProblemKind::FreeChain || p.kind == ProblemKind::FreeInUse;
    if ((warning && p.kind == ProblemKind::Unused) || TornExtension(p)) {
      leak = true;
    } else if (!spreads && record != 0 && (About(p, record, number) || CountsAllButOne(p, r))) {
      inFlight = true;
    } else {
      beyond->push_back((warning ? "warning: " : "") + p.text);
    }
  };
  for (const Problem& p : r.problems) sort(p, false);
  for (const Problem& p : r.warnings) sort(p, true);
  if (!r.ioError.empty()) beyond->push_back(r.ioError);
  if (several) beyond->push_back("more than one letter outside the area chain");
  if (!beyond->empty()) return Verdict::Beyond;
  return inFlight ? Verdict::InFlight : leak ? Verdict::Leak : Verdict::None;
}

Verdict JudgeLetters(const CheckResult& r, const std::vector<PostedLetter>& letters, std::vector<std::string>* beyond) {
  bool leak = false, within = false;
  const int64_t headers = static_cast<int64_t>(r.messages.size());
  auto sort = [&](const Problem& p, bool warning) {
    const bool spreads = p.kind == ProblemKind::FreeChain || p.kind == ProblemKind::FreeInUse;
    bool about = false;
    for (const PostedLetter& l : letters) about = about || About(p, l.record, l.number);
    // The status counts every header but some of the letters, or some whose headers are lost.
    for (int64_t off = -static_cast<int64_t>(letters.size()); off <= static_cast<int64_t>(letters.size()); ++off)
      about = about || (off != 0 && p.kind == ProblemKind::Status &&
                        p.text == "HDR status: MessageCount is " + std::to_string(headers + off) + " but " +
                                      std::to_string(headers) + " headers are in use");
    if ((warning && p.kind == ProblemKind::Unused) || TornExtension(p)) {
      leak = true;
    } else if (!spreads && about) {
      within = true;
    } else {
      beyond->push_back((warning ? "warning: " : "") + p.text);
    }
  };
  for (const Problem& p : r.problems) sort(p, false);
  for (const Problem& p : r.warnings) sort(p, true);
  if (!r.ioError.empty()) beyond->push_back(r.ioError);
  // A letter that took the number of one at risk (not indexed when the cut came) is off
  // the walk of the area chain by number only; the checker names the number used twice.
  for (const Message* m : InFlight(r)) {
    bool known = false;
    for (const PostedLetter& l : letters) known = known || l.record == m->record || l.number == m->number;
    if (!known) beyond->push_back("HDR record " + std::to_string(m->record) + " is off the area chain");
  }
  if (!beyond->empty()) return Verdict::Beyond;
  return within ? Verdict::InFlight : leak ? Verdict::Leak : Verdict::None;
}

Verdict JudgeAfterStop(const CheckResult& r, std::vector<std::string>* beyond, int32_t* record, int32_t* number) {
  std::vector<const Message*> flight = InFlight(r);
  int32_t rec = flight.empty() ? 0 : flight.back()->record;
  int32_t num = flight.empty() ? 0 : flight.back()->number;
  if (record) *record = rec;
  if (number) *number = num;
  return Judge(r, rec, num, flight.size() > 1, beyond);
}

Verdict JudgeAfterBatchStop(const CheckResult& r, int batch, std::vector<PostedLetter>* flight,
                            std::vector<std::string>* beyond) {
  flight->clear();
  for (const Message* m : InFlight(r)) flight->push_back(PostedLetter{m->record, m->number});
  if (flight->size() > static_cast<size_t>(batch))
    beyond->push_back(std::to_string(flight->size()) + " letters outside the area chain, more than a batch of " +
                      std::to_string(batch));
  const Verdict v = JudgeLetters(r, *flight, beyond);
  return beyond->empty() ? v : Verdict::Beyond;
}

std::string Shape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      out += text[i];
    } else if (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))) {
      out += 'N';
    }
  }
  // Member names too: "MBR record N (JOHN DOE)" counts as one kind whoever it is.
  for (size_t at = out.find("MBR record N ("); at != std::string::npos; at = out.find("MBR record N (", at + 1)) {
    size_t open = at + 13, close = out.find(')', open);
    if (close != std::string::npos) out.replace(open + 1, close - open - 1, "name");
  }
  return out;
}

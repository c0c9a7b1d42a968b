#include "app/send/SendNames.h"

#include <functional>
#include <string_view>

#include "app/core/MailCriteria.h"
#include "app/core/MailingLoop.h"
#include "app/send/SendState.h"
#include "common/ExitCodes.h"
#include "common/Text.h"
#include "files/UserFile.h"
#include "platform/ShownText.h"

namespace {

// ASCII letters upper-cased and every other byte kept, as the board's name comparison
// folds them.
char FoldByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void Fold(const std::string& name, std::string& out) {
  out.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) out[i] = FoldByte(name[i]);
}

// A name of more than 255 characters is no user's (a stored name has a length byte), and
// is compared whole, so that it never stands for a shorter one.
bool SameFolded(const std::string& name, const std::string& folded) {
  if (name.size() != folded.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (FoldByte(name[i]) != folded[i]) return false;
  return true;
}

uint64_t HashOf(const std::string& folded) { return std::hash<std::string_view>{}(folded); }

uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

size_t SendNames::SlotFor(uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = TagOf(hash);
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.entry == 0 || (s.tag == tag && SameFolded(names_[s.entry - 1].Name, folded_))) return i;
  }
}

void SendNames::Grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (size_t e = 0; e < hashes_.size(); ++e) {
    size_t i = static_cast<size_t>(hashes_[e]) & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = Slot{TagOf(hashes_[e]), static_cast<uint32_t>(e + 1)};
  }
}

bool SendNames::Add(const std::string& name) {
  if ((names_.size() + 1) * 2 > slots_.size()) Grow();
  Fold(name, folded_);
  const uint64_t hash = HashOf(folded_);
  Slot& s = slots_[SlotFor(hash)];
  if (s.entry != 0) return false;
  names_.push_back(SendName{name});
  hashes_.push_back(hash);
  s = Slot{TagOf(hash), static_cast<uint32_t>(names_.size())};
  return true;
}

SendName* SendNames::Find(const std::string& userName) {
  if (names_.empty()) return nullptr;
  Fold(userName, folded_);
  const Slot& s = slots_[SlotFor(HashOf(folded_))];
  return s.entry == 0 ? nullptr : &names_[s.entry - 1];
}

void SendNames::Clear() {
  names_.clear();
  hashes_.clear();
  slots_.clear();
}

// ---- The names of a run

namespace {
constexpr size_t kNameLineMax = 1024;
}  // namespace

void ReadNames(SendState& st) {
  const SendOptions& o = st.Options;
  st.Restricted = !o.To.empty() || !o.ToLists.empty();
  for (const std::string& name : o.To) st.Names.Add(name);
  for (const std::string& file : o.ToLists) {
    LineFile list;
    if (file == LetterFromStandardInput)
      OpenStandardInput(st, list);
    else
      OpenNamedFile(st, list, "the name list", file);
    list.OnStopRequest = [&st] { StopPoint(st, "reading the name list"); };
    while (!LineFileAtEnd(list)) {
      std::string name = BoardText(LineFileReadLine(list, kNameLineMax));
      TrimBlanks(name);
      // Blank lines and comment lines name nobody.
      if (!name.empty() && name.front() != '#') st.Names.Add(name);
    }
    LineFileClose(list);
  }
  // An empty list must not widen the run to everybody.
  if (st.Restricted && st.Names.Empty()) SendFail(st, ExitBadData, "the name list names nobody: no letter sent");
}

bool MarkNamedUser(SendState& st, const std::string& userName, bool matches) {
  if (!st.Restricted) return true;
  SendName* given = st.Names.Find(userName);
  if (!given) return false;
  given->Found = true;
  if (matches) given->Reached = true;
  return true;
}

void ResolveNames(SendState& st) {
  if (!st.Restricted) return;
  // The look-up's steps: a stop ends the run (nothing is posted yet); each live user's name
  // is marked.
  struct LookUp {
    SendState& st;
    bool Stop() {
      StopPoint(st, "looking up the names");
      return false;
    }
    bool Visit(int32_t, const UserRecord& user) {
      MarkNamedUser(st, user.UserName(), UserMatches(st.Options.Criteria, user));
      return true;
    }
    void Next(int32_t) {}
  } steps{st};
  ForEachUser(steps);
  UserFileRewind();
}

bool ReportMissedNames(SendState& st) {
  bool missed = false;
  // A dry run with --skip-unknown says what the real run would.
  const bool skip = st.Options.SkipUnknown;
  for (const SendName& w : st.Names.All()) {
    // A million lines to a slow terminal take long.
    StopPoint(st, "reporting the names");
    if (w.Reached) continue;
    missed = true;
    const std::string shown = platform::ShownBoardText(w.Name);
    const std::string why = !w.Found ? "no user is named '" + shown + "'"
                                     : "'" + shown + "' does not match the criteria: no letter for that user";
    if (skip)
      SendWarn(st, why + " (skipped)");
    else
      st.Rep.Line(why);
  }
  return missed;
}

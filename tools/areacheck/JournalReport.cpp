/*
 * Holds a mailing journal against a checked area to find out which users have each mailing's
 * letter on the board. CheckJournal first reads the journal's runs and groups resumed runs into
 * mailings, then walks the board's messages to build a sorted table of holders, and last reads the
 * journal's sent lines through the same handle to match the named recipients with that table. The
 * steps depend on each other in that order, and parallel vectors tie them together by index.
 * PrintJournalReport formats the finished report and computes little of its own.
 */
#include "tools/areacheck/JournalReport.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "common/ExitCodes.h"
#include "platform/ErrorText.h"
#include "platform/ShownText.h"

namespace areacheck {

namespace {

// A user of a mailing, as one number: the mailing and the name (collisions are left to
// chance: 64 bits for a count).
uint64_t HolderKey(size_t mailing, const std::string& name) {
  // The newline keeps number and name apart: mailing 1 with "2X" and mailing 12 with "X" would
  // otherwise give the same string. Board and journal names must both be keyed through here to
  // meet.
  return std::hash<std::string>{}(std::to_string(mailing) + '\n' + name);
}

// Changes ASCII letters alone, whatever the locale; bytes from 0x80 up stay as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Leaves exactly one slash at the end, and "/" as it is, so that two spellings of a directory
// compare equal as strings.
std::string CanonicalDirectory(const std::string& name) {
  std::string dir = platform::CanonicalPath(name);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir == "/" ? dir : dir + "/";
}

// What a mailing's letters carry, from its first run's start line.
struct MailingMark {
  std::string sender, subject;
  JournalPostStamp stamp;
  // While false, Carries matches no message, and the mailing ends up with no holders.
  bool stampRead = false;
  // When set, the letter's text is not compared with letterDigest; the stamp, sender and subject
  // must do.
  bool personalize = false;
  std::string letterDigest;

  bool Carries(const Message& m) const {
    // The board's year has two digits, so a stamp of 2024 is compared as 24. The match is to the
    // minute, and the board's text is converted before it is compared with the journal's.
    return stampRead && m.year == stamp.Year % 100 && m.month == stamp.Month && m.day == stamp.Day &&
           m.hour == stamp.Hour && m.minute == stamp.Minute && JournalBoardText(m.from) == sender &&
           JournalBoardText(m.subject) == subject;
  }
};

// One user of one mailing: count is the number of matching letters held, and named is set once a
// sent line of the mailing lists the user.
struct Holder {
  uint64_t key = 0;
  size_t mailing = 0;
  int64_t count = 0;
  bool named = false;
};

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// True when a user holds a mailing's letter more than once, or when a recipient journalled as
// stored holds none. Holders that no line names do not count as doubt.
bool JournalReport::Doubtful() const {
  for (const JournalMailing& m : mailings)
    if (m.twice > 0) return true;
  for (const JournalRunReport& r : runs)
    if (r.storedGone > 0) return true;
  return false;
}

// Clears out first, so after a false return it may be partly filled and should not be used.
// exitCode may be null and is set on failure alone.
bool CheckJournal(const CheckResult& result, const std::string& dir, const std::string& path, JournalReport& out,
                  std::string& error, int* exitCode) {
  out = JournalReport{};
  out.path = path;
  platform::FileHandle h = platform::kNoHandle;
  int code = JournalOpenRead(path, &h);
  if (code != platform::kErrNone) {
    // Looks at the name again after a failed open, because "not a plain file" is a clearer reason
    // than the open's own code and has its own exit code.
    const std::string notPlain = platform::NotPlainFileText(path);
    error = "cannot read the journal '" + path + "': " + (notPlain.empty() ? platform::OpenErrorText(path, code) : notPlain);
    if (exitCode) *exitCode = notPlain.empty() ? OpenFailureExitCode(path, code) : ExitNoInput;
    return false;
  }
  JournalRuns runs;
  code = JournalReadRuns(h, runs);
  if (code != platform::kErrNone) {
    platform::Fs().Close(h);
    error = "cannot read the journal '" + path + "': " + platform::ErrorText(code);
    if (exitCode) *exitCode = FileErrorExitCode(code);
    return false;
  }
  out.unreadable = runs.Unreadable;
  out.other = runs.Other;
  out.orphans = runs.Orphans;

  // The runs, each with the mailing it belongs to.
  const std::string area = JournalFileText(CanonicalDirectory(dir));
  // Maps a run's id to its index. runs.Runs, out.runs and mailingOfRun share that index, so every
  // pass of the loop must append one entry to the last two.
  std::unordered_map<std::string, size_t> byId;
  std::vector<size_t> mailingOfRun;  // index into out.mailings, or SIZE_MAX
  std::vector<MailingMark> marks;
  for (size_t i = 0; i < runs.Runs.size(); ++i) {
    JournalRunReport rep;
    rep.run = std::move(runs.Runs[i]);
    rep.thisArea = rep.run.Start.MailArea == area;
    rep.mailing = i;
    // Looked up before this run's own id is entered, so it can resolve to an earlier run alone.
    // That run's mailing is already the first of its chain: if run 1 resumes 0 and run 2 resumes
    // 1, all three get mailing 0. An unknown id leaves the run starting a mailing of its own.
    if (!rep.run.Start.ResumeOf.empty()) {
      auto found = byId.find(rep.run.Start.ResumeOf);
      if (found != byId.end()) rep.mailing = out.runs[found->second].mailing;
    }
    byId[rep.run.Start.Run] = i;
    size_t mailing = SIZE_MAX;
    if (rep.thisArea && rep.mailing == i) {
      // out.mailings and marks grow together here, so one index serves both.
      mailing = out.mailings.size();
      out.mailings.push_back(JournalMailing{i});
      const JournalStart& s = rep.run.Start;
      MailingMark mark{s.Sender, s.Subject, {}, false, s.Personalize, s.LetterDigest};
      mark.stampRead = JournalReadPostStamp(s, mark.stamp);
      marks.push_back(std::move(mark));
    } else if (rep.thisArea) {
      mailing = mailingOfRun[rep.mailing];
    }
    mailingOfRun.push_back(mailing);
    out.runs.push_back(std::move(rep));
  }

  // Who holds each mailing's letter on the board.
  std::unordered_set<std::string> members;
  result.ForEachMember([&](const Member& m) { members.insert(m.name); });
  // Header records reported off the area chain, which cannot count as letters reachable there.
  std::unordered_set<int32_t> offAreaChain;
  for (const Problem& p : result.problems)
    if (p.kind == ProblemKind::AreaChain && p.file == "HDR") offAreaChain.insert(p.record);
  std::vector<std::pair<uint64_t, size_t>> held;  // a key and its mailing, for each letter held
  if (!marks.empty()) {
    result.ForEachMessage([&](const Message& m) {
      for (size_t k = 0; k < marks.size(); ++k) {
        const MailingMark& mark = marks[k];
        if (!mark.Carries(m)) continue;
        // A letter counts as held when it is in a letter chain. Outside one it counts if its
        // addressee is no member and its record is not reported off the area chain; a member's
        // letter that is in no chain does not count.
        const bool linked =
            !m.letterOf.empty() || (members.count(Upper(m.to)) == 0 && offAreaChain.count(m.record) == 0);
        if (!linked) continue;
        // Left to the end because it reads the message's whole text, which the cheaper tests above
        // spare for most non-matching messages.
        if (!mark.personalize) {
          JournalLetterDigest digest;
          result.ForEachLine(m, [&digest](const std::string& line) { digest.Line(line); });
          if (digest.Hex() != mark.letterDigest) continue;
        }
        held.emplace_back(HolderKey(k, JournalBoardText(m.to)), k);
      }
    });
  }
  // Brings equal keys together for counting and leaves holders in the order lower_bound needs.
  // Keys 5, 5, 9 give two holders, with counts 2 and 1.
  std::sort(held.begin(), held.end());
  std::vector<Holder> holders;
  for (const auto& [key, mailing] : held) {
    if (holders.empty() || holders.back().key != key) holders.push_back(Holder{key, mailing});
    ++holders.back().count;
  }
  // Swapping with an empty vector gives the memory back at once, which clear() need not do.
  std::vector<std::pair<uint64_t, size_t>>().swap(held);

  // Each recipient the journal names, against them.
  JournalReader reader(h);
  JournalLine line;
  while (reader.Next(line)) {
    if (line.Kind != JournalLineKind::Sent) continue;
    auto found = byId.find(line.Run);
    if (found == byId.end() || mailingOfRun[found->second] == SIZE_MAX) continue;
    JournalRunReport& rep = out.runs[found->second];
    const size_t mailing = mailingOfRun[found->second];
    for (const JournalRecipient& r : line.Recipients) {
      // Counts entries, not distinct users: a name listed twice adds two.
      ++rep.listed;
      const uint64_t key = HolderKey(mailing, r.Name);
      auto at = std::lower_bound(holders.begin(), holders.end(), key,
                                 [](const Holder& x, uint64_t k) { return x.key < k; });
      if (at != holders.end() && at->key == key) {
        ++rep.holding;
        at->named = true;
      } else if (r.Number != 0) {
        // A recipient with a nonzero number was journalled as stored, so holding no letter now is
        // a discrepancy; one with number 0 is merely listed.
        ++rep.storedGone;
      }
    }
  }
  // The loop also ends when reading fails, so the error must be asked for before the counts are
  // relied on.
  code = reader.Error();
  platform::Fs().Close(h);
  if (code != platform::kErrNone) {
    error = "cannot read the journal '" + path + "': " + platform::ErrorText(code);
    if (exitCode) *exitCode = FileErrorExitCode(code);
    return false;
  }
  for (const Holder& x : holders) {
    JournalMailing& mailing = out.mailings[x.mailing];
    ++mailing.holders;
    // Counts users, not extra letters: someone holding three adds one.
    if (x.count > 1) ++mailing.twice;
    if (!x.named) ++mailing.notListed;
  }
  return true;
}

void PrintJournalReport(std::ostream& out, const JournalReport& report) {
  auto line = [&out](const std::string& text) { out << platform::ShownName(text) << "\n"; };
  // Covers the runs of other areas too, unlike the mailing count in the same line.
  int64_t unfinished = 0;
  for (const JournalRunReport& r : report.runs)
    if (r.run.Unfinished()) ++unfinished;
  std::string head = "journal '" + report.path + "': " + Count(static_cast<int64_t>(report.runs.size()), "run", "runs") +
                     " (" + std::to_string(unfinished) + " unfinished), " +
                     Count(static_cast<int64_t>(report.mailings.size()), "mailing", "mailings") + " into this area";
  if (report.unreadable > 0) head += "; " + Count(report.unreadable, "line does", "lines do") + " not parse";
  if (report.orphans > 0) head += "; " + Count(report.orphans, "line belongs", "lines belong") + " to no run";
  line(head);
  for (const JournalRunReport& r : report.runs) {
    const JournalStart& s = r.run.Start;
    std::string text = "run " + s.Run + " of " + s.Time + " from '" + s.Sender + "', subject '" + s.Subject + "'";
    if (!s.ResumeOf.empty()) text += ", resuming " + s.ResumeOf;
    if (!r.thisArea) {
      line(text + ": another MAIL area ('" + s.MailArea + "'), not counted");
      continue;
    }
    if (!r.run.Ended) {
      text += ": no end line";
    } else {
      const JournalEnd& e = r.run.End;
      text += ": ended with exit " + std::to_string(e.Exit) + " (" + std::to_string(e.Scanned) + " scanned, " +
              std::to_string(e.Notified) + " notified";
      if (e.HeldAlready > 0) text += ", " + std::to_string(e.HeldAlready) + " held it already";
      if (!e.Stopped.empty()) text += ", stopped by " + e.Stopped;
      if (!e.GaveUp.empty()) text += ", gave up: " + e.GaveUp;
      text += ")";
    }
    // A run that was resumed names its successor instead of offering --resume, even if it was
    // itself left unfinished.
    if (!r.run.ResumedBy.empty())
      text += ", resumed by " + r.run.ResumedBy;
    else if (r.run.Unfinished())
      text += ", unfinished (--resume continues it)";
    text += "; " + Count(r.listed, "recipient", "recipients") + " in its lines, " + std::to_string(r.holding) +
            (r.holding == 1 ? " holds" : " hold") + " the letter";
    if (r.storedGone > 0) text += ", " + std::to_string(r.storedGone) + " named as stored hold none";
    line(text);
  }
  for (const JournalMailing& m : report.mailings) {
    // first is an index into report.runs, so the runs must keep the order CheckJournal gave them.
    std::string text = "mailing of run " + report.runs[m.first].run.Start.Run + ": " +
                       Count(m.holders, "user holds", "users hold") + " the letter, " +
                       (m.twice == 0 ? std::string("none twice") : std::to_string(m.twice) + " of them more than once");
    if (m.notListed > 0) text += ", " + std::to_string(m.notListed) + " not in its runs' lines";
    line(text);
  }
}

}  // namespace areacheck

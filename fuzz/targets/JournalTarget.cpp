/*
 * Gives the input as a journal file to the journal's reader twice: once to gather the runs and
 * check their counts, once line by line to check that what was parsed survives a round trip. Each
 * start, sent or end line is written again from its parsed form, parsed back and compared field by
 * field; a difference ends in Finding. The seeds come from the same line writers.
 */
#include "app/send/SendJournal.h"
#include "fuzz/targets/FuzzTargets.h"

namespace fuzz {
namespace {

// Order counts: the same recipients in another order are a difference.
bool SameRecipients(const std::vector<JournalRecipient>& a, const std::vector<JournalRecipient>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].User != b[i].User || a[i].Name != b[i].Name || a[i].Number != b[i].Number || a[i].Record != b[i].Record)
      return false;
  return true;
}

bool SameStart(const JournalStart& a, const JournalStart& b) {
  // The names are listed only up to JournalNamesListed of them.
  const bool listed = static_cast<size_t>(a.ToCount) <= JournalNamesListed;
  // With more names than are listed, a.To is not compared and b.To must be empty, since the line
  // written again may carry no names.
  return JournalFirstDifference(a, b).empty() && a.Run == b.Run && a.ResumeOf == b.ResumeOf && a.Time == b.Time &&
         a.Program == b.Program && a.Config == b.Config && a.Letter == b.Letter && a.PostDate == b.PostDate &&
         a.PostTime == b.PostTime && (!listed || a.To == b.To) && (listed || b.To.empty());
}

bool SameEnd(const JournalEnd& a, const JournalEnd& b) {
  return a.Run == b.Run && a.Time == b.Time && a.Scanned == b.Scanned && a.Matched == b.Matched &&
         a.Notified == b.Notified && a.HeldAlready == b.HeldAlready && a.NotStored == b.NotStored &&
         a.Stopped == b.Stopped && a.GaveUp == b.GaveUp && a.Exit == b.Exit;
}

}  // namespace

int FuzzJournal(const uint8_t* data, size_t size) {
  FuzzBoard board;
  board.WriteFile("journal.jsonl", Bytes(data, data + size));
  board.Run([] {
    platform::FileHandle h = platform::kNoHandle;
    // The file was written just above and the board directory is the current one, so a failed open
    // does not come from the input's bytes.
    if (JournalOpenRead("journal.jsonl", &h) != platform::kErrNone) Finding("the journal did not open");
    JournalRuns runs;
    JournalReadRuns(h, runs);
    for (const JournalRun& run : runs.Runs) {
      Consume(run.Unfinished() ? 1 : 0);
      Consume(run.Recipients + run.Stored);
      // Must hold however damaged the lines are; equal counts are fine.
      if (run.Stored > run.Recipients) Finding("a run has more letters stored than recipients");
    }
    // Every line of a run the reader takes is one the writer writes again the same.
    JournalReader reader(h);
    JournalLine line;
    while (reader.Next(line)) {
      if (line.Kind == JournalLineKind::Start) {
        if (!SameStart(line.Start, JournalParseLine(JournalStartLine(line.Start)).Start))
          Finding("a start line does not read back as written: " + JournalStartLine(line.Start));
      } else if (line.Kind == JournalLineKind::Sent) {
        // The kind is checked too, so that a line parsing back as something else is caught even
        // when its recipient list is empty.
        const JournalLine again = JournalParseLine(JournalSentLine(line.Run, line.Recipients));
        if (again.Kind != JournalLineKind::Sent || again.Run != line.Run ||
            !SameRecipients(again.Recipients, line.Recipients))
          Finding("a sent line does not read back as written: " + JournalSentLine(line.Run, line.Recipients));
      } else if (line.Kind == JournalLineKind::End) {
        if (!SameEnd(line.End, JournalParseLine(JournalEndLine(line.End)).End))
          Finding("an end line does not read back as written: " + JournalEndLine(line.End));
      }
    }
    platform::Fs().Close(h);
  });
  return 0;
}

std::vector<Bytes> JournalSeeds() {
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  JournalStart s;
  s.Run = "20261222T060000-3fa94c0e";
  s.Time = "2026-12-22T06:00:00+01:00";
  s.Config = "/srv/bbs/CONFIG.SL2";
  s.Board = "/srv/bbs/";
  s.MailArea = "/srv/bbs/msgs/mail/";
  s.Criteria = JournalCriteria{{{20, ""}, {255, ""}, {0, "AC"}, {0, ""}, {0, ""}, {0, "X"}}};
  s.To = {"Ann", JournalBoardText("\x8E" "SA \x01")};
  s.ToCount = 2;
  // Taken from To as it stands here, so To must be filled first; ToCount is its size, 2.
  s.ToDigest = JournalNamesDigest(s.To);
  s.Sender = "SYSOP";
  s.Subject = JournalBoardText("News \x81\x07");
  s.PostDate = "2026-12-22";
  s.PostTime = "06:00";
  s.Letter = "news.txt";
  s.LetterDigest = std::string(64, 'c');
  // Copied once s is complete: the resumed run keeps its settings and differs in Run and ResumeOf
  // alone.
  JournalStart resume = s;
  resume.Run = "20261222T070000-00000001";
  resume.ResumeOf = s.Run;
  JournalEnd e;
  e.Run = s.Run;
  e.Time = s.Time;
  e.Scanned = 40;
  e.Matched = 3;
  e.Notified = 2;
  e.NotStored = 1;
  e.Stopped = "SIGTERM";
  e.Exit = 70;
  // Starts from e, so Stopped has to be emptied and Exit set to 0; counts not set again stay, such
  // as Scanned at 40.
  JournalEnd done = e;
  done.Run = resume.Run;
  done.Stopped.clear();
  done.HeldAlready = 2;
  done.Exit = 0;
  const std::string sent = JournalSentLine(s.Run, {{1, "Ann", 41, 41}, {3, JournalBoardText("\x8E" "SA"), 0, 0}});
  // The first seed is a stopped run and the run resuming it, each with its end line. The second
  // has no end line.
  return {
      text(JournalStartLine(s) + "\n" + sent + "\n" + JournalEndLine(e) + "\n" + JournalStartLine(resume) + "\n" +
           JournalSentLine(resume.Run, {{7, "Bob", 42, 43}}) + "\n" + JournalEndLine(done) + "\n"),
      // A kill's fragment, another program's line, blank lines and CR LF.
      text("{\"an\":\"older line\"}\r\n\n" + JournalStartLine(s) + "\n" + sent.substr(0, sent.size() / 2) + "\n" +
           sent + "\r\n"),
  };
}

}  // namespace fuzz

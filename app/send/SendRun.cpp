// Sections: the journal (its start, the run a resume continues); the user loop (start, one
// user, progress, the lines at the end, the exit code); the program, whose every way out
// once the run has started ends its journal. The stages' own modules: SendReport (the lines
// on standard error), SendLetter, SendNames, SendBoard, SendState (what they share).
#include "app/send/SendRun.h"

#include <chrono>
#include <functional>
#include <memory>

#include "app/core/LetterText.h"
#include "app/core/MailCriteria.h"
#include "app/core/MailingLoop.h"
#include "app/core/PostGaps.h"
#include "app/core/Startup.h"
#include "app/core/LineFile.h"
#include "app/send/DeliveredLetters.h"
#include "app/send/SendJournal.h"
#include "app/send/SendLetter.h"
#include "app/send/SendNames.h"
#include "app/send/SendBoard.h"
#include "app/send/SendReport.h"
#include "app/send/SendState.h"
#include "areas/AreaList.h"
#include "areas/AreaLookup.h"
#include "common/ExitCodes.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/UserFile.h"
#include "files/WriteBarrier.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"
#include "msgbase/PostMessage.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/LineConsole.h"
#include "platform/ProcessEnv.h"
#include "platform/ShownText.h"
#include "platform/Signals.h"

namespace {

constexpr double kProgressEverySeconds = 0.2;
// Letters in a row refused for their lock before the run gives up: the area is held for
// good, and each refusal costs some 23 s of waiting.
constexpr int kRefusalsToGiveUp = 3;

static_assert(ExitDone == JournalExitDone, "the journal tells a finished run by its exit code");

// ---- The journal

// The journal is opened before any board file and kept open to the end, so that a journal
// that cannot be appended to is found before a letter goes out (a cron job that retries on
// the exit code would post everything twice). Only a plain file: a symbolic link planted in
// a shared log directory is not followed, and a FIFO or a device is not written to. A
// resume reads the journal's runs through the same handle, before the board is opened: one
// with no unfinished run ends the program there.
void OpenJournal(SendState& st) {
  const SendOptions& o = st.Options;
  const std::string& name = o.LogFile;
  if (name.empty()) return;
  platform::FoundFile found;
  if (o.Resume && platform::Fs().Find(name, &found) != platform::kErrNone && platform::NotPlainFileText(name).empty()) {
    if (!o.Quiet)
      st.Rep.Line("no unfinished run in the log file '" + name + "' (no such file): nothing to resume, no letter sent");
    platform::EndProgram(ExitDone);
  }
  const int code = JournalOpen(st.Journal, name);
  if (code != platform::kErrNone) {
    const std::string notPlain = platform::NotPlainFileText(name);
    const std::string why =
        notPlain.empty() ? platform::OpenErrorText(name, code) : notPlain + " (the log must be a plain file)";
    const bool denied = notPlain.empty() && code == platform::kErrAccessDenied;
    SendFail(st, denied ? ExitNoPermission : ExitCannotCreate,
             "cannot open the log file '" + name + "' for appending: " + why);
  }
  if (!o.Resume) return;
  if (int read = JournalReadRuns(st.Journal.Handle, st.Runs))
    SendFail(st, FileErrorExitCode(read), "cannot read the log file '" + name + "': " + DosErrorText(read));
  if (std::none_of(st.Runs.Runs.begin(), st.Runs.Runs.end(), [](const JournalRun& r) { return r.Unfinished(); })) {
    if (!o.Quiet) st.Rep.Line("no unfinished run in the log file '" + name + "': nothing to resume, no letter sent");
    platform::EndProgram(ExitDone);
  }
}

// The first failed append of the run is reported, once; the run goes on, since a resume
// learns from the board, not from the journal, who holds the letter.
void ReportJournal(SendState& st, const JournalAppendOutcome& outcome) {
  if (outcome.Ok() || st.JournalFailed) return;
  st.JournalFailed = true;
  st.Rep.Line("cannot write the log file '" + st.Options.LogFile + "': " + JournalFailureText(outcome));
}

// The loop's two calls: after each letter, and at a gap.
void NoteSent(SendState& st, JournalRecipient recipient) {
  if (st.Started) ReportJournal(st, JournalNoteSent(st.Journal, std::move(recipient)));
}
void FlushSent(SendState& st) {
  if (st.Started) ReportJournal(st, JournalFlushSent(st.Journal));
}

// What the start line says of the options; its run, time and post date and time come when
// the loop starts.
void DescribeRun(SendState& st) {
  const SendOptions& o = st.Options;
  JournalStart& s = st.Start;
  for (size_t i = 0; i < CriteriaTable.size(); ++i) {
    const Criterion& row = CriteriaTable[i];
    if (row.Kind == CriterionKind::Level)
      s.Criteria[i].Level = o.Criteria.*row.Level;
    else
      s.Criteria[i].Letters = CriterionText(row, o.Criteria);
  }
  if (st.Restricted) {
    std::vector<std::string> names;
    names.reserve(st.Names.Size());
    for (const SendName& n : st.Names.All()) names.push_back(JournalBoardText(n.Name));
    s.ToCount = static_cast<int64_t>(names.size());
    if (names.size() <= JournalNamesListed) s.To = names;
    s.ToDigest = JournalNamesDigest(std::move(names));
  }
  s.SkipUnknown = o.SkipUnknown;
  s.Sender = JournalBoardText(o.Sender);
  s.Subject = JournalBoardText(o.Subject);
  s.Letter = JournalFileText(o.LetterFile);
  s.Personalize = o.Personalize;
}

// The header's post date and time as the start line gives them, the century from the
// clock read just after.
void SetPostStamp(JournalStart& s, const MessageHeader& header, int year) {
  const int century = year - (year % 100 - header.PostYear() + 100) % 100;
  s.PostDate = JournalPostDate(century, header.PostMonth(), header.PostDay());
  s.PostTime = JournalPostTime(header.PostHour(), header.PostMinute());
}

// The one header of the run: a resumed run's letters carry the first run's post date and
// time, so that the board tells them for the run's.
MessageHeader RunHeader(const SendState& st) {
  MessageHeader header = MailingHeader(st.Options.Sender, st.Options.Subject);
  if (!st.Resuming) return header;
  JournalPostStamp stamp;
  JournalReadPostStamp(st.Resumed, stamp);
  const uint8_t time[2] = {static_cast<uint8_t>(stamp.Hour), static_cast<uint8_t>(stamp.Minute)};
  const uint8_t date[3] = {static_cast<uint8_t>(stamp.Year % 100), static_cast<uint8_t>(stamp.Month),
                           static_cast<uint8_t>(stamp.Day)};
  header.SetPostTime(time);
  header.SetPostDate(date);
  return header;
}

// --resume: the unfinished run of this board that this one continues, the latest whose
// options are these; none of this board's ends the program (a good end: a resume after
// every run, from cron, says nothing under -q), and one whose options differ is refused
// naming the first difference. Then the board is read for the run's letters.
void ChooseResumedRun(SendState& st) {
  if (!st.Options.Resume) return;
  const JournalRun* latest = nullptr;
  const JournalRun* chosen = nullptr;
  int elsewhere = 0;
  for (const JournalRun& r : st.Runs.Runs) {
    if (!r.Unfinished()) continue;
    if (r.Start.Board != st.Start.Board || r.Start.MailArea != st.Start.MailArea) {
      ++elsewhere;
      continue;
    }
    latest = &r;
    if (JournalFirstDifference(r.Start, st.Start).empty()) chosen = &r;
  }
  const std::string log = "the log file '" + st.Options.LogFile + "'";
  if (!latest) {
    CloseBoardFiles();
    if (!st.Options.Quiet)
      st.Rep.Line("no unfinished run of this board in " + log + " (" + std::to_string(elsewhere) +
                  (elsewhere == 1 ? " of another board" : " of other boards") + "): nothing to resume, no letter sent");
    platform::EndProgram(ExitDone);
  }
  const JournalRun& run = chosen ? *chosen : *latest;
  const std::string named = "run " + run.Start.Run + " of " + run.Start.Time;
  JournalPostStamp stamp;
  if (!chosen) {
    CloseBoardFiles();
    SendFail(st, ExitUsage,
             "cannot resume " + named + ": " + JournalFirstDifference(run.Start, st.Start) +
                 " (a resume takes the run's board, criteria, names, sender, subject and letter)");
  }
  if (!JournalReadPostStamp(run.Start, stamp)) {
    CloseBoardFiles();
    SendFail(st, ExitBadData, "cannot resume " + named + ": its post date and time in " + log + " are no date");
  }
  st.Resuming = true;
  st.Resumed = run.Start;
  st.Start.ResumeOf = run.Start.Run;
  StopPoint(st, "reading the MAIL area's headers");
  if (!st.Delivered.Find(RunHeader(st))) {
    CloseBoardFiles();
    SendFail(st, ExitUnavailable, "cannot resume " + named + ": the MAIL area's header file stayed locked: no letter sent");
  }
  if (!st.Options.Quiet)
    st.Rep.Line("resuming " + named + ": " + std::to_string(st.Delivered.Count()) +
                (st.Delivered.Count() == 1 ? " letter" : " letters") + " of it in the MAIL area");
  StopPoint(st, "reading the MAIL area's headers");
}

// ---- The user loop

std::string Users(int32_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); }

// What the loop over the user file carries from one user to the next.
struct UserLoop {
  int16_t maxLines = 0;
  bool warned = false, truncated = false;
  std::unique_ptr<MessageText> shared;  // the letter every user gets; none when personalized
  PersonalLetters personal;             // with --personalize: each user's letter
  bool personalized = false;            // each user's letter is made for that user
  MessageHeader header;                 // one header for the whole run, as the interactive run makes it
  int32_t total = 0;                    // user records when the run began
  int32_t n = 1;                        // the user record being read
  int refusedInRow = 0;
  std::chrono::steady_clock::time_point start, lastShown;
};

// The letter as every user gets it, and, with a journal, its digest (with --personalize,
// of the letter before the names go in).
void PrepareLetter(SendState& st, UserLoop& loop) {
  const SendOptions& o = st.Options;
  loop.maxLines = TheArea.Status.MaxLines();
  if (o.Personalize) StartPersonalLetters(loop.personal, st.LetterLines);
  // A letter without placeholders is the same for everybody: it is made once.
  loop.personalized = o.Personalize && loop.personal.any;
  if (!o.DryRun && !loop.personalized) {
    loop.shared = LetterMessage(st.LetterLines, loop.maxLines, loop.truncated);
    if (loop.truncated || st.LetterMore) WarnTruncated(st, loop.maxLines, loop.warned);
  }
  if (st.Journal.Handle == platform::kNoHandle) return;
  bool truncated = false;
  std::unique_ptr<MessageText> unnamed;
  if (o.Personalize) unnamed = LetterMessage(st.LetterLines, loop.maxLines, truncated);
  const MessageText& text = unnamed ? *unnamed : *loop.shared;
  JournalLetterDigest digest;
  for (int i = 1; i <= text.LineCount; ++i) digest.Line(TextGetLine(text, i));
  st.Start.LetterDigest = digest.Hex();
  TextFree(unnamed);
  DescribeRun(st);
}

void StartUserLoop(SendState& st, UserLoop& loop) {
  const SendOptions& o = st.Options;
  loop.header = RunHeader(st);
  if (st.Journal.Handle != platform::kNoHandle) {
    const platform::DateTime now = platform::TheClock().Now();
    st.Start.Time = IsoTime(now, platform::UtcOffsetMinutes(now));
    st.Start.Run = JournalRunId(now);
    SetPostStamp(st.Start, loop.header, now.year);
    // A run whose start line is not in the journal could not be resumed: it posts nothing.
    const JournalAppendOutcome outcome = JournalWriteStart(st.Journal, st.Start);
    if (!outcome.Ok()) {
      CloseBoardFiles();
      SendFail(st, FileErrorExitCode(outcome.Code),
               "cannot write the log file '" + o.LogFile + "': " + JournalFailureText(outcome) + ": no letter sent");
    }
    st.Started = true;
  }

  loop.total = SharedRecordCount(UserFile);
  loop.start = std::chrono::steady_clock::now();
  loop.lastShown = loop.start - std::chrono::seconds(1);
  GapsStart(o.Gaps);
  SetAreaWritebackAhead(!o.DryRun && o.SyncAtEnd);
}

// Posts the letter to one matching user. False when a stop ended the wait for the area's
// lock: that user is not reached and the run ends.
bool SendToUser(SendState& st, UserLoop& loop, const std::string& name) {
  SendCounts& rec = st.Counts;
  const MessageText* letter = loop.shared.get();
  if (loop.personalized) {
    letter = &PersonalLetter(loop.personal, name, loop.maxLines, loop.truncated);
    if (loop.truncated || st.LetterMore) WarnTruncated(st, loop.maxLines, loop.warned);
  }
  // A resumed run passes over whoever holds the letter already.
  if (st.Resuming && st.Delivered.MayHold(name) &&
      st.Delivered.Holds(name, TextStreamOf(*letter, TheArea.Status.CompressText()))) {
    ++rec.HeldAlready;
    return true;
  }
  loop.header.SetToName(name);
  const int32_t record = PostInBatch(*letter, loop.header);
  if (record == 0 && platform::StopRequested()) {
    --rec.Matched;
    rec.Stopped = platform::StopSignalName();
    return false;
  }
  loop.refusedInRow = record != 0 ? 0 : loop.refusedInRow + 1;
  if (loop.refusedInRow == kRefusalsToGiveUp)
    rec.GaveUp = "the MAIL area's files stayed locked for " + std::to_string(kRefusalsToGiveUp) + " letters in a row";
  // Only a letter that was stored counts, as in the interactive run, once its batch is.
  if (record != 0) {
    st.InBatch.push_back(JournalRecipient{loop.n, JournalBoardText(name), loop.header.MessageNumber(), record});
    ++st.NotifiedInBatch;
  } else {
    ++st.NotStored;
    NoteSent(st, JournalRecipient{loop.n, JournalBoardText(name), 0, 0});
  }
  return true;
}

// The batch in place is out: its letters are stored, counted and put in the journal.
void BatchStored(SendState& st) {
  for (JournalRecipient& r : st.InBatch) NoteSent(st, std::move(r));
  st.Counts.Notified += st.NotifiedInBatch;
  st.InBatch.clear();
  st.NotifiedInBatch = 0;
}

// The run ends in another way than its own (a file that failed): a batch between two
// letters goes out as at the run's end; one cut short in the middle of a letter is in
// flight, and its letters are not reported as sent.
void SettleBatch(SendState& st) {
  if (TheArea.Batch && TheArea.HeaderFile.LockDepth == 1 && !WriteFailed) {
    try {
      EndBatch();
      BatchStored(st);
    } catch (const platform::ProgramExit&) {
    }
  }
  st.InBatch.clear();
  st.NotifiedInBatch = 0;
}

void ShowProgress(SendState& st, UserLoop& loop) {
  const SendOptions& o = st.Options;
  if (!st.Rep.Terminal() || o.Quiet) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - loop.lastShown < std::chrono::duration<double>(kProgressEverySeconds)) return;
  loop.lastShown = now;
  const double seconds = std::chrono::duration<double>(now - loop.start).count();
  st.Rep.Progress(ProgressLine(
      loop.n, loop.total, o.DryRun ? st.Counts.Matched : st.Counts.Notified + st.NotifiedInBatch, o.DryRun, seconds));
}

// Every user record in turn, until the file ends, a stop, or the area stays locked.
void LoopOverUsers(SendState& st, UserLoop& loop) {
  // What the scripted run does in the loop over the users: a stop ends it after the batch
  // in flight; each matching user is listed (--dry-run) or gets the letter; the gaps come
  // between batches; the progress line after each record.
  struct RunSteps {
    SendState& st;
    UserLoop& loop;
    bool Stop() {
      if (!platform::StopRequested()) return false;
      st.Counts.Stopped = platform::StopSignalName();
      return true;
    }
    bool Visit(int32_t n, const UserRecord& user) {
      const SendOptions& o = st.Options;
      SendCounts& rec = st.Counts;
      loop.n = n;
      const std::string name = user.UserName();
      const bool matches = UserMatches(o.Criteria, user);
      if (MarkNamedUser(st, name, matches) && matches) {
        ++rec.Matched;
        // One line a user, its fields apart by tabs: a tab or a line end in a name is shown
        // as \xNN like any control byte.
        if (o.DryRun)
          *st.Io.Out << n << '\t' << platform::ShownBoardText(name) << '\t' << user.AccessLevel() << '\n';
        else if (!SendToUser(st, loop, name))
          return false;
      }
      ++rec.UsersScanned;
      return rec.GaveUp.empty();
    }
    void Next(int32_t n) {
      loop.n = n;
      // The gaps come between batches, with every lock free; a stop need not wait one out.
      if (EndBatchWhenDue()) {
        BatchStored(st);
        if (GapAfterPost([] { return platform::StopRequested(); })) FlushSent(st);
      }
      ShowProgress(st, loop);
    }
  } steps{st, loop};
  loop.n = ForEachUser(steps);
  // A stop, or the run given up, ends it after the batch in flight.
  EndBatch();
  BatchStored(st);
}

// The lines after the loop: how it ended and what it did.
void ReportRunEnd(SendState& st, const UserLoop& loop) {
  const SendOptions& o = st.Options;
  const SendCounts& rec = st.Counts;
  const std::string counts =
      Users(rec.UsersScanned) + " scanned, " + std::to_string(o.DryRun ? rec.Matched : rec.Notified) +
      (o.DryRun ? " matching" : " notified") +
      (st.Resuming ? ", " + std::to_string(rec.HeldAlready) + " held the letter already" : std::string());
  st.Io.Out->flush();
  if (!rec.Stopped.empty()) {
    st.Rep.Line("stopped by " + rec.Stopped + " after user record " + std::to_string(loop.n - 1) + " of " +
                std::to_string(loop.total) + ": " + counts);
  } else if (!rec.GaveUp.empty()) {
    st.Rep.Line("gave up after user record " + std::to_string(loop.n) + " of " + std::to_string(loop.total) + ": " +
                rec.GaveUp + ": " + counts);
  } else if (rec.Matched == 0) {
    // Written even under -q: a run that mails nobody is seldom the run that was meant.
    st.Rep.Line(std::string("no user matches the ") + (st.Restricted ? "names and the criteria" : "criteria") + ": " +
                Users(rec.UsersScanned) + " scanned" + (o.DryRun ? "" : ", no letter sent") + "; MAIL area: " + st.MailDir);
  } else if (!o.Quiet) {
    // The dry run's standard output is the list alone; its count comes here.
    const std::string summary =
        o.DryRun ? std::to_string(rec.Matched) + (rec.Matched == 1 ? " user matches" : " users match") : counts;
    st.Rep.Line(summary + "; MAIL area: " + st.MailDir);
  }
  if (st.NotStored > 0)
    st.Rep.Line(std::to_string(st.NotStored) + (st.NotStored == 1 ? " letter" : " letters") +
                " could not be stored: the MAIL area's files stayed locked");
}

int RunExitCode(const SendState& st) {
  const SendOptions& o = st.Options;
  int code = ExitDone;
  if (st.NamesMissed && o.DryRun && !o.SkipUnknown) code = ExitUnknownName;
  // A letter not stored: the area stayed locked by another node.
  if (st.NotStored > 0) code = ExitUnavailable;
  if (!st.Counts.Stopped.empty()) code = ExitStopped;
  return code;
}

// The run over the user file; the board is closed after it. Its exit code.
int RunUsers(SendState& st, UserLoop& loop) {
  StartUserLoop(st, loop);
  LoopOverUsers(st, loop);
  st.Rep.EndProgress();
  TextFree(loop.shared);
  EndPersonalLetters(loop.personal);
  // What the counts report is on the disk, a run stopped early included.
  if (!st.Options.DryRun && st.Options.SyncAtEnd) {
    if (int code = SyncArea())
      st.Rep.Line("warning: the MAIL area's files could not be forced to the disk: " + DosErrorText(code));
  }
  ReportRunEnd(st, loop);
  CloseBoardFiles();
  return RunExitCode(st);
}

// ---- The program

void SendSteps(SendState& st) {
  StartModules();
  // The command line first, then the environment.
  std::string unknown;
  const bool durable = st.Options.Durable ? *st.Options.Durable : DurableFromEnvironment(unknown);
  SetDurableWrites(durable);
  if (!unknown.empty()) SendWarn(st, unknown);
  // Everything named on the command line first, so that a bad one touches no board file.
  DataFilesWritable = !st.Options.DryRun;
  WarnCutFields(st);
  OpenLetter(st);
  ReadNames(st);
  StopPoint(st, "reading the name list");
  OpenJournal(st);
  LoadBoard(st);
  st.Rep.FlushConsole();
  StopPoint(st, "opening the board");
  ReadLetter(st, TheArea.Status.MaxLines());
  StopPoint(st, "reading the letter");
  ResolveNames(st);
  st.NamesMissed = ReportMissedNames(st);
  if (st.NamesMissed && !st.Options.DryRun && !st.Options.SkipUnknown) {
    CloseBoardFiles();
    SendFail(st, ExitUnknownName, "no letter sent: every name must reach a user (--skip-unknown sends to the others)");
  }
  UserLoop loop;
  PrepareLetter(st, loop);
  ChooseResumedRun(st);
  platform::EndProgram(RunUsers(st, loop));
}

// The table's code for the end of the run. The modules that the interactive program shares
// end it with that program's codes, which it keeps: 1 for a CONFIG.SL2 of the wrong size or
// revision, 2 when the file layer stops it (FileLayerStopCode says why), a run-time error
// number for a failure no module handles. The table's own codes are kept as they are.
int TableExitCode(int code) {
  if (code == 1) return ExitBadData;
  if (code == 2) return FileLayerStopCode != 0 ? FileErrorExitCode(FileLayerStopCode) : ExitIoError;
  if (IsToolExitCode(code)) return code;
  return FileErrorExitCode(code);
}

// The journal's end line, with the recipients still waiting for their line before it.
void EndJournal(SendState& st, int& code) {
  const SendCounts& c = st.Counts;
  // A journal that lacks some of the run's lines turns a good run's exit code into 74.
  if (st.JournalFailed && code == ExitDone) code = ExitIoError;
  JournalEnd end;
  end.Run = st.Start.Run;
  const platform::DateTime now = platform::TheClock().Now();
  end.Time = IsoTime(now, platform::UtcOffsetMinutes(now));
  end.Scanned = c.UsersScanned;
  end.Matched = c.Matched;
  end.Notified = c.Notified;
  end.HeldAlready = c.HeldAlready;
  end.NotStored = st.NotStored;
  end.Stopped = c.Stopped;
  end.GaveUp = c.GaveUp;
  end.Exit = code;
  ReportJournal(st, JournalWriteEnd(st.Journal, end, st.Options.SyncAtEnd));
  if (st.JournalFailed && code == ExitDone) code = ExitIoError;
}

// Every way out once the start line is written, a file layer stop in the middle of a post
// included, ends the journal: what was stored stays stored.
void SendBody(SendState& st) {
  try {
    SendSteps(st);
  } catch (const platform::ProgramExit& e) {
    int code = TableExitCode(e.code);
    st.Rep.EndProgress();
    SettleBatch(st);
    if (st.Started) EndJournal(st, code);
    JournalClose(st.Journal);
    throw platform::ProgramExit{code};
  }
}

}  // namespace

int LetterdropSend(const std::vector<std::string>& args, const SendIo& io) {
  Report report(*io.Err, io.ErrIsTerminal);
  SendOptions options;
  std::string error;
  if (!ParseSendOptions(args, options, error)) {
    report.Line(error);
    return ExitUsage;
  }
  if (options.Help) {
    *io.Out << SendHelpText();
    return ExitDone;
  }
  if (options.Version) {
    *io.Out << SendVersionText();
    return ExitDone;
  }
  // What the file layer writes on the console ("LOCK Error 33 on file ...") becomes
  // lines on standard error.
  auto console =
      std::make_unique<platform::LineConsole>([&report](std::string_view line) { report.ConsoleLine(line); });
  report.SetConsole(console.get());
  report.SetQuiet(options.Quiet);
  platform::ConsoleStart(std::move(console));
  SendState st(options, report, io);
  // Out of memory is turned into its run-time error by RunProgram, outside the body.
  int code = TableExitCode(platform::RunProgram([&st] { SendBody(st); }));
  // The console must not outlive the report it writes to.
  report.SetConsole(nullptr);
  platform::ConsoleStart(std::make_unique<platform::LineConsole>(nullptr));
  return code;
}

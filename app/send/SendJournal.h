// letterdrop-send's journal (--log FILE): JSON lines written as the run goes, so that a run
// ended at any moment (a signal, a kill, a power cut) can be told for what it did, and
// continued (--resume). The layout is stated here once; the writer below makes the lines and
// the reader below reads them back, for the resumed run, ld-checkarea --journal and the
// tests alike.
//
// Layout. Each line is one JSON object (JSON Lines) whose first field is "type"; board text
// is shown as UTF-8 (code page 437 by its glyphs), file names as UTF-8 when they are, else
// as code page 437.
//   "start"  a run begins: run (its id), resume_of (the run it continues, or null), time,
//            program, config, board, mail_area, criteria {a member a row of CriteriaTable:
//            min_level, max_level, require_security, exclude_security, require_preference,
//            exclude_preference},
//            to (the names given, or null beyond JournalNamesListed), to_count, to_sha256
//            (null without names), skip_unknown, sender, subject, post_date, post_time (the
//            letters' headers), letter, letter_sha256, personalize.
//   "sent"   run, recipients [{user, name, number, record}]: the users posted to since the
//            run's previous "sent" line, in user record order; number and record 0 when the
//            letter could not be stored.
//   "end"    run, time, scanned, matched, notified, held_already (matching users who held
//            the letter before this run), not_stored, stopped, gave_up (null or why), exit.
// A run's "sent" lines come at least once a second while it posts, at every gap and at its
// end; an "end" line on every way out but a kill or a power cut.
//
// Appending. The journal is a plain file, never opened through a link. Each line goes at
// the end in one write under a lock on the whole file; a file that does not end in a line
// end gets one first, and a write that fails is cut back to the length before it, still
// under the lock. So every whole line parses, and a line that does not (the fragment a kill
// in an append leaves, the zeros a power cut can leave) is skipped by the reader.
//
// Sections of SendJournal.cpp: JSON text; digests; the lines written; appending; the "sent"
// lines as the run goes; JSON values read; the lines read; the runs of a journal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/CriteriaTable.h"
#include "common/Sha256.h"
#include "platform/Clock.h"
#include "platform/Files.h"

// ---- What the lines hold. Every string is as the line holds it: UTF-8.

inline constexpr const char* JournalProgram = "letterdrop-send 1.04";
// The exit code of a run that read every user and stored every letter it was to.
inline constexpr int JournalExitDone = 0;
// Beyond this many names the start line holds their count and digest only.
inline constexpr size_t JournalNamesListed = 100;

// A criterion as a start line holds it: a level criterion's number, a letters criterion's
// attribute letters ("" for none).
struct JournalCriterion {
  int Level = 0;
  std::string Letters;
};
// The criteria of a start line, one a row of CriteriaTable, in its order: the object's
// members are the rows' journal keys, a resume names a difference by the row's option.
using JournalCriteria = std::array<JournalCriterion, CriteriaTable.size()>;

struct JournalStart {
  std::string Run;       // the run's id
  std::string ResumeOf;  // the run this one continues; empty for a new run
  std::string Time;      // ISO 8601 with the offset from UTC (IsoTime)
  std::string Program = JournalProgram;
  std::string Config, Board, MailArea;  // canonical absolute paths; the directories end in '/'
  JournalCriteria Criteria;
  std::vector<std::string> To;  // the names given, each once, when at most JournalNamesListed
  int64_t ToCount = 0;
  std::string ToDigest;  // JournalNamesDigest; empty when no name was given
  bool SkipUnknown = false;
  std::string Sender, Subject;  // as stored
  std::string PostDate;         // "2026-12-22": the headers' PostDate, the century added
  std::string PostTime;         // "06:00": the headers' PostTime
  std::string Letter;           // the letter file as given ("-": standard input)
  std::string LetterDigest;     // JournalLetterDigest of the letter as stored
  bool Personalize = false;
};

struct JournalRecipient {
  int32_t User = 0;  // user record
  std::string Name;
  int32_t Number = 0;  // message number, 0: not stored
  int32_t Record = 0;  // header record, 0: not stored
};

struct JournalEnd {
  std::string Run, Time;
  int64_t Scanned = 0, Matched = 0, Notified = 0, HeldAlready = 0, NotStored = 0;
  std::string Stopped;  // the signal's name; empty: null
  std::string GaveUp;   // why the run gave up; empty: null
  int Exit = 0;
};

// ---- Text and digests

// A JSON string of the bytes, quotes included: code page 437 shown as UTF-8 when cp437, else
// taken as UTF-8 when valid (file names) and as code page 437 when not; quotes, backslashes
// and control characters escaped.
std::string JsonString(const std::string& bytes, bool cp437);
// Board text (code page 437) and a file name as a line holds them.
std::string JournalBoardText(const std::string& cp437);
std::string JournalFileText(const std::string& name);
// Local time as ISO 8601 with its offset from UTC: 2026-12-22T02:12:00+01:00.
std::string IsoTime(const platform::DateTime& t, int utcOffsetMinutes);
// The post date and time of a run's letters, as its start line gives them and as numbers
// (the year in full).
struct JournalPostStamp {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0;
};
std::string JournalPostDate(int year, int month, int day);  // "2026-12-22"
std::string JournalPostTime(int hour, int minute);          // "06:00"
// False when the start's post_date or post_time is not of that form.
bool JournalReadPostStamp(const JournalStart& start, JournalPostStamp& out);
// A run's id: its start's date and time and 8 random hex digits, "20261222T021200-3fa94c0e".
std::string JournalRunId(const platform::DateTime& t);

// The letter's digest: SHA-256 over its lines as a message holds them (code page 437,
// before any compression), each followed by a carriage return (byte 13).
class JournalLetterDigest {
 public:
  void Line(std::string_view cp437);
  std::string Hex() { return sha_.HexDigest(); }

 private:
  Sha256 sha_;
};
// The names' digest: SHA-256 over the names as the line shows them, ASCII letters
// upper-cased, each once, sorted by their bytes, each followed by a line end.
std::string JournalNamesDigest(std::vector<std::string> names);

// ---- The lines written (without their line end)

std::string JournalStartLine(const JournalStart& start);
std::string JournalSentLine(const std::string& run, const std::vector<JournalRecipient>& recipients);
std::string JournalEndLine(const JournalEnd& end);

// ---- Appending

// Waits for the lock of a journal another run is appending to as the file layer waits for
// a region: this many tries, this many ticks apart.
inline constexpr int JournalLockTries = 46;
inline constexpr int JournalLockPauseTicks = 9;
// A run's "sent" line is due once a second has passed since its last line (18 ticks are
// 0.99 s), or once this many recipients wait for it.
inline constexpr uint32_t JournalSentEveryTicks = 18;
inline constexpr size_t JournalSentMax = 1000;

struct JournalAppendOutcome {
  int Code = platform::kErrNone;     // 0: the line is in the journal, whole
  int CutBack = platform::kErrNone;  // after a failure: 0 when the journal is as it was
  bool Ok() const { return Code == platform::kErrNone; }
};

// The journal of one run, open for appending, and the recipients waiting for their line.
struct JournalWriter {
  platform::FileHandle Handle = platform::kNoHandle;
  std::string Run;  // the run whose "sent" and "end" lines follow its start line
  std::vector<JournalRecipient> Waiting;
  uint32_t LastSentTicks = 0;
  int64_t Unwritten = 0;  // recipients whose "sent" line could not be written
};

// Opens (creating when missing) a plain file for reading and appending; a link, a FIFO, a
// device or a directory is refused without being opened through. The code.
int JournalOpen(JournalWriter& w, const std::string& name);
void JournalClose(JournalWriter& w);
// The line at the end, whole (see Appending above); with sync forced to the disk too.
JournalAppendOutcome JournalAppend(JournalWriter& w, const std::string& line, bool sync);
// The run's start line, forced to the disk: a run whose start is lost cannot be resumed.
JournalAppendOutcome JournalWriteStart(JournalWriter& w, const JournalStart& start);
// One recipient more; its "sent" line is appended when it is due (then the outcome is that
// append's, else Ok). Recipients whose line fails are dropped and counted in Unwritten, so
// that the memory stays bounded whatever the journal does.
JournalAppendOutcome JournalNoteSent(JournalWriter& w, JournalRecipient recipient);
// The "sent" line of every recipient waiting, now: at a gap and at the end.
JournalAppendOutcome JournalFlushSent(JournalWriter& w);
// The waiting recipients' line, then the end line (forced to the disk with sync).
JournalAppendOutcome JournalWriteEnd(JournalWriter& w, const JournalEnd& end, bool sync);
// "disk write error (the log is left as it was)", or with the cut back's failure.
std::string JournalFailureText(const JournalAppendOutcome& outcome);

// ---- Reading

enum class JournalLineKind {
  Start,
  Sent,
  End,
  Other,       // JSON, but no line of a run (another program's, or an older line)
  Unreadable,  // not one JSON object: a fragment, zeros, a line too long
};

struct JournalLine {
  JournalLineKind Kind = JournalLineKind::Other;
  JournalStart Start;                        // Start
  std::string Run;                           // Start, Sent and End
  std::vector<JournalRecipient> Recipients;  // Sent
  JournalEnd End;                            // End
};

// A line longer than this is Unreadable (a run's lines are far shorter).
inline constexpr size_t JournalLineMax = 64 * 1024 * 1024;

// One line, without its line end. A line of a run whose fields are missing or of the wrong
// kind is Unreadable too.
JournalLine JournalParseLine(std::string_view text);

// The lines of a journal from its first byte, one at a time, through a handle of the
// caller's (which it does not close).
class JournalReader {
 public:
  explicit JournalReader(platform::FileHandle handle) : handle_(handle) {}
  // The next line; false at the end, or when a read failed (Error).
  bool Next(JournalLine& line);
  int Error() const { return error_; }
  int64_t Unreadable() const { return unreadable_; }

 private:
  bool FillBuffer();

  platform::FileHandle handle_;
  int64_t position_ = 0;
  std::vector<char> buffer_;
  size_t at_ = 0;
  int error_ = platform::kErrNone;
  bool atEnd_ = false;
  int64_t unreadable_ = 0;
};

// Opens a journal for reading only: a plain file, a link not followed. The code; a refusal
// of what stands there is kErrAccessDenied (platform::NotPlainFileText says why).
int JournalOpenRead(const std::string& name, platform::FileHandle* out);

// A run of the journal, from its start line, its end line and the lines between.
struct JournalRun {
  JournalStart Start;
  bool Ended = false;
  JournalEnd End;
  std::string ResumedBy;   // the latest run whose resume_of names this one
  int64_t Recipients = 0;  // in its "sent" lines
  int64_t Stored = 0;      // of them with a message number
  // No end line, or one whose exit says the run did not finish, and no run has taken it on.
  bool Unfinished() const;
};

struct JournalRuns {
  std::vector<JournalRun> Runs;  // in the order of their start lines
  int64_t Unreadable = 0;        // lines that do not parse
  int64_t Other = 0;             // lines of no run
  int64_t Orphans = 0;           // "sent" and "end" lines of a run whose start is not there
  // The run of that id, or nullptr.
  const JournalRun* Find(const std::string& run) const;
};

// Every run of the journal, read once from its first byte; memory grows with the runs,
// not with their recipients. The read's code.
int JournalReadRuns(platform::FileHandle handle, JournalRuns& out);

// The first option in which a run's start differs from another's, for a resume: board, MAIL
// area, criteria, names, --skip-unknown, sender, subject, --personalize, letter. Empty when
// none does; else "--min-level: 20 in the run, 30 now".
std::string JournalFirstDifference(const JournalStart& run, const JournalStart& now);

// Sections: reports on standard error (the progress line cleared before any other line); the
// letter and the name lists; the board; the journal (its start, the run a resume continues);
// the user loop (start, one user, progress, the lines at the end, the exit code); the
// program, whose every way out once the run has started ends its journal; the pieces the
// tests see (personalizing, progress).
#include "app/send/SendRun.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>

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

constexpr const char* kProgramPrefix = "letterdrop-send: ";
// With --personalize a line is read whole (up to this many characters), so that the names
// put into it decide which 255 characters count, as for a letter written with them.
constexpr size_t kPersonalLineMax = 65535;
constexpr size_t kNameLineMax = 1024;
constexpr double kProgressEverySeconds = 0.2;
// Letters in a row refused for their lock before the run gives up: the area is held for
// good, and each refusal costs some 23 s of waiting.
constexpr int kRefusalsToGiveUp = 3;

// ---- Reports on standard error

// Every line the program writes to standard error goes through here, so that a progress
// line drawn in place is cleared before any other line is written, and so that no byte of
// a path or a name (from the board's files, the command line, the file layer's reports)
// reaches the terminal as a control character: the line is shown through ShownName. Board
// text comes into a line already shown (ShownBoardText), as the UTF-8 of its glyphs.
class Report {
 public:
  Report(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

  // The console's lines come here too; an unfinished one goes first, to keep the order.
  void SetConsole(platform::LineConsole* console) { console_ = console; }
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // A line the program's modules wrote on the console. Under -q the area list's "Please
  // wait" (an index being rebuilt is no news to cron) is dropped; the file layer's reports
  // are kept.
  void ConsoleLine(std::string_view text) {
    static constexpr std::string_view kPleaseWait = "Please wait";
    if (quiet_ && text.starts_with(kPleaseWait)) {
      text.remove_prefix(kPleaseWait.size());
      if (text.find_first_not_of(' ') == std::string_view::npos) return;
      text.remove_prefix(text.find_first_not_of(' '));
    }
    Line(text);
  }

  void Line(std::string_view text) {
    FlushConsole();
    EndProgress();
    err_ << kProgramPrefix << platform::ShownName(text) << '\n';
    err_.flush();
  }
  void Progress(const std::string& text) {
    if (!terminal_) return;
    err_ << '\r' << text << "\x1b[K";
    err_.flush();
    shown_ = true;
  }
  void EndProgress() {
    if (!shown_) return;
    err_ << "\r\x1b[K";
    err_.flush();
    shown_ = false;
  }
  bool Terminal() const { return terminal_; }
  // What the console holds of an unfinished line ("Please wait" while the area index is
  // rebuilt) goes out now, as a line of its own, so nothing written later joins it.
  void FlushConsole() {
    if (console_) console_->FlushLine();
  }

 private:
  std::ostream& err_;
  bool terminal_;
  bool quiet_ = false;
  bool shown_ = false;
  platform::LineConsole* console_ = nullptr;
};

std::string DosErrorText(int code) {
  if (code == platform::kErrReadPastEnd) return platform::ErrorText(code) + " (error 100)";
  return platform::ErrorText(code);
}

static_assert(ExitDone == JournalExitDone, "the journal tells a finished run by its exit code");

// What the lines at the end and the journal's end line say of the run.
struct SendCounts {
  int32_t UsersScanned = 0;
  int32_t Matched = 0;
  int32_t Notified = 0;
  int32_t HeldAlready = 0;  // matching users who held the letter before a resumed run
  std::string Stopped;      // the signal's name, empty when the run was not stopped
  std::string GaveUp;       // why the run gave up before the last user, empty when it did not
};

struct SendState {
  SendState(const SendOptions& o, Report& r, const SendIo& i) : Options(o), Rep(r), Io(i) {}
  const SendOptions& Options;
  Report& Rep;
  SendIo Io;

  std::vector<std::string> LetterLines;  // as read, before personalizing and wrapping
  LineFile Letter;                       // the letter file, open from the start until it is read
  bool LetterMore = false;               // the letter went on beyond what the area's limit can use
  std::string MailDir;                   // the MAIL area's directory, a full path
  bool Restricted = false;               // --to or --to-list given
  SendNames Names;
  bool NamesMissed = false;  // a name given reaches nobody
  SendCounts Counts;
  int32_t NotStored = 0;

  JournalWriter Journal;        // open from before the board to the end, with --log
  JournalStart Start;           // this run's, as its start line says
  bool Started = false;         // the start line is written: an end line follows on every way out
  bool JournalFailed = false;   // an append failed (reported once)
  JournalRuns Runs;             // with --resume: the journal's runs, read before the board
  bool Resuming = false;        // a run of the journal is continued
  JournalStart Resumed;         // ... that one
  DeliveredLetters Delivered;   // ... and its letters on the board
  // The letters of the batch in place: stored once the batch is, and only then counted and
  // put in the journal (a run that fails in the middle of a batch does not report them sent).
  std::vector<JournalRecipient> InBatch;
  int32_t NotifiedInBatch = 0;
};

[[noreturn]] void Fail(SendState& st, int exitCode, const std::string& line) {
  st.Rep.Line(line);
  platform::EndProgram(exitCode);
}

void CloseBoard();

// A stop before the first letter ends the run at once: nothing has been posted, and the
// journal gets no line (the run never reached the users). Checked at every stage, and
// within each stage that can take long (a name list of a million lines, the look-up of
// its names in a large user file).
void StopPoint(SendState& st, const char* during) {
  if (!platform::StopRequested()) return;
  CloseBoard();
  Fail(st, ExitStopped, "stopped by " + platform::StopSignalName() + " while " + during + ": no letter sent");
}

// ---- The letter and the name lists

// A file named on the command line, opened for reading; one that cannot be is the end.
// A plain file, or a pipe or a FIFO ("<(cmd)"), read as it comes; a directory or a device
// is refused before it is opened.
void OpenNamedFile(SendState& st, LineFile& f, const std::string& what, const std::string& name) {
  platform::FoundFile found;
  int code = platform::Fs().Find(name, &found);
  if (code == platform::kErrNone)
    code = LineFileOpenRead(f, name);
  else if (platform::NamesPipe(name))
    code = LineFileOpenPipe(f, name);
  if (code != platform::kErrNone)
    Fail(st, OpenFailureExitCode(name, code),
         "cannot read " + what + " '" + name + "': " + platform::OpenErrorText(name, code));
}

// Standard input ("-") as a text file, read as it comes: the stream a test gives, else
// descriptor 0, whose wait a stop ends.
void OpenStandardInput(SendState& st, LineFile& f) {
  f.Name = LetterFromStandardInput;
  if (std::istream* in = st.Io.In) {
    f.Source = [in](uint8_t* buffer, uint32_t count, uint32_t* done) {
      in->read(reinterpret_cast<char*>(buffer), count);
      *done = static_cast<uint32_t>(in->gcount());
      return platform::kErrNone;
    };
    return;
  }
  f.Source = [](uint8_t* buffer, uint32_t count, uint32_t* done) {
    const int code = platform::Fs().ReadStream(platform::kStandardInput, buffer, count, done);
    if (code != platform::kErrNone) platform::RunTimeError(code, "reading standard input");
    return code;
  };
}

bool LetterFromStdin(const SendOptions& o) { return o.LetterFile == LetterFromStandardInput; }

// The letter file is opened before any board file, so that a bad name touches none; it
// is read once the MAIL area's line limit is known.
void OpenLetter(SendState& st) {
  const SendOptions& o = st.Options;
  if (!o.LetterGiven) return;
  if (LetterFromStdin(o))
    OpenStandardInput(st, st.Letter);
  else
    OpenNamedFile(st, st.Letter, "the letter file", o.LetterFile);
  st.Letter.OnStopRequest = [&st] { StopPoint(st, "reading the letter"); };
}

// "warning: ..." lines, for what posting goes on after; none under -q.
void Warn(SendState& st, const std::string& text) {
  if (!st.Options.Quiet) st.Rep.Line("warning: " + text);
}

void WarnCutFields(SendState& st) {
  const SendOptions& o = st.Options;
  if (o.SenderCut)
    Warn(st, "the sender name is cut to its " + std::to_string(SenderMax) + " characters: '" +
                 platform::ShownBoardText(o.Sender) + "'");
  if (o.SubjectCut)
    Warn(st, "the subject is cut to its " + std::to_string(SubjectMax) + " characters: '" +
                 platform::ShownBoardText(o.Subject) + "'");
}

void ReadLetter(SendState& st, int16_t maxLines) {
  const SendOptions& o = st.Options;
  if (!o.LetterGiven) return;
  LetterLimits limits;
  // The lines a message can hold before its empty line and banner. Every line of the
  // file gives at least one wrapped line, so no line after these can reach the message.
  const int limit = std::min<int>(maxLines, MaxTextLines) - 2;
  limits.Lines = std::max(limit, 0);
  limits.Keep = o.Personalize ? kPersonalLineMax : LetterInputMax;
  // A stop before each piece, and while a pipe is waited on, ends the run (OnStopRequest).
  LetterSource source = [&st](uint8_t* buffer, uint32_t count) { return LineFileReadPiece(st.Letter, buffer, count); };
  SendLetter letter = ReadSendLetter(source, limits);
  LineFileClose(st.Letter);
  st.LetterLines = std::move(letter.Lines);
  st.LetterMore = letter.MoreLines;
  if (letter.TooLong)
    Warn(st, "the letter is longer than " + std::to_string(LetterReadMax / (1024 * 1024)) +
                 " MiB; what follows is not read");
  if (LetterIsEmpty(st.LetterLines)) {
    // A generator that failed in front of "-l -", or a file emptied by mistake, would
    // otherwise mail every user a banner alone.
    if (!o.AllowEmpty) {
      CloseBoard();
      const std::string what =
          LetterFromStdin(o) ? "the letter from standard input" : "the letter file '" + o.LetterFile + "'";
      const std::string where = st.LetterMore ? " in the lines the MAIL area's limit takes" : "";
      Fail(st, ExitBadData,
           what + " has no printable character" + where + ": no letter sent (--allow-empty posts it all the same)");
    }
    Warn(st, "the letter has no printable character: only the banner line shows");
  }
  if (LetterHasControlBytes(st.LetterLines))
    Warn(st, "the letter holds NUL or other control bytes, which the board's readers cannot show");
}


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
  if (st.Restricted && st.Names.Empty()) Fail(st, ExitBadData, "the name list names nobody: no letter sent");
}

// True when the run is not restricted to names, or the user is one of them; a name given
// is marked found, and reached when the user matches.
bool MarkNamedUser(SendState& st, const std::string& userName, bool matches) {
  if (!st.Restricted) return true;
  SendName* given = st.Names.Find(userName);
  if (!given) return false;
  given->Found = true;
  if (matches) given->Reached = true;
  return true;
}

// Every name is looked up before the first letter goes out, so that a mistyped name
// stops the run while nothing has been posted yet.
void ResolveNames(SendState& st) {
  if (!st.Restricted) return;
  UserRecord user;
  for (int32_t n = 1; !UserFileAtEnd(); ++n) {
    StopPoint(st, "looking up the names");
    ReadUserRecord(n, user);
    if (!user.IsDeleted()) MarkNamedUser(st, user.UserName(), UserMatches(st.Options.Criteria, user));
  }
  UserFileRewind();
}

// One line for each name that reaches nobody; true when there was one.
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
      Warn(st, why + " (skipped)");
    else
      st.Rep.Line(why);
  }
  return missed;
}

// ---- The board

// A directory as one spelling, ending in '/'.
std::string CanonicalDirectory(const std::string& name) {
  std::string dir = platform::CanonicalPath(name);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir == "/" ? dir : dir + "/";
}

// Where CONFIG.SL2 was looked for, and why it was not found there: a directory without
// one, or a name that is no directory at all.
std::string NoBoardLine(const SendOptions& o) {
  if (!o.Board.empty()) {
    const std::string why = platform::NoDirectoryText(o.Board);
    if (!why.empty()) return "board not found: '" + o.Board + "' " + why;
    return "board not found: no CONFIG.SL2 in '" + o.Board + "'";
  }
  std::optional<std::string> slbbs = platform::GetEnv("SLBBS");
  if (!slbbs || slbbs->empty()) return "board not found: no CONFIG.SL2 in the current directory, and SLBBS is not set";
  const std::string why = platform::NoDirectoryText(*slbbs);
  if (!why.empty())
    return "board not found: no CONFIG.SL2 in the current directory, and SLBBS ('" + *slbbs + "') " + why;
  return "board not found: no CONFIG.SL2 in the current directory or in SLBBS ('" + *slbbs + "')";
}

void CloseBoard() {
  CloseArea();
  CloseConfig();
  CloseUserFiles();
}

// A path that does not fit its field is refused, not cut: a cut one can name another
// board's directory.
void ConfigTooLong(SendState& st) {
  if (ConfigRefusal == ConfigPathRefusal::Slbbs)
    Fail(st, ExitNoInput,
         "board not found: SLBBS ('" + platform::GetEnv("SLBBS").value_or("") + "') is longer than the " +
             std::to_string(SlbbsMax) + " characters a board directory may have; it is not cut");
  if (ConfigRefusal == ConfigPathRefusal::DataPath)
    Fail(st, ExitNoInput,
         "the board's configuration '" + platform::AbsolutePath(ConfigDirectory + "CONFIG.SL2") +
             "' names a data path longer than the " + std::to_string(DataPathMax) +
             " characters its field holds; it is not cut");
}

// A real run opens the board's files for writing, which a user who may only read them is
// refused: an "access denied" says so when the file can be read.
std::string WithWriteHint(const std::string& name, std::string why) {
  if (!DataFilesWritable || why != platform::ErrorText(platform::kErrAccessDenied)) return why;
  platform::FileHandle h = platform::kNoHandle;
  if (platform::Fs().Open(name, false, &h) != platform::kErrNone) return why;
  platform::Fs().Close(h);
  return why + " (a real run opens it for writing)";
}

// Why a board file's open failed, in words.
std::string BoardFileFailure(const SharedFile& f) { return WithWriteHint(f.File.Name, SharedOpenFailureText(f)); }

// Something stands at CONFIG.SL2 but could not be opened (a board the user may not write,
// for a real run; a directory; a loop of links): which file and why, rather than "board
// not found", which is for a name with nothing there.
void ConfigNotOpened(SendState& st) {
  const std::string name = ConfigDirectory + "CONFIG.SL2";
  const std::string line = "cannot open the board's configuration '" + platform::AbsolutePath(name) + "': ";
  platform::FoundFile found;
  if (const int code = platform::Fs().Find(name, &found); code != platform::kErrNone) {
    // The search sees plain files only.
    const std::string why = platform::NotAPlainFileText(name);
    if (!why.empty()) Fail(st, ExitNoInput, line + why);
    // A directory that may not be searched.
    if (code == platform::kErrAccessDenied) Fail(st, ExitNoPermission, line + platform::ErrorText(code));
    return;
  }
  platform::FileHandle h = platform::kNoHandle;
  const int code = platform::Fs().Open(name, DataFilesWritable, &h);
  if (code == platform::kErrNone) {
    platform::Fs().Close(h);
    return;
  }
  Fail(st, OpenFailureExitCode(name, code), line + WithWriteHint(name, platform::OpenErrorText(name, code)));
}

// The directory of the MAIL area's files as the run found them, and a warning when it
// lies outside the board directory given with --board: a copied board still names the
// original's directories, and its letters would go there.
void NoteMailArea(SendState& st) {
  std::string dir = platform::AbsolutePath(TheArea.HeaderFile.File.Name);
  dir.resize(dir.rfind('/') + 1);
  st.MailDir = dir;
  st.Start.MailArea = JournalFileText(CanonicalDirectory(dir));
  const std::string& board = st.Options.Board;
  if (!board.empty() && !platform::PathIsWithin(dir, board))
    Warn(st, "the MAIL area's directory '" + dir + "' lies outside the board directory '" +
                 platform::AbsolutePath(board) + "' (a copied board still names the original's directories)");
}

// ALIAS.SL2 is optional: none at all is no news. One that is there but cannot be used
// leaves letters to aliases to the user file's names alone, so the run says why.
void WarnAliasFile(SendState& st) {
  const uint16_t code = AliasFile.OpenError;
  if (code == platform::kErrNone || code == platform::kErrFileNotFound || code == platform::kErrPathNotFound) return;
  const std::string path = platform::AbsolutePath(AliasFile.File.Name);
  const std::string why = BoardFileFailure(AliasFile);
  if (AliasFileDamaged)
    st.Rep.Line("warning: the alias file '" + path + "' is damaged (" + why + "): aliases are not looked up");
  else
    st.Rep.Line("warning: cannot open the alias file '" + path + "': " + why + "; aliases are not looked up");
}

// An area index that cannot be written costs every later start its rebuild (and its
// "Please wait"), on every node: worth a line, not a refusal.
void WarnAreaIndex(SendState& st) {
  const int code = AreaListOf(AreaListMessages)->IndexSaveError;
  if (code == platform::kErrNone) return;
  const std::string name = Config.DataPath() + AreaIndexFileName(AreaListMessages);
  Warn(st, "cannot write the area index '" + platform::AbsolutePath(name) + "': " + platform::OpenErrorText(name, code) +
               "; it is rebuilt at every start until it can be written");
}

// A run as root on a board that belongs to another user changes files that user's nodes
// must go on writing; the files it creates are given to their neighbours' owner, but the
// sysop is told to run it as that user.
void WarnRootOnAnotherUsersBoard(SendState& st) {
  if (!platform::ProcessIsRoot()) return;
  for (const std::string& name : {ConfigDirectory + "CONFIG.SL2", Config.DataPath() + "USER.SL2",
                                  Config.DataPath() + AreaListFileName(AreaListMessages)}) {
    uint32_t owner = 0;
    if (!platform::FileOwner(name, &owner) || owner == 0) continue;
    Warn(st, "running as root on a board whose files belong to user '" + platform::UserNameOf(owner) + "' ('" +
                 platform::AbsolutePath(name) + "'): run letterdrop-send as that user");
    return;
  }
}

// The loads of the interactive start-up, each failure one line. A dry run opens every
// file for reading only and writes nothing, not even a rebuilt area index.
void LoadBoard(SendState& st) {
  const SendOptions& o = st.Options;
  if (!o.Board.empty()) ConfigDirectory = o.Board;
  if (!LoadConfig()) {
    LastFileError = 0;  // reported here, not again by the exit report
    ConfigTooLong(st);
    ConfigNotOpened(st);
    Fail(st, ExitNoInput, NoBoardLine(o));
  }
  st.Start.Config = JournalFileText(platform::CanonicalPath(ConfigDirectory + "CONFIG.SL2"));
  st.Start.Board = JournalFileText(CanonicalDirectory(ConfigDirectory.empty() ? "." : ConfigDirectory));
  WarnRootOnAnotherUsersBoard(st);
  // A scripted run can always meet another one, or letterdrop, on the same board, so it
  // takes the region locks whatever NodeCount says.
  MultiNode = true;
  // Each board file keeps why its own open failed: a later read of another file (the area
  // lookup after a failed MAIL open) must not stand in for the cause.
  auto boardFail = [&st](const std::string& what, const SharedFile& f) {
    const std::string line =
        "cannot open " + what + " '" + platform::AbsolutePath(f.File.Name) + "': " + BoardFileFailure(f);
    LastFileError = 0;
    CloseArea();
    CloseConfig();
    CloseUserFiles();
    // A file shorter than its header, or of another layout, is bad data; 100 says either.
    const int code =
        f.OpenError == platform::kErrReadPastEnd ? ExitBadData : OpenFailureExitCode(f.File.Name, f.OpenError);
    Fail(st, code, line);
  };
  if (!OpenUserFiles()) boardFail("the user file", UserFile);
  WarnAliasFile(st);
  if (!AreaListOpen(AreaListMessages)) boardFail("the area list", AreaListOf(AreaListMessages)->ListFile);
  st.Rep.FlushConsole();
  WarnAreaIndex(st);
  if (!OpenArea("MAIL", SelectAllFiles)) {
    if (AreaPathTooLong) {
      CloseBoard();
      Fail(st, ExitNoInput,
           "cannot open the MAIL message area: its path in the area list '" +
               platform::AbsolutePath(Config.DataPath() + AreaListFileName(AreaListMessages)) +
               "' is longer than the " + std::to_string(SubboardRecord::MessagePathMax) +
               " characters its field holds; it is not cut");
    }
    if (!AreaFind(AreaListMessages, "MAIL")) {
      CloseBoard();
      Fail(st, ExitNoInput,
           "cannot open the MAIL message area: the area list '" +
               platform::AbsolutePath(Config.DataPath() + AreaListFileName(AreaListMessages)) + "' has no area MAIL");
    }
    // After the first file that failed, the others are named but not opened.
    for (SharedFile* f : {&TheArea.HeaderFile, &TheArea.TextFile, &TheArea.MemberFile})
      if (!f->IsOpen) boardFail("the MAIL message area's file", *f);
  }
  NoteMailArea(st);
  // A board without the optional ALIAS.SL2 leaves the code of that open behind; it is
  // no error of this run.
  LastFileError = 0;
}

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
    Fail(st, denied ? ExitNoPermission : ExitCannotCreate,
         "cannot open the log file '" + name + "' for appending: " + why);
  }
  if (!o.Resume) return;
  if (int read = JournalReadRuns(st.Journal.Handle, st.Runs))
    Fail(st, FileErrorExitCode(read), "cannot read the log file '" + name + "': " + DosErrorText(read));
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
    CloseBoard();
    if (!st.Options.Quiet)
      st.Rep.Line("no unfinished run of this board in " + log + " (" + std::to_string(elsewhere) +
                  (elsewhere == 1 ? " of another board" : " of other boards") + "): nothing to resume, no letter sent");
    platform::EndProgram(ExitDone);
  }
  const JournalRun& run = chosen ? *chosen : *latest;
  const std::string named = "run " + run.Start.Run + " of " + run.Start.Time;
  JournalPostStamp stamp;
  if (!chosen) {
    CloseBoard();
    Fail(st, ExitUsage,
         "cannot resume " + named + ": " + JournalFirstDifference(run.Start, st.Start) +
             " (a resume takes the run's board, criteria, names, sender, subject and letter)");
  }
  if (!JournalReadPostStamp(run.Start, stamp)) {
    CloseBoard();
    Fail(st, ExitBadData, "cannot resume " + named + ": its post date and time in " + log + " are no date");
  }
  st.Resuming = true;
  st.Resumed = run.Start;
  st.Start.ResumeOf = run.Start.Run;
  StopPoint(st, "reading the MAIL area's headers");
  if (!st.Delivered.Find(RunHeader(st))) {
    CloseBoard();
    Fail(st, ExitUnavailable, "cannot resume " + named + ": the MAIL area's header file stayed locked: no letter sent");
  }
  if (!st.Options.Quiet)
    st.Rep.Line("resuming " + named + ": " + std::to_string(st.Delivered.Count()) +
                (st.Delivered.Count() == 1 ? " letter" : " letters") + " of it in the MAIL area");
  StopPoint(st, "reading the MAIL area's headers");
}

// ---- The user loop

// The letter as a message holds it: wrapped, cut to the area's MaxLines, the empty line
// and the banner after it.
std::unique_ptr<MessageText> LetterText(const std::vector<std::string>& letterLines, int16_t maxLines,
                                        bool& truncated) {
  const std::vector<std::string> wrapped = WrapLetterLines(letterLines);
  auto text = std::make_unique<MessageText>();
  TextInit(*text);
  size_t next = 0;
  FillLetterText(
      *text, maxLines, [&] { return next >= wrapped.size(); }, [&] { return wrapped[next++]; }, truncated);
  return text;
}

// ---- Personal letters
//
// The letter's lines are wrapped in the order of the file, a broken line's leftover joining
// the next. A line without a placeholder wraps the same for every user it is met with the
// same leftover (nothing, mostly): it is wrapped once for each leftover, and only the lines
// with a placeholder are personalized and wrapped for each user. The last user's message
// text is kept, and only its lines that differ are stored again. Each letter's lines are
// those PersonalizeLine and WrapLetterLines give, each personalized line cut to what a
// line can hold.

bool HasPlaceholder(const std::string& line) {
  return line.find("@USER@") != std::string::npos || line.find("@FIRST@") != std::string::npos;
}

struct WrappedLine {
  std::vector<std::string> wrapped;  // the wrapped lines a letter line gives
  std::string carry;                 // and what it leaves over for the next
  // The next letter line's wrapping met with that leftover, once known (when that line has
  // no placeholder): a letter's lines after a personal one are found one from the other.
  WrappedLine* following = nullptr;
};

// How many leftovers a line without a placeholder keeps its wrapping for: a leftover
// depends on the names' lengths, which take few values.
constexpr size_t kLeftoversKept = 64;

struct LetterLine {
  bool personal = false;                                       // holds a placeholder
  WrappedLine alone;                                           // without one: met with nothing left over
  std::unordered_map<std::string, WrappedLine> afterLeftover;  // ... met with that leftover
};

// A line of the letter being made: one a line without placeholders wraps into (kept for the
// run), or one made for this user.
struct MadeLine {
  const std::string* text = nullptr;
  bool personal = false;
};

struct PersonalLetters {
  const std::vector<std::string>* letter = nullptr;
  std::vector<LetterLine> lines;
  bool any = false;               // a line holds a placeholder
  std::vector<MadeLine> next;     // the letter being made, line by line
  std::vector<std::string> made;  // the lines wrapped for this user (the first madeCount)
  size_t madeCount = 0;
  // The last letter's lines of text, before the empty line and banner: where each came from
  // (a line kept for the run is the same line wherever it comes again), and the lines made
  // for that user.
  std::vector<MadeLine> kept;
  std::vector<std::string> keptMade;
  std::unique_ptr<MessageText> text;  // the last letter made
  // Memory used again from one letter to the next.
  LetterWrap wrap;
  std::string personal;
};

void StartPersonalLetters(PersonalLetters& p, const std::vector<std::string>& letter) {
  p.letter = &letter;
  p.lines.assign(letter.size(), LetterLine{});
  for (size_t j = 0; j < letter.size(); ++j) {
    LetterLine& l = p.lines[j];
    l.personal = HasPlaceholder(letter[j]);
    p.any = p.any || l.personal;
    if (l.personal) continue;
    LetterWrap wrap;
    WrapLetterLine(wrap, letter[j], [&l](std::string_view w) { l.alone.wrapped.emplace_back(w); });
    l.alone.carry = wrap.Carry;
  }
}

void EndPersonalLetters(PersonalLetters& p) { TextFree(p.text); }

// The wrapping of line j met with the leftover p.wrap holds; null when no more leftovers
// are kept for it.
WrappedLine* KeptWrapping(PersonalLetters& p, size_t j) {
  LetterLine& l = p.lines[j];
  if (p.wrap.Carry.empty()) return &l.alone;
  auto known = l.afterLeftover.find(p.wrap.Carry);
  if (known != l.afterLeftover.end()) return &known->second;
  if (l.afterLeftover.size() >= kLeftoversKept) return nullptr;
  WrappedLine w;
  LetterWrap wrap{p.wrap.Carry};
  WrapLetterLine(wrap, (*p.letter)[j], [&w](std::string_view piece) { w.wrapped.emplace_back(piece); });
  w.carry = wrap.Carry;
  return &l.afterLeftover.emplace(p.wrap.Carry, std::move(w)).first->second;
}

const MessageText& PersonalLetter(PersonalLetters& p, const std::string& name, int16_t maxLines, bool& truncated) {
  p.madeCount = 0;
  p.wrap.Carry.clear();
  // A made line stands in next without its text until made no longer grows.
  p.next.clear();
  auto emit = [&p](std::string_view w) {
    if (p.madeCount == p.made.size()) p.made.emplace_back();
    p.made[p.madeCount].assign(w);
    p.next.push_back(MadeLine{nullptr, true});
    ++p.madeCount;
  };
  WrappedLine* last = nullptr;  // the kept wrapping of the line before, when it had one
  for (size_t j = 0; j < p.lines.size(); ++j) {
    const LetterLine& l = p.lines[j];
    if (l.personal) {
      p.personal = PersonalizeLine((*p.letter)[j], name);
      if (p.personal.size() > LetterInputMax) p.personal.resize(LetterInputMax);
      WrapLetterLine(p.wrap, p.personal, emit);
      last = nullptr;
      continue;
    }
    WrappedLine* w = last != nullptr && last->following != nullptr ? last->following : KeptWrapping(p, j);
    if (last != nullptr) last->following = w;
    if (w == nullptr) {
      WrapLetterLine(p.wrap, (*p.letter)[j], emit);
    } else {
      for (const std::string& piece : w->wrapped) p.next.push_back(MadeLine{&piece, false});
      p.wrap.Carry = w->carry;
    }
    last = w;
  }
  WrapLetterEnd(p.wrap, emit);
  for (size_t i = 0, m = 0; i < p.next.size(); ++i)
    if (p.next[i].personal) p.next[i].text = &p.made[m++];

  // As FillLetterText fills a message: the lines that fit, then the empty line and banner.
  const int room = std::max(LetterLineLimit(maxLines) - 2, 0);
  const size_t keep = std::min(p.next.size(), static_cast<size_t>(room));
  truncated = p.next.size() > keep;
  bool reused = p.text != nullptr && p.kept.size() == keep && p.text->LineCount == static_cast<int16_t>(keep + 2);
  for (size_t i = 0; reused && i < keep; ++i) {
    const MadeLine& now = p.next[i];
    MadeLine& before = p.kept[i];
    // A line kept for the run that came last time too, or a made one as the last was.
    if (!now.personal && now.text == before.text) continue;
    if (now.personal && before.personal && *now.text == p.keptMade[i]) continue;
    reused = TextSetLine(*p.text, static_cast<int>(i + 1), *now.text);
    before = now;
    if (now.personal) p.keptMade[i] = *now.text;
  }
  if (!reused) {
    TextFree(p.text);
    p.text = std::make_unique<MessageText>();
    TextInit(*p.text);
    p.kept.assign(p.next.begin(), p.next.begin() + static_cast<long>(keep));
    p.keptMade.resize(keep);
    for (size_t i = 0; i < keep; ++i)
      if (p.next[i].personal) p.keptMade[i] = *p.next[i].text;
    size_t at = 0;
    bool cut = false;
    FillLetterText(
        *p.text, maxLines, [&] { return at >= p.next.size(); }, [&] { return *p.next[at++].text; }, cut);
  }
  return *p.text;
}

void WarnTruncated(SendState& st, int16_t maxLines, bool& warned) {
  if (warned) return;
  warned = true;
  const int16_t limit = LetterLineLimit(maxLines);
  st.Rep.Line("warning: the letter is more than " + std::to_string(limit) + " lines (" +
              (limit < maxLines ? "the most a message holds" : "the MAIL area's limit") + "); it is cut there");
}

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
    loop.shared = LetterText(st.LetterLines, loop.maxLines, loop.truncated);
    if (loop.truncated || st.LetterMore) WarnTruncated(st, loop.maxLines, loop.warned);
  }
  if (st.Journal.Handle == platform::kNoHandle) return;
  bool truncated = false;
  std::unique_ptr<MessageText> unnamed;
  if (o.Personalize) unnamed = LetterText(st.LetterLines, loop.maxLines, truncated);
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
      CloseBoard();
      Fail(st, FileErrorExitCode(outcome.Code),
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
  const SendOptions& o = st.Options;
  SendCounts& rec = st.Counts;
  UserRecord user;
  for (; !UserFileAtEnd(); ++loop.n) {
    // A stop of the job asked for during a post: the letter is whole and every lock free.
    StopBetweenLetters();
    ReadUserRecord(loop.n, user);
    if (platform::StopRequested()) {
      rec.Stopped = platform::StopSignalName();
      break;
    }
    if (!user.IsDeleted()) {
      const std::string name = user.UserName();
      const bool matches = UserMatches(o.Criteria, user);
      if (MarkNamedUser(st, name, matches) && matches) {
        ++rec.Matched;
        // One line a user, its fields apart by tabs: a tab or a line end in a name is shown
        // as \xNN like any control byte.
        if (o.DryRun)
          *st.Io.Out << loop.n << '\t' << platform::ShownBoardText(name) << '\t' << user.AccessLevel() << '\n';
        else if (!SendToUser(st, loop, name))
          break;
      }
      ++rec.UsersScanned;
      if (!rec.GaveUp.empty()) break;
    }
    // The gaps come between batches, with every lock free; a stop need not wait one out.
    if (EndBatchWhenDue()) {
      BatchStored(st);
      if (GapAfterPost([] { return platform::StopRequested(); })) FlushSent(st);
    }
    ShowProgress(st, loop);
  }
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
  CloseBoard();
  return RunExitCode(st);
}

// ---- The program

void SendSteps(SendState& st) {
  StartModules();
  // The command line first, then the environment.
  std::string unknown;
  const bool durable = st.Options.Durable ? *st.Options.Durable : DurableFromEnvironment(unknown);
  SetDurableWrites(durable);
  if (!unknown.empty()) Warn(st, unknown);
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
    CloseBoard();
    Fail(st, ExitUnknownName, "no letter sent: every name must reach a user (--skip-unknown sends to the others)");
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

std::string Duration(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

}  // namespace

std::string FirstWord(const std::string& name) {
  size_t begin = name.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  size_t end = name.find(' ', begin);
  return name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string PersonalizeLine(const std::string& line, const std::string& name) {
  static constexpr std::string_view kUser = "@USER@", kFirst = "@FIRST@";
  const std::string_view text = line;
  std::string out;
  size_t copied = 0;  // what of the line is in out already
  // Only an '@' can begin a placeholder: the text between two is copied whole.
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at)) {
    const std::string_view rest = text.substr(at);
    const bool user = rest.starts_with(kUser);
    if (!user && !rest.starts_with(kFirst)) {
      ++at;
      continue;
    }
    out.append(text.substr(copied, at - copied));
    out.append(user ? name : FirstWord(name));
    at += user ? kUser.size() : kFirst.size();
    copied = at;
  }
  if (copied == 0) return line;
  out.append(text.substr(copied));
  return out;
}

std::string ProgressLine(int32_t record, int32_t total, int32_t counted, bool dryRun, double seconds) {
  std::string line = "user " + std::to_string(record) + " of " + std::to_string(total) + ", " +
                     std::to_string(counted) + (dryRun ? " matching" : " notified");
  if (seconds >= 1.0 && record > 0) {
    const double rate = record / seconds;
    line += ", " + std::to_string(static_cast<long>(rate + 0.5)) + " users/s";
    const double left = (total - record) / rate;
    if (left >= 0.5) line += ", about " + Duration(left) + " left";
  }
  return line;
}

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

#include "app/SendRun.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/Driver.h"
#include "app/LetterScreen.h"
#include "app/MailingRun.h"
#include "app/PostGaps.h"
#include "app/TextFile.h"
#include "areas/AreaList.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"
#include "msgbase/PostMessage.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Environment.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/LineConsole.h"
#include "platform/Signals.h"

namespace {

constexpr const char* kProgramPrefix = "letterdrop-send: ";
// With --personalize a line is read whole (up to this many characters), so that the names
// put into it decide which 255 characters count, as for a letter written with them.
constexpr size_t kPersonalLineMax = 65535;
constexpr size_t kNameLineMax = 1024;
constexpr double kProgressEverySeconds = 0.2;

// ---- Reports on standard error

// Every line the program writes to standard error goes through here, so that a progress
// line drawn in place is cleared before any other line is written.
class Report {
 public:
  Report(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

  // The console's lines come here too; an unfinished one goes first, to keep the order.
  void SetConsole(platform::LineConsole* console) { console_ = console; }

  void Line(std::string_view text) {
    FlushConsole();
    EndProgress();
    err_ << kProgramPrefix << text << '\n';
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
  bool shown_ = false;
  platform::LineConsole* console_ = nullptr;
};

std::string DosErrorText(int code) {
  switch (code) {
    case platform::kErrFileNotFound: return "file not found";
    case platform::kErrPathNotFound: return "path not found";
    case platform::kErrTooManyOpen: return "too many open files";
    case platform::kErrAccessDenied: return "access denied";
    case platform::kErrInvalidHandle: return "invalid handle";
    case platform::kErrLockViolation: return "locked by another node";
    case platform::kErrReadPastEnd: return "file too short or damaged (error 100)";
    case platform::kErrDiskWrite: return "disk write error";
    case 0: return "its records are not of the board's layout";
    default: return "error " + std::to_string(code);
  }
}

struct WantedName {
  std::string Name;      // code page 437
  bool Found = false;    // a live user has this name
  bool Reached = false;  // ... and matches the criteria
};

struct SendState {
  SendState(const SendOptions& o, Report& r, const SendIo& i) : Options(o), Rep(r), Io(i) {}
  const SendOptions& Options;
  Report& Rep;
  SendIo Io;

  std::vector<std::string> LetterLines;  // as read, before personalizing and wrapping
  bool Restricted = false;               // --to or --to-list given
  std::vector<WantedName> Names;
  platform::FileHandle Log = platform::kNoHandle;
  bool LoopStarted = false;  // from here on a log line is written on every way out
  SendLogRecord Record;
  int32_t NotStored = 0;
};

[[noreturn]] void Fail(SendState& st, int exitCode, const std::string& line) {
  st.Rep.Line(line);
  platform::EndProgram(exitCode);
}

// ---- The letter and the name lists

// A file named on the command line, opened for reading; one that cannot be is the end.
void OpenNamedFile(SendState& st, TextFile& f, const std::string& what, const std::string& name) {
  platform::FoundFile found;
  int code = platform::Fs().Find(name, &found);
  if (code == platform::kErrNone) code = TextOpenRead(f, name);
  if (code != platform::kErrNone)
    Fail(st, SendExitInputFile, "cannot read " + what + " '" + name + "': " +
                                        (code == platform::kErrFileNotFound ? "not found, or not a plain file" : DosErrorText(code)));
}

void ReadLetter(SendState& st) {
  const SendOptions& o = st.Options;
  TextFile letter;
  OpenNamedFile(st, letter, "the letter file", o.LetterFile);
  const bool utf8 = LetterIsUtf8(letter);
  TextRewind(letter);
  const size_t keep = o.Personalize ? kPersonalLineMax : LetterInputMax;
  for (bool first = true; !TextAtEnd(letter); first = false)
    st.LetterLines.push_back(ReadLetterLine(letter, utf8, first, keep));
  TextClose(letter);
}

void AddName(SendState& st, const std::string& name) {
  for (const WantedName& w : st.Names)
    if (CompareNoCase(w.Name, name) == kCompareEqual) return;
  st.Names.push_back(WantedName{name});
  st.Record.Named.push_back(name);
}

void ReadNames(SendState& st) {
  const SendOptions& o = st.Options;
  st.Restricted = !o.To.empty() || !o.ToLists.empty();
  for (const std::string& name : o.To) AddName(st, name);
  for (const std::string& file : o.ToLists) {
    TextFile list;
    OpenNamedFile(st, list, "the name list", file);
    while (!TextAtEnd(list)) {
      std::string name = BoardText(TextReadLine(list, kNameLineMax));
      TrimBlanks(name);
      if (!name.empty()) AddName(st, name);
    }
    TextClose(list);
  }
  // An empty list must not widen the run to everybody.
  if (st.Restricted && st.Names.empty())
    Fail(st, SendExitInputFile, "the name list names nobody: no letter sent");
}

// True when the run is not restricted to names, or the user is one of them.
bool Named(SendState& st, const std::string& userName, bool matches) {
  if (!st.Restricted) return true;
  bool named = false;
  for (WantedName& w : st.Names) {
    if (CompareNoCase(w.Name, userName) != kCompareEqual) continue;
    named = true;
    w.Found = true;
    if (matches) w.Reached = true;
  }
  return named;
}

// ---- The board

std::string NoBoardLine(const SendOptions& o) {
  if (!o.Board.empty()) return "board not found: no CONFIG.SL2 in '" + o.Board + "'";
  std::optional<std::string> slbbs = platform::GetEnv("SLBBS");
  if (!slbbs || slbbs->empty()) return "board not found: no CONFIG.SL2 in the current directory, and SLBBS is not set";
  return "board not found: no CONFIG.SL2 in the current directory or in SLBBS ('" + *slbbs + "')";
}

// The loads of the interactive start-up, each failure one line. A dry run reads only the
// configuration and the user file: the area list may rewrite its index, and a dry run
// writes nothing.
void LoadBoard(SendState& st) {
  const SendOptions& o = st.Options;
  if (!o.Board.empty()) ConfigDirectory = o.Board;
  if (!LoadConfig()) {
    LastFileError = 0;  // reported here, not again by the exit report
    Fail(st, SendExitNoBoard, NoBoardLine(o));
  }
  st.Record.Config = platform::ResolvePath(ConfigDirectory + "CONFIG.SL2");
  auto boardFail = [&st](const std::string& what) {
    int code = LastFileError;
    LastFileError = 0;
    CloseArea(TheArea);
    CloseConfig();
    CloseUserFiles();
    Fail(st, SendExitBoardFiles, "cannot open " + what + ": " + DosErrorText(code));
  };
  if (!OpenUserFiles()) boardFail("the user file '" + Config.DataPath() + "USER.SL2'");
  if (!o.DryRun) {
    if (!AreaListOpen(AreaListMessages))
      boardFail("the area list '" + Config.DataPath() + AreaListFileName(AreaListMessages) + "'");
    if (!OpenArea("MAIL", TheArea, SelectAllFiles)) boardFail("the MAIL message area");
  }
  // A board without the optional ALIAS.SL2 leaves the code of that open behind; it is
  // no error of this run.
  LastFileError = 0;
}

void CloseBoard() {
  CloseArea(TheArea);
  CloseConfig();
  CloseUserFiles();
}

// ---- The log

void OpenLog(SendState& st) {
  const std::string& name = st.Options.LogFile;
  if (name.empty()) return;
  auto& fs = platform::Fs();
  int code = fs.Open(name, true, &st.Log);
  if (code == platform::kErrFileNotFound) code = fs.Create(name, &st.Log);
  if (code != platform::kErrNone) {
    st.Log = platform::kNoHandle;
    Fail(st, SendExitInputFile, "cannot open the log file '" + name + "' for appending: " + DosErrorText(code));
  }
}

void CloseLog(SendState& st) {
  if (st.Log == platform::kNoHandle) return;
  platform::Fs().Close(st.Log);
  st.Log = platform::kNoHandle;
}

// The run's line at the end of the log, written in one piece. False (after the report)
// when it could not be written.
bool AppendLog(SendState& st) {
  if (st.Log == platform::kNoHandle) return true;
  auto& fs = platform::Fs();
  const std::string line = SendLogLine(st.Record) + "\n";
  int64_t length = 0;
  uint32_t done = 0;
  int code = fs.Length(st.Log, &length);
  if (code == platform::kErrNone)
    code = fs.Write(st.Log, length, line.data(), static_cast<uint32_t>(line.size()), &done);
  if (code == platform::kErrNone && done < line.size()) code = platform::kErrDiskWrite;
  if (code == platform::kErrNone) fs.Commit(st.Log);
  CloseLog(st);
  if (code == platform::kErrNone) return true;
  st.Rep.Line("cannot write the log file '" + st.Options.LogFile + "': " + DosErrorText(code));
  return false;
}

std::string IsoTime(const platform::DateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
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

std::unique_ptr<MessageText> PersonalLetter(SendState& st, const std::string& name, int16_t maxLines,
                                            bool& truncated) {
  std::vector<std::string> lines;
  lines.reserve(st.LetterLines.size());
  for (const std::string& line : st.LetterLines) {
    std::string personal = PersonalizeLine(line, name);
    if (personal.size() > LetterInputMax) personal.resize(LetterInputMax);
    lines.push_back(std::move(personal));
  }
  return LetterText(lines, maxLines, truncated);
}

void WarnTruncated(SendState& st, int16_t maxLines, bool& warned) {
  if (warned) return;
  warned = true;
  st.Rep.Line("warning: the letter is more than " + std::to_string(maxLines) + " lines (the MAIL area's limit)" +
              "; it is cut there");
}

std::string Users(int32_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); }

void RunUsers(SendState& st) {
  const SendOptions& o = st.Options;
  SendLogRecord& rec = st.Record;
  const int16_t maxLines = TheArea.Status.MaxLines();
  bool warned = false, truncated = false;

  std::unique_ptr<MessageText> shared;
  if (!o.DryRun && !o.Personalize) {
    shared = LetterText(st.LetterLines, maxLines, truncated);
    if (truncated) WarnTruncated(st, maxLines, warned);
  }
  // One header for the whole run, as the interactive run makes it.
  MessageHeader header = MailingHeader(o.Sender, o.Subject);
  rec.Time = IsoTime(platform::TheClock().Now());
  st.LoopStarted = true;

  const int32_t total = SharedRecordCount(UserFile);
  const auto start = std::chrono::steady_clock::now();
  auto lastShown = start - std::chrono::seconds(1);
  UserRecord user;
  int32_t n = 1;
  GapsStart(o.Gaps);
  for (; !UserFileAtEnd(); ++n) {
    ReadUserRecord(n, user);
    if (platform::StopRequested()) {
      rec.Stopped = platform::StopSignalName();
      break;
    }
    if (!user.IsDeleted()) {
      const std::string name = user.UserName();
      const bool matches = UserMatches(o.Criteria, user);
      if (Named(st, name, matches) && matches) {
        ++rec.Matched;
        if (o.DryRun) {
          *st.Io.Out << n << '\t' << platform::Cp437ToUtf8(name) << '\t' << user.AccessLevel() << '\n';
        } else {
          std::unique_ptr<MessageText> personal;
          if (o.Personalize) {
            personal = PersonalLetter(st, name, maxLines, truncated);
            if (truncated) WarnTruncated(st, maxLines, warned);
          }
          header.SetToName(name);
          const int32_t record = PostMessage(personal ? *personal : *shared, header);
          TextFree(personal);
          // Only a letter that was stored counts, as in the interactive run.
          // Each recipient is kept for the log line only.
          if (st.Log != platform::kNoHandle)
            rec.Recipients.push_back(SendRecipient{n, name, record != 0 ? header.MessageNumber() : 0, record});
          if (record != 0)
            ++rec.Notified;
          else
            ++st.NotStored;
          GapAfterPost();
        }
      }
      ++rec.UsersScanned;
    }
    if (st.Rep.Terminal() && !o.Quiet) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastShown >= std::chrono::duration<double>(kProgressEverySeconds)) {
        lastShown = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        st.Rep.Progress(ProgressLine(n, total, o.DryRun ? rec.Matched : rec.Notified, o.DryRun, seconds));
      }
    }
  }
  st.Rep.EndProgress();
  TextFree(shared);
  // What the counts report is on the disk, a run stopped early included.
  if (!o.DryRun && o.SyncAtEnd) {
    if (int code = SyncArea(TheArea))
      st.Rep.Line("warning: the MAIL area's files could not be forced to the disk: " + DosErrorText(code));
  }

  const std::string counts = Users(rec.UsersScanned) + " scanned, " +
                             std::to_string(o.DryRun ? rec.Matched : rec.Notified) +
                             (o.DryRun ? " matching" : " notified");
  if (!rec.Stopped.empty()) {
    st.Rep.Line("stopped by " + rec.Stopped + " after user record " + std::to_string(n - 1) + " of " +
                std::to_string(total) + ": " + counts);
  } else if (!o.Quiet && !o.DryRun) {
    st.Rep.Line(counts);
  }
  if (st.NotStored > 0)
    st.Rep.Line(std::to_string(st.NotStored) + (st.NotStored == 1 ? " letter" : " letters") +
                " could not be stored: the MAIL area's files stayed locked");
  bool missed = false;
  if (rec.Stopped.empty()) {
    for (const WantedName& w : st.Names) {
      const std::string shown = platform::Cp437ToUtf8(w.Name);
      if (!w.Found)
        st.Rep.Line("no user is named '" + shown + "'");
      else if (!w.Reached)
        st.Rep.Line("'" + shown + "' does not match the criteria: no letter for that user");
      missed = missed || !w.Reached;
    }
  }
  if (o.DryRun) *st.Io.Out << rec.Matched << (rec.Matched == 1 ? " user matches" : " users match") << '\n';
  st.Io.Out->flush();

  CloseBoard();
  int code = SendExitDone;
  if (missed) code = SendExitNamesMissed;
  if (st.NotStored > 0) code = SendExitNotStored;
  if (!rec.Stopped.empty()) code = SendExitStopped;
  platform::EndProgram(code);
}

// ---- The program

void SendSteps(SendState& st) {
  StartModules();
  // Everything named on the command line first, so that a bad one touches no board file.
  if (st.Options.LetterGiven) ReadLetter(st);
  ReadNames(st);
  OpenLog(st);
  LoadBoard(st);
  st.Rep.FlushConsole();
  RunUsers(st);
}

// Every way out once the users are being read, a file layer stop in the middle of a
// post included, leaves its line in the log: what was stored stays stored.
void SendBody(SendState& st) {
  try {
    SendSteps(st);
  } catch (const platform::ProgramExit& e) {
    int code = e.code;
    st.Rep.EndProgress();
    if (st.LoopStarted) {
      st.Record.ExitCode = code;
      if (!AppendLog(st) && code == SendExitDone) code = SendExitInputFile;
    }
    CloseLog(st);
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
  static const std::string kUser = "@USER@", kFirst = "@FIRST@";
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (line.compare(i, kUser.size(), kUser) == 0) {
      out += name;
      i += kUser.size();
    } else if (line.compare(i, kFirst.size(), kFirst) == 0) {
      out += FirstWord(name);
      i += kFirst.size();
    } else {
      out += line[i++];
    }
  }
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

std::string JsonString(const std::string& bytes, bool cp437) {
  std::string text, scratch;
  if (cp437 || !platform::Utf8ToCp437(bytes, &scratch))
    text = platform::Cp437ToUtf8(bytes);
  else
    text = bytes;
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string SendLogLine(const SendLogRecord& r) {
  const SendOptions& o = *r.Options;
  const MailCriteria& c = o.Criteria;
  auto field = [](const char* name, const std::string& json) { return "\"" + std::string(name) + "\":" + json; };
  auto number = [](long long v) { return std::to_string(v); };
  auto letters = [](const AttributeSet& set) { return "\"" + SetToLetters(set) + "\""; };
  std::string names = "[";
  for (size_t i = 0; i < r.Named.size(); ++i) names += (i ? "," : "") + JsonString(r.Named[i], true);
  names += "]";
  std::string recipients = "[";
  for (size_t i = 0; i < r.Recipients.size(); ++i) {
    const SendRecipient& p = r.Recipients[i];
    recipients += std::string(i ? "," : "") + "{" + field("user", number(p.UserRecord)) + "," +
                  field("name", JsonString(p.Name, true)) + "," + field("number", number(p.MessageNumber)) + "," +
                  field("record", number(p.HeaderRecord)) + "}";
  }
  recipients += "]";
  std::string criteria = "{" + field("min_level", number(c.MinLevel)) + "," + field("max_level", number(c.MaxLevel)) +
                         "," + field("require_security", letters(c.RequireSecurity)) + "," +
                         field("exclude_security", letters(c.ExcludeSecurity)) + "," +
                         field("require_preference", letters(c.RequirePreference)) + "," +
                         field("exclude_preference", letters(c.ExcludePreference)) + "}";
  return "{" + field("time", JsonString(r.Time, false)) + "," + field("program", "\"letterdrop-send 1.04\"") + "," +
         field("config", JsonString(r.Config, false)) + "," + field("letter", JsonString(o.LetterFile, false)) + "," +
         field("sender", JsonString(o.Sender, true)) + "," + field("subject", JsonString(o.Subject, true)) + "," +
         field("criteria", criteria) + "," + field("to", names) + "," +
         field("personalize", o.Personalize ? "true" : "false") + "," + field("scanned", number(r.UsersScanned)) +
         "," + field("matched", number(r.Matched)) + "," + field("notified", number(r.Notified)) + "," +
         field("stopped", r.Stopped.empty() ? "null" : JsonString(r.Stopped, false)) + "," +
         field("exit", number(r.ExitCode)) + "," + field("recipients", recipients) + "}";
}

int LetterdropSend(const std::vector<std::string>& args, const SendIo& io) {
  Report report(*io.Err, io.ErrIsTerminal);
  SendOptions options;
  std::string error;
  if (!ParseSendOptions(args, options, error)) {
    report.Line(error);
    return SendExitUsage;
  }
  if (options.Help) {
    *io.Out << SendHelpText();
    return SendExitDone;
  }
  if (options.Version) {
    *io.Out << SendVersionText();
    return SendExitDone;
  }
  // What the file layer writes on the console ("LOCK Error 33 on file ...") becomes
  // lines on standard error.
  auto console = std::make_unique<platform::LineConsole>([&report](std::string_view line) { report.Line(line); });
  report.SetConsole(console.get());
  platform::ConsoleStart(std::move(console));
  SendState st(options, report, io);
  st.Record.Options = &options;
  int code = platform::RunProgram([&st] { SendBody(st); });
  // The console must not outlive the report it writes to.
  report.SetConsole(nullptr);
  platform::ConsoleStart(std::make_unique<platform::LineConsole>(nullptr));
  return code;
}

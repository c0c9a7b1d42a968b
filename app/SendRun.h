// letterdrop-send: the mailing run without a screen, for scripts and cron. The same
// modules as the interactive program, started in the same order, and for each matching
// user the same post with the same header and locks; what the screens ask for comes from
// the command line (app/SendOptions.h), and what they show goes to standard error as
// lines.
//
// Sections of SendRun.cpp: reports on standard error; the letter and the name lists; the
// board; the log; the user loop; the program.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "app/SendOptions.h"
#include "platform/Clock.h"

struct SendIo {
  // What "-" reads (the letter of "--letter -", the names of "--to-list -"): this stream,
  // or without one standard input itself, whose wait a stop ends.
  std::istream* In = nullptr;
  std::ostream* Out = nullptr;  // the dry run's list
  std::ostream* Err = nullptr;  // errors, warnings, the file layer's reports, progress
  bool ErrIsTerminal = false;   // the progress line is redrawn in place
};

// The whole program over the arguments after its name; answers the exit code. Starts its
// own console, whose lines go to io.Err; when it returns, that console is replaced by one
// that drops its lines.
int LetterdropSend(const std::vector<std::string>& args, const SendIo& io);

// @USER@ becomes name and @FIRST@ the first word of name, in one pass from the left (so
// a name is never expanded again).
std::string PersonalizeLine(const std::string& line, const std::string& name);
std::string FirstWord(const std::string& name);

// "user 1200 of 4000, 300 notified, 850 users/s, about 3 s left" (the rate and the time
// left only once some time has passed).
std::string ProgressLine(int32_t record, int32_t total, int32_t counted, bool dryRun, double seconds);

// One recipient of a run, as the log records it: number and record 0 when the letter was
// not stored.
struct SendRecipient {
  int32_t UserRecord = 0;
  std::string Name;  // code page 437
  int32_t MessageNumber = 0;
  int32_t HeaderRecord = 0;
};

// Everything the log line says about a run.
struct SendLogRecord {
  std::string Time;  // 2026-12-22T02:12:00+01:00
  const SendOptions* Options = nullptr;
  std::string Config;              // CONFIG.SL2 as found, a Linux path
  std::string Board;               // the directory of CONFIG.SL2, a full Linux path
  std::string MailArea;            // the MAIL area's directory, a full Linux path
  std::vector<std::string> Named;  // the names of --to and --to-list, code page 437
  int32_t UsersScanned = 0;
  int32_t Matched = 0;
  int32_t Notified = 0;
  std::string Stopped;  // the signal's name, empty when the run was not stopped
  std::string GaveUp;   // why the run gave up before the last user, empty when it did not
  int ExitCode = 0;
  std::vector<SendRecipient> Recipients;
};

// Local time as ISO 8601 with its offset from UTC: 2026-12-22T02:12:00+01:00.
std::string IsoTime(const platform::DateTime& t, int utcOffsetMinutes);

// The log line, without its line end: one JSON object, board text as UTF-8.
std::string SendLogLine(const SendLogRecord& record);
// A JSON string of the bytes: code page 437 shown as UTF-8 when cp437, else taken as UTF-8
// when valid (file names), with quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& bytes, bool cp437);

// letterdrop-send: the mailing run without a screen, for scripts and cron. The same
// modules as the interactive program, started in the same order, and for each matching
// user the same post with the same header and locks; what the screens ask for comes from
// the command line (app/send/SendOptions.h), and what they show goes to standard error as
// lines.
//
// Sections of SendRun.cpp: reports on standard error; the letter and the name lists; the
// board; the journal (app/send/SendJournal.h); the user loop; the program.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "app/send/SendOptions.h"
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

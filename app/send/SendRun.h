// letterdrop-send: the mailing run without a screen, for scripts and cron. The same
// modules as the interactive program, started in the same order, and for each matching
// user the same post with the same header and locks; what the screens ask for comes from
// the command line (app/send/SendOptions.h), and what they show goes to standard error as
// lines.
//
// The run's stages each have their module: the lines on standard error (SendReport.h),
// the letter (SendLetter.h), the names (SendNames.h), the board (SendBoard.h), what they
// share (SendState.h); its journal is SendJournal.h. SendRun.cpp holds the journal of the
// run, the user loop and the program.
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

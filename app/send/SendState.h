// What a run of letterdrop-send carries from one stage to the next (the letter, the name
// lists, the board, the journal, the user loop), and the ways out every stage shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/LineFile.h"
#include "app/send/DeliveredLetters.h"
#include "app/send/SendJournal.h"
#include "app/send/SendNames.h"
#include "app/send/SendOptions.h"
#include "app/send/SendReport.h"
#include "app/send/SendRun.h"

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

// The line, then the end of the program with exitCode.
[[noreturn]] void SendFail(SendState& st, int exitCode, const std::string& line);
// A stop before the first letter ends the run at once: nothing has been posted, and the
// journal gets no line (the run never reached the users). Checked at every stage, and
// within each stage that can take long (a name list of a million lines, the look-up of
// its names in a large user file).
void StopPoint(SendState& st, const char* during);
// "warning: ..." lines, for what posting goes on after; none under -q.
void SendWarn(SendState& st, const std::string& text);
// A file named on the command line, opened for reading; one that cannot be is the end.
// A plain file, or a pipe or a FIFO ("<(cmd)"), read as it comes; a directory or a device
// is refused before it is opened.
void OpenNamedFile(SendState& st, LineFile& f, const std::string& what, const std::string& name);
// Standard input ("-") as a text file, read as it comes: the stream a test gives, else
// descriptor 0, whose wait a stop ends.
void OpenStandardInput(SendState& st, LineFile& f);
// The letter comes from standard input ("--letter -").
bool LetterFromStdin(const SendOptions& o);

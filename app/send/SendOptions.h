// The command line of letterdrop-send, the scripted mailer: GNU-style options (long ones
// with "--name value" or "--name=value", any unambiguous prefix of a long name, short ones
// bundled or with their value attached, "--" ending the options), checked whole before
// any file is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/MailCriteria.h"
#include "app/core/PostGaps.h"
#include "common/ExitCodes.h"

// Its exit codes are the command-line tools' table (common/ExitCodes.h).

inline constexpr size_t SenderMax = 25;
inline constexpr size_t SubjectMax = 40;

struct SendOptions {
  MailCriteria Criteria;
  std::string LetterFile;  // a path as typed; may be a board (DOS) path too
  bool LetterGiven = false;
  std::string Sender;  // code page 437, upper case, at most 25 characters
  bool SenderGiven = false;
  std::string Subject;  // code page 437, at most 40 characters
  bool SubjectGiven = false;
  std::string Board;                 // directory of CONFIG.SL2; empty: current directory, then SLBBS
  std::vector<std::string> To;       // names from --to, code page 437, blanks trimmed
  std::vector<std::string> ToLists;  // files named by --to-list
  bool Personalize = false;
  bool DryRun = false;
  std::string LogFile;  // the run's journal
  bool Resume = false;  // continue the journal's unfinished run
  // Nothing on a good run: no progress, summary or warning line, no "Please wait"; errors
  // and what a sysop must hear of (letters not stored, a letter cut, no user matched) stay.
  bool Quiet = false;
  // Write barriers, so that a power cut loses at most the batch being stored: --durable,
  // --no-durable (the last one given); neither: LETTERDROP_DURABLE, then the default.
  std::optional<bool> Durable;
  GapPlan Gaps;           // other nodes get in between posts
  bool SyncAtEnd = true;  // the area's files forced to the disk at the end of the run
  bool Help = false;
  bool Version = false;
  bool SkipUnknown = false;  // names that reach nobody are skipped, not the end of the run
  bool AllowEmpty = false;   // a letter with no printable character is posted, not refused
  bool SenderCut = false;    // --from was longer than its field
  bool SubjectCut = false;   // --subject was longer than its field
};

// The letter file name that stands for standard input.
inline constexpr const char* LetterFromStandardInput = "-";

// Parses the arguments after the program name. False with a one-line error (without the
// program's name) when an option is unknown, lacks its value, or has a bad one.
bool ParseSendOptions(const std::vector<std::string>& args, SendOptions& options, std::string& error);

// A text typed on a Linux system as board text: valid UTF-8 beyond ASCII is turned to
// code page 437 (a character without a form there becomes "?"), anything else is taken
// as code page 437 bytes.
std::string BoardText(const std::string& typed);

std::string SendHelpText();
std::string SendVersionText();

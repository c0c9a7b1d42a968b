// The exit codes of the command-line tools (letterdrop-send, ld-checkarea, ld-mkboard):
// one table for the three, each code as sysexits(3) means it, with the words that their
// --help, their manual pages and the README print. A script or a cron job can then tell a
// wrong command line from a board that is not there, a lock held by another node or a stop
// by a signal, whichever tool it ran. The interactive letterdrop keeps codes of its own.
#pragma once

#include <string>
#include <vector>

inline constexpr int ExitDone = 0;
inline constexpr int ExitProblemsFound = 1;  // ld-checkarea only
inline constexpr int ExitUsage = 64;         // EX_USAGE
inline constexpr int ExitBadData = 65;       // EX_DATAERR
inline constexpr int ExitNoInput = 66;       // EX_NOINPUT
inline constexpr int ExitUnknownName = 68;   // EX_NOUSER
inline constexpr int ExitUnavailable = 69;   // EX_UNAVAILABLE
inline constexpr int ExitNoMemory = 71;      // EX_OSERR
inline constexpr int ExitCannotCreate = 73;  // EX_CANTCREAT
inline constexpr int ExitIoError = 74;       // EX_IOERR
inline constexpr int ExitStopped = 75;       // EX_TEMPFAIL
inline constexpr int ExitNoPermission = 77;  // EX_NOPERM

struct ExitCodeRow {
  int code;
  // One sentence, no line breaks (each place wraps it to its width), and no option: each
  // tool's --help is read for its own options (the completion, the manual page checks).
  const char* meaning;
};

// Every code the three tools can end with, in increasing order.
const std::vector<ExitCodeRow>& ExitCodeTable();

// True for a code of the table.
bool IsToolExitCode(int code);

// The table as each tool's --help prints it: a heading line, then each code at column 3
// and its meaning from column 7, wrapped to 80 columns.
std::string ExitCodeTableText();

// The code for a file operation that failed with one of the platform's outcome codes:
// nothing at the name 66, access denied or a read-only file system 77, still locked by
// another node or no file locking 69, a file too short or damaged 65, out of memory 71, any other failure 74.
int FileErrorExitCode(int code);

// The code for an input (a file named on the command line or by the board) that could not
// be opened with that outcome code: 66 when something other than a plain file stands at the
// name (a directory, a device, a loop of links), else as FileErrorExitCode.
int OpenFailureExitCode(const std::string& name, int code);

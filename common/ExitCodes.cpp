#include "common/ExitCodes.h"

#include <algorithm>

#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"

namespace {

constexpr size_t kWidth = 80;
constexpr size_t kMeaningColumn = 6;

}  // namespace

const std::vector<ExitCodeRow>& ExitCodeTable() {
  static const std::vector<ExitCodeRow> table = {
      {ExitDone,
       "done: every matching user got the letter (a dry run: the list was printed), the area is consistent, "
       "the board was written"},
      {ExitProblemsFound, "ld-checkarea: problems were found in the area"},
      {ExitUsage, "wrong usage: an unknown option, a missing or bad value, options that cannot go together"},
      {ExitBadData,
       "bad input data: a letter with no printable character, a name list that names nobody, a CONFIG.SL2 of "
       "the wrong size or revision, a board file whose records are not of the board's layout or that is "
       "larger than 2 GB"},
      {ExitNoInput,
       "an input cannot be opened: CONFIG.SL2, the letter, a name list, a board file or the MAIL area is not "
       "there, is a directory or no plain file, or its path is too long for its field (refused, never cut)"},
      {ExitUnknownName,
       "letterdrop-send: a name it was given reaches no user, and nothing was posted (a dry run: the list was "
       "printed)"},
      {ExitUnavailable,
       "unavailable: another node held a board file's lock through every try (a letter not stored, a check "
       "not made), or the file system cannot lock"},
      {ExitNoMemory, "out of memory"},
      {ExitCannotCreate,
       "an output cannot be created: the journal (not there and cannot be made, or no plain file), the board's "
       "directories or files, or a board already in the directory (ld-mkboard, unless forced)"},
      {ExitIoError,
       "an I/O error: a read or a write failed after its retries (a disk or a server fault, a full disk), or "
       "a journal line could not be written"},
      {ExitStopped,
       "letterdrop-send: stopped by a signal (SIGTERM, SIGHUP, Ctrl+C) before the end, a temporary failure: "
       "the letters stored stay stored and the journal names them, and a resume of the run sends the others "
       "theirs"},
      {ExitNoPermission, "permission denied: a file that must be read or written may not be"},
  };
  return table;
}

bool IsToolExitCode(int code) {
  const std::vector<ExitCodeRow>& table = ExitCodeTable();
  return std::any_of(table.begin(), table.end(), [code](const ExitCodeRow& row) { return row.code == code; });
}

std::string ExitCodeTableText() {
  std::string text = "Exit codes (the same for letterdrop-send, ld-checkarea and ld-mkboard):\n";
  for (const ExitCodeRow& row : ExitCodeTable()) {
    std::string line = "  " + std::to_string(row.code);
    line.resize(kMeaningColumn, ' ');
    bool lineHasWord = false;
    const std::string meaning = row.meaning;
    for (size_t at = 0; at < meaning.size();) {
      const size_t end = std::min(meaning.find(' ', at), meaning.size());
      const std::string word = meaning.substr(at, end - at);
      at = end + 1;
      if (lineHasWord && line.size() + 1 + word.size() > kWidth) {
        text += line + "\n";
        line.assign(kMeaningColumn, ' ');
        lineHasWord = false;
      }
      if (lineHasWord) line += ' ';
      line += word;
      lineHasWord = true;
    }
    text += line + "\n";
  }
  return text;
}

int FileErrorExitCode(int code) {
  switch (code) {
    case platform::kErrNone: return ExitDone;
    case platform::kErrFileNotFound:
    case platform::kErrPathNotFound: return ExitNoInput;
    case platform::kErrAccessDenied:
    case platform::kErrWriteProtect: return ExitNoPermission;
    case platform::kErrInvalidFunction:
    case platform::kErrLockViolation:
    case platform::kErrSharingBufferOverflow: return ExitUnavailable;
    case platform::kErrReadPastEnd: return ExitBadData;
    case platform::kOutOfMemoryError: return ExitNoMemory;
    default: return ExitIoError;
  }
}

int OpenFailureExitCode(const std::string& name, int code) {
  if (!platform::NotAPlainFileText(name).empty()) return ExitNoInput;
  return FileErrorExitCode(code);
}

// ld-checkarea: checks a message area's files and prints what it finds.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "common/ExitCodes.h"
#include "platform/ShownText.h"
#include "platform/StandardDescriptors.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/areacheck/AreaReport.h"
#include "tools/areacheck/JournalReport.h"

namespace {

// The help text is two raw strings with the shared exit code table between them, so the codes are
// listed from one place. Line breaks and spaces inside the raw strings are printed as they stand.
std::string Usage() {
  return R"(Usage: ld-checkarea [options] DIR NAME
       ld-checkarea [options] --board BOARDDIR NAME
       ld-checkarea --board BOARDDIR NAME --journal FILE

Checks the message area NAME, whose files are DIR/NAME.HDR, NAME.MSG and
NAME.MBR, and prints one line for each problem found, then a summary line. It
only reads the files: it copies them into memory under the locks the posting
nodes take (held no longer than the copying takes), so it may run while the
board is live, and checks the copy.

What is checked:
  - each file's header: RecordSize, DataOffset, length; the free chain ends, has
    no loop, and every record in it is marked free (first byte 0xFF)
  - the status block: MessageCount, FirstNumber, LastNumber, HighestNumber and
    LastHeaderRecord against the messages
  - the area chain from FirstNumber to LastNumber (NextInArea, NextInAreaRecord,
    PrevInArea): numbers increase and every message is on it
  - the number and key indexes: every message in the bucket chain it belongs to,
    keys decreasing along each chain, no number or key used twice; a message is
    found as the board finds it, through the number index, and a header the
    index does not reach is an orphan (a post cut short): one problem, and no
    message for the other checks
  - each message's text: its chain of blocks, no block shared, lines that decode
  - the member file's name tree, and every member's letter chain (FirstLetter to
    LastLetter, NextLetter, PrevLetter, LastLetterRecord), each letter addressed
    to that member or, in a mail area, to one of its aliases
  - no record used by two things at once, and no free record used at all
Lines starting with "warning:" are odd but do the board no harm (records neither
free nor used, a member the tree does not reach); they do not fail the check.
Records of zeros (what a power cut leaves of a file that grew) are nobody's: at
the end of a file they count as not yet there, elsewhere as records nobody uses.
The copy keeps only the bytes of each record that are checked, and besides it
the check needs a few bytes a record: less memory than the three files' size.
--dump and --json print the messages one at a time from the copy.

Options (a value may also be attached: --decode=never):
  --board BOARDDIR   find the area as the board does: BOARDDIR/CONFIG.SL2 names
                     the data directory, whose SUBBOARD.SL2 gives the area's
                     directory; the ALIAS.SL2 there is used to check letters
                     sent to aliases. DOS paths (C:\MSGS\MAIL\) need
                     LETTERDROP_DRIVE_C set to the directory that stands for
                     drive C:, as for letterdrop itself; a relative path is
                     taken from the current directory, as letterdrop takes it
  --aliases FILE     check letters sent to aliases against this ALIAS.SL2
  --no-aliases       with --board: do not use the board's ALIAS.SL2
  --dump             also print every message (number, record, key, from, to,
                     subject, date yyyy-mm-dd and time, letter chain, text
                     lines) and every member's letter chain
  --json             print everything (problems, messages, members) as JSON
  --decode MODE      how stored lines are read: auto (decoded when the area
                     stores compressed text; the default), always, never
  --raw              print names, subjects and text as stored bytes (control
                     bytes still as \xNN); by default code page 437 is shown as
                     UTF-8
  --strict           warnings count as problems too
  --quiet            print only the summary line
  --max-problems N   print at most N problems and N warnings (default 1000),
                     then one line with how many more were found; 0 prints them
                     all
  --no-lock          read the files without taking their locks (a post in
                     progress may then look like damage)
  --journal FILE     the runs of a letterdrop-send journal (the file it logs
                     to) against the area: for each run, how many of the
                     recipients its lines name hold its letter; for each
                     mailing (a run and the runs that resume it), how many
                     users hold the letter, how many of them more than once
                     and how many its lines do not name; then the summary
                     line. A user holding a run's letter more than once, or a
                     recipient named as stored who holds none, counts as a
                     problem found. Not with --dump or --json
  -h, --help         this text
  -V, --version      the version

A file that cannot be read (not there, not a plain file, larger than 2 GB) ends
the check before anything is checked, as does a lock that another node held
through every try (about 23 seconds).

)" + ExitCodeTableText() +
         R"(
Examples:
  ld-checkarea /bbs/msgs/mail MAIL
  ld-checkarea --dump --board /bbs MAIL
  ld-checkarea --board /bbs MAIL --journal /var/log/letterdrop.jsonl
)";
}

// A count given on the command line: digits only, at most 2^31 - 1.
bool Count(const std::string& text, size_t& out) {
  // The length limit comes before the conversion: ten digits are at most 9999999999, which fits
  // unsigned long long, so std::stoull cannot throw here. A sign, a space or an empty text is
  // refused as well.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::stoull(text);
  // Ten digits can still be too many: 2147483647 passes, 2147483648 does not. out is left
  // untouched on failure.
  if (v > 0x7FFFFFFF) return false;
  out = static_cast<size_t>(v);
  return true;
}

// For mistakes on the command line only: it returns the usage code for main to pass on. Failures
// to read the board or the journal print their own message and use other exit codes, without the
// hint at --help.
int Fail(const std::string& message) {
  std::cerr << "ld-checkarea: " << platform::ShownName(message) << "\nTry 'ld-checkarea --help'.\n";
  return ExitUsage;
}

}  // namespace

// Reads all options first, then finds the area's directory, checks the area once and prints either
// the journal's report, the summary line or the full report. The exit code comes from the check's
// result, and in journal mode from the journal as well.
int main(int argc, char** argv) {
  // Comes before any file is opened: the system gives a new file the lowest free descriptor, which
  // would be 0, 1 or 2 if a standard stream were closed.
  platform::FillClosedStandardDescriptors();
  areacheck::CheckOptions check;
  areacheck::ReportOptions report;
  std::string boardDir, aliases, journal;
  bool useBoardAliases = true, quiet = false, boardGiven = false;
  size_t maxProblems = 1000;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--name=value" stands for "--name value".
    std::string attached;
    bool hasAttached = false;
    // Split at the first '=' only, so a value may hold more of them. Operands and short options
    // are not split: a directory named a=b stays whole, and -h=x is an unknown option.
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      attached = arg.substr(eq + 1);
      arg.resize(eq);
      hasAttached = true;
    }
    // Takes the attached value if there is one, else the next argument, whatever it looks like:
    // "--board --dump" makes "--dump" the directory. Clearing hasAttached marks the attached value
    // as used, which the check at the end of the loop relies on.
    auto value = [&](std::string& out) -> bool {
      if (hasAttached) {
        out = attached;
        hasAttached = false;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    // Acts at once, so nothing after it is looked at, but a mistake before it has already ended
    // the program.
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage();
      return 0;
    } else if (arg == "--version" || arg == "-V") {
      std::cout << "ld-checkarea (Letterdrop) 1.04\n";
      return 0;
    } else if (arg == "--board") {
      if (!value(boardDir)) return Fail("--board needs the board's directory");
      // Kept apart from boardDir, so that "--board=" with an empty value still counts as given and
      // one operand is expected.
      boardGiven = true;
    } else if (arg == "--aliases") {
      // An empty value here is the same as leaving the option out, since the path is tested with
      // empty() further down.
      if (!value(aliases)) return Fail("--aliases needs the path of ALIAS.SL2");
    } else if (arg == "--no-aliases") {
      useBoardAliases = false;
    } else if (arg == "--dump") {
      report.dump = true;
    } else if (arg == "--json") {
      report.json = true;
    } else if (arg == "--raw") {
      report.raw = true;
    } else if (arg == "--strict") {
      report.strict = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--max-problems") {
      std::string count;
      if (!value(count)) return Fail("--max-problems needs a number");
      if (!Count(count, maxProblems)) return Fail("--max-problems needs a number from 0 to 2147483647, not '" + count + "'");
    } else if (arg == "--journal") {
      // An empty name is refused because an empty journal string is what later means that no
      // journal was asked for.
      if (!value(journal) || journal.empty()) return Fail("--journal needs the journal's file (letterdrop-send --log FILE)");
    } else if (arg == "--no-lock") {
      check.lock = false;
    } else if (arg == "--decode") {
      std::string mode;
      if (!value(mode)) return Fail("--decode needs auto, always or never");
      if (mode == "auto")
        check.decode = areacheck::DecodeMode::Auto;
      else if (mode == "always")
        check.decode = areacheck::DecodeMode::Always;
      else if (mode == "never")
        check.decode = areacheck::DecodeMode::Never;
      else
        return Fail("--decode needs auto, always or never, not '" + mode + "'");
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" and an empty argument are operands. There is no "--" to end the options, so a
      // directory whose name begins with a dash has to be written as ./-name.
      return Fail("unknown option '" + arg + "'");
    } else {
      operands.push_back(arg);
    }
    // Still set only when no branch called value: "--dump=x" ends here, while "--decode=never" has
    // cleared it.
    if (hasAttached) return Fail("option '" + arg + "' takes no value");
  }

  // Tested after the loop, so the order of the options does not matter.
  if (!journal.empty() && (report.dump || report.json)) return Fail("--journal cannot be used with --dump or --json");
  std::string dir, name;
  if (boardGiven) {
    // The directory comes from the board's own files here, so a second operand would have no
    // meaning.
    if (operands.size() != 1) return Fail("with --board give only the area's NAME");
    name = operands[0];
    std::string error, boardAliases;
    areacheck::ReadFailure failure = areacheck::ReadFailure::None;
    // Fills in dir and the path of the board's alias file. The failure kind is passed on so that
    // the exit code tells why the board could not be read.
    if (!areacheck::FindAreaDirectory(boardDir, name, dir, boardAliases, error, &failure)) {
      std::cerr << "ld-checkarea: " << platform::ShownName(error) << "\n";
      return areacheck::ExitCodeOfFailure(failure);
    }
    // A file given with --aliases wins over the board's, and --no-aliases drops only the board's:
    // with both options the given file is still used.
    if (aliases.empty() && useBoardAliases) aliases = boardAliases;
  } else {
    if (operands.size() != 2) return Fail("give the area's directory DIR and its NAME");
    dir = operands[0];
    name = operands[1];
  }
  check.aliasPath = aliases;
  // What is not printed is only counted; the report reads the messages from the copy.
  check.keepRecords = false;
  // The meaning of 0 changes here. On the command line it asks for all problems, so it becomes
  // SIZE_MAX; in the check's options 0 keeps none, which is what --quiet needs. So --max-problems
  // 5 gives 5, --quiet gives 0, and --quiet with --json keeps the default of 1000.
  check.maxProblems = quiet && !report.json ? 0 : maxProblems == 0 ? SIZE_MAX : maxProblems;

  // The journal's holders not in the area chain are told by its problems: all are kept.
  if (!journal.empty()) check.maxProblems = SIZE_MAX;
  // One check serves all the kinds of output below. It comes after the limits are settled, because
  // what it does not keep cannot be printed later.
  areacheck::CheckResult result = areacheck::CheckArea(dir, name, check);
  if (!journal.empty()) {
    const bool strict = report.strict;
    // With an area that could not be read there is nothing to hold the journal against, so the
    // journal is not opened and only the summary line is printed.
    if (!result.ioError.empty()) {
      std::cout << platform::ShownName(areacheck::SummaryLine(result, strict)) << "\n";
      return areacheck::ExitCodeOf(result, strict);
    }
    areacheck::JournalReport journalReport;
    std::string error;
    int failure = ExitDone;
    // On failure the area's own result is not printed, and the exit code is the journal's, even
    // when the area has problems.
    if (!areacheck::CheckJournal(result, dir, journal, journalReport, error, &failure)) {
      std::cerr << "ld-checkarea: " << platform::ShownName(error) << "\n";
      return failure;
    }
    areacheck::PrintJournalReport(std::cout, journalReport);
    std::cout << platform::ShownName(areacheck::SummaryLine(result, strict)) << "\n";
    const int code = areacheck::ExitCodeOf(result, strict);
    // The journal can only turn a clean result into problems found. Any other code from the area
    // check is kept, so a more telling failure is not hidden.
    return code == ExitDone && journalReport.Doubtful() ? ExitProblemsFound : code;
  }
  // --json wins over --quiet: with both, the full report is printed. The exit code below is the
  // same either way.
  if (quiet && !report.json)
    std::cout << platform::ShownName(areacheck::SummaryLine(result, report.strict)) << "\n";
  else
    areacheck::PrintReport(std::cout, result, report);
  return areacheck::ExitCodeOf(result, report.strict);
}

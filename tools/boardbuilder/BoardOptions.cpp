/*
 * Turns the arguments after the program name into a BoardOptions, and supplies the help text, the
 * version text and the test for a board already in place. ParseBoardOptions hands the option table
 * and two callbacks to ParseCommandLine: options go to Apply, which has Number check the numeric
 * ones, and the directory goes to Operand. Both callbacks fill one working copy, which reaches the
 * caller only once the whole command line is accepted. HoldsBoard only reads the directory;
 * whether a board found there may be replaced is left to the caller, who must ask before building.
 */
#include "tools/boardbuilder/BoardOptions.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "common/CommandLine.h"
#include "common/ExitCodes.h"

namespace board {

namespace {

// Ties a row of kOptions to its case in Apply; a new option needs an enumerator, a row and a case.
enum class Opt {
  Users,
  Deleted,
  Aliases,
  Free,
  Messages,
  Multinode,
  DelayMethod,
  DosPaths,
  Drive,
  Index,
  Seed,
  Force,
  Quiet,
  Help,
  Version,
};

struct OptionEntry {
  const char* longName;
  char shortName;  // 0: none
  bool takesValue;
  Opt opt;
  long min = 0;  // a number's range (max 0: the value is no number)
  long max = 0;
};

// The upper bounds also protect the casts in Apply: 32767 is the most an int16_t NodeCount holds
// and 255 the most a uint8_t DelayMethod holds. Raise a bound only together with the type of the
// field it fills.
constexpr OptionEntry kOptions[] = {
    {"users", 0, true, Opt::Users, 0, 1000000},
    {"deleted", 0, true, Opt::Deleted, 0, 1000000},
    {"aliases", 0, true, Opt::Aliases, 0, 1000000},
    {"free", 0, true, Opt::Free, 0, 1000000},
    {"messages", 0, true, Opt::Messages, 0, 8000000},
    {"multinode", 0, true, Opt::Multinode, 0, 32767},
    {"delay-method", 0, true, Opt::DelayMethod, 0, 255},
    {"dos-paths", 0, false, Opt::DosPaths},
    {"drive", 0, true, Opt::Drive},
    {"index", 0, false, Opt::Index},
    {"seed", 0, true, Opt::Seed, 0, 2147483647L},
    {"force", 'f', false, Opt::Force},
    {"quiet", 'q', false, Opt::Quiet},
    {"help", 'h', false, Opt::Help},
    {"version", 'V', false, Opt::Version},
};

bool Number(const OptionEntry& o, const std::string& value, long& out, std::string& error) {
  char* end = nullptr;
  long v = std::strtol(value.c_str(), &end, 10);
  // The empty test is needed because strtol gives 0 for "" and leaves end on the terminator, which
  // would pass as a real 0. The test on end refuses trailing text: "12x" parses as 12 but stops at
  // the x. out is left alone on failure.
  if (value.empty() || *end != '\0' || v < o.min || v > o.max) {
    error = OptionShown(o) + " needs a number from " + std::to_string(o.min) + " to " + std::to_string(o.max) +
            ", not '" + value + "'";
    return false;
  }
  out = v;
  return true;
}

bool Apply(BoardOptions& s, const OptionEntry& o, const std::string& value, std::string& error) {
  BoardSpec& plan = s.plan;
  long v = 0;
  // Numeric options are converted and range-checked here, before the switch, so their cases can
  // cast v directly. For --drive and the plain switches max is 0, so v stays 0 and is not used.
  if (o.max > 0 && !Number(o, value, v, error)) return false;
  switch (o.opt) {
    case Opt::Users: plan.userCount = static_cast<int>(v); return true;
    case Opt::Deleted: plan.deletedEvery = static_cast<int>(v); return true;
    case Opt::Aliases: plan.aliasEvery = static_cast<int>(v); return true;
    case Opt::Free: plan.userFile.freeRecords = static_cast<int>(v); return true;
    case Opt::Messages: plan.mailLetters = static_cast<int>(v); return true;
    case Opt::Multinode: plan.config.nodeCount = static_cast<int16_t>(v); return true;
    case Opt::DelayMethod: plan.config.delayMethod = static_cast<uint8_t>(v); return true;
    case Opt::Seed: plan.seed = static_cast<uint32_t>(v); return true;
    case Opt::Drive:
      // Exactly one letter is accepted, so "C:" is refused. The cast to unsigned char matters
      // because isalpha and toupper are undefined for negative char values.
      if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
        error = "--drive needs one letter, not '" + value + "'";
        return false;
      }
      // Stored in upper case, so "d" gives 'D'. This does not switch DOS paths on; only
      // --dos-paths does.
      plan.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
      return true;
    case Opt::DosPaths: plan.dosPaths = true; return true;
    case Opt::Index: plan.writeAreaIndex = true; return true;
    case Opt::Force: s.force = true; return true;
    case Opt::Quiet: s.quiet = true; return true;
    case Opt::Help: s.help = true; return true;
    case Opt::Version: s.version = true; return true;
  }
  return true;
}

bool Operand(BoardOptions& s, const std::string& arg, std::string& error) {
  // A non-empty dir doubles as the mark that a directory was already given. That is why an empty
  // argument is refused below: stored, it would look as if none had been given and let a second
  // one through.
  if (!s.dir.empty()) {
    error = "only one board directory may be given, not '" + arg + "' as well";
    return false;
  }
  if (arg.empty()) {
    error = "the board directory cannot be empty";
    return false;
  }
  s.dir = arg;
  return true;
}

}  // namespace

bool ParseBoardOptions(const std::vector<std::string>& args, BoardOptions& options, std::string& error) {
  // Filled in place of options, so a failed parse leaves the caller's values as they were.
  BoardOptions s;
  auto operand = [&s](const std::string& arg, std::string& why) { return Operand(s, arg, why); };
  auto apply = [&s](const OptionEntry& o, const std::string& value, std::string& why) {
    return Apply(s, o, value, why);
  };
  if (!ParseCommandLine(args, kOptions, operand, apply, error)) return false;
  // Checked only after the whole line is parsed, since the directory may stand after the options;
  // --help and --version work without one.
  if (!s.help && !s.version && s.dir.empty()) {
    error = "no board directory given";
    return false;
  }
  options = std::move(s);
  return true;
}

bool HoldsBoard(const std::string& dir) {
  std::error_code ec;
  // The error_code forms keep the scan from throwing. A directory that does not exist yet gives
  // the end iterator at once, so the answer is false and a new board can be made there.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "CONFIG.SL2") return true;
  }
  return false;
}

// Ends in its own newline because the caller prints it unchanged.
std::string BoardVersionText() { return "ld-mkboard (Letterdrop) 1.04\n"; }

// The defaults and option names in this text are typed by hand, so change them along with kOptions
// and the plan's initial values. The exit codes are spliced in from ExitCodeTableText, between two
// raw strings.
std::string BoardHelpText() {
  return R"(Usage: ld-mkboard [OPTION]... DIR

Writes a complete board into DIR (created when missing):
  DIR/CONFIG.SL2                      the board configuration
  DIR/DATA/USER.SL2, ALIAS.SL2        users and their aliases
  DIR/DATA/SUBBOARD.SL2               message areas MAIL, GENERAL, SYSOP
  DIR/MSGS/<AREA>/<AREA>.HDR .MSG .MBR  each area's message files
A directory that already holds a CONFIG.SL2 is left as it is unless --force is
given; then the files of those names are replaced. Each file is written new: a
link found at its name is replaced, never written through, and a link in place
of DATA, MSGS or an area's directory is refused before anything is written.

Options:
      --users N        number of users (default 40; the first is "Sysop")
      --deleted N      make every N-th user a deleted record (default 0: none)
      --aliases N      give every N-th user an alias (default 5; 0: none)
      --free N         append N free records to USER.SL2 (default 0)
      --messages N     put N letters to random users into MAIL (default 0)
      --multinode N    NodeCount in CONFIG.SL2 (default 1; 2 or more turns
                       locking on)
      --delay-method N DelayMethod in CONFIG.SL2 (default 0)
      --dos-paths      store DOS paths (C:\DATA\ ...) instead of Linux ones;
                       run letterdrop with LETTERDROP_DRIVE_C=DIR
      --drive X        drive letter for --dos-paths (default C)
      --index          also write DATA/SUBBOARD.SQX (letterdrop writes it
                       itself otherwise)
      --seed S         seed for names, levels and attributes (default 1)
  -f, --force          replace the board already in DIR, each file written new
  -q, --quiet          print nothing but errors
  -h, --help           this text
  -V, --version        the version

)" + ExitCodeTableText() +
         R"(
Then: cd DIR && letterdrop   (or SLBBS=DIR letterdrop from anywhere;
      with --dos-paths also set LETTERDROP_DRIVE_C=DIR)
)";
}

}  // namespace board

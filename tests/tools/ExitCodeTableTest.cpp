// The command-line tools' one table of exit codes (common/ExitCodes.h): each row provoked
// on the built programs, the same rows in every --help, manual page and the README, and
// each --help within 80 columns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/ExitCodes.h"
#include "platform/Files.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/PollWait.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

// Runs letterdrop-send, ld-checkarea and ld-mkboard as child processes and holds their exit codes
// and output against the table of common/ExitCodes.h. A ToolCase prepares files in a fresh Scene,
// runs the programs through Start and Wait, and returns finished runs as Expect entries for the
// parameterized test to judge. A second test requires every row to be either provoked by a case or
// listed in kNotProvoked. The rest compare the printed table with its rows, its copies in the
// help, manual pages and README, and the 80-column limit.
extern char** environ;

namespace {

// The paths below are built from this one during static initialization, which goes from top to
// bottom in a file, so it must stay first.
const std::string kBin = LETTERDROP_BINARY_DIR;
const std::string kSend = kBin + "/letterdrop-send";
const std::string kCheck = kBin + "/tools/ld-checkarea";
const std::string kMkboard = kBin + "/tools/ld-mkboard";

// A file that cannot be opened gives an empty string, not an error: a missing manual page shows up
// as a mismatch of rows.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final line end adds no empty line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- The built programs, run as a script runs them

struct Ended {
  int code = -1;  // -1: ended by a signal
  std::string out, err;
};

struct Started {
  // Stays -1 when the program could not be started; Wait then reports code -1, as for an end by
  // signal.
  pid_t pid = -1;
  std::string outPath, errPath;
};

// The program as its own process: standard input from in (none: /dev/null), its output in
// files of dir; as nobody (setpriv) when asNobody, for a test run as root.
Started Start(const std::string& dir, std::vector<std::string> args, int in = -1, bool asNobody = false) {
  // Counted over all calls, so that programs running at the same time in one directory write to
  // different files. The first call makes run1.out and run1.err.
  static int runs = 0;
  Started s;
  s.outPath = dir + "/run" + std::to_string(++runs) + ".out";
  s.errPath = dir + "/run" + std::to_string(runs) + ".err";
  // The "--" keeps setpriv from taking the tool's options as its own. The output files are opened
  // before setpriv changes the user, so nobody needs no right to create files in dir.
  if (asNobody) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets its own copy of in as descriptor 0; the caller still owns in and has to close
  // it.
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Files rather than pipes: a program with much to print cannot block on a full pipe while the
  // test waits for another one.
  posix_spawn_file_actions_addopen(&actions, 1, s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  // These pointers lead into args, the function's own copy, so args must not change between here
  // and the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The call returns an error number instead of setting errno, and after a failure the pid's value
  // is unspecified, hence the reset to -1.
  if (posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

Ended Wait(const Started& s) {
  Ended e;
  int status = 0;
  // The test for a positive pid matters: waitpid with -1 would collect whichever child ends first,
  // perhaps another run still to be waited for. A Started can be waited for once only, and there
  // is no time limit here.
  if (s.pid > 0 && waitpid(s.pid, &status, 0) == s.pid && WIFEXITED(status)) e.code = WEXITSTATUS(status);
  e.out = ReadText(s.outPath);
  e.err = ReadText(s.errPath);
  return e;
}

Ended RunTool(const std::string& dir, const std::vector<std::string>& args, bool asNobody = false) {
  return Wait(Start(dir, args, -1, asNobody));
}

bool HaveSetpriv() { return std::system("command -v setpriv > /dev/null 2>&1") == 0; }

// ---- The cases: each code of the table, provoked on the programs that can give it

struct Scene {
  TempDir tmp;
  board::BoardResult board;
  std::string letter;  // a plain letter
  Scene() {
    board::BoardSpec plan;
    plan.userCount = 6;
    plan.mailLetters = 2;
    plan.writeAreaIndex = true;
    plan.areas = board::DefaultAreas();
    board = board::BuildBoard(tmp / "board", plan);
    letter = tmp / "letter.txt";
    // The unnamed stream is destroyed at the end of the statement, so the letter is written out
    // and closed before a program opens it.
    std::ofstream(letter) << "Hello from the table\n";
  }
  // The cases look for MAIL.HDR and MAIL.MSG here, so MAIL has to remain the first of the board's
  // areas.
  std::string MailDir() const { return board.areaDirs[0]; }
  // The case's own options come last: Send({"-n"}) gives letterdrop-send -b <board> -f SYSOP -s
  // Table -n.
  std::vector<std::string> Send(std::vector<std::string> more) const {
    std::vector<std::string> args = {kSend, "-b", board.dir, "-f", "SYSOP", "-s", "Table"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// One program's run in a case: the code it must end with, and a piece of its error line.
struct Expect {
  Ended ended;
  int code;
  std::string line;  // empty: not looked at
};

// An empty list from run means that the case cannot be provoked on this machine, and the test is
// skipped.
struct ToolCase {
  int code;
  const char* what;
  std::function<std::vector<Expect>(Scene&)> run;
};

// Test names may hold only letters, digits and underscores: "a dry run, a sound area" becomes
// "a_dry_run__a_sound_area". The cast is needed because isalnum is undefined for negative values.
std::string Name(const std::string& what) {
  std::string name;
  for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Building the list starts no program; a case's runs happen when its test calls run.
const std::vector<ToolCase>& Cases() {
  static const std::vector<ToolCase> cases = {
      {ExitDone, "a dry run, a sound area, a new board",
       [](Scene& s) {
         // A braced list is evaluated from left to right and RunTool waits for the end, so these
         // runs follow one another.
         return std::vector<Expect>{
             {RunTool(s.tmp.path(), s.Send({"-n", "-q"})), ExitDone, ""},
             {RunTool(s.tmp.path(), {kCheck, "--quiet", "--board", s.board.dir, "MAIL"}), ExitDone, ""},
             {RunTool(s.tmp.path(), {kMkboard, "-q", s.tmp / "new"}), ExitDone, ""},
         };
       }},
      {ExitProblemsFound, "a damaged area",
       [](Scene& s) {
         // The status block begins at file offset 12 and has MessageCount at 83 within it, so this
         // overwrites offset 95. The checker compares the field with the headers in use, and 7
         // does not fit a board planned with 2 mail letters.
         board::PokeI32(s.MailDir() + "/MAIL.HDR", 12 + 83, 7);  // MessageCount
         return std::vector<Expect>{
             {RunTool(s.tmp.path(), {kCheck, "--quiet", s.MailDir(), "MAIL"}), ExitProblemsFound, "FAILED: MAIL"}};
       }},
      {ExitUsage, "an unknown option",
       [](Scene& s) {
         return std::vector<Expect>{
             {RunTool(s.tmp.path(), s.Send({"--sned"})), ExitUsage, "unknown option '--sned'"},
             {RunTool(s.tmp.path(), {kCheck, "--sned", s.MailDir(), "MAIL"}), ExitUsage, "unknown option '--sned'"},
             {RunTool(s.tmp.path(), {kMkboard, "--sned", s.tmp / "new"}), ExitUsage, "unknown option '--sned'"},
         };
       }},
      {ExitBadData, "a refused letter, an area file over 2 GB",
       [](Scene& s) {
         std::ofstream(s.tmp / "blank.txt") << " \r\n\t\r\n";
         const std::string big = s.MailDir() + "/MAIL.MSG";
         // 0x80000010 is 2147483664, 16 bytes past 2 GB.
         std::filesystem::resize_file(big, 0x80000010LL);  // sparse: no disk space taken
         return std::vector<Expect>{
             {RunTool(s.tmp.path(), s.Send({"-l", s.tmp / "blank.txt"})), ExitBadData, "has no printable character"},
             {RunTool(s.tmp.path(), {kCheck, s.MailDir(), "MAIL"}), ExitBadData, "larger than 2 GB"},
         };
       }},
      {ExitNoInput, "a board without CONFIG.SL2",
       [](Scene& s) {
         // The directory has to exist: a board directory that is missing gives a different
         // message, before CONFIG.SL2 is looked for.
         std::filesystem::create_directory(s.tmp / "empty");
         return std::vector<Expect>{
             {RunTool(s.tmp.path(), {kSend, "-b", s.tmp / "empty", "-n"}), ExitNoInput, "no CONFIG.SL2 in"},
             {RunTool(s.tmp.path(), {kCheck, "--board", s.tmp / "empty", "MAIL"}), ExitNoInput,
              "CONFIG.SL2: no such file"},
         };
       }},
      {ExitUnknownName, "a name that reaches no user",
       [](Scene& s) {
         return std::vector<Expect>{{RunTool(s.tmp.path(), s.Send({"-l", s.letter, "--to", "Nobody Here"})),
                                     ExitUnknownName, "no letter sent: every name must reach a user"}};
       }},
      {ExitUnavailable, "another node holding MAIL.HDR's lock",
       [](Scene& s) {
         ChildProcess holder = LockHolder(s.MailDir() + "/MAIL.HDR");
         // The answer is awaited before either program starts. The holder lives until the returned
         // list is complete, so the lock outlasts both waits.
         EXPECT_EQ(holder.Ask("hold"), "0");
         // Both wait out the lock's 23 s at the same time.
         Started send = Start(s.tmp.path(), s.Send({"-q", "--no-gaps", "--to", "sysop", "-l", s.letter}));
         Started check = Start(s.tmp.path(), {kCheck, s.MailDir(), "MAIL"});
         return std::vector<Expect>{
             {Wait(send), ExitUnavailable, "1 letter could not be stored: the MAIL area's files stayed locked"},
             {Wait(check), ExitUnavailable, "locked by another node through every try"},
         };
       }},
      {ExitCannotCreate, "a log that cannot be created, a board already there, a directory not made",
       [](Scene& s) {
         // /proc takes no new directories, not even from root, so the last run fails for whichever
         // user runs the tests.
         return std::vector<Expect>{
             {RunTool(s.tmp.path(), s.Send({"-l", s.letter, "--log", s.tmp / "no/dir/run.jsonl"})), ExitCannotCreate,
              "cannot open the log file"},
             {RunTool(s.tmp.path(), {kMkboard, s.board.dir}), ExitCannotCreate, "already holds a board"},
             // One line with the directory and the reason, not the library's words.
             {RunTool(s.tmp.path(), {kMkboard, "/proc/ld-mkboard-table"}), ExitCannotCreate,
              "\nld-mkboard: cannot create the directory /proc/ld-mkboard-table: no such file or directory\n"},
         };
       }},
      {ExitIoError, "a user file that fails to read",
       [](Scene& s) {
         // The process's own memory: unmapped at 0, every read of it fails with EIO.
         const std::string users = s.board.dataDir + "/USER.SL2";
         // The old file must go first, since create_symlink fails on a name that exists.
         // /proc/self then means the program that opens the link, not this test.
         std::filesystem::remove(users);
         std::filesystem::create_symlink("/proc/self/mem", users);
         return std::vector<Expect>{{RunTool(s.tmp.path(), s.Send({"-n"})), ExitIoError, "READ Error 30 on file"}};
       }},
      {ExitStopped, "SIGTERM while the letter's pipe stays silent",
       [](Scene& s) {
         int ends[2];
         EXPECT_EQ(pipe(ends), 0);
         Started send = Start(s.tmp.path(), s.Send({"--to", "sysop", "-l", "-"}), ends[0]);
         // The child already reads the pipe as its standard input, so the test's copy of that end
         // is no longer needed.
         close(ends[0]);
         WaitUntilInPoll(send.pid);  // waiting on the pipe, whose writer never writes
         kill(send.pid, SIGTERM);
         // The program must catch the signal and exit by itself: if SIGTERM killed it, the code
         // would be -1.
         Ended ended = Wait(send);
         close(ends[1]);
         return std::vector<Expect>{{ended, ExitStopped, "stopped by SIGTERM while reading the letter"}};
       }},
      {ExitNoPermission, "a letter and an area file the user may not read",
       [](Scene& s) {
         // Root reads any file: then the programs run as nobody.
         const bool root = platform::ProcessIsRoot();
         if (root && !HaveSetpriv()) return std::vector<Expect>{};
         // Lets another user pass through the directory, so that the refusal comes from the files
         // themselves.
         chmod(s.tmp.path().c_str(), 0755);
         // Mode 0 shuts out the owner too, so a test run as an ordinary user meets the same
         // refusal without setpriv.
         chmod(s.letter.c_str(), 0);
         const std::string hdr = s.MailDir() + "/MAIL.HDR";
         chmod(hdr.c_str(), 0);
         return std::vector<Expect>{
             {RunTool(s.tmp.path(), s.Send({"-l", s.letter}), root), ExitNoPermission,
              "cannot read the letter file '" + s.letter + "': access denied"},
             {RunTool(s.tmp.path(), {kCheck, s.MailDir(), "MAIL"}, root), ExitNoPermission, hdr + ": access denied"},
         };
       }},
  };
  return cases;
}

// Rows no test here can bring about on the built programs.
const std::map<int, const char*> kNotProvoked = {
    {ExitNoMemory, "out of memory: a limit low enough for it stops the sanitizer build from starting"},
};

class ExitCodeOfTheTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ExitCodeOfTheTools, EndWithIt) {
  for (const std::string& program : {kSend, kCheck, kMkboard}) ASSERT_TRUE(std::filesystem::exists(program)) << program;
  Scene scene;
  const std::vector<Expect> runs = GetParam().run(scene);
  if (runs.empty()) GTEST_SKIP() << "needs setpriv to run as another user than root";
  for (const Expect& e : runs) {
    SCOPED_TRACE(e.ended.err);
    // Keeps a case from expecting a code other than the one it is listed under, which would make
    // the coverage test below count the wrong row.
    EXPECT_EQ(e.code, GetParam().code);
    EXPECT_EQ(e.ended.code, e.code);
    if (!e.line.empty()) {
      // The line end put in front lets a piece that starts with "\n" match the very first line as
      // well, as the ld-mkboard directory message needs.
      EXPECT_NE(("\n" + e.ended.err + e.ended.out).find(e.line), std::string::npos) << e.line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExitCodeOfTheTools, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                           return "Code" + std::to_string(info.param.code) + "_" + Name(info.param.what);
                         });

TEST(ExitCodeTable, EveryRowIsProvokedOrSaysWhyNot) {
  std::set<int> provoked;
  for (const ToolCase& c : Cases()) provoked.insert(c.code);
  std::set<int> rows;
  for (const ExitCodeRow& row : ExitCodeTable()) {
    rows.insert(row.code);
    // Each count is 0 or 1, so the sum is 1 for exactly one of the two: a row in neither gives 0,
    // a row in both gives 2.
    EXPECT_TRUE(provoked.count(row.code) + kNotProvoked.count(row.code) == 1) << row.code;
  }
  for (int code : provoked) EXPECT_EQ(rows.count(code), 1u) << code << " is not in the table";
}

// ---- The table as printed

TEST(ExitCodeTable, TextIsTheRowsWrappedTo80Columns) {
  const std::vector<std::string> lines = LinesOf(ExitCodeTableText());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Exit codes (the same for letterdrop-send, ld-checkarea and ld-mkboard):");
  int last = -1;
  std::string joined;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 80u) << line;
    // No option: each program's --help is read for its own options.
    EXPECT_EQ(line.find("--"), std::string::npos) << line;
    EXPECT_NE(line.find_first_not_of(' '), std::string::npos);
    EXPECT_NE(line[line.find_first_not_of(' ')], '-') << line;
  }
  for (const ExitCodeRow& row : ExitCodeTable()) {
    // Strictly rising codes also rule out a code listed twice.
    EXPECT_GT(row.code, last);
    last = row.code;
    EXPECT_EQ(std::string(row.meaning).find('\n'), std::string::npos);
  }
}

// The rows as a text prints them: code and meaning, the lines of a row joined by spaces.
std::vector<std::pair<int, std::string>> Rows() {
  std::vector<std::pair<int, std::string>> rows;
  for (const ExitCodeRow& row : ExitCodeTable()) rows.emplace_back(row.code, row.meaning);
  return rows;
}

// Leading and trailing blanks go and each inner run becomes one space: " a\n\tb " gives "a b".
std::string Squeezed(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A manual page's EXIT STATUS rows: ".TP", ".B code", then the meaning's lines up to the
// next request that ends a paragraph; roff's escapes taken out.
std::vector<std::pair<int, std::string>> ManualPageRows(const std::string& page) {
  std::vector<std::pair<int, std::string>> rows;
  bool inSection = false;
  bool inRow = false;
  const std::vector<std::string> lines = LinesOf(page);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Any heading ends the section, and only this exact one opens it.
    if (line.starts_with(".SH")) {
      inSection = line == ".SH EXIT STATUS";
      inRow = false;
      continue;
    }
    if (!inSection) continue;
    if (line == ".TP" && i + 1 < lines.size() && lines[i + 1].starts_with(".B ")) {
      // Dropping the 3 characters of ".B " leaves the number, and the increment steps over that
      // line. A code that is not a number makes stoi throw.
      rows.emplace_back(std::stoi(lines[++i].substr(3)), "");
      inRow = true;
      continue;
    }
    // Another request closes the row, so a paragraph after the table is not added to the last
    // meaning.
    if (line.starts_with(".")) {
      inRow = false;
      continue;
    }
    if (!inRow) continue;
    // Turns \- into a hyphen and \(aq into an apostrophe, as the table's own text has them.
    std::string text = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\\(aq)"), "'");
    rows.back().second += " " + text;
  }
  for (auto& [code, text] : rows) text = Squeezed(text);
  return rows;
}

TEST(ExitCodeTable, EveryHelpManualPageAndTheReadmePrintIt) {
  for (const std::string& program : {kSend, kCheck, kMkboard}) {
    SCOPED_TRACE(program);
    TempDir tmp;
    Ended help = RunTool(tmp.path(), {program, "--help"});
    EXPECT_EQ(help.code, ExitDone);
    EXPECT_NE(help.out.find(ExitCodeTableText()), std::string::npos);
  }
  const std::string source = LETTERDROP_SOURCE_DIR;
  for (const char* page : {"letterdrop-send.1", "ld-checkarea.1", "ld-mkboard.1"}) {
    SCOPED_TRACE(page);
    // Compares codes, wording and order at once, so a row that is missing, added or moved fails
    // too.
    EXPECT_EQ(ManualPageRows(ReadText(source + "/man/" + page)), Rows());
  }
  // The README's table: "| code | meaning |" rows under its heading.
  const std::string readme = ReadText(source + "/README.md");
  const size_t at = readme.find("### Exit codes of the command-line tools\n");
  ASSERT_NE(at, std::string::npos);
  // With no later heading, find gives npos; the length is then far too large, and substr stops at
  // the end of the text.
  const std::string section = readme.substr(at, readme.find("\n#", at + 1) - at);
  std::vector<std::pair<int, std::string>> rows;
  // The first cell must be digits, so the table's title row and its dashes are passed over.
  const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
  for (const std::string& line : LinesOf(section)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows.emplace_back(std::stoi(m[1]), m[2]);
  }
  EXPECT_EQ(rows, Rows());
}

// ---- Each --help within 80 columns

TEST(ToolsHelp, EveryLineFits80Columns) {
  for (const std::string& program : {kSend, kCheck, kMkboard}) {
    SCOPED_TRACE(program);
    TempDir tmp;
    Ended help = RunTool(tmp.path(), {program, "--help"});
    EXPECT_EQ(help.code, ExitDone);
    const std::vector<std::string> lines = LinesOf(help.out);
    // Without this, a help that printed nothing would pass the loop below.
    EXPECT_GT(lines.size(), 10u);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  }
  TempDir tmp;
  const std::string help = RunTool(tmp.path(), {kCheck, "--help"}).out;
  EXPECT_NE(help.find("\n  -h, --help "), std::string::npos);
  EXPECT_NE(help.find("\n  -V, --version "), std::string::npos);
}

}  // namespace

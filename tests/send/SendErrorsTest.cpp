// Every way the scripted mailer refuses to run: one clear line on standard error, the
// documented exit code, and no board file touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include "tests/send/SendFixture.h"
#include "tests/support/BoardPatch.h"

namespace {

// Runs the mailer in-process through Send and compares its exit code, standard error and standard
// output with what each refusal should give. SetUp builds one good board, b, beside several broken
// inputs, and the table-driven tests feed these in one at a time. What a run did to files is
// judged in two ways: by the operation counts of the fixture's fs, and by Snapshots taken before
// and after. Those counts add up over runs, so a test that needs them per run resets them just
// before Send. The last test covers help and version, which succeed without touching a file.
class SendErrorsTest : public SendTest {
 protected:
  void SetUp() override {
    // Must come first: it creates run/ and makes it the current directory. The writes below need
    // the directory, and the cases can then name letter.txt without a path.
    SendTest::SetUp();
    b = Board("b");
    WriteFile(dir / "run/letter.txt", "Hello\n");
    // The escape sequence holds the visible characters "[0m", yet the file must still count as
    // having nothing printable.
    WriteFile(dir / "run/blank.txt", " \r\n\t\x1B[0m\r\n");
    // Serves two cases: a directory given as the letter, and a board directory without CONFIG.SL2.
    std::filesystem::create_directory(dir / "empty");
    // A configuration of too old a revision, and one whose data directory is empty.
    std::filesystem::create_directories(dir / "old");
    board::ConfigSpec old;
    old.revision = 199;
    old.dataPath = dir / "old/";
    board::WriteConfig(dir / "old/CONFIG.SL2", old);
    std::filesystem::create_directories(dir / "nousers/DATA");
    board::ConfigSpec nousers;
    nousers.dataPath = dir / "nousers/DATA/";
    board::WriteConfig(dir / "nousers/CONFIG.SL2", nousers);
  }
  board::BoardResult b;
};

// All cases share one board, which works only because no refused run changes it.
TEST_F(SendErrorsTest, EachRefusalIsOneLineAndItsCode) {
  const std::string board = b.dir;
  // A complete, valid set of letter options, so that the option under test is the only thing wrong
  // with the command line.
  const std::vector<std::string> letter = {"-l", "letter.txt", "-f", "sysop", "-s", "Hi"};
  // Appends the letter options after the case's own: {"-b", board, "--sned"} becomes -b, board,
  // --sned, -l letter.txt, -f sysop, -s Hi.
  auto run = [&](std::vector<std::string> args, bool withLetter) {
    if (withLetter) args.insert(args.end(), letter.begin(), letter.end());
    return args;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    // Without the "letterdrop-send: " prefix, which the loop adds.
    std::string line;
    // True demands a count of zero opens; false leaves the count unchecked.
    bool opensNothing;  // not even the letter
  };
  // The case with only --dry-run relies on the fixture having cleared SLBBS and on run/ holding no
  // CONFIG.SL2. For "-l -" Send supplies an empty stream, because input stays null here.
  const Case cases[] = {
      {"a level of 300", run({"-b", board, "--max-level", "300"}, true), ExitUsage,
       "--max-level needs a level from 0 to 255, not '300'", true},
      {"an unknown option", run({"-b", board, "--sned"}, true), ExitUsage, "unknown option '--sned'", true},
      {"levels that no user can match", run({"-b", board, "--min-level", "90", "--max-level", "80"}, true), ExitUsage,
       "--min-level 90 is above --max-level 80: no user could match", true},
      {"letters beyond X", run({"-b", board, "--require-preference", "Z"}, true), ExitUsage,
       "--require-preference needs attribute letters A to X or ALL, not 'Z'", true},
      {"no letter", {"-b", board, "-f", "a", "-s", "b"}, ExitUsage, "no letter: give --letter FILE", true},
      {"a missing letter",
       {"-b", board, "-l", "nothere.txt", "-f", "a", "-s", "b"},
       ExitNoInput,
       "cannot read the letter file 'nothere.txt': no such file",
       true},
      {"a directory as the letter",
       {"-b", board, "-l", dir / "empty", "-f", "a", "-s", "b"},
       ExitNoInput,
       "cannot read the letter file '" + (dir / "empty") + "': is a directory",
       true},
      {"a device as the letter",
       {"-b", board, "-l", "/dev/zero", "-f", "a", "-s", "b"},
       ExitNoInput,
       "cannot read the letter file '/dev/zero': not a plain file",
       true},
      {"a letter with nothing to read",
       {"-b", board, "-l", "blank.txt", "-f", "a", "-s", "b"},
       ExitBadData,
       "the letter file 'blank.txt' has no printable character: no letter sent (--allow-empty posts it all the same)",
       false},
      {"nothing on standard input",
       {"-b", board, "-l", "-", "-f", "a", "-s", "b", "-q"},
       ExitBadData,
       "the letter from standard input has no printable character: no letter sent (--allow-empty posts it all the "
       "same)",
       false},
      {"a missing name list", run({"-b", board, "--to-list", "names.txt"}, true), ExitNoInput,
       "cannot read the name list 'names.txt': no such file", false},
      {"a log that cannot be created", run({"-b", board, "--log", dir / "no/such/dir/run.jsonl"}, true),
       ExitCannotCreate,
       "cannot open the log file '" + (dir / "no/such/dir/run.jsonl") + "' for appending: path not found", false},
      {"a board without CONFIG.SL2", run({"-b", dir / "empty"}, true), ExitNoInput,
       "board not found: no CONFIG.SL2 in '" + (dir / "empty") + "'", false},
      {"a board directory that is not there", run({"-b", dir / "nothere"}, true), ExitNoInput,
       "board not found: '" + (dir / "nothere") + "' does not exist", false},
      {"a file as the board directory", run({"-b", dir / "run/letter.txt"}, true), ExitNoInput,
       "board not found: '" + (dir / "run/letter.txt") + "' is a file, not a directory", false},
      {"standard input twice", run({"-b", board, "--to-list", "-", "-T-", "-q"}, true), ExitUsage,
       "standard input ('-') can be read only once: by --letter or by one --to-list", true},
      {"standard input for the letter and the names",
       {"-b", board, "-l", "-", "-f", "a", "-s", "b", "--to-list=-"},
       ExitUsage,
       "standard input ('-') can be read only once: by --letter or by one --to-list",
       true},
      {"no board here and no SLBBS",
       {"--dry-run"},
       ExitNoInput,
       "board not found: no CONFIG.SL2 in the current directory, and SLBBS is not set",
       true},
      {"too old a configuration", run({"-b", dir / "old"}, true), ExitBadData,
       "Version mismatch -- Please run CONFIG program", false},
      {"no user file", run({"-b", dir / "nousers"}, true), ExitNoInput,
       "cannot open the user file '" + (dir / "nousers/DATA/") + "USER.SL2': no such file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Covers the whole temporary directory, so a stray file outside the board would show up too.
    const auto before = Snapshot(dir.path());
    fs.ResetCounts();
    SendResult r = Send(c.args);
    EXPECT_EQ(r.code, c.code);
    // Compares the full list of lines, so a second line of output fails the case as surely as a
    // wrong one.
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: " + c.line});
    EXPECT_EQ(r.out, "");
    // The counts catch what the snapshot cannot, such as a write that puts the same bytes back.
    EXPECT_EQ(fs.Count(platform::FileOp::Write), 0);
    EXPECT_EQ(fs.Count(platform::FileOp::Erase), 0);
    EXPECT_EQ(fs.Count(platform::FileOp::Truncate), 0);
    if (c.opensNothing) {
      EXPECT_EQ(fs.Count(platform::FileOp::Open), 0);
    }
    EXPECT_TRUE(Snapshot(dir.path()) == before);
  }
}

// A path that does not fit its field is refused, never cut: SLBBS of 61 characters naming
// node12 would be node1 cut to 60, a data path or MAIL's path cut to its room another
// directory. One line, exit 66 (an input that cannot be opened as named), and no letter
// anywhere.
TEST_F(SendErrorsTest, APathTooLongForItsFieldIsRefusedNotCut) {
  const std::string prefix = dir.path() + "/";
  // Pads the name to exactly 60 characters: with a prefix of 9, 50 times 'n' and the "1" make 9 +
  // 50 + 1. The prefix may have at most 59 characters, since the subtraction is unsigned.
  const std::string node1 = prefix + std::string(60 - prefix.size() - 1, 'n') + "1";
  ASSERT_EQ(node1.size(), 60u);
  // Board takes a name relative to the temporary directory, so the prefix comes off again.
  const board::BoardResult one = Board(node1.substr(prefix.size()));
  // Both boards really exist, so a path cut to 60 characters would find node1 and post there
  // instead of failing.
  const board::BoardResult twelve = Board(node1.substr(prefix.size()) + "2");
  const board::BoardResult longData = Board("longdata");
  // One more than the 79 characters the field holds; MAIL's 82 below is likewise one over its 81.
  PatchDataPathLength(longData.configPath, 80);
  const board::BoardResult longMail = Board("longmail");
  PatchMessagePathLength(longMail.dataDir + "/SUBBOARD.SL2", "MAIL", 82);
  struct Case {
    const char* what;
    // Set anew for each case; nullopt leaves the board to be named by -b.
    std::optional<std::string> slbbs;
    std::vector<std::string> board;
    int code;
    std::string line;
  };
  const Case cases[] = {
      {"SLBBS naming node12",
       node1 + "2",
       {},
       ExitNoInput,
       "board not found: SLBBS ('" + node1 +
           "2') is longer than the 60 characters a board directory may have; "
           "it is not cut"},
      {"a data path of 80 characters",
       std::nullopt,
       {"-b", longData.dir},
       ExitNoInput,
       "the board's configuration '" + longData.dir +
           "/CONFIG.SL2' names a data path longer than the 79 "
           "characters its field holds; it is not cut"},
      {"MAIL's path of 82 characters",
       std::nullopt,
       {"-b", longMail.dir},
       ExitNoInput,
       "cannot open the MAIL message area: its path in the area list '" + longMail.dataDir +
           "/SUBBOARD.SL2' is longer than the 81 characters its field holds; it is not cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SetEnvOverride("SLBBS", c.slbbs);
    std::map<std::string, std::map<std::string, std::string>> before;
    // Takes the MAIL directory of all four boards, not just the one addressed, because a cut path
    // would do its harm in another.
    for (const board::BoardResult* x : {&one, &twelve, &longData, &longMail}) before[x->dir] = Snapshot(x->areaDirs[0]);
    std::vector<std::string> args = c.board;
    for (const char* a : {"-l", "letter.txt", "-f", "sysop", "-s", "Hi"}) args.push_back(a);
    SendResult r = Send(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: " + c.line});
    for (const board::BoardResult* x : {&one, &twelve, &longData, &longMail}) {
      EXPECT_TRUE(Snapshot(x->areaDirs[0]) == before[x->dir]) << x->dir;
    }
  }
  platform::SetEnvOverride("SLBBS", std::nullopt);
}

TEST_F(SendErrorsTest, AnUnreadableLetterIsReportedWithItsCode) {
  // The expected message names the letter, so this also fixes the order: the letter is opened
  // before any board file.
  fs.FailNth(platform::FileOp::Open, 1, platform::kErrAccessDenied);
  SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "a", "-s", "b"});
  EXPECT_EQ(r.code, ExitNoPermission);
  EXPECT_EQ(r.ErrLines(),
            std::vector<std::string>{"letterdrop-send: cannot read the letter file 'letter.txt': access denied"});
}

// A board file that fails for good (a disk fault, a server gone, a file that is no file)
// is no other node's lock: reported at once with the code of its kind, not waited on for
// a minute as a sharing conflict.
TEST_F(SendErrorsTest, AHardErrorOnABoardFileIsReportedAtOnce) {
  const std::string users = b.dataDir + "/USER.SL2";
  struct Case {
    const char* what;
    // Puts the special file in the place of USER.SL2. It returns void because ASSERT_EQ needs
    // that; a failed assertion leaves only the lambda, not the test.
    std::function<void()> make;
    // The error number printed in both lines, not the exit code, which is ExitIoError in both
    // cases.
    int code;
  };
  const Case cases[] = {
      {"an I/O error (the process's memory, unmapped at 0)",
       [&] { std::filesystem::create_symlink("/proc/self/mem", users); }, platform::kErrReadFault},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(users.c_str(), 0644), 0); }, platform::kErrSeek},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Creating a link or a FIFO fails if the name exists. The first pass removes the real user
    // file, the second the link itself and not its target.
    std::filesystem::remove(users);
    c.make();
    // Virtual time: a minute of lock retries would show as about 60000 ms here without the test
    // really waiting.
    const int64_t started = clock.ElapsedMs();
    SendResult r = Send({"-b", b.dir, "--dry-run"});
    EXPECT_EQ(r.code, ExitIoError);
    const std::string code = std::to_string(c.code);
    EXPECT_EQ(r.ErrLines(), (std::vector<std::string>{"letterdrop-send: READ Error " + code + " on file " + users,
                                                      "letterdrop-send: I/O Error Code = " + code}));
    // The counts are not reset between the cases, so zero holds for both runs together.
    EXPECT_EQ(fs.Count(platform::FileOp::Lock), 0);
    EXPECT_LT(clock.ElapsedMs() - started, 1000);  // the exit report's pause, no retries
  }
}

TEST_F(SendErrorsTest, HelpAndVersionGoToStandardOutput) {
  SendResult help = Send({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, SendHelpText());
  EXPECT_EQ(help.err, "");
  SendResult version = Send({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "letterdrop-send (Letterdrop) 1.04\n");
  // Nothing resets the counts in this test, so zero covers both runs.
  EXPECT_EQ(fs.TotalCount(), 0);
}

}  // namespace

// ld-mkboard's command line, and the command refusing to write over a board.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "common/ExitCodes.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardOptions.h"

using namespace board;

namespace {

// An argument list that must parse. The predicate looks just at the options its case is about, and
// the text names the case when it fails.
struct Accepted {
  std::vector<std::string> args;
  std::function<bool(const BoardOptions&)> holds;
  const char* what;
};

// An argument list that must be refused. The message is compared in full, so a change of wording
// or of a limit in BoardOptions has to be made here too.
struct Refused {
  std::vector<std::string> args;
  const char* error;
};

}  // namespace

TEST(BoardOptions, AcceptedForms) {
  const Accepted cases[] = {
      {{"b"}, [](const BoardOptions& o) { return o.dir == "b" && o.plan.userCount == 40 && !o.force; }, "defaults"},
      {{"--users", "7", "b"}, [](const BoardOptions& o) { return o.plan.userCount == 7; }, "value apart"},
      {{"--users=7", "b"}, [](const BoardOptions& o) { return o.plan.userCount == 7; }, "value attached"},
      {{"--us=7", "b"}, [](const BoardOptions& o) { return o.plan.userCount == 7; }, "prefix"},
      {{"b", "--messages", "3", "--seed", "9"},
       [](const BoardOptions& o) { return o.plan.mailLetters == 3 && o.plan.seed == 9u; },
       "directory first"},
      {{"--dos-paths", "--drive=d", "b"},
       [](const BoardOptions& o) { return o.plan.dosPaths && o.plan.drive == 'D'; },
       "drive folded"},
      {{"--multinode", "4", "--delay-method", "2", "--index", "b"},
       [](const BoardOptions& o) {
         return o.plan.config.nodeCount == 4 && o.plan.config.delayMethod == 2 && o.plan.writeAreaIndex;
       },
       "configuration"},
      {{"--deleted", "3", "--aliases", "0", "--free", "8", "b"},
       [](const BoardOptions& o) {
         return o.plan.deletedEvery == 3 && o.plan.aliasEvery == 0 && o.plan.userFile.freeRecords == 8;
       },
       "user file"},
      {{"-qf", "b"}, [](const BoardOptions& o) { return o.quiet && o.force; }, "short options bundled"},
      {{"--", "-b"}, [](const BoardOptions& o) { return o.dir == "-b"; }, "after --, a directory"},
      {{"--help"}, [](const BoardOptions& o) { return o.help; }, "help without a directory"},
      {{"-V"}, [](const BoardOptions& o) { return o.version; }, "version without a directory"},
  };
  for (const Accepted& c : cases) {
    // A fresh object for each case, so no option set by an earlier case can make a later one pass.
    BoardOptions o;
    std::string error;
    // An ASSERT, because the options mean nothing after a failed parse; the first refused case
    // ends the test and prints the parser's message.
    ASSERT_TRUE(ParseBoardOptions(c.args, o, error)) << c.what << ": " << error;
    EXPECT_TRUE(c.holds(o)) << c.what;
  }
}

TEST(BoardOptions, RefusedWithTheReason) {
  // The limits are tested just past their ends, 1000001 and 256. The "-1" after --seed is taken as
  // its value and not as an option, so the complaint is about the number. "--d" is ambiguous
  // because --dos-paths, --drive, --delay-method and --deleted all begin with it.
  const Refused cases[] = {
      {{}, "no board directory given"},
      {{"a", "b"}, "only one board directory may be given, not 'b' as well"},
      {{"--users", "x", "b"}, "--users needs a number from 0 to 1000000, not 'x'"},
      {{"--users=", "b"}, "--users needs a number from 0 to 1000000, not ''"},
      {{"--users", "1000001", "b"}, "--users needs a number from 0 to 1000000, not '1000001'"},
      {{"--delay-method=256", "b"}, "--delay-method needs a number from 0 to 255, not '256'"},
      {{"--seed", "-1", "b"}, "--seed needs a number from 0 to 2147483647, not '-1'"},
      {{"b", "--users"}, "option '--users' needs a value"},
      {{"--drive", "CD", "b"}, "--drive needs one letter, not 'CD'"},
      {{"--drive=1", "b"}, "--drive needs one letter, not '1'"},
      {{"--quiet=yes", "b"}, "option '--quiet' takes no value"},
      {{"--d", "b"}, "option '--d' is ambiguous"},
      {{"--bogus", "b"}, "unknown option '--bogus'"},
      {{"-x", "b"}, "unknown option '-x'"},
  };
  for (const Refused& c : cases) {
    BoardOptions o;
    std::string error;
    EXPECT_FALSE(ParseBoardOptions(c.args, o, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

namespace {

// The arguments go to the shell as one unquoted string and are split at spaces. The program's
// output is dropped, so only the exit status tells the outcome; -1, which no exit status equals,
// means the program did not end normally.
int Mkboard(const std::string& args) {
  const std::string exe = std::string(LETTERDROP_BINARY_DIR) + "/tools/ld-mkboard";
  int status = std::system((exe + " " + args + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(BoardCommand, ABoardIsReplacedOnlyWithForce) {
  // The build makes the tools: a missing one is a broken build.
  ASSERT_TRUE(std::filesystem::exists(std::string(LETTERDROP_BINARY_DIR) + "/tools/ld-mkboard"))
      << "ld-mkboard is not built";
  TempDir dir;
  const std::string board = dir / "board";
  ASSERT_EQ(Mkboard(board + " --messages=3 --quiet"), ExitDone);
  const Bytes users = ReadFileBytes(board + "/DATA/USER.SL2");
  const Bytes hdr = ReadFileBytes(board + "/MSGS/MAIL/MAIL.HDR");

  // Without --force the command must fail and leave the files as they were. The different user
  // count matters: had the board been written again, the user file would have changed.
  EXPECT_EQ(Mkboard(board + " --users 5"), ExitCannotCreate);
  EXPECT_EQ(ReadFileBytes(board + "/DATA/USER.SL2"), users);
  EXPECT_EQ(ReadFileBytes(board + "/MSGS/MAIL/MAIL.HDR"), hdr);

  // The board finds its configuration in any case of the name, so the builder does too.
  std::filesystem::rename(board + "/CONFIG.SL2", board + "/config.sl2");
  EXPECT_EQ(Mkboard(board + " --users 5"), ExitCannotCreate);
  EXPECT_EQ(ReadFileBytes(board + "/DATA/USER.SL2"), users);
  std::filesystem::rename(board + "/config.sl2", board + "/CONFIG.SL2");

  EXPECT_EQ(Mkboard("--force " + board + " --users 5 -q"), ExitDone);
  // The new run asks for no letters, so a count of 0 instead of the earlier 3 shows that the mail
  // area was rebuilt and not just added to.
  EXPECT_EQ(GetI32(ReadFileBytes(board + "/MSGS/MAIL/MAIL.HDR"), 12 + 83), 0);  // MessageCount
  EXPECT_NE(ReadFileBytes(board + "/DATA/USER.SL2"), users);

  // A directory with other files but no board is written into.
  const std::string other = dir / "other";
  std::filesystem::create_directories(other + "/DATA");
  EXPECT_EQ(Mkboard(other + " -q"), ExitDone);
  EXPECT_TRUE(HoldsBoard(other));
  EXPECT_EQ(Mkboard("--version"), ExitDone);
  // Options without a directory are a usage error, with a different exit status from a board that
  // cannot be created.
  EXPECT_EQ(Mkboard("--users 5"), ExitUsage);
}

// --force over a board where links were put: every file is written new, replacing a link
// or another name of the old file, never writing through it; a link in place of one of
// the board's directories is refused before any file is written.
TEST(BoardCommand, ForceNeverWritesThroughALink) {
  ASSERT_TRUE(std::filesystem::exists(std::string(LETTERDROP_BINARY_DIR) + "/tools/ld-mkboard"))
      << "ld-mkboard is not built";
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string board = dir / "board";
  const std::string victim = dir / "victim";
  const Bytes keep = {'k', 'e', 'e', 'p'};
  ASSERT_EQ(Mkboard(board + " --index -q"), ExitDone);
  WriteFileBytes(victim, keep);
  // The old file has to go first, since create_symlink fails if the name exists.
  fs::remove(board + "/CONFIG.SL2");
  fs::create_symlink(victim, board + "/CONFIG.SL2");
  fs::remove(board + "/DATA/USER.SL2");
  fs::create_symlink(victim, board + "/DATA/USER.SL2");
  fs::remove(board + "/DATA/SUBBOARD.SQX");
  // This link points to a file that does not exist. Opening it for writing would create the
  // target, which the check for "nowhere" below would notice.
  fs::create_symlink(dir / "nowhere", board + "/DATA/SUBBOARD.SQX");
  // A hard link is a second name for the same data. If the builder emptied and rewrote MAIL.HDR in
  // place, old-hdr would change with it; the 2 letters asked for below make the new contents
  // differ.
  fs::create_hard_link(board + "/MSGS/MAIL/MAIL.HDR", dir / "old-hdr");
  const Bytes oldHdr = ReadFileBytes(dir / "old-hdr");

  EXPECT_EQ(Mkboard("--force " + board + " --index --messages 2 -q"), ExitDone);
  EXPECT_EQ(ReadFileBytes(victim), keep);
  EXPECT_EQ(ReadFileBytes(dir / "old-hdr"), oldHdr);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // symlink_status looks at the name itself and does not follow it, so a link left in place would
  // not count as a regular file.
  for (const char* file : {"/CONFIG.SL2", "/DATA/USER.SL2", "/DATA/SUBBOARD.SQX", "/MSGS/MAIL/MAIL.HDR"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(board + file))) << file;
  EXPECT_EQ(GetI32(ReadFileBytes(board + "/MSGS/MAIL/MAIL.HDR"), 12 + 83), 2);  // MessageCount

  // Taken after the successful run, so each refused run below can be compared with it.
  const Bytes config = ReadFileBytes(board + "/CONFIG.SL2");
  for (const char* linked : {"/DATA", "/MSGS", "/MSGS/MAIL"}) {
    SCOPED_TRACE(linked);
    const std::string elsewhere = dir / "elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    fs::remove_all(board + linked);
    // For /MSGS/MAIL the parent has to be made again, because the round before removed /MSGS
    // altogether.
    fs::create_directories(fs::path(board + linked).parent_path());
    fs::create_directory_symlink(elsewhere, board + linked);
    EXPECT_EQ(Mkboard("--force " + board + " -q"), ExitCannotCreate);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(ReadFileBytes(board + "/CONFIG.SL2"), config) << "refused before any file was written";
    // Removes just the link and leaves its target, so the next round has only its own link in the
    // board.
    fs::remove(board + linked);
  }
}

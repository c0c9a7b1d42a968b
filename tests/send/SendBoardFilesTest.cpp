// The scripted mailer on boards with odd settings or a damaged optional file: what it
// says on standard error, and that the letters still go where they belong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/send/SendRun.h"
#include "tests/send/SendFixture.h"

namespace {

// MAIL's messages as the checker reads them without the alias file.
size_t MailMessages(const board::BoardResult& b) {
  return areacheck::CheckArea(b.areaDirs[0], "MAIL", areacheck::CheckOptions{}).messages.size();
}

// A MaxLines above what a message holds cuts the letter at 1000 lines, and the warning
// names that limit, not the area's MaxLines.
TEST_F(SendTest, TheTruncationWarningNamesTheLimitApplied) {
  std::string letter;
  for (int i = 1; i <= 1200; ++i) letter += "line " + std::to_string(i) + "\n";
  WriteFile(dir / "run/letter.txt", letter);
  board::BoardResult b = Board("b", 3, 1500);
  SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "-q"});
  ASSERT_EQ(r.code, ExitDone) << r.err;
  EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: warning: the letter is more than 1000 lines "
                                                   "(the most a message holds); it is cut there"});
  areacheck::CheckResult area = Mail(b);
  ASSERT_TRUE(area.Ok());
  ASSERT_FALSE(area.messages.empty());
  EXPECT_EQ(area.messages.back().lines.size(), 1000u);
}

// An alias file with an unusable record size is no reason to refuse the board: both
// programs take it as no alias file (aliases are only a fallback), the scripted one says
// so, and every user gets the letter.
TEST_F(SendTest, ADamagedAliasFileIsTakenAsNone) {
  WriteFile(dir / "run/letter.txt", "Hello\r\n");
  auto damaged = [this](const std::string& name) {
    board::BoardSpec plan;
    plan.userCount = 5;
    plan.writeAreaIndex = true;
    plan.areas = board::DefaultAreas();
    plan.aliasFile.recordSize = 40;  // ends before the alias
    return board::BuildBoard(dir / name, plan);
  };
  board::BoardResult a = damaged("a"), b = damaged("b");
  const size_t before = MailMessages(b);
  SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "-q"});
  EXPECT_EQ(r.code, ExitDone) << r.err;
  EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: warning: the alias file '" + b.dataDir +
                                                   "/ALIAS.SL2' is damaged (its records are not of the board's "
                                                   "layout): aliases are not looked up"});
  EXPECT_EQ(MailMessages(b), before + 5);

  ASSERT_EQ(Interactive(a, "\x1bletter.txt\rY\rSYSOP\rHi\r"), 0);
  const std::string screen = platform::ConsoleScreen().Text();
  EXPECT_EQ(screen.find("USER.SL2"), std::string::npos) << screen;
  EXPECT_NE(screen.find("A total of 5 users were notified!"), std::string::npos) << screen;
}

// Every board file, each way its open can fail: the line names the file and the cause,
// never another one's (a MAIL.MSG the user may not open was once "not of the board's
// layout", the code of a later read of SUBBOARD.SL2). Access denied and a read-only file
// system come from the fault layer (the tests may run as root); the others are real.
TEST_F(SendTest, EachBoardFilesOpenFailureIsReportedWithItsCause) {
  enum class Kind { Config, Fatal, Alias, Index };
  struct File {
    const char* name;
    Kind kind;
    const char* what;  // as the line names it
  };
  const File files[] = {
      {"CONFIG.SL2", Kind::Config, "the board's configuration"},
      {"USER.SL2", Kind::Fatal, "the user file"},
      {"ALIAS.SL2", Kind::Alias, "the alias file"},
      {"SUBBOARD.SL2", Kind::Fatal, "the area list"},
      {"SUBBOARD.SQX", Kind::Index, "the area index"},
      {"MAIL.HDR", Kind::Fatal, "the MAIL message area's file"},
      {"MAIL.MSG", Kind::Fatal, "the MAIL message area's file"},
      {"MAIL.MBR", Kind::Fatal, "the MAIL message area's file"},
  };
  enum class Cause { Eacces, EaccesForWriting, Enoent, Eisdir, Eloop, Erofs, RecordSize };
  struct Why {
    Cause cause;
    const char* what;
    const char* words;  // the cause as the line gives it
    int code;           // the exit code when the run cannot go on without the file
  };
  const Why causes[] = {
      {Cause::Eacces, "EACCES", "access denied", ExitNoPermission},
      {Cause::EaccesForWriting, "EACCES for writing only", "access denied (a real run opens it for writing)",
       ExitNoPermission},
      {Cause::Enoent, "ENOENT", "no such file", ExitNoInput},
      {Cause::Eisdir, "EISDIR", "is a directory", ExitNoInput},
      {Cause::Eloop, "ELOOP", "a loop of symbolic links", ExitNoInput},
      {Cause::Erofs, "EROFS", "write-protected (a read-only file system)", ExitNoPermission},
      {Cause::RecordSize, "a wrong record size", "its records are not of the board's layout", ExitBadData},
  };
  WriteFile(dir / "run/letter.txt", "Hello\n");
  int n = 0;
  for (const File& file : files) {
    for (const Why& why : causes) {
      SCOPED_TRACE(std::string(file.name) + ", " + why.what);
      board::BoardResult b = Board("b" + std::to_string(++n), 5);
      const std::string area = b.areaDirs[0] + "/";
      const std::string name = file.name;
      const std::string path = name == "CONFIG.SL2"     ? b.configPath
                               : name.starts_with("MAIL.") ? area + name
                                                           : b.dataDir + "/" + name;
      switch (why.cause) {
        case Cause::Eacces: fs.FailOpening("/" + name, platform::kErrAccessDenied); break;
        case Cause::EaccesForWriting: fs.SetReadOnlyUnder(path); break;
        case Cause::Erofs: fs.FailOpening("/" + name, platform::kErrWriteProtect); break;
        case Cause::Enoent: std::filesystem::remove(path); break;
        case Cause::Eisdir:
          std::filesystem::remove(path);
          std::filesystem::create_directory(path);
          break;
        case Cause::Eloop:
          std::filesystem::remove(path);
          std::filesystem::create_symlink(path, path);
          break;
        case Cause::RecordSize:
          if (file.kind == Kind::Config)
            std::filesystem::resize_file(path, 6857);
          else if (file.kind == Kind::Index)
            std::filesystem::resize_file(path, 16 * 1000);  // more areas than the list holds
          else
            board::PokeU16(path, 2, 300);
          break;
      }
      SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi"});
      fs.FailOpening("/" + name, platform::kErrNone);
      fs.SetReadOnlyUnder("");

      const std::string summary = "letterdrop-send: 5 users scanned, 5 notified; MAIL area: " + area;
      int code = why.code;
      std::vector<std::string> lines{"letterdrop-send: cannot open " + std::string(file.what) + " '" + path +
                                     "': " + why.words};
      switch (file.kind) {
        case Kind::Config:
          if (why.cause == Cause::Enoent)
            lines = {"letterdrop-send: board not found: no CONFIG.SL2 in '" + b.dir + "'"};
          else if (why.cause == Cause::RecordSize)
            lines = {"letterdrop-send: Version mismatch -- Please run CONFIG program"};
          break;
        case Kind::Fatal: break;
        case Kind::Alias:
          // An optional file: none at all is no news, and the run goes on without aliases.
          code = ExitDone;
          if (why.cause == Cause::Enoent)
            lines = {summary};
          else if (why.cause == Cause::RecordSize)
            lines = {"letterdrop-send: warning: the alias file '" + path + "' is damaged (" + why.words +
                         "): aliases are not looked up",
                     summary};
          else
            lines = {"letterdrop-send: warning: cannot open the alias file '" + path + "': " + why.words +
                         "; aliases are not looked up",
                     summary};
          break;
        case Kind::Index:
          // Rebuilt from the list; a file that cannot be written is the warning's.
          code = ExitDone;
          if (why.cause == Cause::Enoent || why.cause == Cause::RecordSize)
            lines = {"letterdrop-send: Please wait", summary};
          else
            lines = {"letterdrop-send: Please wait",
                     "letterdrop-send: warning: cannot write the area index '" + path + "': " +
                         (why.cause == Cause::EaccesForWriting ? "access denied" : why.words) +
                         "; it is rebuilt at every start until it can be written",
                     summary};
          break;
      }
      EXPECT_EQ(r.code, code) << r.err;
      EXPECT_EQ(r.ErrLines(), lines);
    }
  }
}

// Run as root on a board that belongs to another user (root's crontab): the area index
// the run writes is given to the board's user, with the list file's mode, so that the
// board's own runs and nodes can go on writing it; the run says so, but not under -q.
TEST_F(SendTest, AsRootOnAnotherUsersBoardTheIndexStaysTheBoardsAndARunWarns) {
  if (!platform::ProcessIsRoot()) GTEST_SKIP() << "only root may give a file to another user";
  constexpr uint32_t kBoardUser = 4321, kBoardGroup = 4322;  // no login name
  WriteFile(dir / "run/letter.txt", "Hello\r\n");
  board::BoardResult b = Board("b", 3);
  const std::string list = b.dataDir + "/SUBBOARD.SL2", index = b.dataDir + "/SUBBOARD.SQX";
  const std::string warning = "letterdrop-send: warning: running as root on a board whose files belong to user '" +
                              std::to_string(kBoardUser) + "' ('" + b.configPath +
                              "'): run letterdrop-send as that user";
  auto has = [&](const SendResult& r) {
    const std::vector<std::string> l = r.ErrLines();
    return std::find(l.begin(), l.end(), warning) != l.end();
  };

  SendResult asRootsBoard = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi"});
  ASSERT_EQ(asRootsBoard.code, ExitDone) << asRootsBoard.err;
  EXPECT_EQ(asRootsBoard.err.find("running as root"), std::string::npos) << asRootsBoard.err;

  for (const auto& e : std::filesystem::recursive_directory_iterator(b.dir))
    ASSERT_EQ(::lchown(e.path().c_str(), kBoardUser, kBoardGroup), 0) << e.path();
  ASSERT_EQ(::chown(b.dir.c_str(), kBoardUser, kBoardGroup), 0);
  ASSERT_EQ(::chmod(list.c_str(), 0660), 0);
  std::filesystem::remove(index);

  SendResult run = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi"});
  ASSERT_EQ(run.code, ExitDone) << run.err;
  EXPECT_TRUE(has(run)) << run.err;
  struct stat st;
  ASSERT_EQ(::stat(index.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kBoardUser);
  EXPECT_EQ(st.st_gid, kBoardGroup);
  EXPECT_EQ(st.st_mode & 07777, 0660u);

  SendResult quiet = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "-q"});
  ASSERT_EQ(quiet.code, ExitDone) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  SendResult dry = Send({"-b", b.dir, "-n"});
  EXPECT_TRUE(has(dry)) << dry.err;
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A user file that ends the run with the READ report, in both built programs: exit code 2
// for letterdrop, 65 (the file too short or damaged) for letterdrop-send, also in the
// sanitizer build, where a letter left in the record store on that way out was reported as
// a leak and turned the code into 1.
TEST_F(SendTest, TheBuiltProgramsEndAReadErrorWithTheirCodes) {
  board::BoardSpec plan;
  plan.userCount = 0;
  plan.userFile.dataOffset = 12 + 256;  // records would start past the file's end
  plan.writeAreaIndex = true;
  plan.areas = board::DefaultAreas();
  board::BoardResult b = board::BuildBoard(dir / "b", plan);
  WriteFile(dir / "run/LETTER.TXT", "Hello\r\nand goodbye\r\n");
  const std::string bin = LETTERDROP_BINARY_DIR;
  EXPECT_EQ(Shell("cd '" + dir.path() + "/run' && '" + bin + "/letterdrop-send' -q -b '" + b.dir +
                  "' -l LETTER.TXT -f sysop -s Hi 2> send-err.txt"),
            ExitBadData)
      << ReadFile(dir / "run/send-err.txt");
  EXPECT_NE(ReadFile(dir / "run/send-err.txt").find("READ Error 100 on file"), std::string::npos);
  EXPECT_EQ(Shell("cd '" + dir.path() + "/run' && printf '\\033LETTER.TXT\\rY\\rSYSOP\\rHi\\r' | SLBBS='" + b.dir +
                  "' '" + bin + "/letterdrop' > screen.txt 2> err.txt"),
            2)
      << ReadFile(dir / "run/err.txt");
  EXPECT_NE(ReadFile(dir / "run/screen.txt").find("READ Error 100 on file"), std::string::npos)
      << ReadFile(dir / "run/screen.txt");
}

}  // namespace

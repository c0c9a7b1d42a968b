// The pieces under the scripted mailer: the line console, the rewrap in memory, the
// macros, the progress line; and the built program itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "app/core/LetterText.h"
#include "app/core/LineFile.h"
#include "app/send/SendLetter.h"
#include "app/send/SendReport.h"
#include "platform/Exit.h"
#include "platform/LineConsole.h"
#include "tests/send/SendFixture.h"

namespace {

// ---- The line console

TEST(LineConsole, HandsOnEachLineTheProgramWrites) {
  std::vector<std::string> lines;
  // The callback holds a reference to lines, a local of this test, so this console must not stay
  // in use after the test ends.
  platform::ConsoleStart(std::make_unique<platform::LineConsole>([&](std::string_view l) { lines.emplace_back(l); }));
  platform::WriteLn("LOCK Error 33 on file /srv/bbs/MAIL.HDR");
  platform::WriteLn();
  platform::Write("   \r\n");
  platform::Write("two ");
  platform::Write("pieces\nthen\rmore ab\bc");
  // Empty lines and lines of blanks are not handed on, and a CR alone ends a line as an LF does.
  // "more ab\bc" has had no line end yet, so it is still held back, as "more ac" once the
  // backspace has taken the b.
  EXPECT_EQ(lines, (std::vector<std::string>{"LOCK Error 33 on file /srv/bbs/MAIL.HDR", "two pieces", "then"}));
  platform::Write("Please wait");
  // The test gave the console away when it started it, so it has to ask for it back; the cast is
  // right only while that same LineConsole is in use.
  auto* console = static_cast<platform::LineConsole*>(platform::ConsoleBackendInUse());
  console->FlushLine();
  EXPECT_EQ(lines.back(), "more acPlease wait");
  platform::Write("left over  ");
  platform::ConsoleFinish();
  // Finishing hands on the line still held, without its trailing blanks.
  EXPECT_EQ(lines.back(), "left over");
  // No key ever comes: a wait for one ends the program instead of hanging.
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_THROW(platform::ReadChar(), platform::ProgramExit);
  platform::ConsoleStartMemory();
}

// ---- The rewrap in memory is the rewrap into QMX.TMP

class WrapInMemoryTest : public SendTest {};

TEST_F(WrapInMemoryTest, GivesTheLinesOfTheScratchFile) {
  const std::string longWord(100, 'w');
  // No expected lines stand here, because QMX.TMP is the measure for each text. The literal after
  // "\x81" is split since "be" would otherwise be read as more hex digits of the escape.
  const std::string cases[] = {
      "",
      "one line",
      "CR LF\r\nLF\nCR\rlast without end",
      "   indented   \r\n\r\n   \r\nafter blanks\r\n",
      longWord + "\r\nnext\r\n",
      std::string(70, 'a') + " " + std::string(20, 'b') + "\r\n\r\nshort\r\n",
      std::string(300, 'c') + " " + std::string(10, 'd') + "\r\n",
      "stops here\x1Anot this",
      "\xEF\xBB\xBF"
      "Grüße, Ωmega € " +
          std::string(80, 'u') + "\n",
      "\x81"
      "ber code page 437 \xE1\r\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    WriteFile(dir / "run/letter.txt", text);
    LineFile letter;
    ASSERT_EQ(LineFileOpenRead(letter, "letter.txt"), 0);
    // This has to come before QMX.TMP is opened, as it writes the lines that the memory version is
    // compared with.
    WrapLetterFile(letter);
    std::vector<std::string> scratch;
    LineFile qmx;
    ASSERT_EQ(LineFileOpenRead(qmx, "QMX.TMP"), 0);
    while (!LineFileAtEnd(qmx)) scratch.push_back(LineFileReadLine(qmx, LetterLineMax));
    LineFileClose(qmx);

    // The wrap, the UTF-8 check and the reading below share one open file, so it is set back to
    // its start before each new pass.
    LineFileRewind(letter);
    const bool utf8 = LetterIsUtf8(letter);
    LineFileRewind(letter);
    std::vector<std::string> read;
    // The flag is true for the opening line alone, the one place where a byte order mark can
    // stand. An empty letter is at its end at once and gives no lines.
    for (bool first = true; !LineFileAtEnd(letter); first = false) read.push_back(ReadLetterLine(letter, utf8, first));
    LineFileClose(letter);
    EXPECT_EQ(WrapLetterLines(read), scratch);
  }
}

// ---- Macros, progress, the log line

TEST(SendPieces, PersonalizeReplacesBothMacrosOnce) {
  struct Case {
    const char* line;
    const char* name;
    const char* out;
  };
  // "Once" means that text put in is not searched again, not that one macro is replaced per line:
  // "@FIRST@@FIRST@" gives "BOBBOB". For "  ANN SMITH", @FIRST@ skips the leading blanks and gives
  // "ANN", while @USER@ keeps them. Macros count only in capitals and with both signs.
  const Case cases[] = {
      {"Dear @USER@,", "ANN SMITH", "Dear ANN SMITH,"},
      {"Hi @FIRST@! (@USER@)", "  ANN SMITH", "Hi ANN! (  ANN SMITH)"},
      {"@FIRST@@FIRST@", "BOB", "BOBBOB"},
      {"@USER@", "X @FIRST@ Y", "X @FIRST@ Y"},  // a name is not expanded again
      {"@user@ @USER @FIRST", "ANN", "@user@ @USER @FIRST"},
      {"@FIRST@", "", ""},
      {"@@USER@@", "ANN", "@ANN@"},
      {"a@b@USER@ @FIRST", "ANN SMITH", "a@bANN SMITH @FIRST"},
      {"@", "ANN", "@"},
      {"", "ANN", ""},
      {"Dear @USER", "ANN", "Dear @USER"},
  };
  for (const Case& c : cases) EXPECT_EQ(PersonalizeLine(c.line, c.name), c.out) << c.line;
}

TEST(SendPieces, ProgressLine) {
  // No time has passed, so there is no speed to work out and the line ends after the count.
  EXPECT_EQ(ProgressLine(0, 4000, 0, false, 0), "user 0 of 4000, 0 notified");
  // 1200 users in 2 s are 600 a second; the 2800 left need 4.67 s, shown as 5.
  EXPECT_EQ(ProgressLine(1200, 4000, 300, false, 2.0), "user 1200 of 4000, 300 notified, 600 users/s, about 5 s left");
  // At 10 users a second the 9900 left take 990 s, which is 16 min 30 s. The flag changes
  // "notified" to "matching".
  EXPECT_EQ(ProgressLine(100, 10000, 7, true, 10.0),
            "user 100 of 10000, 7 matching, 10 users/s, about 16 min 30 s left");
  EXPECT_EQ(ProgressLine(40, 40, 40, false, 1.0), "user 40 of 40, 40 notified, 40 users/s");
  // Ten users left at 9990 a second are about a millisecond's work, so no time left is shown, just
  // as when the run is through.
  EXPECT_EQ(ProgressLine(9990, 10000, 5, false, 1.0), "user 9990 of 10000, 5 notified, 9990 users/s");
}

// ---- The built program

const std::string kSend = std::string(LETTERDROP_BINARY_DIR) + "/letterdrop-send";

// system() returns a wait status, not an exit code. The code can be taken from it only after a
// normal end; otherwise -1 is returned, which equals none of the codes expected below.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SendTest, TheBuiltProgramRunsFromTheShell) {
  // Ends the test here when the program has not been built, as each command below would fail for
  // that one reason.
  ASSERT_TRUE(std::filesystem::exists(kSend)) << kSend;
  board::BoardResult b = Board("b", 12);
  const std::string out = dir / "out.txt", err = dir / "err.txt";
  // ">" empties a file before writing, so out and err hold what the latest command wrote and
  // nothing of the ones before.
  const std::string redirect = " > " + out + " 2> " + err;

  EXPECT_EQ(Shell(kSend + " --help" + redirect), 0);
  EXPECT_NE(ReadFile(out).find(ExitCodeTableText()), std::string::npos);

  EXPECT_EQ(Shell(kSend + " --dry-run --max-level 300" + redirect), ExitUsage);
  // The parser's message reaches the user behind the program's name and with a line end.
  EXPECT_EQ(ReadFile(err), "letterdrop-send: --max-level needs a level from 0 to 255, not '300'\n");

  // SLBBS finds the board, as for letterdrop.
  EXPECT_EQ(Shell("cd " + (dir / "run") + " && SLBBS=" + b.dir + " " + kSend + " -n" + redirect), 0);
  // Standard output holds the list alone (12 users, one deleted); the count and where the
  // letters would go are on standard error.
  EXPECT_EQ(ReadFile(err), "letterdrop-send: 11 users match; MAIL area: " + MailDir(b) + "\n");
  const std::string list = ReadFile(out);
  // Fields are parted by tabs; nine characters reach just one character into the third.
  EXPECT_EQ(list.substr(0, 9), "1\tSysop\t2");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 11) << list;
  EXPECT_EQ(Shell("cd " + (dir / "run") + " && SLBBS=" + b.dir + " " + kSend + " -n -q | wc -l" + redirect), 0);
  EXPECT_EQ(ReadFile(out), "11\n");
  EXPECT_EQ(ReadFile(err), "");

  WriteFile(dir / "run/letter.txt", "Hello\n");
  EXPECT_EQ(Shell("cd " + (dir / "run") + " && " + kSend + " -b " + b.dir + " --to sysop -l letter.txt -f sysop -s Hi" +
                  redirect),
            0);
  // --to limits who gets the letter, not who is looked at: all 11 users are scanned for the one
  // notified, and "sysop" finds the user listed as "Sysop".
  EXPECT_EQ(ReadFile(err), "letterdrop-send: 11 users scanned, 1 notified; MAIL area: " + MailDir(b) + "\n");
  EXPECT_EQ(Mail(b).messages.size(), 1u);

  // The letter from standard input, and -q silent on a good run.
  EXPECT_EQ(
      Shell("printf 'From a pipe\\n' | " + kSend + " -b " + b.dir + " --to sysop -l - -f sysop -s Hi -q" + redirect),
      0);
  EXPECT_EQ(ReadFile(err), "");
  EXPECT_EQ(ReadFile(out), "");
  areacheck::CheckResult area = Mail(b);
  // The first run's letter is still there, so this one is second; the check must hold before index
  // 1 is used.
  ASSERT_EQ(area.messages.size(), 2u);
  EXPECT_EQ(area.messages[1].lines.at(0), "From a pipe");
}

}  // namespace

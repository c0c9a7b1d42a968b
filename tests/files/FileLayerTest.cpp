/*
 * Pins down how the file layer locks shared files, which failures it tries again, and how it
 * reports the rest. The tests make chosen file operations fail through fs, then count the calls,
 * the pauses on the clock and the lines on the screen. MultiNode, DosVersion and DelayMethod are
 * globals that steer the layer, so they are set before the call under test. Some errors come back
 * as false and others end the program through ProgramExit; the last error left standing is
 * reported again by the exit chain, which the tests run by hand.
 */
#include "files/FileLayer.h"

#include "tests/files/SharedFileFixture.h"

using platform::FileOp;

namespace {

constexpr uint16_t kSize = 16;
// What the other nodes rely on, as numbers rather than the file layer's own constants: a
// lock held by another node is tried 46 times, 490 ms apart (9 ticks as DelayMethod 1
// counts them), before it is reported.
constexpr int kNodesLockTries = 46;
constexpr int64_t kPauseMs = 490;

class FileLayerTest : public SharedFileTestBase {};

TEST_F(FileLayerTest, InitResetsTheStateAndRegistersTheExitReport) {
  platform::ResetExitChain();
  // Wrong values go in first, so that the checks below prove a reset and not a lucky start.
  MultiNode = true;
  LastFileError = 5;
  DosVersion = 0;
  FileLayerInit();
  EXPECT_FALSE(MultiNode);
  EXPECT_EQ(LastFileError, 0);
  auto v = platform::DosVersionQuery();
  // The version is kept as two digits: DOS 3.30 has major 3 and minor 30, which gives 3 * 10 + 30
  // / 10 = 33. That is also the lowest version a multinode board accepts.
  EXPECT_EQ(DosVersion, v.major * 10 + v.minor / 10);
  EXPECT_GE(DosVersion, 33);
  // The chain was emptied at the start, so the one handler is the one FileLayerInit added.
  EXPECT_EQ(platform::ExitHandlerCount(), 1u);
}

TEST_F(FileLayerTest, WithOneNodeNothingIsLockedEvenOnOldDos) {
  MultiNode = false;
  DosVersion = 20;
  // Every lock would fail and the version is too old, yet neither may matter: with one node the
  // call answers 0 before it looks at either.
  fs.FailNth(FileOp::Lock, 1, platform::kErrInvalidFunction, true);  // no sharing module either
  EXPECT_EQ(LockRegion(true, 3, 0, 12), 0);
  EXPECT_EQ(LockRegion(false, 3, 0, 12), 0);
  EXPECT_EQ(Count(FileOp::Lock) + Count(FileOp::Unlock), 0);
  EXPECT_EQ(Screen(), "");
}

struct VersionCase {
  uint16_t version;
  bool accepted;
};

class FileLayerVersionTest : public SharedFileTestBase, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FileLayerVersionTest, AMultinodeBoardNeedsDos33AtTheFirstLock) {
  MultiNode = true;
  DosVersion = GetParam().version;
  // Opening the file works whatever the version; the check comes with the first lock.
  Open(RecordFileBytes(kSize, 12, 0, {}));
  if (GetParam().accepted) {
    EXPECT_TRUE(SharedLock(file, 0));
    EXPECT_EQ(Screen(), "");
  } else {
    EXPECT_EQ(ExitCodeOf([&] { SharedLock(file, 0); }), 2);
    EXPECT_EQ(Screen(), "DOS 3.3 or higher is required for running multinode systems.\n");
    // The version is checked before the file system is asked, so no lock is left behind when the
    // program ends.
    EXPECT_EQ(Count(FileOp::Lock), 0);
  }
}

// 32 and 33 lie on either side of the limit.
INSTANTIATE_TEST_SUITE_P(Versions, FileLayerVersionTest,
                         ::testing::Values(VersionCase{20, false}, VersionCase{32, false}, VersionCase{33, true},
                                           VersionCase{62, true}),
                         [](const auto& info) { return "Dos" + std::to_string(info.param.version); });

struct ShareCase {
  int code;
  const char* message;
};

class FileLayerShareErrorTest : public SharedFileTestBase, public ::testing::WithParamInterface<ShareCase> {};

// These answers mean there is no file sharing to rely on: waiting would not help.
TEST_P(FileLayerShareErrorTest, EndsTheProgramAtTheFirstLockCall) {
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {}));
  fs.FailNth(FileOp::Lock, 1, GetParam().code);
  EXPECT_EQ(ExitCodeOf([&] { SharedLock(file, 0); }), 2);
  EXPECT_EQ(Screen(), std::string("\n") + GetParam().message + "\n");
  // One call and no pause show that the program ended on the first answer and did not go through
  // the tries for a held lock.
  EXPECT_EQ(Count(FileOp::Lock), 1);
  EXPECT_EQ(clock.sleeps, 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, FileLayerShareErrorTest,
                         ::testing::Values(ShareCase{1, "Share not detected.  Load SHARE.EXE or equivalent."},
                                           ShareCase{6, "Invalid file handle"}, ShareCase{36, "SHARE buffer overflow"}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST_F(FileLayerTest, OtherCodesDoNotStopTheProgram) {
  // Codes other than 1, 6 and 36 must return to the caller: 33, for one, is a lock held by another
  // node, which is worth waiting for.
  for (uint16_t code : {0, 5, 33, 100}) StopOnShareError(code);
  EXPECT_EQ(Screen(), "");
}

TEST_F(FileLayerTest, ALockHeldForGoodIsTried46TimesThenReportedAndTheProgramGoesOn) {
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  // The last argument makes the failure last, so every further try meets it too.
  fs.FailNth(FileOp::Lock, 1, platform::kErrLockViolation, true);
  EXPECT_FALSE(SharedLock(file, 0));
  EXPECT_EQ(Count(FileOp::Lock), kNodesLockTries);
  EXPECT_EQ(clock.sleeps, kNodesLockTries);  // the last failure pauses too
  // 46 tries with a pause after each make 46 * 490 = 22540 ms.
  EXPECT_EQ(clock.ElapsedMs(), kNodesLockTries * kPauseMs);
  EXPECT_EQ(Screen(), "LOCK Error 33 on file " + path + "\n");
  // A lock that was not gained must not be counted, or the node would go on as if it held the
  // file.
  EXPECT_EQ(file.LockDepth, 0);
  std::vector<uint8_t> rec(kSize);
  SharedReadRecord(file, 1, rec.data());  // reads need no lock
  EXPECT_EQ(rec, UsedRecord(kSize, 1));
}

TEST_F(FileLayerTest, ALockCallFailingForAnotherReasonIsReportedAtOnce) {
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1)}));
  // This failure lasts as well, yet it is tried once: waiting is for lock violations.
  fs.FailNth(FileOp::Lock, 1, platform::kErrGeneralFailure, true);
  EXPECT_FALSE(SharedLock(file, 0));
  EXPECT_EQ(Count(FileOp::Lock), 1);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(Screen(), "LOCK Error 31 on file " + path + "\n");
  EXPECT_EQ(file.LockDepth, 0);
}

TEST_F(FileLayerTest, AFailedUnlockIsReportedAndTheStateReleasedAllTheSame) {
  MultiNode = true;
  Open(RecordFileBytes(kSize, 12, 0, {}));
  // The lock is taken before the failure is set up, so that there is a hold and a cache of 10
  // slots to release.
  ASSERT_TRUE(SharedLock(file, 10));
  fs.FailNth(FileOp::Unlock, 1, platform::kErrLockViolation, true);
  SharedUnlock(file);
  EXPECT_EQ(Count(FileOp::Unlock), kNodesLockTries);
  EXPECT_EQ(Screen(), "UNLOCK Error 33 on file " + path + "\n");
  // The hold and its cache go even though the unlock failed. Records kept past this point could be
  // older than what another node has written since.
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(file.CacheCapacity, 0);
}

struct ReportCase {
  FileKind kind;
  const char* word;
  bool ends;
};

class FileLayerReportTest : public SharedFileTestBase, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(FileLayerReportTest, WritesOneLineAtTheCursorAndEndsOnlyForReadAndWrite) {
  PlatformFile f;
  AssignFile(f, "C:\\BBS\\DATA\\USER.SL2");
  platform::GotoXY(5, 3);
  int exitCode = 0;
  // Lock and unlock reports return, and then the code stays 0; read and write reports end the
  // program with 2.
  try {
    // The largest 16-bit code has to be printed as 65535 and not as a negative number.
    ReportFileError(f, GetParam().kind, 65535);
  } catch (const platform::ProgramExit& e) {
    exitCode = e.code;
  }
  EXPECT_EQ(exitCode, GetParam().ends ? 2 : 0);
  // The cursor stood in column 5, hence the four blanks in front. Padding the expected line and
  // cutting it at 60 also checks that nothing follows the path.
  EXPECT_EQ(platform::ConsoleScreen().Row(3).substr(0, 60),
            ("    " + std::string(GetParam().word) + " Error 65535 on file C:\\BBS\\DATA\\USER.SL2")
                .append(80, ' ')
                .substr(0, 60));
  // The report ends its line, so the cursor moves from row 3 to the start of row 4.
  EXPECT_EQ(platform::WhereY(), 4);
  EXPECT_EQ(platform::WhereX(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileLayerReportTest,
                         ::testing::Values(ReportCase{FileKind::Lock, "LOCK", false},
                                           ReportCase{FileKind::Unlock, "UNLOCK", false},
                                           ReportCase{FileKind::Read, "READ", true},
                                           ReportCase{FileKind::Write, "WRITE", true}),
                         [](const auto& info) { return std::string(info.param.word); });

// A path that a board file gave, holding a line end and a colour sequence, stays on its
// one line with the bytes shown.
TEST_F(FileLayerTest, TheReportShowsThePathsControlBytes) {
  PlatformFile f;
  // The escape and the line end must come out as the visible text \x1B and \x0A; written raw, they
  // would colour the screen and split the report.
  AssignFile(f, "/bbs/\x1b[31m\nMAIL.HDR");
  ReportFileError(f, FileKind::Lock, 33);
  EXPECT_EQ(platform::ConsoleScreen().Text(), "LOCK Error 33 on file /bbs/\\x1B[31m\\x0AMAIL.HDR\n");
}

const char* const kCorruptAdvice =
    "This error usually indicates that a data file is corrupt. If the error occured\n"
    "on a message subboard or file area, use the CONFIG program to repair the area.\n"
    "If it occured on the User or Alias file, run User/Balance. If you cannot\n"
    "resolve the problem, try restoring the affected files from your last backup.\n";

TEST_F(FileLayerTest, ARecordPastTheEndEndsWithTheReadReportThenTheExitReport) {
  Open(RecordFileBytes(kSize, 12, 0, {UsedRecord(kSize, 1), UsedRecord(kSize, 2)}));
  std::vector<uint8_t> rec(kSize);
  // The file is 12 + 2 * 16 = 44 bytes long and record 3 would begin at 44, just at its end. The
  // layer asks for the length once more, in case another node has added records, reads again and
  // then gives up.
  int code = ExitCodeOf([&] { SharedReadRecord(file, 3, rec.data()); });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(Count(FileOp::Length), 1);  // one refresh
  EXPECT_EQ(Count(FileOp::Read), 2);    // and one more try
  EXPECT_EQ(LastFileError, platform::kErrReadPastEnd);
  // The counts are taken before the exit chain runs, so the differences below belong to its report
  // alone.
  int sleepsBefore = clock.sleeps;
  int64_t msBefore = clock.ElapsedMs();
  // ExitCodeOf has caught the end of the program, so the exit handlers are run here by hand.
  platform::RunExitChain();
  // The lines, an empty line after the advice (rows keep it only before other text).
  platform::WriteLn("end");
  EXPECT_EQ(Screen(), "READ Error 100 on file " + path + "\n" + "I/O Error Code = 100\n" + kCorruptAdvice + "\nend\n");
  EXPECT_EQ(clock.sleeps, sleepsBefore + 1);
  EXPECT_EQ(clock.ElapsedMs() - msBefore, 220);  // 4 ticks as DelayMethod 1 counts them
}

TEST_F(FileLayerTest, AFailedOpenThatTheOwnerHandledIsStillShownAtTheEnd) {
  // The file was not created, so the open fails with code 2. The caller gets false, but the code
  // stays in the layer and is reported at exit, without advice and with one pause.
  EXPECT_FALSE(SharedOpen(file));
  platform::RunExitChain();
  EXPECT_EQ(Screen(), "I/O Error Code = 2\n");
  EXPECT_EQ(clock.sleeps, 1);
}

TEST_F(FileLayerTest, TooManyOpenFilesGetsItsAdvice) {
  // Code 4 has advice of its own, different from that for a read past the end.
  fs.FailNth(FileOp::Open, 1, platform::kErrTooManyOpen);
  EXPECT_FALSE(SharedOpen(file));
  platform::RunExitChain();
  platform::WriteLn("end");
  EXPECT_EQ(Screen(),
            "I/O Error Code = 4\n"
            "This error may be due to lack of file handles. Increase the FILES= statement\n"
            "in your CONFIG.SYS file, reboot your system and try again.\n"
            "\n"
            "end\n");
}

TEST_F(FileLayerTest, NoErrorLeftMeansNoReportAndNoPause) {
  Open(RecordFileBytes(kSize, 12, 0, {}));
  platform::RunExitChain();
  EXPECT_EQ(Screen(), "");
  // The pause belongs to the report, so a run without errors ends at once.
  EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(FileLayerTest, APauseMethodOutsideTheClocksMakesEveryWaitReturnAtOnce) {
  MultiNode = true;
  // Method 1 gives the 490 ms pauses; 3 is a method without a clock behind it.
  DelayMethod = 3;
  Open(RecordFileBytes(kSize, 12, 0, {}));
  fs.FailNth(FileOp::Lock, 1, platform::kErrLockViolation, true);
  EXPECT_FALSE(SharedLock(file, 0));
  // The number of tries stays the same and only the waiting between them falls away, so a held
  // lock is reported with no time passed.
  EXPECT_EQ(Count(FileOp::Lock), kLockTries);
  EXPECT_EQ(clock.ElapsedMs(), 0);
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/Signals.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PollWait.h"
#include "tests/support/TempDir.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Reads past the layer under test, so it sees what is really in the file. A file that cannot be
// opened also gives an empty string, so an empty result alone does not prove that the file exists.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

class FilesTest : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // test opens it. Each digit is its own offset, which makes a read at a wrong position visible.
  void SetUp() override { std::ofstream(dir / "TEN.DAT", std::ios::binary) << "0123456789"; }
  FileSystem& files = RealFileSystem();
  TempDir dir;
};

TEST_F(FilesTest, OpenAnswersDosCodes) {
  struct Case {
    std::string name;
    int code;
  };
  fs::create_directory(dir / "SUB");
  const Case cases[] = {
      {dir / "TEN.DAT", kErrNone},
      {dir / "ten.dat", kErrNone},
      {dir / "MISSING.DAT", kErrFileNotFound},
      {dir / "NODIR/TEN.DAT", kErrPathNotFound},
      {dir / "SUB", kErrAccessDenied},  // a directory is no file
  };
  for (const Case& c : cases) {
    // A junk value: on failure Open must overwrite it with kNoHandle, not leave it as it was.
    FileHandle h = 12345;
    EXPECT_EQ(files.Open(c.name, true, &h), c.code) << c.name;
    if (c.code == kErrNone) {
      EXPECT_GE(h, 0);
      EXPECT_EQ(files.Close(h), kErrNone);
    } else {
      EXPECT_EQ(h, kNoHandle) << c.name;
    }
  }
}

TEST_F(FilesTest, ReadWriteLengthAndTruncate) {
  FileHandle h;
  ASSERT_EQ(files.Open(dir / "TEN.DAT", true, &h), kErrNone);
  char buf[16] = {};
  uint32_t done = 0;
  // Eight bytes asked for at offset 6 of 10 leave only offsets 6 to 9.
  EXPECT_EQ(files.Read(h, 6, buf, 8, &done), kErrNone);
  EXPECT_EQ(done, 4u);  // a short read at the end is no error; the caller sees done
  EXPECT_EQ(std::string(buf, done), "6789");
  EXPECT_EQ(files.Read(h, 20, buf, 4, &done), kErrNone);
  EXPECT_EQ(done, 0u);

  EXPECT_EQ(files.Write(h, 12, "AB", 2, &done), kErrNone);  // past the end: a gap of zeros
  EXPECT_EQ(done, 2u);
  int64_t length = 0;
  EXPECT_EQ(files.Length(h, &length), kErrNone);
  EXPECT_EQ(length, 14);
  EXPECT_EQ(files.Truncate(h, 5), kErrNone);
  EXPECT_EQ(files.Commit(h), kErrNone);
  EXPECT_EQ(files.Length(h, &length), kErrNone);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(files.Close(h), kErrNone);
  EXPECT_EQ(Contents(dir / "TEN.DAT"), "01234");
}

TEST_F(FilesTest, ReadOnlyOpenRefusesWrites) {
  FileHandle h;
  ASSERT_EQ(files.Open(dir / "TEN.DAT", false, &h), kErrNone);
  // Starts at 7, so the 0 below shows that a refused write still sets done.
  uint32_t done = 7;
  EXPECT_NE(files.Write(h, 0, "x", 1, &done), kErrNone);
  EXPECT_EQ(done, 0u);
  files.Close(h);
  EXPECT_EQ(Contents(dir / "TEN.DAT"), "0123456789");
}

// Hard errors are faults of their kind, never 5 or 33, which the file layer waits out as
// another node's lock.
TEST_F(FilesTest, HardErrorsAnswerTheFaultOfTheirKind) {
  char buf[4];
  uint32_t done = 0;
  FileHandle h;
  // The process's own memory, unmapped at address 0: every transfer there is an I/O error.
  if (files.Open("/proc/self/mem", true, &h) == kErrNone) {
    EXPECT_EQ(files.Read(h, 0, buf, 4, &done), kErrReadFault);
    EXPECT_EQ(files.Write(h, 0, "ab", 2, &done), kErrWriteFault);
    files.Close(h);
  }
  // A FIFO cannot be read at a position.
  const std::string fifo = dir / "PIPE.DAT";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Opened for writing too, because Linux then opens a FIFO at once; a blocking read-only open
  // would wait for a writer.
  ASSERT_EQ(files.Open(fifo, true, &h), kErrNone);
  EXPECT_EQ(files.Read(h, 0, buf, 4, &done), kErrSeek);
  EXPECT_EQ(files.Write(h, 0, "ab", 2, &done), kErrSeek);
  files.Close(h);
}

// The system's error numbers as the codes the reports print and the file layer acts on:
// only a sharing or lock conflict (5, 33) is waited out, so a hard error must never
// come back as one of them.
TEST(DosCodeTest, EachErrorNumberIsTheCodeOfItsKind) {
  struct Case {
    int err;
    CallKind kind;
    int code;
  };
  const Case cases[] = {
      {0, CallKind::Other, kErrNone},
      {ENOENT, CallKind::Other, kErrFileNotFound},
      {ENOTDIR, CallKind::Other, kErrPathNotFound},
      {EMFILE, CallKind::Other, kErrTooManyOpen},
      {EACCES, CallKind::Other, kErrAccessDenied},
      {EACCES, CallKind::Write, kErrAccessDenied},
      {EPERM, CallKind::Other, kErrAccessDenied},
      {EBADF, CallKind::Read, kErrInvalidHandle},
      {EAGAIN, CallKind::Other, kErrLockViolation},
      {ENOLCK, CallKind::Other, kErrSharingBufferOverflow},
      {EROFS, CallKind::Other, kErrWriteProtect},
      {EROFS, CallKind::Write, kErrWriteProtect},
      {ESPIPE, CallKind::Read, kErrSeek},
      {ESPIPE, CallKind::Write, kErrSeek},
      {ENOSPC, CallKind::Write, kErrDiskWrite},
      {EIO, CallKind::Read, kErrReadFault},
      {EIO, CallKind::Write, kErrWriteFault},
      {EIO, CallKind::Other, kErrGeneralFailure},
      {ESTALE, CallKind::Read, kErrReadFault},  // any other: the fault of its kind
      {ESTALE, CallKind::Other, kErrGeneralFailure},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosCode(c.err, c.kind), c.code) << strerrorname_np(c.err) << ", kind " << static_cast<int>(c.kind);
}

// A real file system mounted read-only (a bind mount in a mount namespace of a child's
// own, so nothing outside the test sees it): opening a file there for writing, or
// creating one, is write-protected, not a general failure.
TEST_F(FilesTest, AReadOnlyMountIsWriteProtected) {
  const std::string ro = dir / "RO";
  fs::create_directory(ro);
  const std::string source = dir.path();
  ChildProcess child([&](ChildProcess::Channel& ch) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(source.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ch.Send(std::string("no mount: ") + strerror(errno));
      return 0;
    }
    FileHandle h = kNoHandle;
    const int forWriting = files.Open(ro + "/TEN.DAT", true, &h);
    const int created = files.Create(ro + "/NEW.DAT", &h);
    const int forReading = files.Open(ro + "/TEN.DAT", false, &h);
    if (forReading == kErrNone) files.Close(h);
    ch.Send(std::to_string(forWriting) + " " + std::to_string(created) + " " + std::to_string(forReading));
    return 0;
  });
  const std::string answer = child.Receive();
  EXPECT_EQ(child.Wait(), 0);
  if (answer.starts_with("no mount")) GTEST_SKIP() << "this machine lets the test mount nothing: " << answer;
  EXPECT_EQ(answer, "19 19 0");
  EXPECT_EQ(ErrorText(kErrWriteProtect), "write-protected (a read-only file system)");
  EXPECT_FALSE(fs::exists(dir / "NEW.DAT"));
}

TEST_F(FilesTest, OperationsOnNoHandle) {
  char buf[4];
  uint32_t done;
  int64_t length;
  // Transfers and Length answer kErrNotOpen, Close and Lock kErrInvalidHandle. Only the codes are
  // checked, so done and length need no start value.
  EXPECT_EQ(files.Read(kNoHandle, 0, buf, 4, &done), kErrNotOpen);
  EXPECT_EQ(files.Write(kNoHandle, 0, buf, 4, &done), kErrNotOpen);
  EXPECT_EQ(files.Length(kNoHandle, &length), kErrNotOpen);
  EXPECT_EQ(files.Close(kNoHandle), kErrInvalidHandle);
  EXPECT_EQ(files.Lock(kNoHandle, true, 0, 12), kErrInvalidHandle);
}

TEST_F(FilesTest, CreateEmptiesAnExistingFile) {
  FileHandle h;
  ASSERT_EQ(files.Create(dir / "TEN.DAT", &h), kErrNone);
  int64_t length = -1;
  EXPECT_EQ(files.Length(h, &length), kErrNone);
  EXPECT_EQ(length, 0);
  files.Close(h);
  EXPECT_EQ(files.Create(dir / "NODIR/NEW.TMP", &h), kErrPathNotFound);
}

TEST_F(FilesTest, CreateDoesNotFollowAPlantedSymlink) {
  std::ofstream(dir / "precious", std::ios::binary) << "keep me";
  // The target exists and has contents, so a Create that went through the link would empty it.
  fs::create_symlink(dir / "precious", dir / "QMX.TMP");
  FileHandle h;
  EXPECT_NE(files.Create(dir / "QMX.TMP", &h), kErrNone);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(Contents(dir / "precious"), "keep me");
}

// A log is appended to through whatever the name holds only when that is a plain file: a
// link is not followed (its target stays as it was, a dangling one is not created), and a
// FIFO or a device is refused without waiting for a FIFO's other end.
TEST_F(FilesTest, OpenForAppendTakesOnlyAPlainFile) {
  std::ofstream(dir / "precious", std::ios::binary) << "keep me";
  fs::create_symlink(dir / "precious", dir / "link.log");
  fs::create_symlink(dir / "nothing-yet", dir / "dangling.log");
  ASSERT_EQ(mkfifo((dir / "fifo.log").c_str(), 0644), 0);
  fs::create_directory(dir / "dir.log");
  struct Case {
    std::string name;
    const char* text;
  };
  const Case refused[] = {
      {dir / "link.log", "is a symbolic link"}, {dir / "dangling.log", "is a symbolic link"},
      {dir / "fifo.log", "is a FIFO"},          {"/dev/full", "is a device"},
      {dir / "dir.log", "is a directory"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    FileHandle h = 0;
    EXPECT_EQ(files.OpenForAppend(c.name, &h), kErrAccessDenied);
    EXPECT_EQ(h, kNoHandle);
    EXPECT_EQ(NotPlainFileText(c.name), c.text);
  }
  EXPECT_EQ(Contents(dir / "precious"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "nothing-yet"));

  // A plain file keeps what it holds; a missing one is made; a missing directory is no
  // place for one.
  FileHandle h;
  ASSERT_EQ(files.OpenForAppend(dir / "TEN.DAT", &h), kErrNone);
  int64_t length = -1;
  EXPECT_EQ(files.Length(h, &length), kErrNone);
  EXPECT_EQ(length, 10);
  files.Close(h);
  ASSERT_EQ(files.OpenForAppend(dir / "new.log", &h), kErrNone);
  uint32_t done = 0;
  EXPECT_EQ(files.Write(h, 0, "line\n", 5, &done), kErrNone);
  files.Close(h);
  EXPECT_EQ(Contents(dir / "new.log"), "line\n");
  EXPECT_EQ(files.OpenForAppend(dir / "NODIR/new.log", &h), kErrPathNotFound);
  EXPECT_EQ(NotPlainFileText(dir / "TEN.DAT"), "");
  EXPECT_EQ(NotPlainFileText(dir / "missing"), "");
}

// What may stand at a name a program creates or re-dates: nothing is ever written, emptied
// or re-dated through a link, and only plain files are written at all.
TEST_F(FilesTest, CreatingAndOpeningWithoutFollowingWhatStandsAtTheName) {
  std::ofstream(dir / "precious", std::ios::binary) << "keep me";
  enum Call { kCreate, kBeside, kNew, kNoFollow };
  const char* const callNames[] = {"Create", "CreateBeside", "CreateNew", "OpenNoFollow"};
  struct Case {
    const char* stands;
    std::function<void(const fs::path&)> plant;
    int codes[4];  // of Create, CreateBeside, CreateNew, OpenNoFollow
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, {kErrNone, kErrNone, kErrNone, kErrFileNotFound}},
      {"a plain file", [](const fs::path& p) { std::ofstream(p) << "old"; }, {kErrNone, kErrNone, kErrNone, kErrNone}},
      {"a link to a file",
       [&](const fs::path& p) { fs::create_symlink(dir / "precious", p); },
       {kErrAccessDenied, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied}},
      {"a link to nowhere",
       [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); },
       {kErrAccessDenied, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied}},
      {"a FIFO",
       [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
       {kErrAccessDenied, kErrAccessDenied, kErrAccessDenied, kErrNone}},
      {"a directory",
       [](const fs::path& p) { fs::create_directory(p); },
       {kErrAccessDenied, kErrAccessDenied, kErrAccessDenied, kErrAccessDenied}},
  };
  for (const Case& c : cases) {
    for (int call = kCreate; call <= kNoFollow; ++call) {
      SCOPED_TRACE(std::string(callNames[call]) + " over " + c.stands);
      const fs::path name = dir / "QMX.TMP";
      fs::remove_all(name);
      c.plant(name);
      const fs::file_type planted = fs::symlink_status(name).type();
      FileHandle h = 12345;
      int code = call == kCreate   ? files.Create(name, &h)
                 : call == kBeside ? files.CreateBeside(name, dir / "TEN.DAT", &h)
                 : call == kNew    ? files.CreateNew(name, &h)
                                   : files.OpenNoFollow(name, true, &h);
      EXPECT_EQ(code, c.codes[call]);
      if (code == kErrNone) {
        EXPECT_EQ(fs::symlink_status(name).type(), call == kNoFollow ? planted : fs::file_type::regular);
        files.Close(h);
      } else {
        EXPECT_EQ(h, kNoHandle);
        EXPECT_EQ(fs::symlink_status(name).type(), planted) << "left as it was";
      }
      EXPECT_EQ(Contents(dir / "precious"), "keep me");
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
  }
  // A device is never written either, nor removed to make room.
  FileHandle h;
  EXPECT_EQ(files.Create("/dev/null", &h), kErrAccessDenied);
  EXPECT_EQ(files.CreateNew("/dev/null", &h), kErrAccessDenied);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A scratch file is new each time, for this user alone: an earlier one of the name goes,
// and its other names keep what it held.
TEST_F(FilesTest, CreateNewMakesANewFileOnlyThisUserMayOpen) {
  fs::create_hard_link(dir / "TEN.DAT", dir / "OTHER.DAT");
  fs::permissions(dir / "TEN.DAT", fs::perms::all);
  FileHandle h;
  ASSERT_EQ(files.CreateNew(dir / "TEN.DAT", &h), kErrNone);
  uint32_t done = 0;
  EXPECT_EQ(files.Write(h, 0, "new", 3, &done), kErrNone);
  files.Close(h);
  EXPECT_EQ(Contents(dir / "TEN.DAT"), "new");
  EXPECT_EQ(Contents(dir / "OTHER.DAT"), "0123456789");
  EXPECT_EQ(fs::status(dir / "TEN.DAT").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, EraseAndFind) {
  FoundFile found;
  // The name matches in any case, and path comes back as the disk spells it.
  ASSERT_EQ(files.Find(dir / "ten.DAT", &found), kErrNone);
  EXPECT_EQ(found.path, dir / "TEN.DAT");
  EXPECT_EQ(found.size, 10);
  fs::create_directory(dir / "SUB");
  EXPECT_EQ(files.Find(dir / "SUB", &found), kErrFileNotFound);  // ordinary files only
  EXPECT_EQ(files.Find(dir / "NONE.DAT", &found), kErrFileNotFound);
  EXPECT_EQ(files.Find(dir / "NODIR/NONE.DAT", &found), kErrPathNotFound);

  EXPECT_EQ(files.Erase(dir / "TEN.DAT"), kErrNone);
  EXPECT_EQ(files.Erase(dir / "TEN.DAT"), kErrFileNotFound);
  EXPECT_FALSE(fs::exists(dir / "TEN.DAT"));
}

TEST_F(FilesTest, FileTimeRoundTripsAndFindReportsIt) {
  // A DOS time holds seconds in steps of two; 46 is even, so packing loses nothing.
  const uint32_t when = PackDosDateTime(DateTime{2024, 2, 29, 0, 23, 58, 46, 0});
  FileHandle h;
  ASSERT_EQ(files.Open(dir / "TEN.DAT", true, &h), kErrNone);
  EXPECT_EQ(files.SetFileTime(h, when), kErrNone);
  uint32_t got = 0;
  EXPECT_EQ(files.GetFileTime(h, &got), kErrNone);
  EXPECT_EQ(got, when);
  files.Close(h);
  FoundFile found;
  ASSERT_EQ(files.Find(dir / "TEN.DAT", &found), kErrNone);
  EXPECT_EQ(found.dosDateTime, when);
}

// Only a pipe or a FIFO is opened as one, and at once: a FIFO with no writer yet does not
// keep the open waiting; anything else is refused before it is opened.
TEST_F(FilesTest, OpenPipeTakesAPipeOrAFifoOnly) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  struct Case {
    std::string name;
    int code;
  };
  const Case cases[] = {
      {dir / "fifo", kErrNone},
      {"/dev/fd/" + std::to_string(ends[0]), kErrNone},  // what "<(command)" names
      {dir / "TEN.DAT", kErrAccessDenied},
      {dir.path(), kErrAccessDenied},
      {"/dev/null", kErrAccessDenied},
      {dir / "NOTHERE", kErrFileNotFound},
      {dir / "NODIR/X", kErrPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle h = kNoHandle;
    EXPECT_EQ(files.OpenPipe(c.name, &h), c.code);
    EXPECT_EQ(h != kNoHandle, c.code == kErrNone);
    if (h != kNoHandle) files.Close(h);
    EXPECT_EQ(NamesPipe(c.name), c.code == kErrNone);
  }
  close(ends[0]);
  close(ends[1]);
}

// A pipe is read as its bytes come, to its end once the writer has gone; standard input
// the same way.
TEST_F(FilesTest, AStreamIsReadAsItComesToItsEnd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FileHandle h = kNoHandle;
  ASSERT_EQ(files.OpenPipe("/dev/fd/" + std::to_string(ends[0]), &h), kErrNone);
  char buffer[16] = {};
  uint32_t done = 0;
  ASSERT_EQ(write(ends[1], "first", 5), 5);
  EXPECT_EQ(files.ReadStream(h, buffer, sizeof buffer, &done), kErrNone);
  EXPECT_EQ(std::string(buffer, done), "first");
  ASSERT_EQ(write(ends[1], "second", 6), 6);
  close(ends[1]);
  EXPECT_EQ(files.ReadStream(h, buffer, 3, &done), kErrNone);
  EXPECT_EQ(std::string(buffer, done), "sec");
  EXPECT_EQ(files.ReadStream(h, buffer, sizeof buffer, &done), kErrNone);
  EXPECT_EQ(std::string(buffer, done), "ond");
  EXPECT_EQ(files.ReadStream(h, buffer, sizeof buffer, &done), kErrNone);
  EXPECT_EQ(done, 0u);
  files.Close(h);
  close(ends[0]);
  EXPECT_EQ(files.ReadStream(kNoHandle, buffer, sizeof buffer, &done), kErrNotOpen);
}

// A writer that never writes: a stop requested while the read waits ends the wait, with
// nothing read; once the stop is dealt with, the next read waits for bytes again.
TEST_F(FilesTest, AStopEndsAWaitOnASilentPipe) {
  ResetSignals();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t reader = gettid();
  std::thread stopper([reader] {
    WaitUntilInPoll(reader);
    RequestStop(SIGTERM);
  });
  char buffer[16];
  uint32_t done = 99;
  EXPECT_EQ(files.ReadStream(ends[0], buffer, sizeof buffer, &done), kErrNone);
  stopper.join();
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(StopRequested());
  ResetSignals();
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  EXPECT_EQ(files.ReadStream(ends[0], buffer, sizeof buffer, &done), kErrNone);
  EXPECT_EQ(std::string(buffer, done), "x");
  close(ends[0]);
  close(ends[1]);
}

TEST(DosVersionTest, IsAtLeast33) {
  DosVersionInfo v = DosVersionQuery();
  // Version 3.30 has minor 30, not 3; a 4.0 passes by its major number although its minor is 0.
  EXPECT_TRUE(v.major > 3 || (v.major == 3 && v.minor >= 30));
}

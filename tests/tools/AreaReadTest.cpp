// How the area checker reads an area: only plain files, with bounds, and under the locks
// the posting nodes take; the dump's dates with their century.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "common/ExitCodes.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/support/FileOpRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/tools/CheckerCommand.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/areacheck/AreaRead.h"
#include "tools/areacheck/AreaReport.h"
#include "tools/boardbuilder/BoardBuilder.h"

using namespace areacheck;

namespace {

struct SmallArea {
  TempDir tmp;
  std::string dir = tmp / "mail";
  board::AreaSpec plan;
  explicit SmallArea(uint8_t year = 24) {
    plan.name = "MAIL";
    plan.mailArea = true;
    board::AreaFileOptions o;
    board::MessageSpec m;
    m.from = "Sysop";
    m.to = "Ann Able";
    m.subject = "Hi";
    m.lines = {"Hello"};
    m.year = year;
    m.month = 12;
    m.day = 24;
    o.messages = {m};
    board::WriteAreaFiles(dir, plan, {{"Sysop"}, {"Ann Able"}}, o);
  }
  std::string File(const char* ext) const { return dir + "/MAIL." + ext; }
};

// Each file of the area in turn is replaced by something that is not a plain file of a
// board's size: the checker names the file and why, and ends with the exit code of why (66
// nothing there or no plain file, 65 larger than any board file), without blocking on a
// FIFO or reading a device without end.
TEST(AreaRead, WhatIsNotAPlainFileIsRefusedByName) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* why;
    ReadFailure failure;
    int code;
  };
  const Case cases[] = {
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a directory",
       ReadFailure::NotOpened, ExitNoInput},
      {"/dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, "not a plain file",
       ReadFailure::NotOpened, ExitNoInput},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a plain file",
       ReadFailure::NotOpened, ExitNoInput},
      {"a file over 2 GB",
       [](const std::string& p) {
         board::WriteFileBytes(p, {});
         std::filesystem::resize_file(p, 0x80000010LL);  // sparse: no disk space taken
       },
       "larger than 2 GB, more than a board file can be", ReadFailure::NotOfLayout, ExitBadData},
      {"nothing", [](const std::string&) {}, "no such file", ReadFailure::NotOpened, ExitNoInput},
  };
  for (const char* ext : {"HDR", "MSG", "MBR"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ext) + ": " + c.what);
      SmallArea a;
      const std::string path = a.File(ext);
      std::filesystem::remove(path);
      c.make(path);
      const std::string line = "cannot read " + path + ": " + c.why;
      CheckResult r = CheckArea(a.dir, "MAIL");
      EXPECT_EQ(r.ioError, line);
      EXPECT_EQ(r.ioFailure, c.failure);
      CommandRun run = Command(a.dir + " MAIL");
      EXPECT_EQ(run.code, c.code);
      EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
  }
}

TEST(AreaRead, APlainFileIsReadWholeAndNoFurther) {
  TempDir tmp;
  const std::string path = tmp / "f";
  std::string bytes(300000, 'x');
  bytes[123456] = 'y';
  board::WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  Bytes out;
  std::string error;
  ASSERT_TRUE(ReadPlainFile(path, out, error)) << error;
  EXPECT_EQ(std::string(out.begin(), out.end()), bytes);
  EXPECT_FALSE(ReadPlainFile(tmp.path(), out, error));
  EXPECT_EQ(error, "cannot read " + tmp.path() + ": is a directory");
}

// A record file copied in part: the bytes before its records whole, then the kept ranges of
// each whole record; a last record cut short is read (the length counts it) but not kept. A
// file whose header gives another RecordSize, or a DataOffset past its end, is kept whole.
TEST(AreaRead, RecordsAreKeptInPartAsTheFileHeaderAllows) {
  TempDir tmp;
  const std::string path = tmp / "f";
  auto file = [&](uint16_t recordSize, int32_t dataOffset) {
    Bytes b(16, 0xEE);
    board::PutU16(b, 2, recordSize);
    board::PutI32(b, 4, dataOffset);
    for (uint8_t i = 0; i < 3 * 8 + 5; ++i) b.push_back(i);  // three records of 8, then 5 bytes
    board::WriteFileBytes(path, b);
    return b;
  };
  AreaFileKeep keep;
  keep.hdr = {8, 16, {{0, 2}, {5, 8}}};
  auto read = [&] {
    AreaFileBytes out;
    std::string error;
    EXPECT_TRUE(ReadAreaFiles(path, path, path, false, keep, out, error)) << error;
    return out;
  };

  const Bytes whole = file(8, 16);
  AreaFileBytes out = read();
  Bytes want(whole.begin(), whole.begin() + 16);
  for (uint8_t r = 0; r < 3; ++r)
    for (uint8_t i : {0, 1, 5, 6, 7}) want.push_back(static_cast<uint8_t>(8 * r + i));
  EXPECT_EQ(out.hdr.bytes, want);
  EXPECT_EQ(out.hdr.stride, 5u);
  EXPECT_EQ(out.hdr.length, 45);
  EXPECT_EQ(out.msg.bytes, whole);  // no keep given: whole
  EXPECT_EQ(out.msg.stride, 0u);
  EXPECT_EQ(out.msg.length, 45);

  for (auto [recordSize, dataOffset] : {std::pair<uint16_t, int32_t>{16, 16}, {8, 12}, {8, 46}}) {
    SCOPED_TRACE(std::to_string(recordSize) + " " + std::to_string(dataOffset));
    const Bytes asIs = file(recordSize, dataOffset);
    out = read();
    EXPECT_EQ(out.hdr.bytes, asIs);
    EXPECT_EQ(out.hdr.stride, 0u);
    EXPECT_EQ(out.hdr.length, 45);
  }
}

// Another node holds the header file's lock (here another open file of this process,
// which the lock keeps out just the same): the checker waits, on the virtual clock, and
// reads once the lock is let go; held through every try, the check is refused.
TEST(AreaRead, TheAreaIsReadUnderTheHeaderLock) {
  SmallArea a;
  platform::VirtualClock clock;
  platform::SetClock(&clock);
  platform::FileHandle other = platform::kNoHandle;
  ASSERT_EQ(platform::RealFileSystem().Open(a.File("HDR"), true, &other), 0);
  ASSERT_EQ(platform::RealFileSystem().Lock(other, true, 0, 12), 0);

  CheckResult held = CheckArea(a.dir, "MAIL");
  EXPECT_EQ(held.ioError, "cannot lock " + a.File("HDR") +
                              ": locked by another node through every try (--no-lock reads it without the lock)");
  EXPECT_EQ(held.ioFailure, ReadFailure::Locked);
  EXPECT_EQ(ExitCodeOf(held, false), ExitUnavailable);
  EXPECT_EQ(clock.sleeps, AreaLockTries);

  CheckOptions noLock;
  noLock.lock = false;
  EXPECT_TRUE(CheckArea(a.dir, "MAIL", noLock).Ok());

  clock.sleeps = 0;
  clock.onSleep = [&](int64_t) {
    if (clock.sleeps == 3) platform::RealFileSystem().Lock(other, false, 0, 12);
  };
  CheckResult waited = CheckArea(a.dir, "MAIL");
  EXPECT_TRUE(waited.Ok()) << waited.ioError;
  EXPECT_EQ(clock.sleeps, 3);
  EXPECT_EQ(waited.messages.size(), 1u);

  // The checker's own locks are gone when it returns: a node can lock every file.
  for (const char* ext : {"HDR", "MSG", "MBR"}) {
    platform::FileHandle h = platform::kNoHandle;
    ASSERT_EQ(platform::RealFileSystem().Open(a.File(ext), true, &h), 0);
    EXPECT_EQ(platform::RealFileSystem().Lock(h, true, 0, 12), 0) << ext;
    platform::RealFileSystem().Close(h);
  }
  platform::RealFileSystem().Close(other);
  platform::SetClock(nullptr);
}

// The checker takes the locks in the posting nodes' order, header file, text file, member
// file: a node holding the header file's lock may be waiting for the other two, so a
// checker that took one of those first could keep it from them while waiting for the
// header file itself. The files are read only once all three are held.
TEST(AreaRead, TheLocksAreTakenInTheNodesOrder) {
  SmallArea a;
  FileOpRecorder recorder(platform::RealFileSystem());
  platform::SetFileSystem(&recorder);
  CheckResult r = CheckArea(a.dir, "MAIL");
  platform::SetFileSystem(nullptr);
  EXPECT_TRUE(r.Ok()) << r.ioError;
  std::vector<std::string> locked;
  size_t unlocked = 0;
  for (const FileOpRecorder::Op& op : recorder.ops) {
    if (op.op == platform::FileOp::Lock) locked.push_back(op.path);
    if (op.op == platform::FileOp::Unlock) ++unlocked;
    if (op.op == platform::FileOp::Read && op.path.starts_with(a.dir + "/MAIL.")) {
      EXPECT_EQ(locked.size(), 3u) << "a read of " << op.path << " before every lock was held";
      EXPECT_EQ(unlocked, 0u) << "a read of " << op.path << " after a lock was let go";
    }
  }
  EXPECT_EQ(locked, (std::vector<std::string>{a.File("HDR"), a.File("MSG"), a.File("MBR")}));
  EXPECT_EQ(unlocked, 3u);
}

TEST(AreaRead, TheDumpShowsDatesWithTheirCentury) {
  for (auto [year, shown] :
       {std::pair<uint8_t, const char*>{26, "2026-12-24"}, {95, "1995-12-24"}, {0, "2000-12-24"}}) {
    SmallArea a(year);
    std::ostringstream out;
    ReportOptions report;
    report.dump = true;
    PrintReport(out, CheckArea(a.dir, "MAIL"), report);
    EXPECT_NE(out.str().find(std::string("Date:    ") + shown + " 12:00"), std::string::npos) << out.str();
  }
}

}  // namespace

// The scan of USER.SL2 in record order reads ahead: a page of records a read, and the end
// of the file asked for only when the records read ahead run out. What it hands back is
// always what the file held when it was read, never older than a clock tick; the clock is
// read once a page, and again only after a region lock was asked for (a post).
#include "files/UserFile.h"

#include <gtest/gtest.h>

#include "tests/files/UserFilesFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

namespace {

using platform::FileOp;

constexpr uint16_t kRecordSize = 240;
constexpr int kPerRead = 4096 / kRecordSize;  // 17 records a read

class UserScanTest : public UserFilesFixture {
 protected:
  void Write(int count) { board::WriteUserFile(UserPath(), board::MakeUsers(count, 3, 7, 0)); }
  size_t RecordAt(int32_t n) const { return 12 + static_cast<size_t>(n - 1) * kRecordSize; }

  // The names of the records the scan hands out, read until the end.
  std::vector<std::string> Scan(int32_t from = 1) {
    std::vector<std::string> names;
    UserRecord r;
    for (int32_t n = from; !UserFileAtEnd(); ++n) {
      ReadUserRecord(n, r);
      names.push_back(r.IsDeleted() ? "-" : r.UserName());
    }
    return names;
  }

  static std::vector<std::string> Names(const std::vector<board::UserSpec>& users) {
    std::vector<std::string> names;
    for (const board::UserSpec& u : users) names.push_back(u.deleted ? "-" : u.name);
    return names;
  }
};

TEST_F(UserScanTest, EveryRecordAsTheFileHoldsItWithAReadAPage) {
  for (int count : {0, 1, kPerRead - 1, kPerRead, kPerRead + 1, 5 * kPerRead + 3}) {
    SCOPED_TRACE(count);
    Write(count);
    ASSERT_TRUE(OpenUserFiles());
    fs.ResetCounts();
    EXPECT_EQ(Scan(), Names(board::MakeUsers(count, 3, 7, 0)));
    const int reads = (count + kPerRead - 1) / kPerRead;
    EXPECT_EQ(fs.Count(FileOp::Read), reads);
    // Within one clock tick the length is asked at the start and at the end only.
    EXPECT_EQ(fs.Count(FileOp::Length), count > 0 ? 2 : 1);
    CloseUserFiles();
  }
}

TEST_F(UserScanTest, AChangeMadeByAnotherNodeIsSeenOnceAClockTickHasPassed) {
  Write(40);
  ASSERT_TRUE(OpenUserFiles());
  UserRecord r;
  ReadUserRecord(1, r);
  // Another node renames user 5 while the scan is at user 1.
  board::PokeBytes(UserPath(), RecordAt(5) + 17, {9, 'N', 'E', 'W', ' ', 'N', 'A', 'M', 'E', '!'});
  // A post that waited a little: its lock asked for, then a tick gone.
  ASSERT_EQ(LockRegion(true, UserFile.File.Handle, 0, 12), 0);
  clock.Advance(60);
  for (int32_t n = 2; n <= 5; ++n) ReadUserRecord(n, r);
  EXPECT_EQ(r.UserName(), "NEW NAME!");
}

// The clock as the scan reads it: a scan that posts nothing looks at it once a page, a scan
// that posts once after each post, and a tick without a post keeps the page.
class CountingClock : public platform::VirtualClock {
 public:
  uint32_t Ticks() override {
    ++reads;
    return VirtualClock::Ticks();
  }
  int reads = 0;
};

TEST_F(UserScanTest, TheClockIsReadOnceAPageAndAfterAPost) {
  CountingClock counting;
  platform::SetClock(&counting);
  Write(5 * kPerRead);
  ASSERT_TRUE(OpenUserFiles());
  // The start's length, the five pages, the length at the end.
  EXPECT_EQ(Scan().size(), static_cast<size_t>(5 * kPerRead));
  EXPECT_EQ(counting.reads, 7);

  UserFileRewind();
  counting.reads = 0;
  fs.ResetCounts();
  UserRecord r;
  for (int32_t n = 1; n <= kPerRead; ++n) {
    ASSERT_FALSE(UserFileAtEnd());
    ReadUserRecord(n, r);
    if (n == 3) counting.Advance(60);  // no post: the page is kept
    if (n == 5) {
      ASSERT_EQ(LockRegion(true, UserFile.File.Handle, 0, 12), 0);  // a post
    }
  }
  // The start's length and the page; after the post one look, which found the tick gone,
  // then the length asked again and the page read again from record 6.
  EXPECT_EQ(counting.reads, 5);
  EXPECT_EQ(fs.Count(FileOp::Read), 2);
  platform::SetClock(&clock);
}

TEST_F(UserScanTest, UsersAddedDuringTheScanAreReadToo) {
  Write(20);
  ASSERT_TRUE(OpenUserFiles());
  UserRecord r;
  for (int32_t n = 1; n <= 18; ++n) {
    ASSERT_FALSE(UserFileAtEnd());
    ReadUserRecord(n, r);
  }
  // Another node appends users; the length the read-ahead saw is passed at record 17.
  std::vector<board::UserSpec> more = board::MakeUsers(25, 3, 7, 0);
  board::WriteUserFile(UserPath(), more);
  const std::vector<std::string> all = Names(more);
  EXPECT_EQ(Scan(19), std::vector<std::string>(all.begin() + 18, all.end()));
}

TEST_F(UserScanTest, APartRecordAtTheEndIsStillAReadError) {
  Write(kPerRead + 2);
  board::TruncateFile(UserPath(), RecordAt(kPerRead + 2) + 100);
  ASSERT_TRUE(OpenUserFiles());
  UserRecord r;
  for (int32_t n = 1; n <= kPerRead + 1; ++n) {
    ASSERT_FALSE(UserFileAtEnd());
    ReadUserRecord(n, r);
  }
  ASSERT_FALSE(UserFileAtEnd());
  try {
    ReadUserRecord(kPerRead + 2, r);
    ADD_FAILURE() << "the program did not end";
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.code, 2);
  }
  EXPECT_EQ(LastFileError, 100);
}

TEST_F(UserScanTest, ReadingOutOfOrderGivesEachRecordAsWell) {
  Write(60);
  ASSERT_TRUE(OpenUserFiles());
  const std::vector<std::string> names = Names(board::MakeUsers(60, 3, 7, 0));
  UserRecord r;
  for (int32_t n : {30, 2, 31, 60, 1, 29, 47}) {
    ReadUserRecord(n, r);
    EXPECT_EQ(r.IsDeleted() ? "-" : r.UserName(), names[static_cast<size_t>(n - 1)]) << n;
  }
}

}  // namespace

#include "msgbase/AreaFiles.h"

#include <gtest/gtest.h>

#include <set>

#include "areas/AreaLookup.h"
#include "tests/msgbase/AreaFilesFixture.h"

namespace {

using board::Bytes;

class OpenAreaTest : public AreaFilesFixture {};

AreaIndexEntry ListEntry(const std::string& name) {
  AreaIndexEntry e;
  uint16_t p = IndexFind(AreaListMessages, name);
  EXPECT_NE(p, 0) << name;
  StoreReadRecord(AreaListOf(AreaListMessages)->IndexHandle, e.bytes.data(), p, AreaIndexEntry::Size);
  return e;
}

TEST_F(OpenAreaTest, OpensTheThreeFilesAndLoadsTheStatus) {
  board::AreaSpec mail = Area("MAIL");
  mail.maxLines = 321;
  mail.compressText = true;
  mail.mirrorValue = 7;
  mail.mirrorSet = board::Attributes("AC");
  board::AreaSpec listed = mail;
  listed.mirrorValue = 9;  // the list's copy is behind the status block
  WriteBoard({mail}, {}, {}, {listed});

  ASSERT_TRUE(OpenArea("MAIL", SelectAllFiles));
  EXPECT_TRUE(TheArea.HeaderFile.IsOpen);
  EXPECT_TRUE(TheArea.TextFile.IsOpen);
  EXPECT_TRUE(TheArea.MemberFile.IsOpen);
  EXPECT_EQ(TheArea.OpenAreaName, "MAIL");
  EXPECT_EQ(StatusBytes(), StatusOnDisk());
  EXPECT_EQ(TheArea.Status.MaxLines(), 321);
  EXPECT_EQ(TheArea.Status.CompressText(), 1);

  // The status block's mirror values reached the area list's entry.
  AreaIndexEntry e = ListEntry("MAIL");
  EXPECT_EQ(e.MirrorByte(), 7);
  EXPECT_EQ(e.MirrorFlags(), TheArea.Status.MirrorSet());
  EXPECT_TRUE(AreaListOf(AreaListMessages)->IndexChanged);
}

TEST_F(OpenAreaTest, TheNameIsUsedAsSpelled) {
  WriteMail(Area("MAIL"));
  // The list finds the area in any case; the files are named as the caller spelled it
  // (and found as DOS would, without regard to case).
  ASSERT_TRUE(OpenArea("mail", SelectAllFiles));
  EXPECT_EQ(TheArea.OpenAreaName, "mail");
  EXPECT_EQ(TheArea.HeaderFile.File.Name, AreaDir("MAIL") + "/mail.HDR");
  EXPECT_EQ(TheArea.TextFile.File.Name, AreaDir("MAIL") + "/mail.MSG");
  EXPECT_EQ(TheArea.MemberFile.File.Name, AreaDir("MAIL") + "/mail.MBR");
}

TEST_F(OpenAreaTest, AnAreaNotInTheListOpensNothing) {
  WriteMail(Area("MAIL"));
  EXPECT_FALSE(OpenArea("NOSUCH", SelectAllFiles));
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
  EXPECT_FALSE(TheArea.TextFile.IsOpen);
  EXPECT_FALSE(TheArea.MemberFile.IsOpen);
  EXPECT_EQ(fs.Count(platform::FileOp::Open), 0);
}

TEST_F(OpenAreaTest, TextOrMemberFileAloneLeavesTheHeaderSideAlone) {
  WriteBoard({Area("MAIL"), Area("OTHER")});
  OpenMail(SelectHeaderFile);
  const Bytes status = StatusBytes();
  board::PokeI32(HdrPath(), AreaStatus::FilePosition + AreaStatus::HighestNumberOffset, 4242);
  for (int selection : {SelectTextFile, SelectMemberFile}) {
    SCOPED_TRACE(selection);
    ASSERT_TRUE(OpenArea("OTHER", selection));
    EXPECT_TRUE(TheArea.HeaderFile.IsOpen);
    EXPECT_EQ(TheArea.OpenAreaName, "MAIL");
    EXPECT_EQ(StatusBytes(), status);
  }
  EXPECT_EQ(TheArea.TextFile.File.Name, MsgPath("OTHER"));
  EXPECT_EQ(TheArea.MemberFile.File.Name, MbrPath("OTHER"));
  EXPECT_EQ(TheArea.HeaderFile.File.Name, HdrPath("MAIL"));
}

TEST_F(OpenAreaTest, AfterAFailedFileTheRestAreNamedButNotOpened) {
  WriteMail(Area("MAIL"));
  std::filesystem::remove(MsgPath());
  EXPECT_FALSE(OpenArea("MAIL", SelectAllFiles));
  EXPECT_TRUE(TheArea.HeaderFile.IsOpen);  // the header file itself opened: status loaded
  EXPECT_EQ(TheArea.OpenAreaName, "MAIL");
  EXPECT_EQ(StatusBytes(), StatusOnDisk());
  EXPECT_FALSE(TheArea.TextFile.IsOpen);
  EXPECT_FALSE(TheArea.MemberFile.IsOpen);
  EXPECT_EQ(TheArea.MemberFile.File.Name, MbrPath());
  EXPECT_EQ(fs.Count(platform::FileOp::Open), 2);  // header, text; never the member file
}

TEST_F(OpenAreaTest, AHeaderFileThatFailsLeavesNameAndStatus) {
  WriteBoard({Area("MAIL"), Area("OTHER")});
  OpenMail();
  const Bytes status = StatusBytes();
  std::filesystem::remove(HdrPath("OTHER"));
  EXPECT_FALSE(OpenArea("OTHER", SelectAllFiles));
  // The area was closed first; nothing after the header file was opened.
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
  EXPECT_FALSE(TheArea.TextFile.IsOpen);
  EXPECT_FALSE(TheArea.MemberFile.IsOpen);
  EXPECT_EQ(TheArea.OpenAreaName, "MAIL");
  EXPECT_EQ(StatusBytes(), status);
}

// Records that would not fit the buffers holding them, or header records inside the
// bucket tables, are not trusted.
TEST_F(OpenAreaTest, FilesWhoseLayoutDoesNotFitAreNotOpened) {
  struct Case {
    const char* what;
    int file;  // 0 header, 1 text, 2 member
    uint16_t recordSize;
    int32_t dataOffset;  // 0: as built
  } cases[] = {
      {"header records of 200 bytes", 0, 200, 0},          {"header records of 300 bytes", 0, 300, 0},
      {"header records inside the key table", 0, 0, 4236}, {"text records of 128 bytes", 1, 128, 0},
      {"member records of 256 bytes", 2, 256, 0},          {"member records over the index header", 2, 0, 12},
  };
  WriteMail(Area("MAIL"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board::WriteAreaFiles(AreaDir("MAIL"), Area("MAIL"), {});
    std::string path = c.file == 0 ? HdrPath() : c.file == 1 ? MsgPath() : MbrPath();
    if (c.recordSize != 0) board::SetRecordSize(path, c.recordSize);
    if (c.dataOffset != 0) board::SetDataOffset(path, c.dataOffset);
    EXPECT_FALSE(OpenArea("MAIL", SelectAllFiles));
    EXPECT_EQ(LastFileError, platform::kErrReadPastEnd);
    EXPECT_EQ(TheArea.HeaderFile.IsOpen, c.file > 0);
    EXPECT_EQ(TheArea.TextFile.IsOpen, c.file > 1);
    EXPECT_FALSE(TheArea.MemberFile.IsOpen);
  }
}

TEST_F(OpenAreaTest, ReopeningClosesFirst) {
  WriteMail(Area("MAIL"));
  OpenMail();
  ASSERT_TRUE(OpenArea("MAIL", SelectAllFiles));
  EXPECT_EQ(fs.Count(platform::FileOp::Close), 3);
  EXPECT_EQ(fs.Count(platform::FileOp::Open), 3);
  EXPECT_TRUE(TheArea.HeaderFile.IsOpen);
}

class LookupCacheLifeTest : public AreaFilesFixture {};

TEST_F(LookupCacheLifeTest, MadeOnTheFirstOpenOnly) {
  WriteMail(Area("MAIL"));
  EXPECT_FALSE(LookupCachePresent(KindNumber));
  platform::SetHeapOverride(14336, 14336);  // not more than needed
  OpenMail();
  EXPECT_FALSE(LookupCachePresent(KindNumber));
  EXPECT_FALSE(LookupCachePresent(KindKey));
  platform::ClearHeapOverride();
  OpenMail();  // once a run: a later open does not try again
  EXPECT_FALSE(LookupCachePresent(KindNumber));
  EXPECT_FALSE(LookupCachePresent(KindKey));
}

TEST_F(LookupCacheLifeTest, ClearedByCloseReleasedByTheExitHandler) {
  WriteMail(Area("MAIL"));
  platform::SetHeapOverride(14337, 14337);
  OpenMail();
  ASSERT_TRUE(LookupCachePresent(KindNumber));
  ASSERT_TRUE(LookupCachePresent(KindKey));
  MessageHeader h;
  h.SetMessageNumber(77);
  h.SetMessageKey(123456);
  CacheStore(h, 5);
  EXPECT_EQ(CacheLookup(KindNumber, 77), 5);
  EXPECT_EQ(CacheLookup(KindKey, 123456), 5);
  EXPECT_EQ(CacheLookup(KindKey, 123456 + 127), 0);  // same slot, another key
  CloseArea();
  EXPECT_TRUE(LookupCachePresent(KindNumber));
  EXPECT_EQ(CacheLookup(KindNumber, 77), 0);
  EXPECT_EQ(CacheLookup(KindKey, 123456), 0);

  OpenMail();
  platform::RunExitChain();
  EXPECT_FALSE(LookupCachePresent(KindNumber));
  EXPECT_FALSE(LookupCachePresent(KindKey));
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
  EXPECT_FALSE(TheArea.TextFile.IsOpen);
  EXPECT_FALSE(TheArea.MemberFile.IsOpen);
}

// ---- status block

class StatusTest : public AreaFilesFixture {};

TEST_F(StatusTest, DerivedFlagFromTheThreeWords) {
  struct Case {
    uint16_t words[3];
    uint8_t flag;
  } cases[] = {
      {{1, 65535, 0}, 0},  // the sum is taken modulo 65536
      {{0, 0, 1}, 1},     {{0, 0, 0}, 0}, {{32768, 32768, 0}, 0}, {{0, 2, 0}, 1},
  };
  WriteMail(Area("MAIL"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.words[0] << " " << c.words[1] << " " << c.words[2]);
    for (int i = 0; i < 3; ++i)
      board::PokeU16(HdrPath(), AreaStatus::FilePosition + AreaStatus::DerivedWordsOffset + 2 * i, c.words[i]);
    // What the file says is not what counts: the flag is set on every load.
    board::PokeBytes(HdrPath(), AreaStatus::FilePosition + AreaStatus::DerivedFlagOffset,
                     {static_cast<uint8_t>(c.flag == 0 ? 1 : 0)});
    OpenMail();
    EXPECT_EQ(TheArea.Status.DerivedFlag(), c.flag);
    SaveStatus();  // written back with the block
    EXPECT_EQ(StatusOnDisk()[AreaStatus::DerivedFlagOffset], c.flag);
  }
}

TEST_F(StatusTest, SaveOutsideALockWritesAtOnce) {
  WriteMail(Area("MAIL"));
  OpenMail();
  Bytes before = board::ReadFileBytes(HdrPath());
  TheArea.Status.SetHighestNumber(99);
  TheArea.Status.bytes[6] = 0xAB;  // a carried byte travels with the block
  SaveStatus();
  Bytes after = board::ReadFileBytes(HdrPath());
  EXPECT_EQ(StatusOnDisk(), StatusBytes());
  // Nothing but the block changed.
  std::copy(TheArea.Status.bytes.begin(), TheArea.Status.bytes.end(), before.begin() + AreaStatus::FilePosition);
  EXPECT_EQ(after, before);
  EXPECT_EQ(TheArea.HeaderFile.LockDepth, 0);
}

TEST_F(StatusTest, SaveUnderTheLockWaitsForTheOutermostUnlock) {
  WriteMail(Area("MAIL"));
  OpenMail();
  const Bytes onDisk = StatusOnDisk();
  ASSERT_TRUE(LockArea(15));
  TheArea.Status.SetMessageCount(5);
  SaveStatus();
  EXPECT_TRUE(TheArea.StatusDirty);
  EXPECT_EQ(StatusOnDisk(), onDisk);
  ASSERT_TRUE(LockArea(15));  // nested: only counts, and does not reload
  EXPECT_EQ(TheArea.Status.MessageCount(), 5);
  UnlockArea();
  EXPECT_EQ(StatusOnDisk(), onDisk);
  UnlockArea();
  EXPECT_EQ(StatusOnDisk(), StatusBytes());
  EXPECT_EQ(GetI32(&StatusOnDisk()[AreaStatus::MessageCountOffset]), 5);
  EXPECT_EQ(TheArea.HeaderFile.LockDepth, 0);
}

TEST_F(StatusTest, TheOutermostLockReloadsTheBoardsNumbers) {
  WriteMail(Area("MAIL"));
  OpenMail();
  TheArea.StatusDirty = true;  // left from an earlier hold
  // Another node posts after our open.
  board::PokeI32(HdrPath(), AreaStatus::FilePosition + AreaStatus::HighestNumberOffset, 812);
  ASSERT_TRUE(LockArea(15));
  EXPECT_EQ(TheArea.Status.HighestNumber(), 812);
  EXPECT_FALSE(TheArea.StatusDirty);
  UnlockArea();
  // A clean hold writes no status block.
  EXPECT_EQ(fs.Count(platform::FileOp::Write), 0);
}

// ---- locking the three files

// Records every lock, unlock and write with the handle it was made on.
class RecordingFileSystem : public platform::FaultFileSystem {
 public:
  struct Event {
    char what;  // 'L' lock, 'U' unlock, 'W' write
    platform::FileHandle handle;
    int64_t pos;
  };
  int Lock(platform::FileHandle h, bool lock, int64_t offset, int64_t length) override {
    events.push_back({lock ? 'L' : 'U', h, offset});
    return FaultFileSystem::Lock(h, lock, offset, length);
  }
  int Write(platform::FileHandle h, int64_t pos, const void* buf, uint32_t count, uint32_t* done) override {
    events.push_back({'W', h, pos});
    return FaultFileSystem::Write(h, pos, buf, count, done);
  }
  std::vector<Event> events;
};

class LockAreaTest : public AreaFilesFixture {
 protected:
  void SetUp() override {
    AreaFilesFixture::SetUp();
    platform::SetFileSystem(&recorder);
    WriteMail(Area("MAIL"));
    OpenMail();
    MultiNode = true;
    recorder.events.clear();
  }
  // The events as kind and file (H, T, M; "Ws" the status block), repeats of one event
  // (a lock tried again and again) shown once.
  std::string Trace() const {
    std::string out, previous;
    for (const auto& e : recorder.events) {
      char file = e.handle == TheArea.HeaderFile.File.Handle   ? 'H'
                  : e.handle == TheArea.TextFile.File.Handle   ? 'T'
                  : e.handle == TheArea.MemberFile.File.Handle ? 'M'
                                                               : '?';
      std::string one = std::string(1, e.what) + file;
      if (e.what == 'W' && e.pos == AreaStatus::FilePosition) one += "s";
      if (one != previous) out += one + " ";
      previous = one;
    }
    return out;
  }
  RecordingFileSystem recorder;
};

TEST_F(LockAreaTest, LocksInOrderAndReleasesInReverse) {
  ASSERT_TRUE(LockArea(15));
  EXPECT_EQ(Trace(), "LH LT LM ");
  EXPECT_EQ(TheArea.HeaderFile.CacheCapacity, 15);
  EXPECT_EQ(TheArea.TextFile.CacheCapacity, 15);
  EXPECT_EQ(TheArea.MemberFile.CacheCapacity, MemberCacheSlots);
  recorder.events.clear();
  SaveStatus();
  UnlockArea();
  // The status block reaches the file while the header file is still locked.
  EXPECT_EQ(Trace(), "UM UT WHs UH ");
  EXPECT_EQ(TheArea.HeaderFile.LockDepth, 0);
  EXPECT_EQ(TheArea.TextFile.LockDepth, 0);
  EXPECT_EQ(TheArea.MemberFile.LockDepth, 0);
}

TEST_F(LockAreaTest, ASaveOutsideALockTakesTheLockAroundTheWrite) {
  SaveStatus();
  EXPECT_EQ(Trace(), "LH WHs UH ");
  EXPECT_EQ(TheArea.HeaderFile.LockDepth, 0);
}

TEST_F(LockAreaTest, ALockThatFailsReleasesWhatWasTaken) {
  struct Case {
    int failing;  // which lock call fails: 1 header, 2 text, 3 member
    const char* trace;
  } cases[] = {
      {1, "LH "},
      {2, "LH LT UH "},
      {3, "LH LT LM UT UH "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    recorder.ResetCounts();
    recorder.events.clear();
    recorder.FailNth(platform::FileOp::Lock, c.failing, platform::kErrLockViolation, true);
    platform::ConsoleStartMemory();
    EXPECT_FALSE(LockArea(15));
    EXPECT_EQ(Trace(), c.trace);
    EXPECT_EQ(TheArea.HeaderFile.LockDepth, 0);
    EXPECT_EQ(TheArea.TextFile.LockDepth, 0);
    EXPECT_EQ(TheArea.MemberFile.LockDepth, 0);
    EXPECT_NE(Screen().find("LOCK Error 33"), std::string::npos);
    recorder.FailNth(platform::FileOp::Lock, 0, 0);
  }
}

}  // namespace

namespace {

class MessageBaseStartTest : public AreaFilesFixture {
 protected:
  static std::vector<int> Draws() {
    std::vector<int> out;
    for (int i = 0; i < 64; ++i) out.push_back(MessageKeyRandom());
    return out;
  }
};

TEST_F(MessageBaseStartTest, TheGeneratorIsSeededFromTheTimeOfDay) {
  MessageBaseStart();
  const std::vector<int> first = Draws();
  for (int v : first) EXPECT_LT(v, 128);
  EXPECT_GT(std::set<int>(first.begin(), first.end()).size(), 30u);
  MessageBaseStart();
  EXPECT_EQ(Draws(), first);  // the same moment, the same numbers
  clock.Advance(1230);
  MessageBaseStart();
  EXPECT_NE(Draws(), first);
}

TEST_F(MessageBaseStartTest, StartsClosedAndItsExitHandlerClosesTheArea) {
  WriteMail(Area("MAIL"));
  OpenMail();
  ASSERT_TRUE(LockArea(15));  // a post cut short: the handler still releases everything
  platform::RunExitChain();
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
  EXPECT_FALSE(TheArea.TextFile.IsOpen);
  EXPECT_FALSE(TheArea.MemberFile.IsOpen);
  EXPECT_FALSE(LookupCachePresent(KindNumber));

  const size_t handlers = platform::ExitHandlerCount();
  MessageBaseStart();
  EXPECT_EQ(platform::ExitHandlerCount(), handlers + 1);
  EXPECT_FALSE(TheArea.HeaderFile.IsOpen);
  EXPECT_EQ(TheArea.HeaderFile.LockDepth, 0);
}

}  // namespace

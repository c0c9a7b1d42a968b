// The member map: under the member file's lock FindMember names the record from a map of
// the tree read once, checks it against the record it reads anyway, and walks the tree
// when anything differs. Its answers must be the walk's whatever the tree looks like and
// whatever another node changed since the map was read. The map is read without any lock,
// and only once the walks have cost about as much as reading it.
#include "msgbase/MemberFile.h"

#include <gtest/gtest.h>

#include <functional>

#include "files/KeyedIndex.h"
#include "files/SharedFile.h"
#include "msgbase/MessageText.h"
#include "msgbase/PostMessage.h"
#include "tests/msgbase/AreaFilesFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ModuleHarness.h"

namespace {

using board::Bytes;

const std::vector<std::string> kNames = {"ALICE", "BOB", "CAROL", "DAVE", "ERIN", "FRANK", "GRACE", "HEIDI", "IVAN"};

class MemberMapTest : public AreaFilesFixture {
 public:
  // Member i is record i + 1.
  void Build(board::TreeShape shape = board::TreeShape::Balanced, const std::vector<std::string>& names = kNames) {
    std::vector<board::MemberSpec> members;
    for (const auto& n : names) members.push_back({n});
    board::AreaFileOptions o;
    o.memberShape = shape;
    WriteMail(Area("MAIL"), members, o);
    OpenMail();
  }
  // FindMember as a post makes it: the map read first when it is due, then under the
  // member file's lock, with its cache.
  int32_t Held(const std::string& name, MemberRecord* out = nullptr) {
    MemberMapPrepare();
    EXPECT_TRUE(SharedLock(TheArea.MemberFile, MemberCacheSlots));
    MemberRecord m;
    int32_t r = FindMember(name, m);
    SharedUnlock(TheArea.MemberFile);
    if (out) *out = m;
    return r;
  }
  // The walk alone: without the lock the map is not used.
  int32_t Walked(const std::string& name) {
    MemberRecord m;
    return FindMember(name, m);
  }
  // Another node rewrites member record n.
  void Rewrite(int32_t n, const std::function<void(MemberRecord&)>& change) {
    Bytes mbr = board::ReadFileBytes(MbrPath());
    MemberRecord m;
    const size_t at = static_cast<size_t>(RecordPosition(TheArea.MemberFile, n));
    std::copy(mbr.begin() + static_cast<long>(at), mbr.begin() + static_cast<long>(at + MemberRecord::Size),
              m.bytes.begin());
    change(m);
    std::copy(m.bytes.begin(), m.bytes.end(), mbr.begin() + static_cast<long>(at));
    board::WriteFileBytes(MbrPath(), mbr);
  }
  void ExpectWalksAnswers(const std::string& what) {
    for (const std::string& name : std::vector<std::string>{"ALICE", "carol", "IVAN", "GRACE", "ZED", "", "ERIN"}) {
      SCOPED_TRACE(what + ": " + name);
      EXPECT_EQ(Held(name), Walked(name));
    }
  }
};

TEST_F(MemberMapTest, GivesTheWalksAnswersWithOneRecordRead) {
  for (board::TreeShape shape : {board::TreeShape::Balanced, board::TreeShape::InsertionOrder}) {
    Build(shape);
    MemberMapBuild();
    EXPECT_EQ(MemberMapSize(), static_cast<int64_t>(kNames.size()));
    for (size_t i = 0; i < kNames.size(); ++i) {
      SCOPED_TRACE(kNames[i]);
      fs.ResetCounts();
      MemberRecord m;
      EXPECT_EQ(Held(kNames[i], &m), static_cast<int32_t>(i + 1));
      // The member file's header at the lock, the member record: no node of the tree.
      EXPECT_EQ(fs.Count(platform::FileOp::Read), 1);
      EXPECT_EQ(m.MemberName(), kNames[i]);
    }
    ExpectWalksAnswers("as built");
    CloseArea();
    EXPECT_EQ(MemberMapSize(), -1);
  }
}

TEST_F(MemberMapTest, WhatAnotherNodeChangedIsFoundByTheWalk) {
  struct Case {
    const char* what;
    std::function<void(MemberMapTest&)> change;
  } cases[] = {
      {"a member renamed in place",
       [](MemberMapTest& t) { t.Rewrite(3, [](MemberRecord& m) { m.SetMemberName("CAROLINE"); }); }},
      {"a member's record freed",
       [](MemberMapTest& t) { t.Rewrite(1, [](MemberRecord& m) { m.bytes[0] = FreeRecordMark; }); }},
      {"a record given to another name in the same place of the tree",
       [](MemberMapTest& t) { t.Rewrite(9, [](MemberRecord& m) { m.SetMemberName("IVY"); }); }},
  };
  for (const Case& c : cases) {
    Build();
    MemberMapBuild();  // the map is read before the change
    ASSERT_EQ(Held("ALICE"), 1);
    c.change(*this);
    ExpectWalksAnswers(c.what);
    CloseArea();
  }
}

TEST_F(MemberMapTest, ADamagedTreeIsLeftToTheWalk) {
  struct Case {
    const char* what;
    std::function<void(MemberMapTest&)> damage;
  } cases[] = {
      // A loop: every lookup walks, and the walk's bound ends it.
      {"a link back to the root",
       [](MemberMapTest& t) {
         const int32_t root = IndexRoot(TheArea.MemberFile);
         for (int32_t n = 1; n <= static_cast<int32_t>(kNames.size()); ++n)
           if (n != root) t.Rewrite(n, [&](MemberRecord& m) { PutI32(&m.bytes[MemberRecord::TreeLeftOffset], root); });
       }},
      // A name out of its place: the walk goes the other way and never meets it.
      {"names out of order",
       [](MemberMapTest& t) {
         t.Rewrite(1, [](MemberRecord& m) { m.SetMemberName("ZED"); });
         t.Rewrite(9, [](MemberRecord& m) { m.SetMemberName("AARON"); });
       }},
      {"a link out of the file",
       [](MemberMapTest& t) {
         t.Rewrite(2, [](MemberRecord& m) { PutI32(&m.bytes[MemberRecord::TreeRightOffset], 5000); });
       }},
  };
  for (const Case& c : cases) {
    Build();
    c.damage(*this);
    MemberMapBuild();
    ExpectWalksAnswers(c.what);
    EXPECT_EQ(Held("AARON"), Walked("AARON"));
    CloseArea();
  }
}

// A post of a few letters finds its members by walking the tree; once the walks have read
// an eighth as many records as the file holds, the next post reads the map before it takes
// any lock, and another node's lock on the member file does not hold the reading up.
TEST_F(MemberMapTest, IsReadWithoutALockOnceTheWalksHaveCostAsMuch) {
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("MEMBER " + std::to_string(1000 + i));
  MultiNode = true;  // the region locks are really taken
  Build(board::TreeShape::Balanced, names);
  EXPECT_EQ(Held("MEMBER 1000"), 1);
  EXPECT_EQ(MemberMapSize(), -1);  // one letter: the walk alone
  int posts = 1;
  for (; MemberMapSize() < 0 && posts < 400; ++posts) {
    const int32_t lockWaits = static_cast<int32_t>(fs.Count(platform::FileOp::Lock));
    EXPECT_EQ(Held(names[static_cast<size_t>(posts * 7 % 400)]), posts * 7 % 400 + 1);
    if (MemberMapSize() >= 0) {
      // Read by the prepare before the post's one lock.
      EXPECT_EQ(fs.Count(platform::FileOp::Lock), lockWaits + 1);
    }
  }
  EXPECT_EQ(MemberMapSize(), 400);
  // 400 records, about 8 read a walk: the map comes after some 6 walks, not at the first.
  EXPECT_GE(posts, 4);
  EXPECT_LE(posts, 10);
  ExpectWalksAnswers("read after the walks");
  CloseArea();

  Build(board::TreeShape::Balanced, names);
  ChildProcess holder = LockHolder(MbrPath());
  ASSERT_EQ(holder.Ask("hold"), "0");
  fs.ResetCounts();
  MemberMapBuild();
  EXPECT_EQ(fs.Count(platform::FileOp::Lock), 0);
  EXPECT_EQ(MemberMapSize(), 400);
  ASSERT_EQ(holder.Ask("release"), "0");
}

// Letters posted in batches: the map is read between two batches, when every lock is free.
TEST_F(MemberMapTest, ARunInBatchesReadsItBetweenTwoBatches) {
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("MEMBER " + std::to_string(1000 + i));
  MultiNode = true;
  Build(board::TreeShape::Balanced, names);
  SetBatchLimits(BatchLimits{2, 1000000000});
  auto text = std::make_unique<MessageText>();
  TextInit(*text);
  ASSERT_TRUE(TextAppendLine(*text, "Hello."));
  MessageHeader h;
  const uint8_t time[2] = {12, 0}, date[3] = {26, 12, 22};
  h.SetPostTime(time);
  h.SetPostDate(date);
  for (int i = 0; i < 40; ++i) {
    h.SetToName(names[static_cast<size_t>(i * 7 % 400)]);
    ASSERT_NE(PostInBatch(*text, h), 0);
    EndBatchWhenDue();
  }
  EndBatch();
  EXPECT_EQ(MemberMapSize(), 400);
  TextFree(text);
}

}  // namespace

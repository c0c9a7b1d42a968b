// What the header index remembers from one post to the next: a mailing run whose letters all
// share one date and time gets exactly the numbers, keys and bytes that walking the chains
// for every post gives, also when another node posts or deletes between its posts, and it
// no longer searches the chains once for every letter posted before.
#include "msgbase/HeaderIndex.h"

#include <gtest/gtest.h>

#include "tests/msgbase/PostingFixture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MemberFile.h"
#include "msgbase/MessageText.h"
#include "msgbase/PostMessage.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/TempDir.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/boardbuilder/BoardBuilder.h"

namespace {

using board::Bytes;

// The run's date and time.
constexpr uint8_t kYear = 26, kMonth = 12, kDay = 22, kHour = 2, kMinute = 12;
constexpr int kUsers = 40;

class IndexMemoryTest : public PostingFixture {
 protected:
  void SetUp() override {
    PostingFixture::SetUp();
    ASSERT_TRUE(TextAppendLine(*text, "The board moves next week."));

    // MAIL already holds letters of the run's very minute (their keys sit where the run
    // draws its own) and letters from later on (their keys head many of the key chains).
    board::BoardSpec plan;
    plan.userCount = kUsers;
    plan.config.nodeCount = 2;
    plan.areas = board::DefaultAreas();
    board::AreaFileOptions& files = plan.areas[0].files;
    files.keySeed = 7;
    for (int i = 0; i < 60; ++i) {
      board::MessageSpec m;
      m.from = "Sysop";
      m.to = board::MakeUsers(kUsers, 1, 0, 5)[static_cast<size_t>(i % kUsers)].name;
      m.subject = "Earlier";
      m.lines = {"An earlier letter."};
      m.year = kYear;
      m.month = kMonth;
      m.day = i < 40 ? kDay : static_cast<uint8_t>(kDay + 1);
      m.hour = kHour;
      m.minute = i < 40 ? kMinute : static_cast<uint8_t>(i);
      files.messages.push_back(m);
    }
    built = board::BuildBoard(dir.path(), plan);
    ASSERT_TRUE(LoadConfig());
    ASSERT_TRUE(OpenUserFiles());
    ASSERT_TRUE(AreaListOpen(AreaListMessages));
    for (const char* ext : {".HDR", ".MSG", ".MBR"}) asBuilt.push_back(board::ReadFileBytes(PathOf(ext)));
  }

  std::string PathOf(const char* ext) const { return dir.path() + "/MSGS/MAIL/MAIL" + ext; }
  std::vector<Bytes> Files() const {
    std::vector<Bytes> files;
    for (const char* ext : {".HDR", ".MSG", ".MBR"}) files.push_back(board::ReadFileBytes(PathOf(ext)));
    return files;
  }

  // The board as built, the message base started afresh: the key generator starts over.
  void Restart() {
    MessageBaseReset();
    const char* exts[] = {".HDR", ".MSG", ".MBR"};
    for (size_t i = 0; i < 3; ++i) board::WriteFileBytes(PathOf(exts[i]), asBuilt[i]);
    platform::ResetExitChain();
    MessageBaseStart();
  }

  void Open() {
    ASSERT_TRUE(OpenArea("MAIL", SelectAllFiles));
    MultiNode = true;
  }

  static MessageHeader RunHeader(const std::string& from = "SYSOP", uint8_t minute = kMinute) {
    MessageHeader h;
    h.SetFromName(from);
    h.SetSubject("News of the board");
    const uint8_t time[2] = {kHour, minute};
    const uint8_t date[3] = {kYear, kMonth, kDay};
    h.SetPostTime(time);
    h.SetPostDate(date);
    return h;
  }

  std::string UserName(int i) const { return built.users[static_cast<size_t>(i % kUsers)].name; }

  areacheck::CheckResult Check() const {
    areacheck::CheckOptions options;
    options.aliasPath = built.dataDir + "/ALIAS.SL2";
    return areacheck::CheckArea(dir.path() + "/MSGS/MAIL", "MAIL", options);
  }

  std::vector<Bytes> asBuilt;
};

// What another node does between two of the run's posts.
struct OtherNode {
  int afterPost = 0;       // before the run's post of this index (from 0)
  int posts = 0;           // letters of its own, of the run's date and time
  int deleteRunPost = -1;  // deletes the message of the run's post of this index
};

// Deletes a message as a node of the board does: out of both chains, the area chain and its
// recipient's letter chain, its text blocks and its header record back on the free chains,
// one message fewer in the status block. False when the area is not as expected.
bool DeleteMessage(int32_t number) {
  if (!LockArea(15)) return false;
  MessageHeader h;
  const int32_t r = FindHeader(h, KindNumber, number, 0);
  bool ok = r != 0;
  for (int kind : {KindNumber, KindKey}) {
    if (!ok) break;
    const int32_t i = HeaderKey(h, kind) % BucketCount;
    int32_t prev = 0;
    MessageHeader p;
    for (int32_t cur = BucketHead(kind, i); ok && cur != r; cur = HeaderLink(p, kind)) {
      ok = cur != 0;
      prev = cur;
      if (ok) ReadHeader(p, cur);
    }
    if (ok && prev == 0) SetBucketHead(kind, i, HeaderLink(h, kind));
    if (ok && prev != 0) {
      SetHeaderLink(p, kind, HeaderLink(h, kind));
      WriteHeader(p, prev);
    }
  }
  // The run's middle: both neighbours in the area chain are there.
  MessageHeader before, after;
  const int32_t b = ok ? FindHeader(before, KindNumber, h.PrevInArea(), 0) : 0;
  const int32_t a = ok ? FindHeader(after, KindNumber, h.NextInArea(), h.NextInAreaRecord()) : 0;
  ok = ok && b != 0 && a != 0;
  if (ok) {
    before.SetNextInArea(h.NextInArea());
    before.SetNextInAreaRecord(h.NextInAreaRecord());
    WriteHeader(before, b);
    after.SetPrevInArea(h.PrevInArea());
    WriteHeader(after, a);
  }
  MemberRecord member;
  const int32_t m = ok ? FindMember(h.ToName(), member) : 0;
  if (m != 0) {
    MessageHeader p, n;
    const int32_t pr = h.PrevLetter() != 0 ? FindHeader(p, KindNumber, h.PrevLetter(), 0) : 0;
    const int32_t nr = h.NextLetter() != 0 ? FindHeader(n, KindNumber, h.NextLetter(), h.NextLetterRecord()) : 0;
    if (pr != 0) {
      p.SetNextLetter(h.NextLetter());
      p.SetNextLetterRecord(h.NextLetterRecord());
      WriteHeader(p, pr);
    }
    if (nr != 0) {
      n.SetPrevLetter(h.PrevLetter());
      WriteHeader(n, nr);
    }
    if (member.FirstLetter() == number) member.SetFirstLetter(h.NextLetter());
    if (member.LastLetter() == number) {
      member.SetLastLetter(h.PrevLetter());
      member.SetLastLetterRecord(pr);
    }
    WriteMember(member, m);
  }
  for (int32_t block = ok ? h.TextRecord() : 0; block != 0;) {
    TextBlock t;
    SharedReadRecord(TheArea.TextFile, block, t.bytes.data());
    const int32_t next = t.NextBlock();
    TextBlock freed;
    freed.bytes[0] = FreeRecordMark;
    PutI32(&freed.bytes[2], TheArea.TextFile.Header.FreeHead);
    SharedWriteRecord(TheArea.TextFile, block, freed.bytes.data());
    TheArea.TextFile.Header.FreeHead = block;
    SharedWriteHeader(TheArea.TextFile);
    block = next;
  }
  if (ok) {
    MessageHeader freed;
    freed.bytes[0] = FreeRecordMark;
    freed.Set32(2, TheArea.HeaderFile.Header.FreeHead);
    WriteHeader(freed, r);
    TheArea.HeaderFile.Header.FreeHead = r;
    SharedWriteHeader(TheArea.HeaderFile);
    TheArea.Status.SetMessageCount(TheArea.Status.MessageCount() - 1);
    SaveStatus();
  }
  UnlockArea();
  return ok;
}

struct RunResult {
  std::vector<int32_t> numbers, keys, records;
  std::vector<Bytes> files;
};

class RunOfPosts : public IndexMemoryTest {
 protected:
  // The run: one letter a user, over and over. walkEveryPost forgets what the index learned
  // before each post, so each one walks the chains as the file says.
  RunResult Run(int posts, bool walkEveryPost, const std::vector<OtherNode>& others = {}) {
    Open();
    RunResult result;
    MessageHeader h = RunHeader();
    for (int n = 0; n < posts; ++n) {
      for (const OtherNode& o : others) {
        if (o.afterPost != n) continue;
        const int32_t victim = o.deleteRunPost >= 0 ? result.numbers[static_cast<size_t>(o.deleteRunPost)] : 0;
        ChildProcess node([&](ChildProcess::Channel& ch) {
          // A node of its own: its own handles, locks and memory.
          MessageBaseReset();
          if (!OpenArea("MAIL", SelectAllFiles)) return 1;
          MessageHeader mine = RunHeader("NODE 2");
          for (int i = 0; i < o.posts; ++i) {
            mine.SetToName(UserName(i + 3));
            if (PostMessage(*text, mine) == 0) return 2;
          }
          if (victim != 0 && !DeleteMessage(victim)) return 3;
          ch.Send("done");
          return 0;
        });
        EXPECT_EQ(node.Receive(), "done");
        EXPECT_EQ(node.Wait(), 0);
      }
      if (walkEveryPost) IndexMemoryForget();
      h.SetToName(UserName(n));
      int32_t record = PostMessage(*text, h);
      EXPECT_NE(record, 0) << n;
      result.records.push_back(record);
      result.numbers.push_back(h.MessageNumber());
      result.keys.push_back(h.MessageKey());
    }
    CloseArea();
    result.files = Files();
    return result;
  }

  void ExpectSameRun(int posts, const std::vector<OtherNode>& others = {}) {
    RunResult remembered = Run(posts, false, others);
    EXPECT_TRUE(Check().Ok());
    Restart();
    RunResult walked = Run(posts, true, others);
    EXPECT_EQ(remembered.numbers, walked.numbers);
    EXPECT_EQ(remembered.keys, walked.keys);
    EXPECT_EQ(remembered.records, walked.records);
    ASSERT_EQ(remembered.files.size(), walked.files.size());
    for (size_t i = 0; i < walked.files.size(); ++i) EXPECT_TRUE(remembered.files[i] == walked.files[i]) << i;
    // The keys collided: most were lowered below the run's minute.
    const int32_t minute = board::MakeMessageKey(kYear, kMonth, kDay, kHour, kMinute, 0);
    EXPECT_GT(std::count_if(walked.keys.begin(), walked.keys.end(), [&](int32_t k) { return k < minute; }), posts / 2);
  }
};

// More letters than buckets, so the key chains hold several of the run's own keys each.
constexpr int kRunLength = 1100;

TEST_F(RunOfPosts, GivesTheKeysOfTheWalk) { ExpectSameRun(kRunLength); }

TEST_F(RunOfPosts, GivesTheKeysOfTheWalkWhileAnotherNodePostsAndDeletes) {
  // Its letters take keys the run would have had; a deleted letter of the run gives its
  // key back, and the walk hands it out again.
  ExpectSameRun(kRunLength, {{5, 3, -1}, {300, 2, 150}, {301, 0, 40}, {1050, 4, 1000}});
}

TEST_F(RunOfPosts, AKeyGivenBackByADeleteIsTakenAgain) {
  RunResult r = Run(400, false, {{350, 0, 200}});
  EXPECT_EQ(r.keys[350], r.keys[200]);
  EXPECT_EQ(r.records[350], r.records[200]);  // its header record too, from the free chain
  EXPECT_TRUE(Check().Ok());
}

TEST_F(RunOfPosts, SearchesTheKeyIndexAboutOncePerPost) {
  Open();
  MessageHeader h = RunHeader();
  for (int n = 0; n < kRunLength; ++n) {
    if (n == kRunLength - 100) fs.ResetCounts();
    h.SetToName(UserName(n));
    ASSERT_NE(PostMessage(*text, h), 0);
  }
  // A walk would read a bucket head and a header for every key the run took before: about
  // two thousand reads a post by now.
  EXPECT_LE(fs.Count(platform::FileOp::Read), 100 * 20);
  CloseArea();
  EXPECT_TRUE(Check().Ok());
}

// Headers linked one a hold, as posts link them, in orders a run seldom takes: each gets
// the number, the key and the chain places that walking the chains afresh gives.
TEST_F(IndexMemoryTest, LinkedHeadersGetTheWalksPlacesInAnyOrder) {
  // Keys of one key bucket (and numbers of one number bucket), j places apart.
  auto key = [](int j) { return 5 + 1024 * j; };
  auto number = [](int j) { return 9000 + 1024 * j; };
  struct Case {
    const char* what;
    std::vector<int> places;  // j of the number and of the key of each header, in order
  } cases[] = {
      {"each one below the ones before", {3, 2, 1}},
      {"each one above: a new head each time", {1, 2, 3}},
      {"one between two linked before it", {4, 1, 2, 3, 0}},
      {"the same one again and again: raised and lowered", {2, 2, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<int32_t>> got;
    std::vector<std::vector<Bytes>> files;
    for (bool walk : {false, true}) {
      Restart();
      Open();
      std::vector<int32_t> result;
      for (int j : c.places) {
        ASSERT_TRUE(LockArea(15));
        if (walk) IndexMemoryForget();
        MessageHeader h = RunHeader();
        h.SetMessageNumber(number(j));
        h.SetMessageKey(key(j));
        result.push_back(LinkHeader(h, 0));
        result.push_back(h.MessageNumber());
        result.push_back(h.MessageKey());
        UnlockArea();
      }
      CloseArea();
      got.push_back(result);
      files.push_back(Files());
    }
    EXPECT_EQ(got[0], got[1]);
    EXPECT_TRUE(files[0] == files[1]);
  }
}

// Gives the message at header record r the key k in place, as a node that re-dates a
// message does: out of the chain of its old key, into the chain of its new one. Neither the
// status block nor any file's header changes, so the area looks as this node left it.
bool RekeyMessage(int32_t r, int32_t k) {
  if (!LockArea(15)) return false;
  MessageHeader h;
  ReadHeader(h, r);
  const int32_t i = HeaderKey(h, KindKey) % BucketCount;
  int32_t prev = 0;
  MessageHeader p;
  bool ok = true;
  for (int32_t cur = BucketHead(KindKey, i); ok && cur != r; cur = HeaderLink(p, KindKey)) {
    ok = cur != 0;
    prev = cur;
    if (ok) ReadHeader(p, cur);
  }
  if (ok && prev == 0) SetBucketHead(KindKey, i, HeaderLink(h, KindKey));
  if (ok && prev != 0) {
    SetHeaderLink(p, KindKey, HeaderLink(h, KindKey));
    WriteHeader(p, prev);
  }
  SetHeaderKey(h, KindKey, k);
  ok = ok && InsertInChain(h, KindKey, r);
  UnlockArea();
  return ok;
}

// Another node re-keys a message between two holds: what this node remembers of the chain
// the next insertion goes into is no longer so. The insertion then gets exactly what
// walking the chains afresh gives: the message stays in the key index and its key is not
// given out again.
TEST_F(IndexMemoryTest, AMessageReKeyedByAnotherNodeIsWalkedAsTheFileSays) {
  auto key = [](int j) { return 5 + 1024 * j; };  // keys of one key bucket, j places apart
  auto number = [](int j) { return 9000 + 1024 * j; };
  struct Rekey {
    int beforeHold;    // the hold (from 0) before which the other node re-keys
    int linkedInHold;  // the header linked in that hold (-1: the area's first message)
    int j;             // to key(j)
  };
  struct Case {
    const char* what;
    std::vector<int> places;  // j of the number and of the key linked in each hold
    Rekey rekey;
  } cases[] = {
      {"to the head of the chain, above the header linked there", {1, 2}, {1, -1, 3}},
      {"between two headers, to the very key linked next", {3, 1, 2}, {2, -1, 2}},
      {"out of the chain, from just above where the next one goes", {3, 1, 2}, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<int32_t>> got;
    std::vector<std::vector<Bytes>> files;
    for (bool walk : {false, true}) {
      Restart();
      Open();
      std::vector<int32_t> result, records;
      for (size_t n = 0; n < c.places.size(); ++n) {
        if (static_cast<int>(n) == c.rekey.beforeHold) {
          const int32_t r = c.rekey.linkedInHold < 0 ? 1 : records[static_cast<size_t>(c.rekey.linkedInHold)];
          const int32_t k = c.rekey.j > 0 ? key(c.rekey.j) : 77;
          ChildProcess node([&](ChildProcess::Channel& ch) {
            MessageBaseReset();
            if (!OpenArea("MAIL", SelectAllFiles)) return 1;
            if (!RekeyMessage(r, k)) return 2;
            ch.Send("done");
            return 0;
          });
          EXPECT_EQ(node.Receive(), "done");
          EXPECT_EQ(node.Wait(), 0);
        }
        ASSERT_TRUE(LockArea(15));
        if (walk) IndexMemoryForget();
        MessageHeader h = RunHeader();
        h.SetMessageNumber(number(c.places[n]));
        h.SetMessageKey(key(c.places[n]));
        records.push_back(LinkHeader(h, 0));
        result.push_back(records.back());
        result.push_back(h.MessageNumber());
        result.push_back(h.MessageKey());
        UnlockArea();
      }
      CloseArea();
      got.push_back(result);
      files.push_back(Files());
    }
    EXPECT_EQ(got[0], got[1]);
    EXPECT_TRUE(files[0] == files[1]);
  }
}

}  // namespace

// Posting, read back from the bytes on disk: every header field, the area chain, the letter
// chains, the status block, the text blocks and both indexes, each scenario checked whole by
// the area checker afterwards.
#include "msgbase/PostMessage.h"

#include <gtest/gtest.h>

#include "tests/msgbase/PostingFixture.h"

#include <csignal>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/RecordCache.h"
#include "files/UserFile.h"
#include "files/WriteBarrier.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/Memory.h"
#include "platform/Signals.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/FileOpRecorder.h"
#include "tests/support/TempDir.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/boardbuilder/BoardBuilder.h"

namespace {

using board::Bytes;
using board::GetI32;
namespace H = board::header;

// The run's date and time in every test: 22 Dec 2026, 02:12.
constexpr uint8_t kYear = 26, kMonth = 12, kDay = 22, kHour = 2, kMinute = 12;

board::UserSpec User(const std::string& name, const std::string& alias = "") {
  board::UserSpec u;
  u.name = name;
  u.alias = alias;
  return u;
}

// The defaults describe an area with plain text. The tests vary only the name, the mail flag and
// compression.
board::BoardArea Area(const std::string& name, bool mailFlag, bool compress = false) {
  board::BoardArea a;
  a.plan.name = name;
  a.plan.mailArea = mailFlag;
  a.plan.compressText = compress;
  a.plan.maxLines = 100;
  return a;
}

// The date and time default to those of the run, so an earlier letter competes for the same range
// of message keys as the letters a test posts.
board::MessageSpec Letter(const std::string& to, uint8_t minute = kMinute) {
  board::MessageSpec m;
  m.from = "Sysop";
  m.to = to;
  m.subject = "Earlier";
  m.lines = {"An earlier letter."};
  m.year = kYear;
  m.month = kMonth;
  m.day = kDay;
  m.hour = kHour;
  m.minute = minute;
  return m;
}

::testing::AssertionResult AreaOk(const areacheck::CheckResult& r) {
  // On failure the message lists every problem the checker found, not just the first, so that one
  // broken link can be told from a chain that is broken throughout.
  if (r.Ok()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << r.name << ": " << r.ioError;
  for (const areacheck::Problem& p : r.problems) failure << "\n  " << p.text;
  return failure;
}

// Each test builds a board, opens an area, fills the text and posts through Post or PostMessage.
// The results are then read from the files themselves, not from the message base's own state.
class PostTest : public PostingFixture {
 protected:
  // The board in the test's directory, loaded as the driver loads it. Two nodes, so that
  // every change is made under the region locks.
  void Build(std::vector<board::UserSpec> users, std::vector<board::BoardArea> areas) {
    // The board has to be on disk before the configuration, user files and area list are opened
    // from it. The result is kept in built because Check needs its data directory. A failed ASSERT
    // in this helper ends the helper only, not the calling test.
    board::BoardSpec plan;
    plan.users = std::move(users);
    plan.areas = std::move(areas);
    plan.config.nodeCount = 2;
    built = board::BuildBoard(dir.path(), plan);
    ASSERT_TRUE(LoadConfig());
    ASSERT_TRUE(OpenUserFiles());
    ASSERT_TRUE(AreaListOpen(AreaListMessages));
  }
  void Open(const std::string& name = "MAIL") { ASSERT_TRUE(OpenArea(name, SelectAllFiles)); }

  std::string AreaDir(const std::string& name) const { return dir.path() + "/MSGS/" + name; }
  std::string PathOf(const std::string& name, const char* ext) const { return AreaDir(name) + "/" + name + ext; }

  // Runs the area checker on the files as they are now, also while the area is still open for
  // posting. It is given the board's alias file, since letters may be addressed by alias.
  areacheck::CheckResult Check(const std::string& name = "MAIL") const {
    areacheck::CheckOptions options;
    options.aliasPath = built.dataDir + "/ALIAS.SL2";
    return areacheck::CheckArea(AreaDir(name), name, options);
  }

  // The file is read anew on every call, so the bytes returned are a snapshot: a record fetched
  // before a later post does not show the links that post adds to it.
  Bytes HeaderOnDisk(int32_t record, const std::string& name = "MAIL") const {
    return board::RecordOf(board::ReadFileBytes(PathOf(name, ".HDR")), record);
  }
  // The offset counts from the start of the status block, not from the start of the file.
  int32_t StatusField(size_t offset, const std::string& name = "MAIL") const {
    return GetI32(board::ReadFileBytes(PathOf(name, ".HDR")), board::status::FileOffset + offset);
  }
  // A missing member is a non-fatal failure. The test goes on with an empty member, so its later
  // expectations fail one by one instead of following a null pointer.
  const areacheck::Member& MemberNamed(const areacheck::CheckResult& r, const std::string& name) {
    const areacheck::Member* m = r.FindMember(name);
    EXPECT_NE(m, nullptr) << name;
    static const areacheck::Member none;
    return m ? *m : none;
  }

  // Lines are added to what the text already holds; nothing is cleared. One call therefore serves
  // several posts, and a second call makes the letter longer.
  void Lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) ASSERT_TRUE(TextAppendLine(*text, l));
  }

  // The run's header: sender, subject, date and time; the rest zero.
  MessageHeader RunHeader() const {
    MessageHeader h;
    h.SetFromName("SYSOP");
    h.SetSubject("News of the board");
    const uint8_t time[2] = {kHour, kMinute};
    const uint8_t date[3] = {kYear, kMonth, kDay};
    h.SetPostTime(time);
    h.SetPostDate(date);
    return h;
  }

  // The header is passed by reference and comes back as it was stored, so a test that posts it
  // again starts with the number, key and links of the post before. The result is the header
  // record's number, or 0 when nothing was stored.
  int32_t Post(MessageHeader& h, const std::string& to) {
    h.SetToName(to);
    return PostMessage(*text, h);
  }
};

// ---- the header, field by field ------------------------------------------------------------

TEST_F(PostTest, FirstPostIntoAnEmptyAreaSetsEveryFieldAndCarriesTheRest) {
  Build({User("John Smith")}, {Area("MAIL", true)});
  Open();
  Lines({"Hello."});

  // Every byte of the caller's header holds something: the post must set each field it
  // relies on, and leave ReplyCount and the bytes it does not own as they were.
  MessageHeader h;
  // The filler runs from 0x41 to 0x75 and is never zero, so a field that the post forgets to clear
  // stands out.
  for (size_t i = 0; i < MessageHeader::Size; ++i) h.bytes[i] = static_cast<uint8_t>(0x41 + i % 53);
  h.SetFromName("SYSOP");
  h.SetToName("John Smith");
  h.SetSubject("News");
  const uint8_t time[2] = {kHour, kMinute};
  const uint8_t date[3] = {kYear, kMonth, kDay};
  h.SetPostTime(time);
  h.SetPostDate(date);
  // Copied before the post, with the filler in it. Below, only the fields the post must set are
  // overwritten, so the comparison also proves that every other byte was carried over.
  Bytes expected(h.bytes.begin(), h.bytes.end());

  const int32_t record = PostMessage(*text, h);
  ASSERT_EQ(record, 1);  // the first record of the grown header file

  const Bytes disk = HeaderOnDisk(record);
  // The random part cannot be known here, so the key is read back and its low seven bits are fed
  // into the calculation. This works because a 2026 key is not negated.
  const int32_t key = GetI32(disk, H::MessageKey);
  // The packed date and time above the random low seven bits.
  EXPECT_EQ(key, board::MakeMessageKey(kYear, kMonth, kDay, kHour, kMinute, key & 0x7F));
  board::PutU8(expected, H::Status, 0);
  board::PutI32(expected, H::MessageNumber, 1);
  board::PutI32(expected, H::MessageKey, key);
  board::PutI32(expected, H::NextByNumber, 0);
  board::PutI32(expected, H::NextByKey, 0);
  board::PutI32(expected, H::TextRecord, 1);
  // A message that answers nothing is its own thread, so root and tail both hold its own key.
  board::PutI32(expected, H::ThreadRoot, key);
  board::PutI32(expected, H::ThreadTail, key);
  // With no other message in the area and no earlier letter, each of these links must be zero in
  // place of the filler.
  for (size_t field : {H::ReplyTo, H::PrevInThread, H::NextInThread, H::PrevInArea, H::NextInArea, H::NextInAreaRecord,
                       H::PrevLetter, H::NextLetter, H::NextLetterRecord})
    board::PutI32(expected, field, 0);
  EXPECT_EQ(disk, expected);
  EXPECT_EQ(Bytes(h.bytes.begin(), h.bytes.end()), disk) << "the caller's header is the one stored";

  // Status block: the area's first message.
  namespace S = board::status;
  EXPECT_EQ(StatusField(S::MessageCount), 1);
  EXPECT_EQ(StatusField(S::HighestNumber), 1);
  EXPECT_EQ(StatusField(S::FirstNumber), 1);
  EXPECT_EQ(StatusField(S::LastNumber), 1);
  EXPECT_EQ(StatusField(S::LastHeaderRecord), 1);
  // Both bucket heads name the record.
  const Bytes hdr = board::ReadFileBytes(PathOf("MAIL", ".HDR"));
  // A bucket is the number or key modulo 1024, and each head is four bytes. Number 1 falls in
  // bucket 1. The key is 0x1E584600 plus 0 to 127, which puts it in one of the buckets 512 to 639.
  EXPECT_EQ(GetI32(hdr, board::hdr::NumberIndex + 4 * 1), 1);
  EXPECT_EQ(GetI32(hdr, board::hdr::KeyIndex + 4 * (key % 1024)), 1);

  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(MemberNamed(r, "JOHN SMITH").letters, std::vector<int32_t>{1});
  EXPECT_EQ(MemberNamed(r, "JOHN SMITH").lastLetterRecord, 1);
}

TEST_F(PostTest, TwoPostsInARowAreLinkedInTheAreaChain) {
  Build({User("John Smith"), User("Mary Jones")}, {Area("MAIL", true)});
  Open();
  Lines({"Hello."});
  // Both posts use the same header, so what the first one left in it must not leak into the
  // second.
  MessageHeader h = RunHeader();
  const int32_t first = Post(h, "John Smith");
  const int32_t second = Post(h, "Mary Jones");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  ASSERT_NE(first, second);

  // Both records are read after the second post, because that post also changes the first header.
  const Bytes a = HeaderOnDisk(first), b = HeaderOnDisk(second);
  EXPECT_EQ(GetI32(a, H::MessageNumber), 1);
  EXPECT_EQ(GetI32(b, H::MessageNumber), 2);
  // A forward link has two parts, the next message's number and the record that holds it. The
  // backward link checked below has the number only.
  EXPECT_EQ(GetI32(a, H::NextInArea), 2);
  EXPECT_EQ(GetI32(a, H::NextInAreaRecord), second);
  EXPECT_EQ(GetI32(a, H::PrevInArea), 0);
  EXPECT_EQ(GetI32(b, H::PrevInArea), 1);
  EXPECT_EQ(GetI32(b, H::NextInArea), 0);
  EXPECT_EQ(GetI32(b, H::NextInAreaRecord), 0);
  EXPECT_EQ(board::GetPString(b, H::ToName), "Mary Jones");
  EXPECT_NE(GetI32(a, H::TextRecord), GetI32(b, H::TextRecord)) << "each letter has its own text";
  // Each letter starts a thread of its own.
  EXPECT_EQ(GetI32(b, H::ThreadRoot), GetI32(b, H::MessageKey));

  namespace S = board::status;
  EXPECT_EQ(StatusField(S::MessageCount), 2);
  EXPECT_EQ(StatusField(S::HighestNumber), 2);
  EXPECT_EQ(StatusField(S::FirstNumber), 1);
  EXPECT_EQ(StatusField(S::LastNumber), 2);
  // The status block names the last message's record, which lets the next post find its
  // predecessor without a search.
  EXPECT_EQ(StatusField(S::LastHeaderRecord), second);
  EXPECT_TRUE(AreaOk(Check()));
}

// ---- letter chains -------------------------------------------------------------------------

TEST_F(PostTest, FirstAndSecondLetterToAMember) {
  Build({User("John Smith")}, {Area("MAIL", true)});
  Open();
  Lines({"Hello."});
  MessageHeader h = RunHeader();
  const int32_t first = Post(h, "john SMITH");  // any case finds the member
  {
    // Checked between the posts, while one letter is both the first and the last of the chain.
    const areacheck::CheckResult r = Check();
    EXPECT_TRUE(AreaOk(r));
    const areacheck::Member& m = MemberNamed(r, "JOHN SMITH");
    EXPECT_EQ(m.firstLetter, 1);
    EXPECT_EQ(m.lastLetter, 1);
    EXPECT_EQ(m.lastLetterRecord, first);
    EXPECT_EQ(GetI32(HeaderOnDisk(first), H::PrevLetter), 0);
  }
  const int32_t second = Post(h, "John Smith");
  const Bytes a = HeaderOnDisk(first), b = HeaderOnDisk(second);
  // The second post has to go back to the first letter's header and fill in its forward link. The
  // new letter ends the chain, so its own forward link is zero.
  EXPECT_EQ(GetI32(a, H::NextLetter), 2);
  EXPECT_EQ(GetI32(a, H::NextLetterRecord), second);
  EXPECT_EQ(GetI32(b, H::PrevLetter), 1);
  EXPECT_EQ(GetI32(b, H::NextLetter), 0);
  EXPECT_EQ(GetI32(b, H::NextLetterRecord), 0);
  // The first letter is also the area's last message before the second: both links hold.
  EXPECT_EQ(GetI32(a, H::NextInArea), 2);
  EXPECT_EQ(GetI32(a, H::NextInAreaRecord), second);

  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  const areacheck::Member& m = MemberNamed(r, "JOHN SMITH");
  // The first letter stays as it was; only the last letter and its record move on.
  EXPECT_EQ(m.firstLetter, 1);
  EXPECT_EQ(m.lastLetter, 2);
  EXPECT_EQ(m.lastLetterRecord, second);
  EXPECT_EQ(m.letters, (std::vector<int32_t>{1, 2}));
}

TEST_F(PostTest, ALetterFollowsTheLettersTheBoardAlreadyHolds) {
  board::BoardArea mail = Area("MAIL", true);
  // These become messages 1 to 3. Message 3 is both the area's last and John's last, so the new
  // letter, number 4, must link back to 3 in both chains, and record 3 must get both forward
  // links.
  mail.files.messages = {Letter("John Smith"), Letter("Mary Jones"), Letter("John Smith")};
  Build({User("John Smith"), User("Mary Jones")}, {mail});
  Open();
  Lines({"Hello."});
  MessageHeader h = RunHeader();
  const int32_t record = Post(h, "John Smith");
  EXPECT_EQ(record, 4);
  EXPECT_EQ(GetI32(HeaderOnDisk(record), H::MessageNumber), 4);
  EXPECT_EQ(GetI32(HeaderOnDisk(record), H::PrevLetter), 3);
  EXPECT_EQ(GetI32(HeaderOnDisk(record), H::PrevInArea), 3);
  EXPECT_EQ(GetI32(HeaderOnDisk(3), H::NextLetter), 4);
  EXPECT_EQ(GetI32(HeaderOnDisk(3), H::NextInArea), 4);
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(MemberNamed(r, "JOHN SMITH").letters, (std::vector<int32_t>{1, 3, 4}));
  // Mary's chain has to come through a post to someone else unchanged.
  EXPECT_EQ(MemberNamed(r, "MARY JONES").letters, std::vector<int32_t>{2});
}

// A recipient known only by an alias is chained to the alias's user where recipients are
// looked up as in the mail area: MailAreaFlag set, or the area named exactly MAIL.
TEST_F(PostTest, AnAliasIsFollowedOnlyInAMailArea) {
  struct Case {
    const char* name;
    bool mailFlag;
    bool chained;
  };
  const Case cases[] = {
      {"MAIL", true, true},
      {"MAIL", false, true},
      {"LETTERS", true, true},
      {"GENERAL", false, false},
  };
  std::vector<board::BoardArea> areas;
  for (const Case& c : cases) areas.push_back(Area(c.name, c.mailFlag));
  // The first two cases share one area, so only one of the two MAIL entries may be built.
  areas.erase(areas.begin() + 1);  // one MAIL area on the board; its flag is set per case below
  Build({User("Mary Jones", "Zapper")}, areas);
  Lines({"Hello."});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.mailFlag ? " flagged" : " not flagged"));
    // The flag is written into the status block on disk while the area is closed, so that the open
    // which follows reads it.
    board::PokeBytes(PathOf(c.name, ".HDR"), board::status::FileOffset + board::status::MailAreaFlag,
                     {static_cast<uint8_t>(c.mailFlag)});
    const Bytes memberBefore = board::ReadFileBytes(PathOf(c.name, ".MBR"));
    Open(c.name);
    MessageHeader h = RunHeader();
    const int32_t record = Post(h, "Zapper");
    ASSERT_NE(record, 0);
    const Bytes disk = HeaderOnDisk(record, c.name);
    // Following the alias decides whose chain the letter joins; it must not rewrite the name the
    // sender gave.
    EXPECT_EQ(board::GetPString(disk, H::ToName), "Zapper") << "the header keeps the alias";
    const areacheck::CheckResult r = Check(c.name);
    EXPECT_TRUE(AreaOk(r));
    const areacheck::Member& mary = MemberNamed(r, "MARY JONES");
    if (c.chained) {
      ASSERT_FALSE(mary.letters.empty());
      // Only the last letter is compared, because MAIL is posted to in two cases and Mary already
      // has a letter there the second time.
      EXPECT_EQ(mary.letters.back(), h.MessageNumber());
      EXPECT_EQ(mary.lastLetterRecord, record);
    } else {
      EXPECT_TRUE(mary.letters.empty());
      // Comparing the whole member file also rules out a change to any record other than Mary's.
      EXPECT_EQ(board::ReadFileBytes(PathOf(c.name, ".MBR")), memberBefore);
      EXPECT_EQ(GetI32(disk, H::PrevLetter), 0);
    }
    CloseArea();
  }
}

TEST_F(PostTest, ALetterToNobodyAfterOneToAMemberHasNoLetterLinks) {
  Build({User("John Smith")}, {Area("MAIL", true)});
  Open();
  Lines({"Hello."});
  MessageHeader h = RunHeader();
  Post(h, "John Smith");
  Post(h, "John Smith");
  // Guards the test itself: without a leftover link in the header, the zero expected below would
  // prove nothing.
  ASSERT_EQ(h.PrevLetter(), 1) << "the header still holds the last post's link";
  // A post to a member leaves the forward links at zero, so values are planted here. All three
  // letter links then have something to be cleared.
  h.SetNextLetter(77);
  h.SetNextLetterRecord(78);
  const Bytes memberBefore = board::ReadFileBytes(PathOf("MAIL", ".MBR"));

  const int32_t record = Post(h, "Nobody Here");
  ASSERT_NE(record, 0);
  const Bytes disk = HeaderOnDisk(record);
  EXPECT_EQ(GetI32(disk, H::MessageNumber), 3);
  EXPECT_EQ(GetI32(disk, H::PrevLetter), 0);
  EXPECT_EQ(GetI32(disk, H::NextLetter), 0);
  EXPECT_EQ(GetI32(disk, H::NextLetterRecord), 0);
  EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".MBR")), memberBefore);
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  // Message 3 belongs to the area chain but to nobody's letter chain.
  EXPECT_EQ(r.LetterHolders(3), std::vector<std::string>{});
  EXPECT_EQ(MemberNamed(r, "JOHN SMITH").letters, (std::vector<int32_t>{1, 2}));
}

// An empty name matches no member, yet the message is stored with its text and the member file
// stays the same byte for byte.
TEST_F(PostTest, AnEmptyToNameIsStoredAndTouchesNoMember) {
  Build({User("John Smith")}, {Area("MAIL", true)});
  Open();
  Lines({"Hello."});
  const Bytes memberBefore = board::ReadFileBytes(PathOf("MAIL", ".MBR"));
  MessageHeader h = RunHeader();
  const int32_t record = Post(h, "");
  ASSERT_NE(record, 0);
  EXPECT_EQ(board::GetPString(HeaderOnDisk(record), H::ToName), "");
  EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".MBR")), memberBefore);
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  ASSERT_NE(r.FindMessage(1), nullptr);
  EXPECT_EQ(r.FindMessage(1)->lines, (std::vector<std::string>{"Hello."}));
}

// ---- numbers and keys ----------------------------------------------------------------------

TEST_F(PostTest, AHighestNumberBelowTheIndexIsRaisedPastIt) {
  board::BoardArea mail = Area("MAIL", true);
  mail.files.messages = {Letter("John Smith"), Letter("John Smith")};
  // The two letters are numbered 11 and 12. With the highest number set back to 10, simply adding
  // one would give 11 again; the post has to go past the index's largest number and take 13.
  mail.files.firstNumber = 11;
  Build({User("John Smith")}, {mail});
  board::PokeI32(PathOf("MAIL", ".HDR"), board::status::FileOffset + board::status::HighestNumber, 10);
  Open();
  Lines({"Hello."});
  MessageHeader h = RunHeader();
  const int32_t record = Post(h, "John Smith");
  ASSERT_EQ(record, 3);
  EXPECT_EQ(h.MessageNumber(), 13);
  EXPECT_EQ(GetI32(HeaderOnDisk(record), H::MessageNumber), 13);
  EXPECT_EQ(GetI32(HeaderOnDisk(record), H::PrevInArea), 12);
  EXPECT_EQ(GetI32(HeaderOnDisk(record), H::PrevLetter), 12);
  namespace S = board::status;
  EXPECT_EQ(StatusField(S::HighestNumber), 13);
  EXPECT_EQ(StatusField(S::FirstNumber), 11);
  EXPECT_EQ(StatusField(S::LastNumber), 13);
  // The count follows the messages present, not their numbers: two built and one posted.
  EXPECT_EQ(StatusField(S::MessageCount), 3);
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(MemberNamed(r, "JOHN SMITH").letters, (std::vector<int32_t>{11, 12, 13}));
}

// Another node posted since this one opened the area: the status block read at the lock,
// not the copy from the open, numbers the letter.
TEST_F(PostTest, ANumberGivenOutByAnotherNodeMeanwhileIsNotGivenAgain) {
  Build({User("John Smith")}, {Area("MAIL", true)});
  Open();
  Lines({"Hello."});
  MessageHeader h = RunHeader();
  ASSERT_NE(Post(h, "John Smith"), 0);
  // Only the highest number is changed, as if numbers up to 50 had been given out. The new letter
  // gets 51, but its backward link still names message 1, the last one actually in the area. Gaps
  // in the numbering are allowed.
  board::PokeI32(PathOf("MAIL", ".HDR"), board::status::FileOffset + board::status::HighestNumber, 50);
  const int32_t record = Post(h, "John Smith");
  EXPECT_EQ(GetI32(HeaderOnDisk(record), H::MessageNumber), 51);
  EXPECT_EQ(GetI32(HeaderOnDisk(record), H::PrevInArea), 1);
  EXPECT_EQ(StatusField(board::status::HighestNumber), 51);
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(MemberNamed(r, "JOHN SMITH").letters, (std::vector<int32_t>{1, 51}));
}

// The hints to the area's last message and the member's last letter name a record that
// holds another message: the messages are found by number all the same.
TEST_F(PostTest, StaleHintsAreNotTrusted) {
  board::BoardArea mail = Area("MAIL", true);
  mail.files.messages = {Letter("John Smith"), Letter("John Smith"), Letter("John Smith")};
  Build({User("John Smith")}, {mail});
  // The area's last message is in record 3, but the hint now points at record 1.
  board::PokeI32(PathOf("MAIL", ".HDR"), board::status::FileOffset + board::status::LastHeaderRecord, 1);
  // The record number is copied out within this statement, while the temporary result of Check
  // still exists.
  const int32_t member = MemberNamed(Check(), "JOHN SMITH").record;
  const Bytes mbr = board::ReadFileBytes(PathOf("MAIL", ".MBR"));
  // The four bytes at offset 4 of the member file give the start of its records. Records are 128
  // bytes long and numbered from 1, so record 2 begins 128 bytes after that start. The last-letter
  // hint is set to record 2, while John's last letter is in record 3.
  board::PokeI32(
      PathOf("MAIL", ".MBR"),
      static_cast<size_t>(GetI32(mbr, 4)) + static_cast<size_t>(member - 1) * 128 + board::member::LastLetterRecord, 2);
  Open();
  Lines({"Hello."});
  MessageHeader h = RunHeader();
  const int32_t record = Post(h, "John Smith");
  ASSERT_EQ(record, 4);
  // Both forward links must land in record 3. Had a hint been believed, record 1 or 2 would now
  // point at message 4, and the messages between would have dropped out of the chain.
  EXPECT_EQ(GetI32(HeaderOnDisk(3), H::NextInArea), 4);
  EXPECT_EQ(GetI32(HeaderOnDisk(3), H::NextLetter), 4);
  EXPECT_EQ(GetI32(HeaderOnDisk(1), H::NextInArea), 2) << "the hinted record is left alone";
  EXPECT_EQ(GetI32(HeaderOnDisk(2), H::NextLetter), 3);
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(MemberNamed(r, "JOHN SMITH").letters, (std::vector<int32_t>{1, 2, 3, 4}));
}

// The random parts the next keys will get: the generator is seeded from the time of day at
// the message base's start, so a restart at the same virtual time gives the same ones.
std::vector<int> NextRandomParts(int count) {
  // Since this resets the message base, it is called before an area is opened.
  MessageBaseReset();
  MessageBaseStart();
  std::vector<int> parts;
  for (int i = 0; i < count; ++i) parts.push_back(MessageKeyRandom());
  // Started a second time to rewind the generator, so that the caller's first key gets parts[0],
  // the second parts[1], and so on.
  MessageBaseReset();
  MessageBaseStart();
  return parts;
}

// Keys worked out by hand from the bit layout; r is added (or, where the year field sets
// the top bit and the key is negated, taken away).
TEST_F(PostTest, MakeMessageKeyPacksDateAndTime) {
  // From the low end a key holds 7 random bits, 6 for the minute, 5 for the hour, 5 for the day, 4
  // for the month and 5 for the year. The year field is the two-digit year less 87, modulo 32: for
  // 26 that is -61, which gives 3. For the first case the fields add up as 0x18000000 + 0x06000000
  // + 0x580000 + 0x4000 + 0x600 = 0x1E584600.
  struct Case {
    uint8_t year, month, day, hour, minute;
    int32_t withoutRandom;
    int sign;
  };
  const Case cases[] = {
      {26, 12, 22, 2, 12, 0x1E584600, 1},    // 2026: year field 3
      {87, 1, 1, 0, 0, 0x00840000, 1},       // 1987: year field 0
      {99, 2, 3, 4, 5, 0x610C8280, 1},       // 1999: year field 12
      {10, 6, 15, 13, 45, 0x64C24980, -1},   // 2010: year field 19, negated
      {86, 12, 31, 23, 59, 0x01810280, -1},  // 2086: year field 31, negated
  };
  const std::vector<int> parts = NextRandomParts(static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    MessageHeader h;
    const uint8_t time[2] = {c.hour, c.minute};
    const uint8_t date[3] = {c.year, c.month, c.day};
    h.SetPostTime(time);
    h.SetPostDate(date);
    // Each call uses up one random part, so the cases must run in the order of parts.
    const int32_t key = MakeMessageKey(h);
    EXPECT_GE(parts[i], 0);
    EXPECT_LE(parts[i], 127);
    // When the packed value is negated, the random part is negated with it, so the hand-made key
    // goes down by that part instead of up.
    EXPECT_EQ(key, c.withoutRandom + c.sign * parts[i]);
    EXPECT_EQ(key, board::MakeMessageKey(c.year, c.month, c.day, c.hour, c.minute, static_cast<uint8_t>(parts[i])));
    EXPECT_GT(key, 0);
  }
}

TEST_F(PostTest, KeysTakenAlreadyAreLoweredToFreeOnes) {
  // The board already holds many letters of the same minute, so most keys of that minute
  // are taken.
  board::BoardArea mail = Area("MAIL", true);
  // One minute has only 128 keys, for random parts 0 to 127. These 140 letters need distinct keys,
  // so some of them must lie outside the minute's own range.
  for (int i = 0; i < 140; ++i) mail.files.messages.push_back(Letter("John Smith"));
  Build({User("John Smith")}, {mail});
  std::set<int32_t> taken;
  for (const areacheck::Message& m : Check().messages) taken.insert(m.key);
  // Fewer entries in the set would mean that two of the built letters share a key.
  ASSERT_EQ(taken.size(), 140u);

  const int kPosts = 4;
  // Fetched before Open, because the helper restarts the message base.
  const std::vector<int> parts = NextRandomParts(kPosts);
  Open();
  Lines({"Hello."});
  MessageHeader h = RunHeader();
  const int32_t base = board::MakeMessageKey(kYear, kMonth, kDay, kHour, kMinute, 0);
  int lowered = 0;
  for (int i = 0; i < kPosts; ++i) {
    // A model of the expected search: begin at the random key and go down by one until a key is
    // free. With base+5 and base+4 taken, a random part of 5 gives base+3.
    int32_t expected = base + parts[static_cast<size_t>(i)];
    while (taken.count(expected)) --expected;
    if (expected != base + parts[static_cast<size_t>(i)]) ++lowered;
    // The key just given counts as taken for the posts that follow.
    taken.insert(expected);
    const int32_t record = Post(h, "John Smith");
    ASSERT_NE(record, 0);
    EXPECT_EQ(GetI32(HeaderOnDisk(record), H::MessageKey), expected) << "post " << i;
    // The thread root has to be the lowered key, not the one first drawn.
    EXPECT_EQ(GetI32(HeaderOnDisk(record), H::ThreadRoot), expected);
    EXPECT_EQ(h.MessageKey(), expected);
  }
  EXPECT_GT(lowered, 0) << "the fixture should make keys collide";
  EXPECT_TRUE(AreaOk(Check()));
}

// ---- the stored text -----------------------------------------------------------------------

std::string Stream(const std::vector<std::string>& lines) {
  // Every line ends in a carriage return, the last one and empty ones too. The letter in the next
  // test comes to 8 + 9 + 1 + 6 = 24 bytes.
  std::string s;
  for (const std::string& l : lines) s += l + '\r';
  return s;
}

TEST_F(PostTest, TheTextIsStoredPlainOrCompressedAsTheAreaAsks) {
  // The letter includes an empty line and a run of one character, so that the compressed form is
  // checked on those as well as on words.
  const std::vector<std::string> letter = {"the cat", "and then", "", "-----"};
  struct Case {
    const char* area;
    bool compress;
    std::string stream;
  };
  const Case cases[] = {
      {"PLAIN", false, Stream(letter)},
      {"PACKED", true, Stream({"\x06\x1C\xE3\x12", "\x06\x1E\x9C\x6E", "", "\x01\x05\x2D"})},
  };
  Build({User("John Smith")}, {Area("PLAIN", false, false), Area("PACKED", false, true)});
  // The text is filled once and posted to both areas, first plain and then compressed.
  Lines(letter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    Open(c.area);
    MessageHeader h = RunHeader();
    const int32_t record = Post(h, "John Smith");
    ASSERT_NE(record, 0);
    // The header's text record leads to the block in the text file. Both forms of the letter fit
    // in one block, so the next-block link checked below must be zero.
    const Bytes block = board::RecordOf(board::ReadFileBytes(PathOf(c.area, ".MSG")),
                                        GetI32(HeaderOnDisk(record, c.area), H::TextRecord));
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[board::block::BlockFlag], 1);
    // The length is checked before the bytes are compared, so the iterators below stay inside the
    // block.
    ASSERT_EQ(static_cast<size_t>(block[board::block::BlockUsed]), c.stream.size());
    EXPECT_EQ(std::string(block.begin() + board::block::BlockData,
                          block.begin() + board::block::BlockData + static_cast<long>(c.stream.size())),
              c.stream);
    EXPECT_EQ(GetI32(block, board::block::NextBlock), 0);
    const areacheck::CheckResult r = Check(c.area);
    EXPECT_TRUE(AreaOk(r));
    ASSERT_NE(r.FindMessage(1), nullptr);
    // For the compressed area this covers the way back too: the checker has to unpack the stream
    // into the same four lines.
    EXPECT_EQ(r.FindMessage(1)->lines, letter) << "the board's readers get the letter back";
    CloseArea();
  }
  // The letter itself is not changed by the compression.
  EXPECT_EQ(TextGetLine(*text, 1), "the cat");
}

TEST_F(PostTest, ALongLetterRunsOnOverChainedBlocks) {
  Build({User("John Smith")}, {Area("MAIL", true)});
  Open();
  std::vector<std::string> letter;
  // Each line is one repeated letter, so a piece lost or swapped at a block boundary shows in the
  // joined text.
  for (int i = 0; i < 9; ++i) letter.push_back(std::string(76, static_cast<char>('a' + i)));
  Lines(letter);
  MessageHeader h = RunHeader();
  const int32_t record = Post(h, "John Smith");
  ASSERT_NE(record, 0);
  const Bytes msg = board::ReadFileBytes(PathOf("MAIL", ".MSG"));
  std::string stored;
  int blocks = 0;
  // The limit of ten blocks ends the walk even if the chain loops back on itself.
  for (int32_t b = GetI32(HeaderOnDisk(record), H::TextRecord); b != 0 && blocks < 10; ++blocks) {
    const Bytes block = board::RecordOf(msg, b);
    ASSERT_EQ(block[board::block::BlockFlag], 1);
    b = GetI32(block, board::block::NextBlock);
    // Only the last block may be short.
    EXPECT_EQ(block[board::block::BlockUsed] == 250, b != 0);
    stored.append(block.begin() + board::block::BlockData,
                  block.begin() + board::block::BlockData + block[board::block::BlockUsed]);
  }
  EXPECT_EQ(blocks, 3);  // 9 x 77 = 693 bytes
  EXPECT_EQ(stored, Stream(letter));
  EXPECT_TRUE(AreaOk(Check()));
}

// ---- nothing stored ------------------------------------------------------------------------

TEST_F(PostTest, ALetterWithoutLinesStoresNothing) {
  Build({User("John Smith")}, {Area("MAIL", true)});
  Open();
  // Nothing has been added to the text. All three files are compared whole, so even a file that
  // only grew would be noticed.
  const Bytes hdr = board::ReadFileBytes(PathOf("MAIL", ".HDR"));
  const Bytes msg = board::ReadFileBytes(PathOf("MAIL", ".MSG"));
  const Bytes mbr = board::ReadFileBytes(PathOf("MAIL", ".MBR"));
  MessageHeader h = RunHeader();
  EXPECT_EQ(Post(h, "John Smith"), 0);
  EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".HDR")), hdr);
  EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".MSG")), msg);
  EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".MBR")), mbr);
}

// Another node holds one of the three files' lock bytes 0 to 11 for longer than the lock
// waits: the post gives up with the LOCK report, writes nothing, and holds no lock after.
TEST_F(PostTest, ALockThatCannotBeHadStoresNothing) {
  Build({User("John Smith")}, {Area("MAIL", true)});
  Lines({"Hello."});
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    SCOPED_TRACE(ext);
    const std::string path = PathOf("MAIL", ext);
    // The lock is held by a separate process, since on POSIX systems a process's own record locks
    // do not conflict with each other.
    ChildProcess node([path](ChildProcess::Channel& ch) {
      platform::FileSystem& real = platform::RealFileSystem();
      platform::FileHandle handle;
      // If the file cannot be opened or locked, the child ends without sending anything, and the
      // check for the word "locked" stops the test.
      if (real.Open(path, true, &handle) != 0 || real.Lock(handle, true, 0, 12) != 0) return 1;
      ch.Send("locked");
      // The child keeps the handle, and with it the lock, until it is asked to release; it leaves
      // the loop when nothing more can be received.
      for (std::string line; ch.Receive(&line);) {
        if (line == "release") {
          real.Lock(handle, false, 0, 12);
          ch.Send("released");
        }
      }
      return 0;
    });
    // Waiting for this word makes sure the lock is held before the post is tried.
    ASSERT_EQ(node.Receive(), "locked");
    Open();
    const Bytes hdr = board::ReadFileBytes(PathOf("MAIL", ".HDR"));
    const Bytes msg = board::ReadFileBytes(PathOf("MAIL", ".MSG"));
    const Bytes mbr = board::ReadFileBytes(PathOf("MAIL", ".MBR"));
    platform::ClrScr();
    // The counts start after Open, so they cover the post alone.
    fs.ResetCounts();

    MessageHeader h = RunHeader();
    EXPECT_EQ(Post(h, "John Smith"), 0);
    EXPECT_EQ(fs.Count(platform::FileOp::Write), 0);
    // A lower bound, because the count is not limited to the file that is blocked.
    EXPECT_GE(fs.Count(platform::FileOp::Lock), kLockTries);
    EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".HDR")), hdr);
    EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".MSG")), msg);
    EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".MBR")), mbr);
    EXPECT_NE(platform::ConsoleScreen().Text().find("LOCK Error 33 on file " + path), std::string::npos)
        << platform::ConsoleScreen().Text();
    // All three depths are checked, since files locked before the blocked one have to be let go as
    // well.
    EXPECT_EQ(TheArea.HeaderFile.LockDepth, 0);
    EXPECT_EQ(TheArea.TextFile.LockDepth, 0);
    EXPECT_EQ(TheArea.MemberFile.LockDepth, 0);

    // Once the other node lets go, the next post goes through whole.
    EXPECT_EQ(node.Ask("release"), "released");
    // The same header is used again, which shows that a refused post does not spoil it for the
    // next attempt.
    EXPECT_NE(Post(h, "John Smith"), 0);
    EXPECT_TRUE(AreaOk(Check()));
    CloseArea();
  }
  // One message for each of the three rounds: the refused posts were not counted.
  EXPECT_EQ(StatusField(board::status::MessageCount), 3);
}

}  // namespace

// ---- what a post writes, and when ----------------------------------------------------------

namespace {

// The new header is written once, whole, with every link it ends with; nothing on the file
// names it (a bucket head, the header before it in a chain) before it is there.
TEST_F(PostTest, TheNewHeaderGoesOutOnceBeforeAnythingNamesIt) {
  Build({User("Ann"), User("Bob")}, {Area("MAIL", true)});
  Open();
  Lines({"Hello.", "", "The board"});
  MessageHeader h = RunHeader();
  ASSERT_NE(Post(h, "Ann"), 0);  // the area chain and Ann's letter chain get a predecessor
  std::vector<Bytes> beforeEach;
  // The hook copies the header file at every write operation, whichever file is being written. An
  // index entry that appears too early therefore shows up even between writes to the text or
  // member file.
  fs.onOp = [&](platform::FileOp op, int64_t) {
    if (op == platform::FileOp::Write) beforeEach.push_back(board::ReadFileBytes(PathOf("MAIL", ".HDR")));
  };
  const int32_t r = Post(h, "Ann");
  // The hook refers to a local vector, so it is removed as soon as the post is over.
  fs.onOp = nullptr;
  ASSERT_NE(r, 0);
  const Bytes after = board::ReadFileBytes(PathOf("MAIL", ".HDR"));
  // With the final state added at the end, entries i and i + 1 stand on either side of write i.
  beforeEach.push_back(after);
  const Bytes final = board::RecordOf(after, r);
  // The head of the number bucket, at four bytes an entry. This is the second post, so its number
  // is 2 and the position is 140 + 8 = 148.
  const size_t numberHead = 140 + 4 * static_cast<size_t>(h.MessageNumber() % 1024);
  int changes = 0;
  for (size_t i = 0; i + 1 < beforeEach.size(); ++i) {
    const Bytes& now = beforeEach[i + 1];
    // While the file is shorter than it ends up, the record counts as empty, so it is not read
    // past the end of the snapshot.
    const Bytes mine = now.size() >= after.size() ? board::RecordOf(now, r) : Bytes{};
    // Each change of the record must lead straight to its final bytes. A header written first and
    // given its links later would fail at the first of those writes.
    if (mine != (beforeEach[i].size() >= after.size() ? board::RecordOf(beforeEach[i], r) : Bytes{})) {
      ++changes;
      EXPECT_EQ(mine, final) << "write " << i + 1;
    }
    // From the moment the bucket names the record, a reader can reach it, so its contents must
    // already be complete.
    if (now.size() >= numberHead + 4 && GetI32(now, numberHead) == r) {
      EXPECT_EQ(mine, final) << "write " << i + 1;
    }
  }
  // Exactly one change also rules out the case where the header never differs from what the record
  // held before.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(AreaOk(Check()));
}

// A member's chain end names its last letter by number: no moment of a post has it on the
// file before the number index does, with the record caches and without them (too little
// memory), or a stop there would let the next letter take the same number and the member's
// chain end lead to it.
TEST_F(PostTest, TheMembersChainEndNeverComesBeforeTheNumbersIndexEntry) {
  for (bool caches : {true, false}) {
    SCOPED_TRACE(caches ? "with the record caches" : "without them");
    Build({User("Ann"), User("Bob")}, {Area("MAIL", true)});
    Open();
    Lines({"Hello."});
    MessageHeader h = RunHeader();
    ASSERT_NE(Post(h, "Bob"), 0);
    if (!caches) platform::SetHeapOverride(4000, 18000);
    int checked = 0;
    int32_t number = 0, record = 0;
    const int32_t annRecord = MemberNamed(Check(), "ANN").record;
    // Before each write and after the last: Ann's chain end against the index.
    auto look = [&] {
      const Bytes mbr = board::ReadFileBytes(PathOf("MAIL", ".MBR"));
      const Bytes hdr = board::ReadFileBytes(PathOf("MAIL", ".HDR"));
      const Bytes ann = board::RecordOf(mbr, annRecord);
      if (number == 0 || GetI32(ann, 57) != number) return;  // LastLetter
      ++checked;
      EXPECT_EQ(GetI32(hdr, 140 + 4 * static_cast<size_t>(number % 1024)), record);
    };
    number = StatusField(board::status::HighestNumber) + 1;
    record = board::GetI32(board::ReadFileBytes(PathOf("MAIL", ".HDR")), 8);  // FreeHead
    fs.onOp = [&](platform::FileOp op, int64_t) {
      if (op == platform::FileOp::Write) look();
    };
    ASSERT_EQ(Post(h, "Ann"), record);
    fs.onOp = nullptr;
    look();
    platform::ClearHeapOverride();
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(AreaOk(Check()));
    CloseArea();
  }
}

// Another node may look at a file the moment its lock is let go: everything a hold
// wrote, the writes it put off to the release included, reaches the file before the
// unlock, and in the durable mode reaches the disk (a sync) before it too.
class PostWriteOrderTest : public PostTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PostWriteOrderTest, EveryWriteOfAHoldComesBeforeItsUnlock) {
  const bool durable = GetParam();
  Build({User("Ann"), User("Bob")}, {Area("MAIL", true)});
  FileOpRecorder recorder(fs);
  platform::SetFileSystem(&recorder);
  Open();
  SetDurableWrites(durable);
  Lines({"Hello.", "", "The board"});
  MessageHeader h = RunHeader();
  ASSERT_NE(Post(h, "Ann"), 0);  // the next post has a letter chain and an area chain to link to
  recorder.ops.clear();
  const int32_t r = Post(h, "Ann");
  platform::SetFileSystem(&fs);
  ASSERT_NE(r, 0);
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    SCOPED_TRACE(ext);
    bool held = false, unsynced = false;
    int holdsWithWrites = 0, syncs = 0;
    for (const FileOpRecorder::Op& op : recorder.On(std::string("/MAIL") + ext)) {
      switch (op.op) {
        case platform::FileOp::Lock:
          EXPECT_FALSE(held);
          held = true;
          break;
        case platform::FileOp::Write:
          EXPECT_TRUE(held) << "a write after the unlock";
          if (!unsynced) ++holdsWithWrites;
          unsynced = true;
          break;
        case platform::FileOp::Sync:
          EXPECT_TRUE(held) << "a sync after the unlock";
          unsynced = false;
          ++syncs;
          break;
        case platform::FileOp::Unlock:
          EXPECT_TRUE(held);
          EXPECT_FALSE(durable && unsynced) << "unlocked before the hold's writes reached the disk";
          held = unsynced = false;
          break;
        default: break;
      }
    }
    EXPECT_FALSE(held);
    EXPECT_GE(holdsWithWrites, 1);
    EXPECT_GE(syncs, durable ? 1 : 0);
  }
  EXPECT_TRUE(AreaOk(Check()));
}

INSTANTIATE_TEST_SUITE_P(Modes, PostWriteOrderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Durable" : "Plain"; });

// A run posts one letter many times; a letter changed in between is posted as it is then.
TEST_F(PostTest, AChangedLetterIsPostedAsItIsNow) {
  Build({User("Ann"), User("Bob")}, {Area("MAIL", true, true)});
  Open();
  Lines({"First line."});
  MessageHeader h = RunHeader();
  ASSERT_NE(Post(h, "Ann"), 0);
  // The same text object gains a line between two posts, so a stream prepared for the first post
  // may not be used for the second.
  Lines({"Second line."});
  ASSERT_NE(Post(h, "Bob"), 0);
  // TextFree leaves the reference null. The new object may get the old one's address and again has
  // a single line, so neither of these can tell that the letter is a different one.
  TextFree(text);
  text = std::make_unique<MessageText>();
  TextInit(*text);
  Lines({"Another letter."});
  ASSERT_NE(Post(h, "Ann"), 0);
  const areacheck::CheckResult r = Check();
  ASSERT_TRUE(AreaOk(r));
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0].lines, std::vector<std::string>{"First line."});
  // The second message holds both lines, while the first keeps the one it was posted with.
  EXPECT_EQ(r.messages[1].lines, (std::vector<std::string>{"First line.", "Second line."}));
  EXPECT_EQ(r.messages[2].lines, std::vector<std::string>{"Another letter."});
}

}  // namespace

// ---- letters in batches ----------------------------------------------------------------------

namespace {

// Records a cache of f still has to write, or an owner's write that waits.
bool Deferred(const SharedFile& f) {
  for (int16_t s = 0; s < f.CacheCount; ++s)
    if (f.CacheSlots[static_cast<size_t>(s)].Dirty) return true;
  return !f.LaterWrites.empty();
}

// A batch takes the three locks once, writes nothing while its letters are posted (another
// node sees the files as they were), and at its release the letters are there all at once,
// as letter-by-letter posts leave them.
TEST_F(PostTest, ABatchTakesTheLocksOnceAndItsLettersReachTheFilesAtItsRelease) {
  Build({User("Ann"), User("Bob"), User("Cid")}, {Area("MAIL", true)});
  FileOpRecorder recorder(fs);
  platform::SetFileSystem(&recorder);
  Open();
  Lines({"Hello.", "", "The board"});
  MessageHeader h = RunHeader();
  ASSERT_NE(Post(h, "Ann"), 0);
  const Bytes hdr = board::ReadFileBytes(PathOf("MAIL", ".HDR"));
  const Bytes msg = board::ReadFileBytes(PathOf("MAIL", ".MSG"));
  const Bytes mbr = board::ReadFileBytes(PathOf("MAIL", ".MBR"));
  recorder.ops.clear();
  for (const char* to : {"Ann", "Bob", "Cid", "Nobody"}) {
    h.SetToName(to);
    ASSERT_NE(PostInBatch(*text, h), 0) << to;
  }
  EXPECT_EQ(BatchLetters(), 4);
  EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".HDR")), hdr);
  EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".MSG")), msg);
  EXPECT_EQ(board::ReadFileBytes(PathOf("MAIL", ".MBR")), mbr);
  EndBatch();
  EXPECT_EQ(BatchLetters(), 0);
  platform::SetFileSystem(&fs);
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    SCOPED_TRACE(ext);
    int locks = 0, unlocks = 0;
    for (const FileOpRecorder::Op& op : recorder.On(std::string("/MAIL") + ext)) {
      locks += op.op == platform::FileOp::Lock;
      unlocks += op.op == platform::FileOp::Unlock;
    }
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
  }
  EXPECT_EQ(TheArea.HeaderFile.LockDepth, 0);
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(r.messages.size(), 5u);
  EXPECT_EQ(MemberNamed(r, "ANN").letters.size(), 2u);
  EXPECT_EQ(StatusField(board::status::MessageCount), 5);
}

// A batch ends between two letters once it holds its bound in letters, once its time is
// over, or as soon as a stop of the job waits for every lock to be free; not before.
TEST_F(PostTest, ABatchEndsAtItsBoundsAndForAStopOfTheJob) {
  struct Case {
    const char* what;
    int32_t lettersBound;
    int64_t micros;  // time passing while each letter is posted
    bool jobStop;
    int endsAfter;  // letters; 0: not within five
  };
  const Case cases[] = {
      {"its bound in letters", 3, 0, false, 3},
      {"its time", 100, 700, false, 3},
      {"a stop of the job", 100, 0, true, 1},
      {"neither", 100, 0, false, 0},
  };
  Build({User("Ann"), User("Bob")}, {Area("MAIL", true)});
  Lines({"Hello."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    SetBatchLimits(BatchLimits{c.lettersBound, 2000});
    if (c.jobStop) platform::RequestJobStop(SIGTSTP);
    MessageHeader h = RunHeader();
    int ended = 0;
    for (int i = 1; i <= 5 && ended == 0; ++i) {
      h.SetToName("Ann");
      ASSERT_NE(PostInBatch(*text, h), 0);
      clock.AdvanceMicros(c.micros);
      if (EndBatchWhenDue()) ended = i;
      EXPECT_EQ(TheArea.HeaderFile.LockDepth, ended == 0 ? 1 : 0);
    }
    EXPECT_EQ(ended, c.endsAfter);
    EndBatch();
    platform::ResetSignals();
    EXPECT_FALSE(EndBatchWhenDue());  // none in place
    CloseArea();
  }
  EXPECT_TRUE(AreaOk(Check()));
}

// A batch whose caches fill writes in its middle: the text file and the header file have
// written everything they deferred before a member record (naming a new header) goes out.
TEST_F(PostTest, ABatchWhoseCachesFillWritesTheTextAndTheHeadersBeforeAMember) {
  std::vector<board::UserSpec> users;
  for (int i = 0; i < 120; ++i) users.push_back(User("Member " + std::to_string(100 + i)));
  Build(users, {Area("MAIL", true)});
  FileOpRecorder recorder(fs);
  platform::SetFileSystem(&recorder);
  Open();
  Lines({"Hello.", "", "The board"});
  // Ten slots for the header and the text file, twenty for the member file.
  platform::SetHeapOverride(65536, kCacheMemoryReserve + 10 * 261 + 100);
  int memberWritesInBatch = 0;
  fs.onOp = [&](platform::FileOp op, int64_t) {
    if (op != platform::FileOp::Write || recorder.ops.empty() || !recorder.ops.back().path.ends_with("/MAIL.MBR"))
      return;
    if (TheArea.Batch && TheArea.HeaderFile.LockDepth > 1) ++memberWritesInBatch;
    EXPECT_FALSE(Deferred(TheArea.TextFile));
    EXPECT_FALSE(Deferred(TheArea.HeaderFile));
  };
  MessageHeader h = RunHeader();
  // Members far apart: each read of one brings eight records into the cache.
  for (int i = 0; i < 120; i += 11) {
    h.SetToName("Member " + std::to_string(100 + i));
    ASSERT_NE(PostInBatch(*text, h), 0);
  }
  EndBatch();
  fs.onOp = nullptr;
  platform::SetFileSystem(&fs);
  platform::ClearHeapOverride();
  EXPECT_GT(memberWritesInBatch, 0);  // the member cache did fill
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(r.messages.size(), 11u);
}

// The area closed with a batch in place between two letters (the exit chain after an error
// elsewhere) ends the batch as EndBatch does: its letters are stored and counted.
TEST_F(PostTest, ClosingTheAreaEndsTheBatchInPlace) {
  Build({User("Ann"), User("Bob")}, {Area("MAIL", true)});
  Open();
  Lines({"Hello."});
  MessageHeader h = RunHeader();
  for (const char* to : {"Ann", "Bob"}) {
    h.SetToName(to);
    ASSERT_NE(PostInBatch(*text, h), 0);
  }
  CloseArea();
  EXPECT_FALSE(TheArea.Batch);
  const areacheck::CheckResult r = Check();
  EXPECT_TRUE(AreaOk(r));
  EXPECT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(StatusField(board::status::MessageCount), 2);
}

}  // namespace

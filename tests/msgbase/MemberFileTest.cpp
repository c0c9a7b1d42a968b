/*
 * Checks how a member is found by name in a tree kept inside the member file, and how its record
 * is read and written back. Tests that need a file build an area on disk with a chosen tree shape,
 * open it, and compare what the lookups return with the raw bytes of the file. A lookup folds the
 * name to a key, then follows left and right links by comparing keys, so key folding and
 * comparison are also tested alone, without a file.
 */
#include "msgbase/MemberFile.h"

#include <gtest/gtest.h>

#include "tests/msgbase/AreaFilesFixture.h"

namespace {

using board::Bytes;

// Its first 25 characters are "A NAME THAT IS MUCH LONGE"; cutting at 24 drops the E and gives a
// different key.
const std::string kLong = "A NAME THAT IS MUCH LONGER THAN TWENTY-FIVE";

std::vector<board::MemberSpec> Members(const std::vector<std::string>& names) {
  std::vector<board::MemberSpec> out;
  for (const auto& n : names) out.push_back({n});
  return out;
}

class MemberFileTest : public AreaFilesFixture {
 protected:
  // Member i is record i + 1.
  void Build(const std::vector<std::string>& names, board::TreeShape shape = board::TreeShape::Balanced) {
    board::AreaFileOptions o;
    o.memberShape = shape;
    WriteMail(Area("MAIL"), Members(names), o);
    OpenMail();
  }
  // Read from disk, not through the open area, so a record still held in a lock's cache doesn't
  // show here.
  Bytes Mbr() const { return board::ReadFileBytes(MbrPath()); }
  static Bytes BytesOf(const MemberRecord& m) { return Bytes(m.bytes.begin(), m.bytes.end()); }
  // A recognisable fill: if a lookup that fails touches the caller's record, the byte comparison
  // shows it.
  static MemberRecord Filled() {
    MemberRecord m;
    m.bytes.fill(0x77);
    return m;
  }
};

TEST_F(MemberFileTest, FindsByTheUpperCasedName) {
  // The position in this list fixes the record number. The 0x84 literals are split because b and c
  // are hex digits and would otherwise be taken into the escape.
  const std::vector<std::string> names = {"ALICE",
                                          "bob smith",
                                          "Zoe",
                                          "\x84"
                                          "bc",
                                          kLong,
                                          "O'Brien-2",
                                          "ALICE B"};
  struct Case {
    std::string name;
    int32_t record;  // 0: not found
  } cases[] = {
      {"ALICE", 1},
      {"alice", 1},
      {"Bob Smith", 2},
      {"BOB SMITH", 2},
      {"zOE", 3},
      {"\x84"
       "BC",
       4},  // bytes above 127 are compared as they are
      {"\x84"
       "bc",
       4},
      {"\x8E"
       "BC",
       0},  // the upper-case form of 0x84 in code page 437 is another byte
      {kLong, 5},
      {kLong.substr(0, 25), 5},
      {kLong.substr(0, 25) + "SOMETHING ELSE", 5},  // only the first 25 count
      {kLong.substr(0, 24), 0},
      {"o'brien-2", 6},
      {"alice b", 7},
      {"ALIC", 0},
      {"ALICEX", 0},
      {"", 0},
  };
  // The shape changes only the links between records, so both passes expect the same numbers.
  for (board::TreeShape shape : {board::TreeShape::Balanced, board::TreeShape::InsertionOrder}) {
    Build(names, shape);
    const Bytes mbr = Mbr();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      MemberRecord m = Filled();
      EXPECT_EQ(FindMember(c.name, m), c.record);
      // A hit hands over the whole record as stored; a miss leaves the caller's record as it was.
      EXPECT_EQ(BytesOf(m), c.record ? board::RecordOf(mbr, c.record) : BytesOf(Filled()));
    }
    CloseArea();
  }
}

TEST_F(MemberFileTest, NothingToSearch) {
  Build({});
  MemberRecord m = Filled();
  fs.ResetCounts();
  EXPECT_EQ(FindMember("ALICE", m), 0);
  EXPECT_EQ(fs.Count(platform::FileOp::Read), 1);  // the index header, no record
  EXPECT_EQ(BytesOf(m), BytesOf(Filled()));

  Build({"ALICE"});
  CloseArea();
  // The member file is left out of the selection, so the lookup must give 0 without any read.
  ASSERT_TRUE(OpenArea("MAIL", SelectHeaderFile | SelectTextFile));
  fs.ResetCounts();
  EXPECT_EQ(FindMember("ALICE", m), 0);
  EXPECT_EQ(fs.Count(platform::FileOp::Read), 0);
}

// A tree that loops or leaves the file ends the walk: the name is not found.
TEST_F(MemberFileTest, DamagedTreesEndTheWalk) {
  const std::vector<std::string> sorted = {"ADAM", "BERT", "CARL", "DORA", "EMIL"};
  // Each name is chosen to reach the damaged link. ZED sorts after all five names, so it goes
  // right from record 1 to 5 and meets the link there. CZAR falls between CARL and DORA and turns
  // right at record 3; AARON sorts before ADAM and turns left at record 1.
  struct Case {
    const char* what;
    int32_t record;
    bool right;
    int32_t target;
    std::string name;  // searched
  } cases[] = {
      {"the last node back to the first", 5, true, 1, "ZED"},
      {"a node to itself", 3, true, 3, "CZAR"},
      {"a link past the end", 5, true, 999, "ZED"},
      {"a negative link", 1, false, -7, "AARON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(sorted, board::TreeShape::InsertionOrder);  // a list: each name the right child of the one before
    board::SetTreeLink(MbrPath(), c.record, c.right, c.target);
    MemberRecord m = Filled();
    EXPECT_EQ(FindMember(c.name, m), 0);
    EXPECT_EQ(BytesOf(m), BytesOf(Filled()));
    EXPECT_EQ(FindMember("BERT", m), 2);  // what lies on the way is still found
    CloseArea();
  }
}

TEST_F(MemberFileTest, WriteMemberWritesTheWholeRecordAndNothingForRecordZero) {
  Build({"ALICE", "BOB"});
  // Bytes this program does not interpret, as another program left them.
  for (size_t at : {9u, 43u, 65u, 127u}) board::PokeBytes(MbrPath(), 24 + 128 + at, {static_cast<uint8_t>(at)});
  // Taken after the odd bytes are planted, so they must come through the read, change and write of
  // the record.
  const Bytes before = Mbr();
  MemberRecord m;
  ASSERT_EQ(FindMember("bob", m), 2);
  m.SetFirstLetter(40);
  m.SetLastLetter(41);
  m.SetLastLetterRecord(17);

  ASSERT_TRUE(LockArea(15));
  ASSERT_TRUE(SharedLock(TheArea.MemberFile, 0));  // as a post does around the update
  WriteMember(m, 0);
  WriteMember(m, -1);
  WriteMember(m, 2);
  SharedUnlock(TheArea.MemberFile);
  EXPECT_EQ(Mbr(), before);  // still in the cache of the outer lock
  UnlockArea();

  Bytes expected = before;
  // Record 2 starts after the 24-byte header and one 128-byte record, at 152; the three four-byte
  // fields then lie at 205, 209 and 213.
  const size_t at = 24 + 128;
  board::PutI32(expected, at + 53, 40);
  board::PutI32(expected, at + 57, 41);
  board::PutI32(expected, at + 61, 17);
  EXPECT_EQ(Mbr(), expected);

  MemberRecord again = Filled();
  ReadMember(again, 0);
  EXPECT_EQ(BytesOf(again), BytesOf(Filled()));
  ReadMember(again, 2);
  EXPECT_EQ(again.FirstLetter(), 40);
  EXPECT_EQ(again.LastLetter(), 41);
  EXPECT_EQ(again.LastLetterRecord(), 17);
  EXPECT_EQ(again.MemberName(), "BOB");
}

// As a signed char 0x80 would be negative and sort before Z; unsigned it is 128 against 90.
TEST(CompareMemberNames, BytesByUnsignedValueAPrefixFirst) {
  struct Case {
    std::string key, node;
    CompareResult result;
  } cases[] = {
      {"A", "B", KeyLess},      {"B", "A", KeyGreater},      {"ALICE", "ALICE", KeyEqual},
      {"AL", "ALICE", KeyLess}, {"ALICE", "AL", KeyGreater}, {"", "A", KeyLess},
      {"", "", KeyEqual},       {"\x80", "Z", KeyGreater},  // above 127 sorts after the letters
      {"a", "A", KeyGreater},                               // no folding here: the key is folded before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.node);
    MemberRecord k, n;
    k.SetMemberName(c.key);
    n.SetMemberName(c.node);
    EXPECT_EQ(CompareMemberNames(k.bytes.data(), n.bytes.data()), c.result);
  }
}

// The brace is the character right after z, so it marks the upper end of the range that is folded.
TEST(MemberKey, FirstTwentyFiveCharactersLettersUpperCased) {
  EXPECT_EQ(MemberKey("john q. public"), "JOHN Q. PUBLIC");
  EXPECT_EQ(MemberKey(std::string(30, 'x')), std::string(25, 'X'));
  EXPECT_EQ(MemberKey("\x84\xE1z{"), "\x84\xE1Z{");
}

}  // namespace

/*
 * Tests the user and alias files from opening to closing, then the search of the alias tree.
 * Except in the key comparison at the end, a test first writes its files to a temporary directory,
 * sometimes damages them there, and then opens them through OpenUserFiles. Results are read from
 * return values and from shared globals such as UserFile, AliasFile, AliasFileDamaged and
 * LastFileError. Where file operations are counted, the counters are reset after opening, so the
 * opening itself is not in the numbers.
 */
#include "files/UserFile.h"

#include <gtest/gtest.h>

#include "tests/files/UserFilesFixture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/KeyedIndex.h"
#include "files/Multitasker.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace {

using platform::FileOp;

class UserFileTest : public UserFilesFixture {};

// Security and preference are given as letters, one for each flag that is set, the same notation
// SetOf takes on the checking side.
board::UserSpec User(const std::string& name, int16_t level, const std::string& security, const std::string& preference,
                     uint8_t status = 0, bool deleted = false) {
  board::UserSpec u;
  u.name = name;
  u.accessLevel = level;
  u.security = board::Attributes(security);
  u.preference = board::Attributes(preference);
  u.status = status;
  u.deleted = deleted;
  return u;
}

// Each user covers something different: a plain record, a deleted one, and one with a negative
// level and a nonzero status. ReadsUsersInOrderUntilTheEnd checks these values by position, so the
// order matters.
const std::vector<board::UserSpec> kUsers = {
    User("ANNA ADAMS", 20, "AX", "B"),
    User("BERT BLACK", 10, "", "", 0, true),
    User("CARL COOK", -3, "", "CDE", 7),
};

board::UserFileOptions UserOptions(uint16_t recordSize, int32_t dataOffset = 12) {
  board::UserFileOptions o;
  o.recordSize = recordSize;
  o.dataOffset = dataOffset;
  return o;
}

board::TreeFileOptions TreeOptions(uint16_t recordSize, board::TreeShape shape = board::TreeShape::Balanced) {
  board::TreeFileOptions o;
  o.recordSize = recordSize;
  o.shape = shape;
  return o;
}

// Insertion order makes record numbers and links predictable. The alias tests name records by
// number, which a balanced build would not keep.
const board::TreeFileOptions kInsertionOrder = TreeOptions(0, board::TreeShape::InsertionOrder);

// Flags are numbered from 1, so A is flag 1 and "AX" sets flags 1 and 24. Upper case letters are
// expected, since the number is the distance from 'A'.
AttributeSet SetOf(const std::string& letters) {
  AttributeSet s;
  for (char c : letters) SetFlag(s, c - 'A' + 1);
  return s;
}

TEST_F(UserFileTest, ReadsUsersInOrderUntilTheEnd) {
  board::WriteUserFile(UserPath(), kUsers);
  ASSERT_TRUE(OpenUserFiles());
  EXPECT_FALSE(AliasFile.IsOpen);  // no ALIAS.SL2: still a good start

  std::vector<std::string> names;
  UserRecord r;
  // The end is asked before each read, because reading a record that is not there ends the program
  // instead of returning a failure.
  for (int32_t n = 1; !UserFileAtEnd(); ++n) {
    ReadUserRecord(n, r);
    names.push_back(r.UserName());
    if (n == 1) {
      EXPECT_FALSE(r.IsDeleted());
      EXPECT_EQ(r.AccessLevel(), 20);
      EXPECT_EQ(r.SecurityFlags(), SetOf("AX"));
      EXPECT_EQ(r.PreferenceFlags(), SetOf("B"));
    }
    if (n == 2) {
      EXPECT_TRUE(r.IsDeleted());
    }
    if (n == 3) {
      EXPECT_EQ(r.Status(), 7);
      EXPECT_EQ(r.AccessLevel(), -3);
      EXPECT_EQ(r.PreferenceFlags(), SetOf("CDE"));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ANNA ADAMS", "BERT BLACK", "CARL COOK"}));
}

TEST_F(UserFileTest, HeaderOnlyFileIsAtItsEndAtOnce) {
  board::WriteUserFile(UserPath(), {});
  ASSERT_TRUE(OpenUserFiles());
  EXPECT_TRUE(UserFileAtEnd());
}

// Records start at byte 40 and the file is cut to exactly 40 bytes, so there is no record to read.
// The end check still answers false here, unlike for the header-only file above, and the failure
// shows up at the read as exit code 2 with file error 100.
TEST_F(UserFileTest, DataOffsetBeyondTheHeaderWithoutRecordsIsNotAtEndAndRecordOneFails) {
  board::WriteUserFile(UserPath(), {}, UserOptions(240, 40));
  board::TruncateFile(UserPath(), 40);
  ASSERT_TRUE(OpenUserFiles());
  EXPECT_FALSE(UserFileAtEnd());
  UserRecord r;
  EXPECT_EQ(ExitCodeOf([&] { ReadUserRecord(1, r); }), 2);
  EXPECT_EQ(LastFileError, 100);
}

// A good alias file is present, to show that it does not stay open when the user file cannot be
// opened.
TEST_F(UserFileTest, MissingUserFileIsAFailedOpen) {
  board::WriteAliasFile(AliasPath(), {{"ZED", "ANNA ADAMS"}});
  EXPECT_FALSE(OpenUserFiles());
  EXPECT_FALSE(UserFile.IsOpen);
  EXPECT_FALSE(AliasFile.IsOpen);
}

// Records must hold the fields read and fit the 256-byte buffers they are read into. A
// user file that fails is refused; an alias file that fails is left closed, as a board
// without one (aliases are a fallback), and said to be damaged.
TEST_F(UserFileTest, RecordSizesOutsideTheBuffersAreRefused) {
  // The sizes sit on both sides of each limit: 208 to 256 is accepted for users and 69 to 256 for
  // aliases. A refused user file also keeps a good alias file closed, as with 207 and 80.
  struct Case {
    uint16_t userSize, aliasSize;
    bool userOpens, aliasOpens;
  };
  const Case cases[] = {
      {208, 80, true, true},    {256, 80, true, true},   {207, 80, false, false}, {257, 80, false, false},
      {1000, 80, false, false}, {240, 69, true, true},   {240, 256, true, true},  {240, 68, true, false},
      {240, 257, true, false},  {207, 68, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "user " << c.userSize << ", alias " << c.aliasSize);
    board::WriteUserFile(UserPath(), kUsers, UserOptions(c.userSize));
    board::WriteAliasFile(AliasPath(), {{"ZED", "ANNA ADAMS"}}, TreeOptions(c.aliasSize));
    // The result follows the user file alone: with sizes 240 and 68 the open succeeds although the
    // alias file stays closed.
    EXPECT_EQ(OpenUserFiles(), c.userOpens);
    EXPECT_EQ(UserFile.IsOpen, c.userOpens);
    EXPECT_EQ(AliasFile.IsOpen, c.aliasOpens);
    if (c.userOpens) {
      EXPECT_EQ(AliasFileDamaged, !c.aliasOpens);
      AliasRecord found;
      EXPECT_EQ(FindAlias("ZED", found), c.aliasOpens ? 1 : 0);
    }
    // The next case rewrites both files under the same paths, so they are closed first.
    CloseUserFiles();
  }
  // A header that describes no records (RecordSize 0), or a file too short for its
  // header, is damaged too; a board without the file is not one with a damaged file.
  board::WriteUserFile(UserPath(), kUsers);
  // The lengths are passed explicitly because the bytes contain zeros, at which a plain C string
  // would end. This gives a full 12-byte header with size 0; the other input stops after 3 bytes.
  const std::string zeroSize = std::string(2, '\0') + std::string("\x0c\0\0\0\0\0\0\0\0\0", 10);
  for (const std::string& bytes : {zeroSize, std::string("\x50\0\x0c", 3)}) {
    FILE* f = std::fopen(AliasPath().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_TRUE(OpenUserFiles());
    EXPECT_FALSE(AliasFile.IsOpen);
    EXPECT_TRUE(AliasFileDamaged);
    CloseUserFiles();
  }
  // AliasFileDamaged is still true from the last damaged file, so this also shows that a new open
  // clears it.
  std::remove(AliasPath().c_str());
  ASSERT_TRUE(OpenUserFiles());
  EXPECT_FALSE(AliasFileDamaged);
  CloseUserFiles();
}

TEST_F(UserFileTest, ExitStepClosesFilesLeftOpen) {
  board::WriteUserFile(UserPath(), kUsers);
  board::WriteAliasFile(AliasPath(), {{"ZED", "ANNA ADAMS"}});
  ASSERT_TRUE(OpenUserFiles());
  ASSERT_TRUE(AliasFile.IsOpen);
  // Resetting after the open leaves just the exit step's work in the count: one close for each of
  // the two files.
  fs.ResetCounts();
  platform::RunExitChain();
  EXPECT_FALSE(UserFile.IsOpen);
  EXPECT_FALSE(AliasFile.IsOpen);
  EXPECT_EQ(fs.Count(FileOp::Close), 2);
}

// The exit step must notice that the files are already closed; a second close would show in the
// count.
TEST_F(UserFileTest, ExitStepLeavesClosedFilesAlone) {
  board::WriteUserFile(UserPath(), kUsers);
  ASSERT_TRUE(OpenUserFiles());
  CloseUserFiles();
  fs.ResetCounts();
  platform::RunExitChain();
  EXPECT_EQ(fs.Count(FileOp::Close), 0);
}

// ---- the alias tree

// Built in insertion order, so the shape is known:
//            1 MARY
//        /          \.
//    2 FRED         3 TOM
//    /    \         /
//  4 CAT  5 HAL   6 PAT
const std::vector<board::AliasSpec> kAliases = {
    {"MARY", "MARY MOORE"}, {"FRED", "FRED FOX"}, {"TOM", "TOM TANNER"},
    {"CAT", "CATHY COLE"},  {"HAL", "HAL HILL"},  {"PAT", "PAT PAGE"},
};

// SetUp writes the files but does not open them, so a test can replace or damage them before it
// calls Open.
class AliasTreeTest : public UserFileTest {
 protected:
  void SetUp() override {
    UserFileTest::SetUp();
    board::WriteUserFile(UserPath(), kUsers);
    board::WriteAliasFile(AliasPath(), kAliases, kInsertionOrder);
  }
  // A failed ASSERT in here returns from this helper, not from the test that called it.
  void Open() {
    ASSERT_TRUE(OpenUserFiles());
    ASSERT_TRUE(AliasFile.IsOpen);
    fs.ResetCounts();
  }
  static AliasRecord KeyFor(const std::string& alias) {
    AliasRecord key;
    key.SetAlias(alias);
    return key;
  }
};

TEST_F(AliasTreeTest, SearchOutcomesAndParents) {
  // On a match, parent is the node above the one found. On a miss, found and parent are both the
  // last node visited, and outcome tells on which side of it the key would hang.
  struct Case {
    const char* key;
    CompareResult outcome;
    int32_t found, parent;
  };
  const Case cases[] = {
      {"MARY", KeyEqual, 1, 0},    // the root: no parent
      {"FRED", KeyEqual, 2, 1},    // one step left
      {"TOM", KeyEqual, 3, 1},     // one step right
      {"HAL", KeyEqual, 5, 2},     // left then right
      {"PAT", KeyEqual, 6, 3},     // right then left
      {"AB", KeyLess, 4, 4},       // would go left of CAT
      {"DAN", KeyGreater, 4, 4},   // right of CAT
      {"IVY", KeyGreater, 5, 5},   // right of HAL
      {"ZOE", KeyGreater, 3, 3},   // right of TOM
      {"MAR", KeyGreater, 5, 5},   // a prefix sorts first: left of MARY, then right of HAL
      {"mary", KeyGreater, 3, 3},  // exact: lower case sorts after upper case
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The key is built anew for each case because a match overwrites it with the node found.
    AliasRecord key = KeyFor(c.key);
    TreeSearchResult r = TreeSearch(AliasFile, key.bytes, CompareAliasKeys);
    EXPECT_EQ(r.Outcome, c.outcome);
    EXPECT_EQ(r.FoundRecord, c.found);
    EXPECT_EQ(r.ParentRecord, c.parent);
  }
}

TEST_F(AliasTreeTest, MatchCopiesTheWholeNodeIntoTheKeyRecord) {
  Open();
  std::vector<uint8_t> onDisk = board::RecordOf(board::ReadFileBytes(AliasPath()), 5);
  AliasRecord key = KeyFor("HAL");
  key.bytes.back() = 0xAB;  // beyond the record: must stay as it was
  TreeSearch(AliasFile, key.bytes, CompareAliasKeys);
  ASSERT_EQ(onDisk.size(), AliasFile.RecordSize);
  EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), key.bytes.begin()));
  EXPECT_EQ(key.bytes.back(), 0xAB);

  // HALE sorts after HAL, so the walk passes that node and ends there. A miss must leave the key
  // record untouched.
  AliasRecord miss = KeyFor("HALE");
  AliasRecord before = miss;
  TreeSearch(AliasFile, miss.bytes, CompareAliasKeys);
  EXPECT_EQ(miss.bytes, before.bytes);
}

TEST_F(AliasTreeTest, EmptyTreeReadsNoRecord) {
  board::WriteAliasFile(AliasPath(), {});
  Open();
  AliasRecord key = KeyFor("MARY");
  TreeSearchResult r = TreeSearch(AliasFile, key.bytes, CompareAliasKeys);
  EXPECT_EQ(r.Outcome, KeyLess);
  EXPECT_EQ(r.FoundRecord, 0);
  EXPECT_EQ(r.ParentRecord, 0);
  EXPECT_EQ(fs.Count(FileOp::Read), 1);  // the index header only

  AliasRecord buffer;
  // The fill pattern makes any byte written by a failed lookup visible.
  buffer.bytes.fill(0x5A);
  EXPECT_EQ(FindAlias("MARY", buffer), 0);
  EXPECT_TRUE(std::all_of(buffer.bytes.begin(), buffer.bytes.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(AliasTreeTest, IndexHeaderFields) {
  // The tree holds six keys, so 41 shows that the count comes from the header and is not worked
  // out from the nodes.
  board::SetIndexKeyCount(AliasPath(), 41);
  board::PokeI32(AliasPath(), 16, 77);
  Open();
  IndexHeader h = ReadIndexHeader(AliasFile);
  EXPECT_EQ(h.RootRecord, 1);
  EXPECT_EQ(h.Reserved, 77);
  EXPECT_EQ(h.KeyCount, 41);
  EXPECT_EQ(IndexRoot(AliasFile), 1);
  EXPECT_EQ(IndexKeyCount(AliasFile), 41);
}

// Damaged trees end the walk without a match instead of hanging or reading past the end.
TEST_F(AliasTreeTest, DamagedTreesFindNothing) {
  // Each key is chosen so that its walk reaches the damaged link. DAN goes from MARY to FRED to
  // CAT and then right, back to MARY; GUS goes left at HAL and meets HAL again.
  struct Case {
    const char* name;
    int32_t record;  // 0: the root link
    bool right;
    int32_t target;
    const char* key;
  };
  const Case cases[] = {
      {"leaf links back to the root", 4, true, 1, "DAN"}, {"node links to itself", 5, false, 5, "GUS"},
      {"link beyond the file", 6, false, 99, "OLGA"},     {"negative link", 3, true, -2, "ZOE"},
      {"root beyond the file", 0, false, 7, "MARY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is written afresh so that each case has one damaged link, not those of the cases
    // before it.
    board::WriteAliasFile(AliasPath(), kAliases, kInsertionOrder);
    if (c.record == 0)
      board::SetIndexRoot(AliasPath(), c.target);
    else
      board::SetTreeLink(AliasPath(), c.record, c.right, c.target);
    Open();
    AliasRecord key = KeyFor(c.key);
    TreeSearchResult r = TreeSearch(AliasFile, key.bytes, CompareAliasKeys);
    EXPECT_NE(r.Outcome, KeyEqual);
    // At most one read for the index header and one for each of the six nodes, 7 in all, which is
    // what bounds a walk caught in a loop.
    EXPECT_LE(fs.Count(FileOp::Read), 1 + static_cast<int64_t>(kAliases.size()));
    AliasRecord buffer;
    EXPECT_EQ(FindAlias(c.key, buffer), 0);
    CloseUserFiles();
  }
}

TEST_F(AliasTreeTest, LoopStillFindsKeysBeforeTheLoop) {
  // CAT's right link now leads back to the root, but the walk matches CAT at record 4 before it
  // would follow that link.
  board::SetTreeLink(AliasPath(), 4, true, 1);
  Open();
  AliasRecord buffer;
  EXPECT_EQ(FindAlias("CAT", buffer), 4);
}

TEST_F(AliasTreeTest, FindAliasIsExactAndCutsTo25) {
  const std::string long30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
  std::vector<board::AliasSpec> aliases = kAliases;
  // The stored alias is the first 25 characters, A to Y. It is added last and so becomes record 7,
  // which the 30-character name must find after being cut.
  aliases.push_back({long30.substr(0, 25), "LONG NAME"});
  board::WriteAliasFile(AliasPath(), aliases, kInsertionOrder);
  Open();

  AliasRecord buffer;
  EXPECT_EQ(FindAlias("HAL", buffer), 5);
  EXPECT_EQ(buffer.UserName(), "HAL HILL");
  EXPECT_EQ(buffer.Alias(), "HAL");

  EXPECT_EQ(FindAlias(long30, buffer), 7);
  EXPECT_EQ(buffer.UserName(), "LONG NAME");

  buffer.bytes.fill(0x11);
  AliasRecord before = buffer;
  EXPECT_EQ(FindAlias("Hal", buffer), 0);
  EXPECT_EQ(FindAlias("HA", buffer), 0);
  EXPECT_EQ(buffer.bytes, before.bytes);
}

TEST_F(AliasTreeTest, FindAliasWithoutAnAliasFileFindsNothing) {
  std::remove(AliasPath().c_str());
  // Open is not used here because it insists on an open alias file.
  ASSERT_TRUE(OpenUserFiles());
  ASSERT_FALSE(AliasFile.IsOpen);
  fs.ResetCounts();
  AliasRecord buffer;
  EXPECT_EQ(FindAlias("MARY", buffer), 0);
  EXPECT_EQ(fs.Count(FileOp::Read), 0);
}

TEST(CompareAliasKeys, BytesByUnsignedValuePrefixFirst) {
  struct Case {
    std::string a, b;
    CompareResult expected;
  };
  // Read as a signed char, byte 200 would be -56 and sort before 'A', so that case fails unless
  // bytes are compared as unsigned.
  const Case cases[] = {
      {"ABC", "ABC", KeyEqual},   {"AB", "ABC", KeyLess},      {"ABC", "AB", KeyGreater},
      {"abc", "ABC", KeyGreater}, {"\xC8Z", "AZ", KeyGreater},  // byte 200 sorts after letters
      {"", "A", KeyLess},         {"", "", KeyEqual},
  };
  for (const Case& c : cases) {
    AliasRecord a, b;
    a.SetAlias(c.a);
    b.SetAlias(c.b);
    EXPECT_EQ(CompareAliasKeys(a.bytes.data(), b.bytes.data()), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace

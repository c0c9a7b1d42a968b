// The board builder's bytes against offsets worked out by hand from the record layouts, and the
// shape of the name trees it links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

using namespace board;

namespace {

// One value expected in a built file. The offset counts from the start of the byte vector handed
// to ExpectFields, so it is a file offset for a whole file and a record offset for the result of
// RecordOf. The 64-bit expected value holds both the unsigned 1- and 2-byte reads and the signed
// 4-byte reads without change.
struct Field {
  size_t offset;
  int width;  // 1, 2 or 4 (little-endian)
  int64_t expected;
};

// Widths 1 and 2 are read unsigned and width 4 signed, so a stored 16-bit -1 has to be expected as
// 0xFFFF. Any width other than 1 or 2 is read as four bytes.
int64_t Read(const Bytes& b, size_t offset, int width) {
  if (width == 1) return GetU8(b, offset);
  if (width == 2) return GetU16(b, offset);
  return GetI32(b, offset);
}

// Uses EXPECT, so one run reports each wrong field in the list. The offset is printed in decimal:
// a mismatch at 0x3B shows up as offset 59.
void ExpectFields(const Bytes& b, const std::vector<Field>& fields) {
  for (const Field& f : fields) EXPECT_EQ(Read(b, f.offset, f.width), f.expected) << "at offset " << f.offset;
}

// The offset is that of the length byte, not of the first character: "Alice Ames" has its 10 at
// record offset 17 and its text from 18.
std::string Text(const Bytes& b, size_t offset) { return GetPString(b, offset); }

// Keys of a tree file in walk order, read at keyOffset of each record.
std::vector<std::string> WalkKeys(const Bytes& file, size_t keyOffset) {
  // ASSERT_TRUE cannot be used here because the function returns a value. A broken tree is
  // therefore recorded as a failure, and the keys of whatever records the walk delivered are still
  // returned.
  std::vector<int32_t> order;
  EXPECT_TRUE(WalkTree(file, order));
  std::vector<std::string> keys;
  for (int32_t n : order) keys.push_back(Text(RecordOf(file, n), keyOffset));
  return keys;
}

// Equal neighbours count as sorted, and so does a list of no keys or one key. Callers check the
// number of keys separately, since an empty walk would pass here.
bool SortedBy(KeyOrder order, const std::vector<std::string>& keys) {
  for (size_t i = 1; i < keys.size(); ++i)
    if (CompareKeys(order, keys[i - 1], keys[i]) > 0) return false;
  return true;
}

}  // namespace

// Each colour has a value of its own, so two swapped colour offsets cannot cancel out. The 0xAA
// filler differs from all of them, which makes a byte that was written by mistake visible.
TEST(BoardConfig, FieldsAtTheirOffsets) {
  ConfigSpec c;
  c.nodeCount = 3;
  c.revision = 201;
  c.dataPath = "C:\\BBS\\DATA\\";
  c.delayMethod = 2;
  c.colorNormal = 1;
  c.colorInputFore = 2;
  c.colorInputBack = 3;
  c.colorTitle = 4;
  c.colorPrompt = 5;
  c.colorError = 6;
  c.colorHighlight = 142;
  c.colorChoiceRest = 8;
  c.filler = 0xAA;
  Bytes b = BuildConfig(c);
  ASSERT_EQ(b.size(), 6858u);
  ExpectFields(b, {{0x3B, 2, 3},
                   {0x3D, 2, 201},
                   {0x9B, 1, 12},
                   {0x330, 1, 2},
                   {0x863, 1, 1},
                   {0x864, 1, 2},
                   {0x865, 1, 3},
                   {0x868, 1, 4},
                   {0x86A, 1, 5},
                   {0x86B, 1, 6},
                   {0x86C, 1, 142},
                   {0x86D, 1, 8},
                   // bytes between the colours are not the program's: filler
                   {0x866, 1, 0xAA},
                   {0x867, 1, 0xAA},
                   {0x869, 1, 0xAA},
                   {0, 1, 0xAA}});
  // The text starts at 0x9C, one past its length byte at 0x9B, and has exactly the 12 characters
  // that byte announces.
  EXPECT_EQ(std::string(b.begin() + 0x9C, b.begin() + 0x9C + 12), "C:\\BBS\\DATA\\");

  // One byte below and one above the default 6858: the requested size is met exactly, by cutting
  // or by padding.
  c.fileSize = 6857;
  EXPECT_EQ(BuildConfig(c).size(), 6857u);
  c.fileSize = 6859;
  EXPECT_EQ(BuildConfig(c).size(), 6859u);
}

TEST(BoardUserFile, HeaderAndRecordFields) {
  std::vector<UserSpec> users(2);
  users[0].name = "Alice Ames";
  users[0].accessLevel = 50;
  users[0].security = Attributes("AX");
  users[0].preference = Attributes("bcd");
  users[1].name = "Bob Bell";
  users[1].accessLevel = -1;
  users[1].deleted = true;
  UserFileOptions o;
  o.recordSize = 220;
  o.freeRecords = 3;
  Bytes f = BuildUserFile(users, o);
  // 12 header bytes, then two users and three appended free records of 220 bytes each: 1112 bytes
  // in all.
  ASSERT_EQ(f.size(), 12u + 5 * 220);
  // Header: RecordSize 220, DataOffset 12, FreeHead 3 (the first appended free record).
  ExpectFields(f, {{2, 2, 220}, {4, 4, 12}, {8, 4, 3}});
  const size_t r1 = 12, r2 = 12 + 220;
  // A is flag 1 (byte 0 bit 1), X is flag 24 (byte 3 bit 0); b,c,d are flags 2..4.
  ExpectFields(f, {{r1 + 0, 1, 0},
                   {r1 + 17, 1, 10},
                   {r1 + 136, 1, 0x1C},
                   {r1 + 137, 1, 0},
                   {r1 + 202, 1, 0x02},
                   {r1 + 205, 1, 0x01},
                   {r1 + 206, 2, 50},
                   {r2 + 0, 1, 0xFF},
                   {r2 + 206, 2, 0xFFFF}});
  EXPECT_EQ(Text(f, r1 + 17), "Alice Ames");
  EXPECT_EQ(Text(f, r2 + 17), "Bob Bell");  // a deleted user keeps the rest of the record
  // Free chain 3 -> 4 -> 5 -> 0, each 0xFF, 0, link.
  for (int n = 3; n <= 5; ++n) {
    // Records are numbered from 1, so record n starts at 12 + (n - 1) * 220; record 3 is at 452.
    // The link is a record number, not an offset, and 0 ends the chain.
    size_t at = 12 + (n - 1) * 220;
    ExpectFields(f, {{at, 1, 0xFF}, {at + 1, 1, 0}, {at + 2, 4, n == 5 ? 0 : n + 1}});
  }
}

TEST(BoardUserFile, OptionsForHostileFiles) {
  std::vector<UserSpec> users(3);
  users[0].name = "A";
  users[1].name = "B";
  users[1].deleted = true;
  users[2].name = "C";
  UserFileOptions o;
  // With chainDeleted the deleted user's own record joins the free chain. B is record 2, so the
  // free head becomes 2, and the link at 40 + 100 + 2 is 0 because no other record is free.
  o.chainDeleted = true;
  o.dataOffset = 40;
  o.recordSize = 100;  // too short for the program; the fields past it are cut
  Bytes f = BuildUserFile(users, o);
  EXPECT_EQ(f.size(), 40u + 3 * 100);
  ExpectFields(f, {{2, 2, 100}, {4, 4, 40}, {8, 4, 2}, {40 + 100, 1, 0xFF}, {40 + 102, 4, 0}});
  // No users and default options leave just the 12-byte header.
  EXPECT_EQ(BuildUserFile({}, {}).size(), 12u);
}

TEST(BoardAttributes, LettersAndBits) {
  EXPECT_EQ(Attributes(""), 0u);
  EXPECT_EQ(Attributes("A"), 1u << 1);
  EXPECT_EQ(Attributes("x"), 1u << 24);
  EXPECT_EQ(Attributes("AZ?"), 1u << 1);  // Y, Z and others are no attribute letters
  // Letters come back in upper case and in bit order, whatever order they were given in: Q, C and
  // A are bits 17, 3 and 1.
  EXPECT_EQ(AttributeLetters(Attributes("QCA")), "ACQ");
}

// The two orders differ in more than case. The byte 0xC8 sorts before "A" under NoCase, where
// bytes compare as signed, and after it under Exact, where they compare as unsigned. In both
// orders a key that is a prefix of another sorts first.
TEST(BoardKeyOrder, ExactAndNoCase) {
  struct Case {
    KeyOrder order;
    std::string a, b;
    int sign;
  } cases[] = {
      {KeyOrder::NoCase, "abc", "ABC", 0}, {KeyOrder::NoCase, "ab", "abc", -1}, {KeyOrder::NoCase, "b", "A", 1},
      {KeyOrder::NoCase, "\xC8", "A", -1}, {KeyOrder::Exact, "abc", "ABC", 1},  {KeyOrder::Exact, "\xC8", "A", 1},
      {KeyOrder::Exact, "AB", "ABC", -1},  {KeyOrder::Exact, "Zed", "Zed", 0},
  };
  for (const Case& c : cases) {
    int r = CompareKeys(c.order, c.a, c.b);
    // Only the sign of the comparison matters, so any positive or negative result is reduced to 1
    // or -1 before it is compared.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(BoardAliasFile, RecordsAndExactTree) {
  std::vector<AliasSpec> aliases = {
      {"zorro", "Zed Zimmer"},
      {"Ace", "Al Adams"},
      {"ACE", "Bo Brown"},
      {"\x82toile", "Cy Chan"},
      {"Mike", "Mo Moore"},
      {"Ace2", "Di Dunn"},
      {"A very long alias name longer than 25", "Ed Ely"},
  };
  // The shape may change only the links between records. Header, record numbers and walk order
  // must be the same for both shapes, so the same checks run on each.
  for (TreeShape shape : {TreeShape::Balanced, TreeShape::InsertionOrder}) {
    TreeFileOptions o;
    o.shape = shape;
    Bytes f = BuildAliasFile(aliases, o);
    ExpectFields(f, {{2, 2, 80}, {4, 4, 24}, {8, 4, 0}, {20, 4, 7}});
    ASSERT_EQ(f.size(), 24u + 7 * 80);
    Bytes r1 = RecordOf(f, 1);
    // Records stay in input order and only the tree is sorted, so record 1 is still "zorro". The
    // user name takes a length byte and 25 characters from offset 17, which puts the alias at 17 +
    // 26 = 43.
    EXPECT_EQ(Text(r1, 17), "Zed Zimmer");
    EXPECT_EQ(Text(r1, 43), "zorro");
    EXPECT_EQ(Text(RecordOf(f, 7), 43), "A very long alias name lo");  // cut to 25
    std::vector<std::string> keys = WalkKeys(f, 43);
    EXPECT_EQ(keys.size(), 7u);
    EXPECT_TRUE(SortedBy(KeyOrder::Exact, keys));
    // Upper case sorts before lower case, bytes above 127 after everything.
    EXPECT_EQ(keys.front(), "A very long alias name lo");
    EXPECT_EQ(keys.back(), "\x82toile");
  }
  // Insertion order keeps the first record as the root.
  TreeFileOptions o;
  o.shape = TreeShape::InsertionOrder;
  // The first record was inserted into an empty tree and nothing moves it afterwards, although its
  // key "zorro" is nearly the last in order.
  EXPECT_EQ(IndexRoot(BuildAliasFile(aliases, o)), 1);
}

TEST(BoardTreeFile, HolesAndFreeRecordsStayOutOfTheTree) {
  std::vector<AliasSpec> aliases = {{"C", "c"}, {"A", "a"}, {"B", "b"}, {"D", "d"}};
  TreeFileOptions o;
  // Holes are record numbers, not positions in the alias list: the aliases fill the numbers that
  // are left, so A moves from record 2 to record 3.
  o.holes = {2, 4};
  o.freeRecords = 2;
  // 69 is the shortest record that keeps the alias field whole: it starts at 43 and takes a length
  // byte and 25 characters.
  o.recordSize = 69;
  Bytes f = BuildAliasFile(aliases, o);
  ASSERT_EQ(f.size(), 24u + 8 * 69);
  // Records: 1 C, 2 free, 3 A, 4 free, 5 B, 6 D, 7-8 appended free.
  // Chain: the holes in front of the appended ones: 2 -> 4 -> 7 -> 8 -> 0.
  ExpectFields(f, {{8, 4, 2}, {20, 4, 4}});
  std::vector<std::pair<int, int>> chain = {{2, 4}, {4, 7}, {7, 8}, {8, 0}};
  // In a tree file the free link sits at record offset 2, as it does in the user file, and the
  // 0xFF in byte 0 marks the record as free.
  for (auto [n, next] : chain) {
    Bytes r = RecordOf(f, n);
    EXPECT_EQ(r[0], 0xFF) << n;
    EXPECT_EQ(GetI32(r, 2), next) << n;
  }
  std::vector<int32_t> order;
  ASSERT_TRUE(WalkTree(f, order));
  // Record numbers in key order: A is 3, B is 5, C is 1 and D is 6. A free record in the tree
  // would show up here as an extra number.
  EXPECT_EQ(order, (std::vector<int32_t>{3, 5, 1, 6}));
}

TEST(BoardTreeFile, BalancedTreeOfManyKeysIsShallowAndSorted) {
  std::vector<AliasSpec> aliases;
  // 7919 shares no factor with 5000, so the products modulo 5000 give each number from 0 to 4999
  // once, in scattered order. The 5000 keys are thus distinct and do not arrive sorted.
  for (int i = 0; i < 5000; ++i) aliases.push_back({"alias" + std::to_string(i * 7919 % 5000), "u"});
  Bytes f = BuildAliasFile(aliases);
  std::vector<std::string> keys = WalkKeys(f, 43);
  EXPECT_EQ(keys.size(), 5000u);
  EXPECT_TRUE(SortedBy(KeyOrder::Exact, keys));
  // Depth of a balanced tree of 5000 nodes is 13: measure it from the root.
  std::function<int(int32_t)> depth = [&](int32_t n) -> int {
    if (n == 0) return 0;
    Bytes r = RecordOf(f, n);
    // The two child links are at record offsets 1 and 5, and a link of 0 means no child. An empty
    // subtree counts 0, so a single leaf has depth 1.
    return 1 + std::max(depth(GetI32(r, 1)), depth(GetI32(r, 5)));
  };
  // Twelve levels hold at most 4095 nodes and thirteen hold 8191, so 13 is the least depth
  // possible for 5000 nodes.
  EXPECT_EQ(depth(IndexRoot(f)), 13);
}

TEST(BoardTreeFile, WalkStopsAtLoopsAndWildLinks) {
  TempDir dir;
  std::string path = dir / "ALIAS.SL2";
  WriteAliasFile(path, {{"B", "b"}, {"A", "a"}, {"C", "c"}});
  std::vector<int32_t> order;
  ASSERT_TRUE(WalkTree(ReadFileBytes(path), order));
  int32_t root = IndexRoot(ReadFileBytes(path));
  // B is the middle key, so the balanced tree has record 1 as root with A (record 2) on its left
  // and C (record 3) on its right. The links damaged below rely on this layout.
  EXPECT_EQ(root, 1);
  // A walk that only followed links would go round from A to the root and back without end; it has
  // to notice the loop and return false.
  SetTreeLink(path, 2, true, root);  // A's right child points back at the root
  EXPECT_FALSE(WalkTree(ReadFileBytes(path), order));
  // The loop is taken out again first, so that the next failure comes from the link to record 99
  // alone.
  SetTreeLink(path, 2, true, 0);
  SetTreeLink(path, 3, false, 99);  // outside the file
  EXPECT_FALSE(WalkTree(ReadFileBytes(path), order));
  SetRecordSize(path, 0);
  EXPECT_FALSE(WalkTree(ReadFileBytes(path), order));
}

// An area name has a length byte and 8 characters from offset 17, which puts the path at 26. Both
// DOS and Linux paths are given, and the name "General1" fills its field completely.
TEST(BoardSubboardFile, RecordsNoCaseTreeAndIndexFile) {
  std::vector<AreaSpec> areas(4);
  areas[0].name = "mail";
  areas[0].messagePath = "C:\\MSGS\\MAIL\\";
  areas[0].mirrorValue = 300;  // only its low byte, 44, fits the list record
  areas[0].mirrorSet = Attributes("B");
  areas[1].name = "MAGIC";
  areas[1].messagePath = "/srv/bbs/magic/";
  areas[2].name = "\xC8XTRA";
  areas[2].messagePath = "D:\\X\\";
  areas[3].name = "General1";
  areas[3].messagePath = "G:\\";
  Bytes f = BuildSubboardFile(areas);
  ExpectFields(f, {{2, 2, 144}, {4, 4, 24}, {20, 4, 4}});
  Bytes r1 = RecordOf(f, 1);
  EXPECT_EQ(Text(r1, 17), "mail");
  EXPECT_EQ(Text(r1, 26), "C:\\MSGS\\MAIL\\");
  ExpectFields(r1, {{108, 1, 44}, {110, 4, 1 << 2}});
  // Case folded, bytes above 127 first (signed).
  EXPECT_EQ(WalkKeys(f, 17), (std::vector<std::string>{"\xC8XTRA", "General1", "MAGIC", "mail"}));

  // The index is derived from the finished list file and follows its tree, not its record numbers.
  // An entry takes 2 + 9 + 1 + 4 = 16 bytes, so the fourth starts at 48.
  Bytes sqx = BuildAreaIndex(f);
  ASSERT_EQ(sqx.size(), 4u * 16);
  // Entry 4 is "mail", record 1: RecordNumber, AreaName (9 bytes), MirrorByte, MirrorFlags.
  ExpectFields(sqx, {{48, 2, 1}, {50, 1, 4}, {59, 1, 44}, {60, 4, 1 << 2}});
  EXPECT_EQ(Text(sqx, 50), "mail");
  EXPECT_EQ(GetU16(sqx, 0), 3);  // the \xC8 area, record 3, comes first
}

TEST(BoardAreaFiles, EmptyAreaLayout) {
  AreaSpec a;
  a.name = "MAIL";
  a.maxLines = 120;
  a.compressText = true;
  a.mailArea = true;
  a.mirrorValue = 0x1234;
  a.mirrorSet = Attributes("C");
  a.derivedWords[0] = 0;
  a.derivedWords[1] = 0;
  // Of the three words set here only the last is not 0, so the 1 expected at 12 + 103 shows which
  // of them lands there.
  a.derivedWords[2] = 1;
  AreaFileImages img = BuildAreaFiles(a, {{"zoe zed"}, {"Al Ames"}, {"mike MOORE"}});
  const Bytes& h = img.hdr;
  // 12 header bytes and 128 bytes of area data end at 140. Two tables of 1024 four-byte buckets
  // follow, for message numbers at 140 and for message keys at 4236, and end at 8332, where the
  // first message record would start.
  ASSERT_EQ(h.size(), 8332u);
  ExpectFields(h, {{2, 2, 256},
                   {4, 4, 8332},
                   {8, 4, 0},
                   {12 + 0, 2, 0x1234},
                   {12 + 2, 4, 1 << 3},
                   {12 + 77, 2, 120},
                   {12 + 80, 1, 1},
                   {12 + 82, 1, 1},
                   {12 + 83, 4, 0},
                   {12 + 87, 4, 0},
                   {12 + 91, 4, 0},
                   {12 + 95, 4, 0},
                   {12 + 103, 2, 1},
                   {12 + 113, 1, 1},
                   {12 + 114, 4, 0}});
  // With no messages both bucket tables are all 0, and 0 means an empty bucket.
  EXPECT_TRUE(std::all_of(h.begin() + 140, h.end(), [](uint8_t b) { return b == 0; }));

  ASSERT_EQ(img.msg.size(), 12u);
  ExpectFields(img.msg, {{2, 2, 256}, {4, 4, 12}, {8, 4, 0}});

  const Bytes& m = img.mbr;
  ASSERT_EQ(m.size(), 24u + 3 * 128);
  ExpectFields(m, {{2, 2, 128}, {4, 4, 24}, {8, 4, 0}, {20, 4, 3}});
  // Member names are stored in upper case, but the records keep the order in which the members
  // were given; only the tree sorts them.
  EXPECT_EQ(Text(RecordOf(m, 1), 17), "ZOE ZED");
  EXPECT_EQ(WalkKeys(m, 17), (std::vector<std::string>{"AL AMES", "MIKE MOORE", "ZOE ZED"}));
}

// Both expected values split into 5, 4, 5, 5, 6 and 7 bits from the top: year, month, day, hour,
// minute and r. 0x08858000 reads 1, 1, 1, 12, 0, 0. The year part is 1 for 24 and 19 for 10, in
// both cases the year plus 9 modulo 32.
TEST(BoardAreaFiles, MessageKeyPacking) {
  // 2024-01-01 12:00, r 0: bytes 08 85 80 00.
  EXPECT_EQ(MakeMessageKey(24, 1, 1, 12, 0, 0), 0x08858000);
  // 2010-02-03 04:05, r 6: bytes 99 0C 82 86 are negative as 32 bits, so negated.
  EXPECT_EQ(MakeMessageKey(10, 2, 3, 4, 5, 6), 0x66F37D7A);
}

TEST(BoardAreaFiles, PrefilledMessagesAreLinkedEveryWay) {
  AreaSpec a;
  a.name = "MAIL";
  AreaFileOptions o;
  // Starting at 1023 makes the numbers cross a multiple of 1024, so the wrap of the number buckets
  // is tested with only four messages.
  o.firstNumber = 1023;  // numbers 1023, 1024, 1025, 1026: buckets 1023, 0, 1, 2
  std::string longLine(300, 'x');
  o.messages = {
      {"Sysop", "al ames", "one", {"hi"}, 24, 5, 6, 7, 8},
      {"Sysop", "Bo Bell", "two", {longLine}, 24, 5, 6, 7, 8},
      {"Sysop", "AL AMES", "three", {"a", "b"}, 24, 5, 6, 7, 8},
      {"Sysop", "Nobody", "four", {}, 24, 5, 6, 7, 8},
  };
  o.headerFreeRecords = 2;
  AreaFileImages img = BuildAreaFiles(a, {{"Al Ames"}, {"Bo Bell"}}, o);
  const Bytes& h = img.hdr;
  // Four messages and two free records follow the tables. The free head is therefore 5, the first
  // record after the messages.
  ASSERT_EQ(h.size(), 8332u + 6 * 256);
  ExpectFields(
      h, {{8, 4, 5}, {12 + 83, 4, 4}, {12 + 87, 4, 1026}, {12 + 91, 4, 1023}, {12 + 95, 4, 1026}, {12 + 114, 4, 4}});

  // Number buckets: 1023 in bucket 1023, 1024 in bucket 0 ...
  EXPECT_EQ(GetI32(h, 140 + 4 * 1023), 1);
  EXPECT_EQ(GetI32(h, 140 + 4 * 0), 2);
  EXPECT_EQ(GetI32(h, 140 + 4 * 1), 3);
  // Every key is reachable from its bucket along strictly decreasing keys.
  std::set<int32_t> keys;
  for (int32_t n = 1; n <= 4; ++n) {
    Bytes r = RecordOf(h, n);
    int32_t key = GetI32(r, 5);
    // Keys must be positive: 0 means no message in the links, and a negative key would give a
    // negative bucket from key % 1024 below.
    EXPECT_GT(key, 0);
    keys.insert(key);
    // 4236 is 140 + 4 * 1024, the start of the key buckets. Starting prevKey at the largest value
    // lets the first record of a chain pass the check for decreasing keys.
    int32_t cur = GetI32(h, 4236 + 4 * (key % 1024)), prevKey = INT32_MAX;
    bool found = false;
    while (cur != 0 && !found) {
      Bytes c = RecordOf(h, cur);
      EXPECT_LT(GetI32(c, 5), prevKey);
      prevKey = GetI32(c, 5);
      found = cur == n;
      // Offset 13 holds the record number of the next message in the same key bucket, which has a
      // lower key.
      cur = GetI32(c, 13);
    }
    EXPECT_TRUE(found) << n;
    // A message that answers nothing is a thread of its own, so both thread fields hold its own
    // key.
    EXPECT_EQ(GetI32(r, 214), key);  // ThreadRoot
    EXPECT_EQ(GetI32(r, 218), key);  // ThreadTail
  }
  EXPECT_EQ(keys.size(), 4u);  // same minute: the random bits and lowering keep keys apart

  Bytes m1 = RecordOf(h, 1), m2 = RecordOf(h, 2), m3 = RecordOf(h, 3), m4 = RecordOf(h, 4);
  EXPECT_EQ(Text(m1, 21), "Sysop");
  EXPECT_EQ(Text(m1, 51), "al ames");
  EXPECT_EQ(Text(m3, 81), "three");
  // The last five values of the message, 24, 5, 6, 7, 8, are stored from offset 122 in the order
  // 7, 8, 24, 5, 6. All five differ, so a swap would be seen.
  ExpectFields(m1, {{0, 1, 0}, {1, 4, 1023}, {122, 1, 7}, {123, 1, 8}, {124, 1, 24}, {125, 1, 5}, {126, 1, 6}});
  // Area chain.
  ExpectFields(m1, {{198, 4, 0}, {202, 4, 1024}, {236, 4, 2}});
  ExpectFields(m4, {{198, 4, 1025}, {202, 4, 0}, {236, 4, 0}});
  // Letter chain of AL AMES: 1023 -> 1025.
  ExpectFields(m1, {{226, 4, 0}, {230, 4, 1025}, {240, 4, 3}});
  ExpectFields(m3, {{226, 4, 1023}, {230, 4, 0}, {240, 4, 0}});
  ExpectFields(m4, {{226, 4, 0}, {230, 4, 0}, {240, 4, 0}});  // no member: no chain
  Bytes al = RecordOf(img.mbr, 1), bo = RecordOf(img.mbr, 2);
  // A member record holds the numbers of the first and last letter at 53 and 57 and the header
  // record of the last one at 61. With a single letter, as for Bo Bell, first and last are equal.
  ExpectFields(al, {{53, 4, 1023}, {57, 4, 1025}, {61, 4, 3}});
  ExpectFields(bo, {{53, 4, 1024}, {57, 4, 1024}, {61, 4, 2}});

  // Text: "hi\r" in block 1; 301 bytes over blocks 2 and 3; "a\rb\r" in 4; "\r" in 5.
  const Bytes& t = img.msg;
  // A text block has 2 bytes in front, 250 bytes of text and a 4-byte link at 252. The long line
  // and its carriage return make 301 bytes, so 250 go into block 2 and 51 into block 3.
  ASSERT_EQ(t.size(), 12u + 5 * 256);
  EXPECT_EQ(GetI32(m1, 17), 1);
  EXPECT_EQ(GetI32(m2, 17), 2);
  EXPECT_EQ(GetI32(m3, 17), 4);
  EXPECT_EQ(GetI32(m4, 17), 5);
  ExpectFields(RecordOf(t, 1), {{0, 1, 1}, {1, 1, 3}, {2, 1, 'h'}, {4, 1, 13}, {252, 4, 0}});
  ExpectFields(RecordOf(t, 2), {{1, 1, 250}, {251, 1, 'x'}, {252, 4, 3}});
  ExpectFields(RecordOf(t, 3), {{1, 1, 51}, {51, 1, 'x'}, {52, 1, 13}, {252, 4, 0}});
  // A message without lines still gets a block, with a lone carriage return in it.
  ExpectFields(RecordOf(t, 5), {{1, 1, 1}, {2, 1, 13}});
}

// An area takes alias letters if its mail flag is set or its name is exactly "MAIL"; "mail" does
// not count. Aliases match by exact case too: the second letter, to "doc", stays out of the chain,
// so the last letter is 1 and not 2.
TEST(BoardAreaFiles, LetterToAnAliasIsChainedOnlyInAMailArea) {
  struct Case {
    const char* name;
    bool mailFlag;
    int32_t chained;  // member's LastLetter
  } cases[] = {{"MAIL", false, 1}, {"LETTERS", true, 1}, {"mail", false, 0}, {"GENERAL", false, 0}};
  for (const Case& c : cases) {
    AreaSpec a;
    a.name = c.name;
    a.mailArea = c.mailFlag;
    AreaFileOptions o;
    o.aliases = {{"Doc", "Al Ames"}};
    o.messages = {{"Sysop", "Doc", "hi", {"x"}}, {"Sysop", "doc", "case counts", {"x"}}};
    AreaFileImages img = BuildAreaFiles(a, {{"Al Ames"}}, o);
    EXPECT_EQ(GetI32(RecordOf(img.mbr, 1), 57), c.chained) << c.name;
    EXPECT_EQ(Text(RecordOf(img.hdr, 1), 51), "Doc");  // the header keeps the alias
  }
}

TEST(BoardBuild, MailLettersFollowTheMembersChains) {
  TempDir dir;
  BoardSpec s;
  s.userCount = 25;
  s.deletedEvery = 6;
  s.mailLetters = 60;
  BoardResult r = BuildBoard(dir.path(), s);
  Bytes hdr = ReadFileBytes(dir / "MSGS/MAIL/MAIL.HDR");
  Bytes mbr = ReadFileBytes(dir / "MSGS/MAIL/MAIL.MBR");
  EXPECT_EQ(GetI32(hdr, 12 + 83), 60);
  // Walk every member's chain by NextLetterRecord; count the letters and check back links.
  int chained = 0;
  std::vector<int32_t> order;
  ASSERT_TRUE(WalkTree(mbr, order));
  for (int32_t n : order) {
    Bytes m = RecordOf(mbr, n);
    int32_t number = GetI32(m, 53), prev = 0;
    int32_t record = number;  // numbers start at 1 in header record 1
    while (number != 0) {
      Bytes h = RecordOf(hdr, record);
      // The record comes from the link at 240 and the number from the link at 230, so this checks
      // that the two agree. It is an ASSERT because the rest of the walk would make no sense from
      // a wrong record.
      ASSERT_EQ(GetI32(h, 1), number);
      EXPECT_EQ(UpperAscii(Text(h, 51)), Text(m, 17));
      EXPECT_EQ(GetI32(h, 226), prev);
      ++chained;
      prev = number;
      number = GetI32(h, 230);
      record = GetI32(h, 240);
    }
    // The last number visited must be the member's last letter. For a member without letters both
    // are 0.
    EXPECT_EQ(GetI32(m, 57), prev);
  }
  // The second count does not use the chains: it matches the receivers in the headers against the
  // live users. A letter missing from its chain makes the two counts differ.
  int toLive = 0;
  for (int32_t n = 1; n <= 60; ++n) {
    std::string to = Text(RecordOf(hdr, n), 51);
    for (const UserSpec& u : r.users) toLive += (u.name == to && !u.deleted) ? 1 : 0;
  }
  EXPECT_EQ(chained, toLive);
  EXPECT_LT(toLive, 60);  // some letters went to deleted users: no member, no chain
}

TEST(BoardBuild, DosPathsBoard) {
  TempDir dir;
  BoardSpec s;
  s.dosPaths = true;
  s.userCount = 30;
  s.deletedEvery = 7;
  s.writeAreaIndex = true;
  s.config.nodeCount = 2;
  BoardResult r = BuildBoard(dir.path(), s);
  EXPECT_EQ(r.driveVariable, "LETTERDROP_DRIVE_C");
  Bytes c = ReadFileBytes(dir / "CONFIG.SL2");
  ASSERT_EQ(c.size(), 6858u);
  // The board directory stands for the root of drive C, so the stored paths begin right after the
  // drive and do not contain the temporary directory.
  EXPECT_EQ(Text(c, 0x9B), "C:\\DATA\\");
  EXPECT_EQ(GetI16(c, 0x3B), 2);
  EXPECT_EQ(GetI16(c, 0x3D), 200);

  Bytes list = ReadFileBytes(dir / "DATA/SUBBOARD.SL2");
  std::vector<int32_t> order;
  ASSERT_TRUE(WalkTree(list, order));
  ASSERT_EQ(order.size(), 3u);
  std::set<std::string> paths;
  for (int32_t n : order) paths.insert(Text(RecordOf(list, n), 26));
  EXPECT_EQ(paths, (std::set<std::string>{"C:\\MSGS\\GENERAL\\", "C:\\MSGS\\MAIL\\", "C:\\MSGS\\SYSOP\\"}));
  EXPECT_EQ(ReadFileBytes(dir / "DATA/SUBBOARD.SQX"), BuildAreaIndex(list));

  Bytes users = ReadFileBytes(dir / "DATA/USER.SL2");
  EXPECT_EQ(users.size(), 12u + 30 * 240);
  // With deletedEvery at 7, users 7, 14, 21 and 28 are deleted. That is the 4 taken off the member
  // count below.
  EXPECT_EQ(GetU8(RecordOf(users, 7), 0), 0xFF);
  EXPECT_EQ(Text(RecordOf(users, 1), 17), "Sysop");

  // MAIL members are the live users, upper-cased; GENERAL too; SYSOP has none.
  Bytes mbr = ReadFileBytes(dir / "MSGS/MAIL/MAIL.MBR");
  EXPECT_EQ(IndexKeyCount(mbr), 30 - 4);
  EXPECT_TRUE(SortedBy(KeyOrder::Exact, WalkKeys(mbr, 17)));
  EXPECT_EQ(IndexKeyCount(ReadFileBytes(dir / "MSGS/SYSOP/SYSOP.MBR")), 0);
  EXPECT_EQ(GetU8(ReadFileBytes(dir / "MSGS/MAIL/MAIL.HDR"), 12 + 113), 1);
  EXPECT_EQ(GetU8(ReadFileBytes(dir / "MSGS/GENERAL/GENERAL.HDR"), 12 + 82), 1);
}

TEST(BoardBuild, LinuxPathsBoard) {
  TempDir dir;
  BoardResult r = BuildBoard(dir.path());
  EXPECT_TRUE(r.driveVariable.empty());
  std::string data = Text(ReadFileBytes(dir / "CONFIG.SL2"), 0x9B);
  // The configuration stores an absolute path, so the board can be opened from any working
  // directory. It ends in a slash, and file names are appended to it directly.
  EXPECT_EQ(data, std::filesystem::absolute(dir.path()).string() + "/DATA/");
  EXPECT_TRUE(std::filesystem::exists(data + "USER.SL2"));
  EXPECT_TRUE(std::filesystem::exists(data + "ALIAS.SL2"));
  EXPECT_FALSE(std::filesystem::exists(data + "SUBBOARD.SQX"));
  Bytes list = ReadFileBytes(data + "SUBBOARD.SL2");
  std::vector<int32_t> order;
  ASSERT_TRUE(WalkTree(list, order));
  for (int32_t n : order) {
    Bytes rec = RecordOf(list, n);
    // The stored path and the area name together give the stem of the three area files, so the
    // list record alone is enough to find them.
    std::string path = Text(rec, 26) + Text(rec, 17);
    EXPECT_TRUE(std::filesystem::exists(path + ".HDR")) << path;
    EXPECT_TRUE(std::filesystem::exists(path + ".MSG")) << path;
    EXPECT_TRUE(std::filesystem::exists(path + ".MBR")) << path;
  }
  // Every alias names a user of the board.
  Bytes aliases = ReadFileBytes(data + "ALIAS.SL2");
  EXPECT_EQ(IndexKeyCount(aliases), static_cast<int32_t>(r.aliases.size()));
  // Without this check a board with no aliases at all would pass the comparison above as 0 equal
  // to 0.
  EXPECT_GT(r.aliases.size(), 0u);
}

TEST(BoardBuild, ManyUsersHaveDistinctNamesAndASortedMemberTree) {
  TempDir dir;
  BoardSpec s;
  s.userCount = 30000;
  s.deletedEvery = 10;
  s.userFile.freeRecords = 32;
  BoardResult r = BuildBoard(dir.path(), s);
  std::set<std::string> names;
  for (const UserSpec& u : r.users) {
    EXPECT_LE(u.name.size(), 25u);
    // Names are compared in upper case because the member tree stores them that way; two names
    // differing only in case would become the same key.
    names.insert(UpperAscii(u.name));
  }
  EXPECT_EQ(names.size(), 30000u);
  Bytes users = ReadFileBytes(dir / "DATA/USER.SL2");
  EXPECT_EQ(users.size(), 12u + (30000 + 32) * 240);
  // The free records are appended after the 30000 users, so the chain starts at 30001. Deleted
  // users are not in it, as chainDeleted is not set.
  EXPECT_EQ(GetI32(users, 8), 30001);
  Bytes mbr = ReadFileBytes(dir / "MSGS/MAIL/MAIL.MBR");
  std::vector<std::string> keys = WalkKeys(mbr, 17);
  // One user in ten is deleted, which leaves 27000 members.
  EXPECT_EQ(keys.size(), 27000u);
  EXPECT_TRUE(SortedBy(KeyOrder::Exact, keys));
}

// Runs the built program through the shell, so option parsing, exit status and the written files
// are tested together. The help text is sent to a file in the temporary directory to be read back.
TEST(BoardCommand, HelpAndDemoBoard) {
  std::string exe = std::string(LETTERDROP_BINARY_DIR) + "/tools/ld-mkboard";
  // The build makes the tools: a missing one is a broken build.
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe << " is not built";
  TempDir dir;
  std::string out = dir / "out.txt";
  ASSERT_EQ(std::system((exe + " --help > " + out).c_str()), 0);
  std::ifstream help(out);
  std::stringstream text;
  text << help.rdbuf();
  EXPECT_NE(text.str().find("--dos-paths"), std::string::npos);
  EXPECT_NE(std::system((exe + " --bogus 2> /dev/null").c_str()), 0);
  std::string board = dir / "board";
  ASSERT_EQ(std::system((exe + " " + board + " --dos-paths --messages 3 --quiet").c_str()), 0);
  Bytes hdr = ReadFileBytes(board + "/MSGS/MAIL/MAIL.HDR");
  EXPECT_EQ(GetI32(hdr, 12 + 83), 3);
  EXPECT_EQ(Text(ReadFileBytes(board + "/CONFIG.SL2"), 0x9B), "C:\\DATA\\");
}

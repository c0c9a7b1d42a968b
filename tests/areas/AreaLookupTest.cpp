/*
 * Tests how an area is found by name and how its index entry is updated, using one list of eight
 * areas. AreaFind first asks IndexFind for the whole name with letters folded, then scans the
 * entries for a prefix and after that for a substring, both with case kept. A hit leaves the
 * record in AreaRecordBuffer and its list and index position in CachedKind and CachedPosition. The
 * tests look at these shared values directly, and use the file operation counts in fs to tell a
 * cached answer from a fresh read.
 */
#include "areas/AreaLookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/areas/AreaFixture.h"

namespace {

using platform::FileOp;

// In index order: "\x82TUDES" (a byte of 128 and more sorts below A), GENERAL, MAGIC,
// MAIL, mailroom, SYSOPS, TECHMAIL, Zoo.
const std::vector<board::AreaSpec> kAreas = {
    Area("SYSOPS"),   Area("MAIL", "C:\\BBS\\MAIL\\", 5, board::Attributes("AB")),
    Area("mailroom"), Area("\x82TUDES", "C:\\BBS\\\x82TUDES\\"),
    Area("TECHMAIL"), Area("GENERAL"),
    Area("Zoo"),      Area("MAGIC"),
};

// Record numbers follow the order of kAreas, positions follow the sorted index, and the two
// differ: MAIL is record 2 of the list but entry 4 of the index. Both count from 1.
class AreaLookupTest : public AreaFixture {
 protected:
  void SetUp() override {
    AreaFixture::SetUp();
    list = WriteList(kAreas);
    ASSERT_TRUE(AreaListOpen(AreaListMessages));
    // Opening the list touches files too, so the counts restart here and then show what the
    // lookups alone cost.
    fs.ResetCounts();
  }
  // Opens the list again on an index file of these entries, taken as current.
  void OpenWithIndex(const board::Bytes& index) {
    // The list must be closed before its index is replaced. The comparison after the reopening
    // proves that these entries were loaded as given and not built anew from the list.
    AreaListClose(AreaListMessages);
    board::WriteFileBytes(IndexPath(), index);
    ASSERT_TRUE(AreaListOpen(AreaListMessages));
    ASSERT_EQ(EntryBytes(Entries()), index);
    fs.ResetCounts();
  }
  // k counts from 1 like CachedPosition, so entry 2 is the bytes from Size up to, but not
  // including, 2 * Size.
  static board::Bytes EntryAt(const board::Bytes& index, size_t k) {
    return board::Bytes(index.begin() + static_cast<long>((k - 1) * AreaIndexEntry::Size),
                        index.begin() + static_cast<long>(k * AreaIndexEntry::Size));
  }

  board::Bytes list;
};

struct FindCase {
  const char* what;
  std::string name;
  const char* found;  // the area name found, nullptr for none
};

// Each case starts from a fresh fixture, so no earlier lookup can have filled the cache.
class AreaFindTest : public AreaLookupTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(AreaFindTest, FindsByIndexThenPrefixThenSubstring) {
  const FindCase& c = GetParam();
  const SubboardRecord* r = AreaFind(AreaListMessages, c.name);
  if (c.found == nullptr) {
    EXPECT_EQ(r, nullptr);
    // A kind of 0 means that no record is cached, which a failed first lookup must leave so.
    EXPECT_EQ(CachedKind, 0);
    return;
  }
  ASSERT_NE(r, nullptr);
  // The result is the shared buffer itself, so a later lookup that reads a record changes what r
  // shows.
  EXPECT_EQ(r, &AreaRecordBuffer);
  EXPECT_EQ(r->AreaName(), c.found);
  EXPECT_EQ(CachedKind, AreaListMessages);
  // CachedPosition counts from 1 and 0 stands for none, hence the step down by one to subscript
  // the entries.
  EXPECT_EQ(Entries()[CachedPosition - 1u].AreaName(), c.found);
}

// "mail" shows why the index goes first: a prefix scan alone, which keeps case, would give
// mailroom. "MA" fits entries 3 and 4 and takes the earlier one, MAGIC. "AIL" is inside MAIL and
// TECHMAIL, and again the lower position wins. The empty name is a prefix of any name, so it gives
// entry 1.
INSTANTIATE_TEST_SUITE_P(
    Names, AreaFindTest,
    ::testing::Values(FindCase{"Exact", "MAIL", "MAIL"}, FindCase{"LowerCase", "mail", "MAIL"},
                      FindCase{"MixedCase", "MaIl", "MAIL"}, FindCase{"FoldedOther", "zoo", "Zoo"},
                      FindCase{"PrefixFirstInOrder", "MA", "MAGIC"}, FindCase{"PrefixKeepsCase", "mailr", "mailroom"},
                      FindCase{"PrefixCaseCounts", "MAILR", nullptr}, FindCase{"Substring", "AIL", "MAIL"},
                      FindCase{"SubstringKeepsCase", "ail", "mailroom"}, FindCase{"SubstringLater", "ECH", "TECHMAIL"},
                      FindCase{"Empty", "", "\x82TUDES"}, FindCase{"HighByte", "\x82tudes", "\x82TUDES"},
                      FindCase{"HighBytePrefix", "\x82", "\x82TUDES"},
                      FindCase{"LongerThanAnyName", "MAILROOMS", nullptr}, FindCase{"NoMatch", "XYZ", nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

struct IndexCase {
  std::string name;
  uint16_t position;
};

class IndexFindTest : public AreaLookupTest, public ::testing::WithParamInterface<IndexCase> {};

// Finds whole names and answers with a position from 1, or 0 for none. Prefixes belong to
// AreaFind, so "MA" and the empty name give 0 here although AreaFind finds an area for both.
TEST_P(IndexFindTest, SearchesTheSortedIndexWithLettersFolded) {
  EXPECT_EQ(IndexFind(AreaListMessages, GetParam().name), GetParam().position);
  EXPECT_EQ(fs.TotalCount(), 0);  // the index lives in the record store
}

// Folding matters for the order as well as for the match: by plain byte values mailroom would sort
// after Zoo, not at position 5 between MAIL and SYSOPS.
INSTANTIATE_TEST_SUITE_P(Names, IndexFindTest,
                         ::testing::Values(IndexCase{"\x82TUDES", 1}, IndexCase{"general", 2}, IndexCase{"MAGIC", 3},
                                           IndexCase{"Mail", 4}, IndexCase{"MAILROOM", 5}, IndexCase{"sysops", 6},
                                           IndexCase{"TECHMAIL", 7}, IndexCase{"ZOO", 8}, IndexCase{"MA", 0},
                                           IndexCase{"", 0}, IndexCase{"ZZ", 0}));

TEST_F(AreaLookupTest, TheRecordCarriesTheAreaFields) {
  const SubboardRecord* r = AreaFind(AreaListMessages, "MAIL");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->MessagePath(), "C:\\BBS\\MAIL\\");
  EXPECT_EQ(r->MirrorByte(), 5);
  AttributeSet ab;
  // Flags are numbered from 1 for A, so flags 1 and 2 are the "AB" given to MAIL in kAreas.
  SetFlag(ab, 1);
  SetFlag(ab, 2);
  EXPECT_EQ(r->MirrorFlags(), ab);
  // Record 2 of the list file, whole, then zeros to the end of the buffer.
  board::Bytes record = board::RecordOf(list, 2);
  // The list record can be shorter than the buffer. Padding the expected bytes with zeros also
  // checks that nothing is left over behind the record.
  record.resize(SubboardRecordMax, 0);
  EXPECT_EQ(board::Bytes(r->bytes.begin(), r->bytes.end()), record);
  // This lookup loads another record into the buffer r points to, so it has to follow the checks
  // on MAIL.
  EXPECT_EQ(AreaFind(AreaListMessages, "\x82TUDES")->MessagePath(), "C:\\BBS\\\x82TUDES\\");
}

TEST_F(AreaLookupTest, TheSameNameAgainIsServedFromTheCache) {
  ASSERT_NE(AreaFind(AreaListMessages, "MAIL"), nullptr);
  EXPECT_EQ(fs.Count(FileOp::Read), 1);
  EXPECT_EQ(AreaFind(AreaListMessages, "MAIL"), &AreaRecordBuffer);
  // One operation in total for two lookups: the second did not touch the file in any way.
  EXPECT_EQ(fs.TotalCount(), 1);

  // Case counts for the cache: the lower-case name is found through the index and read.
  ASSERT_NE(AreaFind(AreaListMessages, "mail"), nullptr);
  EXPECT_EQ(fs.Count(FileOp::Read), 2);
  EXPECT_EQ(AreaRecordBuffer.AreaName(), "MAIL");
  EXPECT_EQ(CachedPosition, 4);
}

// A failed search must neither empty the cache nor read over the buffer. The last lookup proves
// it, as the read count is still 1.
TEST_F(AreaLookupTest, NoMatchKeepsTheCache) {
  ASSERT_NE(AreaFind(AreaListMessages, "MAIL"), nullptr);
  EXPECT_EQ(AreaFind(AreaListMessages, "XYZ"), nullptr);
  EXPECT_EQ(CachedKind, AreaListMessages);
  EXPECT_EQ(CachedPosition, 4);
  EXPECT_EQ(AreaFind(AreaListMessages, "MAIL"), &AreaRecordBuffer);
  EXPECT_EQ(fs.Count(FileOp::Read), 1);
}

// Both lists hold a MAIL. A cache that compared the name alone would answer the second lookup with
// the message area's record and its path C:\BBS\MAIL\.
TEST_F(AreaLookupTest, TheCacheBelongsToItsList) {
  board::WriteFileBytes(dir / "FILEDIR.SL2", board::BuildSubboardFile({Area("MAIL", "C:\\FILES\\")}));
  ASSERT_TRUE(AreaListOpen(AreaListDirectories));
  ASSERT_NE(AreaFind(AreaListMessages, "MAIL"), nullptr);
  const SubboardRecord* r = AreaFind(AreaListDirectories, "MAIL");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->MessagePath(), "C:\\FILES\\");
  EXPECT_EQ(CachedKind, AreaListDirectories);
}

TEST_F(AreaLookupTest, AnIndexWithNoEntriesFindsNothingWithoutReading) {
  AreaListClose(AreaListMessages);
  WriteList({});
  ASSERT_TRUE(AreaListOpen(AreaListMessages));
  fs.ResetCounts();
  EXPECT_EQ(IndexFind(AreaListMessages, "MAIL"), 0);
  EXPECT_EQ(AreaFind(AreaListMessages, "MAIL"), nullptr);
  // The empty name matches the first entry of a filled index, but here there is no entry to match.
  EXPECT_EQ(AreaFind(AreaListMessages, ""), nullptr);
  EXPECT_EQ(fs.TotalCount(), 0);
}

TEST_F(AreaLookupTest, AnEntryNamingNoRecordFindsNoneWithoutTheScans) {
  // MAIL's entry names no record; the substring scan would have given TECHMAIL.
  board::Bytes index = board::BuildAreaIndex(list);
  // The record number is the first word of an entry, and the fourth entry starts after three whole
  // ones. Record number 0 means no record.
  board::PutU16(index, 3 * AreaIndexEntry::Size, 0);
  OpenWithIndex(index);
  EXPECT_EQ(IndexFind(AreaListMessages, "MAIL"), 4);
  // An exact hit in the index settles the search even when it leads to no record, so AreaFind
  // gives nullptr here and does not go on to TECHMAIL.
  EXPECT_EQ(AreaFind(AreaListMessages, "MAIL"), nullptr);
  EXPECT_EQ(fs.TotalCount(), 0);
  // The scans pass over it too: MAI is then found only inside TECHMAIL.
  const SubboardRecord* r = AreaFind(AreaListMessages, "MAI");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->AreaName(), "TECHMAIL");
}

// Puts the index out of order so that the search by order misses MAIL and the prefix scan has to
// find it. The scan meets MAILBOX first at position 1, yet must go on, because the whole name at
// position 3 is the better match.
TEST_F(AreaLookupTest, AnExactNameLaterInTheScanReplacesTheFirstPrefix) {
  board::WriteFileBytes(dir / "FILEDIR.SL2",
                        board::BuildSubboardFile({Area("MAIL", "C:\\M\\"), Area("MAILBOX"), Area("ZZZ")}));
  board::Bytes sorted = board::BuildAreaIndex(board::ReadFileBytes(dir / "FILEDIR.SL2"));
  board::Bytes unordered = EntryAt(sorted, 2);  // MAILBOX, ZZZ, MAIL
  for (size_t k : {3u, 1u}) {
    board::Bytes e = EntryAt(sorted, k);
    unordered.insert(unordered.end(), e.begin(), e.end());
  }
  board::WriteFileBytes(dir / "FILEDIR.SQX", unordered);
  ASSERT_TRUE(AreaListOpen(AreaListDirectories));
  // Guards the setup: if the index search did find MAIL, the scan would not be tested at all.
  ASSERT_EQ(IndexFind(AreaListDirectories, "MAIL"), 0);
  const SubboardRecord* r = AreaFind(AreaListDirectories, "MAIL");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->MessagePath(), "C:\\M\\");
  EXPECT_EQ(CachedPosition, 3);
}

// ---- AreaUpdateEntry

struct UpdateCase {
  const char* what;
  uint16_t value;
  std::string flags;
  bool changed;
  uint8_t mirrorByte;  // the entry's byte afterwards
};

// The cases differ from the stored values of MAIL, which are 5 and "AB", in the value, the flags
// or neither.
class AreaUpdateEntryTest : public AreaLookupTest, public ::testing::WithParamInterface<UpdateCase> {};

// Takes capital letters: 'A' sets flag 1, 'C' sets flag 3.
AttributeSet Flags(const std::string& letters) {
  AttributeSet s;
  for (char c : letters) SetFlag(s, c - 'A' + 1);
  return s;
}

TEST_P(AreaUpdateEntryTest, TakesTheStatusValuesAndMarksAChange) {
  const UpdateCase& c = GetParam();
  // Fills the cache with MAIL first, so that the checks at the end can see it emptied.
  ASSERT_NE(AreaFind(AreaListMessages, "MAIL"), nullptr);
  AreaUpdateEntry("MAIL", c.value, Flags(c.flags));

  // Subscript 3 is index position 4, MAIL. The record number and name must survive the update,
  // since they tie the entry to its record.
  const AreaIndexEntry e = Entries()[3];
  EXPECT_EQ(e.MirrorByte(), c.mirrorByte);
  EXPECT_EQ(e.MirrorFlags(), Flags(c.flags));
  EXPECT_EQ(e.RecordNumber(), 2);
  EXPECT_EQ(e.AreaName(), "MAIL");
  EXPECT_EQ(AreaListOf(AreaListMessages)->IndexChanged, c.changed);
  // The cached record was this entry's: emptied, changed or not.
  EXPECT_EQ(CachedKind, 0);
  EXPECT_EQ(CachedPosition, 0);
}

// The entry keeps the low byte: 300 - 256 = 44 and 261 - 256 = 5. The comparison uses the whole
// value, so 261 counts as a change although the stored byte stays 5.
INSTANTIATE_TEST_SUITE_P(Values, AreaUpdateEntryTest,
                         ::testing::Values(UpdateCase{"Same", 5, "AB", false, 5},
                                           UpdateCase{"OtherValue", 6, "AB", true, 6},
                                           UpdateCase{"OtherFlags", 5, "ABC", true, 5},
                                           UpdateCase{"ValueAboveAByte", 300, "AB", true, 44},
                                           UpdateCase{"SameLowByte", 261, "AB", true, 5}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(AreaLookupTest, AValueAboveAByteCountsAsChangedEveryTime) {
  AreaUpdateEntry("MAIL", 300, Flags("AB"));
  // Clears the mark of the first update. The second compares 300 with the stored 44, finds them
  // unequal and sets the mark again.
  AreaListOf(AreaListMessages)->IndexChanged = false;
  AreaUpdateEntry("mail", 300, Flags("AB"));
  EXPECT_TRUE(AreaListOf(AreaListMessages)->IndexChanged);
  EXPECT_EQ(Entries()[3].MirrorByte(), 44);
}

// The cache is emptied by an update of the cached area itself. GENERAL sits at position 2 and MAIL
// at 4, so this update leaves it alone.
TEST_F(AreaLookupTest, UpdatingAnotherAreaKeepsTheCache) {
  ASSERT_NE(AreaFind(AreaListMessages, "GENERAL"), nullptr);
  AreaUpdateEntry("MAIL", 5, Flags("AB"));
  EXPECT_EQ(CachedKind, AreaListMessages);
  EXPECT_EQ(CachedPosition, 2);
}

TEST_F(AreaLookupTest, AnUnknownNameUpdatesNothing) {
  const board::Bytes before = EntryBytes(Entries());
  AreaUpdateEntry("NOWHERE", 1, Flags("Q"));
  // AreaFind would turn "MA" into MAGIC. An update that did the same would change the wrong area.
  AreaUpdateEntry("MA", 1, Flags("Q"));  // a prefix is not the area's name here
  EXPECT_EQ(EntryBytes(Entries()), before);
  EXPECT_FALSE(AreaListOf(AreaListMessages)->IndexChanged);
}

}  // namespace

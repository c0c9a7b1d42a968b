// The area checker against areas written by the board builder: a sound area checks OK, and
// each kind of damage poked into the files is found and named by its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "common/ExitCodes.h"
#include "platform/ShownText.h"
#include "tests/support/BoardPatch.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/TempDir.h"
#include "tests/tools/CheckerCommand.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/areacheck/AreaReport.h"
#include "tools/areacheck/LineDecode.h"
#include "tools/boardbuilder/BoardBuilder.h"

using namespace areacheck;

namespace {

// ---- file positions, worked out from the record layouts --------------------------------------
constexpr size_t HdrData = 8332, MsgData = 12, MbrData = 24;
// Record numbers start at 1, so a record of 0 would wrap to a huge offset. HdrAt(2, 5) is 8332 +
// 256 + 5 = 8593. The value 8332 is where the key buckets end: 4236 + 4 * 1024.
size_t HdrAt(int32_t record, size_t offset) { return HdrData + (record - 1) * 256 + offset; }
// Text records are 256 bytes from byte 12, so MsgAt(4, 0) is 12 + 3 * 256 = 780.
size_t MsgAt(int32_t record, size_t offset) { return MsgData + (record - 1) * 256 + offset; }
// Member records are half as long as the others: MbrAt(3, 53) is 24 + 2 * 128 + 53 = 333.
size_t MbrAt(int32_t record, size_t offset) { return MbrData + (record - 1) * 128 + offset; }
// The status block lies in the HDR file itself, ahead of the two bucket tables, so these offsets
// are poked into a.hdr.
size_t StatusAt(size_t offset) { return 12 + offset; }
// 1024 heads of 4 bytes from byte 140, which end at 4236 where the key buckets begin. Number 6 has
// its head at 140 + 24 = 164, and number 1030 would share it.
size_t NumberBucket(int32_t key) { return 140 + 4 * static_cast<size_t>(key % 1024); }
// The key must not be negative: the remainder would be negative too and the cast would turn it
// into a huge offset. KeyBucket(0) is also used as the start of the whole table when a test clears
// it.
size_t KeyBucket(int32_t key) { return 4236 + 4 * static_cast<size_t>(key % 1024); }

namespace h {  // MessageHeader fields
// Offsets count from the start of the record. The numbers are 32-bit and follow one another
// without padding (1, 5, 9, 13, 17), so they are poked as bytes and not through a struct. ToName
// points at the length byte of the name.
constexpr size_t MessageNumber = 1, MessageKey = 5, NextByNumber = 9, NextByKey = 13, TextRecord = 17, ToName = 51,
                 PrevInArea = 198, NextInArea = 202, PrevLetter = 226, NextLetter = 230, NextInAreaRecord = 236,
                 NextLetterRecord = 240;
}
namespace s {  // AreaStatus fields
// These are offsets for StatusAt, not for the file: MessageCount lies at byte 12 + 83 = 95 of the
// HDR file.
constexpr size_t CompressText = 82, MessageCount = 83, HighestNumber = 87, FirstNumber = 91, LastNumber = 95,
                 MailAreaFlag = 113, LastHeaderRecord = 114;
}
namespace m {  // MemberRecord fields
// MemberName points at a length byte, and the characters start one byte later.
constexpr size_t MemberName = 17, FirstLetter = 53, LastLetterRecord = 61;
}

// Sixty characters and one line end take 61 bytes in a text block. Six such lines are 366 bytes,
// more than the 250 a block holds, which is what gives Bob's message its second block.
const std::string LongLine(60, 'x');

// Members: record 1 SYSOP, 2 ANN ABLE, 3 BOB BROWN, 4 CID CROW, then one free record.
// Messages n in header record n: 1 Ann, 2 Bob (two text blocks), 3 Ann, 4 Nobody (no member),
// 5 Annie (Ann's alias), 6 Cid. Ann's letters are 1, 3, 5. Text blocks: message 1 in 1,
// message 2 in 2 and 3, then one block each (4 to 7). Free: header records 7..9 and text
// records 8..9.
struct Area {
  // Must stay the first member: dir is initialized from it, and members are destroyed in reverse
  // order, so the directory goes last. As TempDir cannot be copied, neither can an Area; the tests
  // hand it on by reference.
  TempDir tmp;
  std::string dir = tmp / "mail";
  // Kept after construction because Check() takes the area's name from it.
  board::AreaSpec plan;
  // Paths, not contents: tests poke the files on disk and the next Check() sees the change.
  // aliases stays empty until WriteAliases is called.
  std::string hdr, msg, mbr, aliases;

  // texts replaces the lines of the default messages by position: entry 0 is for message 1. An
  // empty entry keeps the default lines, and entries past the sixth are ignored. For example,
  // {stored, {}, {}, {"bad"}} changes messages 1 and 4 only. Recipients stay the same, so the
  // letter chains do not depend on texts, but longer texts shift the text records of the messages
  // after them.
  explicit Area(const std::string& name = "MAIL", bool compress = false,
                std::vector<std::vector<std::string>> texts = {}) {
    plan.name = name;
    plan.mailArea = true;
    plan.compressText = compress;
    board::AreaFileOptions o;
    // Takes the lines by value so that they can be moved into the message. The sender is the same
    // for each letter, and the subject is made from the recipient as spelt here, which the tests
    // compare.
    auto letter = [](const std::string& to, std::vector<std::string> lines) {
      board::MessageSpec ms;
      ms.from = "Sysop";
      ms.to = to;
      ms.subject = "About " + to;
      ms.lines = std::move(lines);
      return ms;
    };
    // The order fixes the message numbers and the header records, and with them the literals in
    // the tests below. Message 3 spells the name in lower case on purpose: it must still end up in
    // Ann's letter chain.
    o.messages = {letter("Ann Able", {"Hello Ann,", "", "Bye"}),
                  letter("Bob Brown", std::vector<std::string>(6, LongLine)),
                  letter("ann able", {"Again"}),
                  letter("Nobody", {"To no one"}),
                  letter("Annie", {"To an alias"}),
                  letter("Cid Crow", {"Hi"})};
    // Both bounds are needed: texts is usually shorter than the messages, and a longer one must
    // not write past them.
    for (size_t i = 0; i < texts.size() && i < o.messages.size(); ++i)
      if (!texts[i].empty()) o.messages[i].lines = texts[i];
    // This makes the builder chain the letter to Annie under Ann. The checker learns of aliases
    // only from CheckOptions::aliasPath, so a plain Check() of this area gives exactly one
    // warning.
    o.aliases = {{"Annie", "Ann Able"}};
    // Six used and three free headers make 9 records. The text file has 7 + 2 = 9 and the member
    // file 4 + 1 = 5; the tests for zeros and for free chains count on these totals.
    o.headerFreeRecords = 3;
    o.textFreeRecords = 2;
    o.memberFreeRecords = 1;
    // The order of the names gives the member record numbers, so Ann Able is record 2 in the
    // expected lines.
    board::WriteAreaFiles(dir, plan, {{"Sysop"}, {"Ann Able"}, {"Bob Brown"}, {"Cid Crow"}}, o);
    hdr = dir + "/" + name + ".HDR";
    msg = dir + "/" + name + ".MSG";
    mbr = dir + "/" + name + ".MBR";
  }

  // Reads the file anew on each call and so answers the value as poked so far. A test that needs
  // the value from before a poke must fetch it first.
  int32_t HdrField(int32_t record, size_t offset) const {
    return board::GetI32(board::ReadFileBytes(hdr), HdrAt(record, offset));
  }
  // Uses one file name for each call, so a test has a single alias list at a time. The result goes
  // into CheckOptions::aliasPath; writing the file alone does not make Check() use it.
  std::string WriteAliases(const std::vector<board::AliasSpec>& list) {
    aliases = tmp / "ALIAS.SL2";
    board::WriteAliasFile(aliases, list);
    return aliases;
  }
  // Hands the directory and name to CheckArea, which finds the three files itself. Nothing is
  // cached between calls, so a test can check, poke and check again with the same Area.
  CheckResult Check(const CheckOptions& options = {}) const { return CheckArea(dir, plan.name, options); }
};

// Used as the failure message of the expectations, so that a failed test shows what the checker
// did report, each with its kind.
std::string Lines(const std::vector<Problem>& list) {
  std::string s;
  for (const Problem& p : list) s += "  [" + std::string(ProblemKindName(p.kind)) + "] " + p.text + "\n";
  return s;
}

// Kind and text must match in the same entry. The text may be any part of the line, so a test can
// leave out details it does not care about.
bool Has(const std::vector<Problem>& list, ProblemKind kind, const std::string& text) {
  for (const Problem& p : list)
    if (p.kind == kind && p.text.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

// ---- a sound area -----------------------------------------------------------------------------

TEST(AreaCheckSound, BuiltAreaChecksOk) {
  Area a;
  CheckResult r = a.Check();
  EXPECT_TRUE(r.Ok()) << Lines(r.problems);
  ASSERT_EQ(r.messages.size(), 6u);
  // 6 messages and 3 free records.
  EXPECT_EQ(r.hdr.records, 9);
  EXPECT_EQ(r.hdr.free, 3);
  EXPECT_EQ(r.msg.free, 2);
  EXPECT_EQ(r.mbr.free, 1);
  EXPECT_EQ(r.status.messageCount, 6);
  EXPECT_EQ(r.status.lastHeaderRecord, 6);

  // FindMessage answers a pointer that is null when there is no such message, hence the ASSERT
  // before it is used.
  const Message* first = r.FindMessage(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->from, "Sysop");
  EXPECT_EQ(first->to, "Ann Able");
  EXPECT_EQ(first->subject, "About Ann Able");
  EXPECT_EQ(first->lines, (std::vector<std::string>{"Hello Ann,", "", "Bye"}));
  // The builder chooses the keys, so the expected one is read from the file rather than written
  // down here.
  EXPECT_EQ(first->key, a.HdrField(1, h::MessageKey));

  const Message* two = r.FindMessage(2);
  ASSERT_NE(two, nullptr);
  // 6 * 61 = 366 bytes: 250 in record 2 and 116 in record 3. The lines must come out whole
  // although the fifth one crosses the border.
  EXPECT_EQ(two->blocks, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(two->lines, std::vector<std::string>(6, LongLine));

  EXPECT_EQ(r.LetterHolders(1), std::vector<std::string>{"ANN ABLE"});
  EXPECT_EQ(r.LetterHolders(3), std::vector<std::string>{"ANN ABLE"});
  // Message 4 is addressed to no member, which is sound: it belongs to no letter chain.
  EXPECT_TRUE(r.LetterHolders(4).empty());
  ASSERT_NE(r.FindMember("ANN ABLE"), nullptr);
  // Letter 3 is here although addressed in lower case, and letter 5 through the alias.
  EXPECT_EQ(r.FindMember("ANN ABLE")->letters, (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(r.FindMember("CID CROW")->letters, std::vector<int32_t>{6});
  EXPECT_TRUE(r.FindMember("SYSOP")->letters.empty());
}

TEST(AreaCheckSound, AliasLetterIsCheckedAgainstTheAliasFile) {
  Area a;
  // Without the alias file the letter to "Annie" in Ann's chain cannot be confirmed.
  CheckResult without = a.Check();
  // Ok() looks at problems only; a warning does not change it.
  EXPECT_TRUE(without.Ok());
  EXPECT_TRUE(Has(without.warnings, ProblemKind::LetterChain, "\"Annie\"")) << Lines(without.warnings);

  // With the alias named in the file the doubt is settled, and the warning goes away as well.
  CheckOptions o;
  o.aliasPath = a.WriteAliases({{"Annie", "Ann Able"}});
  CheckResult with = a.Check(o);
  EXPECT_TRUE(with.Ok()) << Lines(with.problems);
  EXPECT_TRUE(with.warnings.empty()) << Lines(with.warnings);

  // The chain in the files has not changed, only the list: now the alias leads to Bob while the
  // letter hangs in Ann's chain, so it becomes a problem.
  o.aliasPath = a.WriteAliases({{"Annie", "Bob Brown"}});
  CheckResult other = a.Check(o);
  EXPECT_TRUE(Has(other.problems, ProblemKind::LetterChain,
                  "HDR record 5 (message 5): addressed to \"Annie\", an alias of MBR record 3 "
                  "(BOB BROWN), but in the letter chain of MBR record 2 (ANN ABLE)"))
      << Lines(other.problems);

  // A list that does not know Annie turns the former warning into a problem, because the checker
  // can now tell that she is no alias of Ann.
  o.aliasPath = a.WriteAliases({{"Ann", "Ann Able"}});
  CheckResult none = a.Check(o);
  EXPECT_TRUE(Has(none.problems, ProblemKind::LetterChain,
                  "HDR record 5 (message 5): addressed to \"Annie\", neither MBR record 2 "
                  "(ANN ABLE) nor an alias of it"))
      << Lines(none.problems);

  // An alias file that was asked for but cannot be found counts as missing input, not as a damaged
  // area, and has an exit code of its own.
  o.aliasPath = a.tmp / "NOALIAS.SL2";
  EXPECT_EQ(ExitCodeOf(a.Check(o), false), ExitNoInput);
}

TEST(AreaCheckSound, NoAliasFallbackOutsideMailAreas) {
  // The area's name alone must not decide. The first check passes because the builder set the flag
  // from plan.mailArea.
  Area a("LETTERS");  // a mail area by its flag only
  EXPECT_TRUE(a.Check().Ok());
  // With the flag cleared, the letter to Annie in Ann's chain is a problem where it was a warning
  // before.
  board::PokeBytes(a.hdr, StatusAt(s::MailAreaFlag), {0});
  CheckResult r = a.Check();
  EXPECT_TRUE(Has(r.problems, ProblemKind::LetterChain, "chains no letter by alias")) << Lines(r.problems);
}

TEST(AreaCheckSound, EmptyAreaAndNamesOfAnotherCase) {
  // Only the area's name is set, with one member and no messages: the empty chains must be
  // accepted as they are.
  TempDir tmp;
  board::AreaSpec plan;
  plan.name = "GENERAL";
  board::WriteAreaFiles(tmp.path(), plan, {{"Ann Able"}});
  CheckResult r = CheckArea(tmp.path(), "general");
  EXPECT_TRUE(r.Ok()) << r.ioError << Lines(r.problems);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.members.size(), 1u);
  // The result names the file as it is spelt on disk, not as the caller typed it.
  EXPECT_EQ(std::filesystem::path(r.hdrPath).filename(), "GENERAL.HDR");
}

TEST(AreaCheckSound, OddButHarmlessRecordsAreWarnings) {
  Area a;
  // The free chain runs 7, 8, 9, so a head of 8 leaves record 7 marked free but unreachable.
  board::SetFreeHead(a.hdr, 8);                        // header record 7 drops out of the free chain
  board::SetFreeHead(a.msg, 9);                        // text record 8 likewise,
  // Any first byte other than the free marker 0xFF makes the record look used, so it is reported
  // as in use by nobody instead of as lost from the free chain.
  board::PokeBytes(a.msg, MsgAt(8, 0), {1});           // and looks like a text block
  // The first and last letter of the member are cleared together. With only one of them at zero
  // the two ends of the chain would contradict each other.
  board::PokeI32(a.mbr, MbrAt(3, m::FirstLetter), 0);  // Bob's chain empty: his letter in none
  board::PokeI32(a.mbr, MbrAt(3, 57), 0);
  // The three words are zero in a built area, so poking one to 7 makes the sum 7 while the flag
  // stays 0.
  board::PokeU16(a.hdr, StatusAt(101), 7);  // DerivedFlag no longer follows its words
  CheckResult r = a.Check();
  EXPECT_TRUE(r.Ok()) << Lines(r.problems);
  EXPECT_TRUE(Has(r.warnings, ProblemKind::Unused, "HDR record 7 is marked free but not in the free chain"));
  EXPECT_TRUE(Has(r.warnings, ProblemKind::Unused, "MSG record 8 is in use"));
  EXPECT_TRUE(Has(r.warnings, ProblemKind::Status, "DerivedFlag is 0 but the words at 99, 101 and 103 sum to 7"));
  EXPECT_TRUE(Has(r.warnings, ProblemKind::LetterChain,
                  "HDR record 2 (message 2): addressed to MBR record 3 (BOB BROWN) but in no letter chain"))
      << Lines(r.warnings);
  // The second argument is the strict flag: the same warnings give 0 without it and 1 with it.
  EXPECT_EQ(ExitCodeOf(r, false), 0);
  EXPECT_EQ(ExitCodeOf(r, true), 1);
}

// A letter cut off before the number index named it (in the lower record), and the letter
// that took its number after it, in the index: a link by that number is followed to the one
// the index holds, as the board finds it, and the healthy letter chain reads whole.
TEST(AreaCheckSound, ANumberHeldTwiceIsTheIndexedOnesAsTheBoardFindsIt) {
  Area a;
  const board::Bytes hdr = board::ReadFileBytes(a.hdr);
  // From the start of record 6 to the start of record 7: exactly one record of 256 bytes.
  const board::Bytes six(hdr.begin() + static_cast<long>(HdrAt(6, 0)), hdr.begin() + static_cast<long>(HdrAt(7, 0)));
  board::PokeBytes(a.hdr, HdrAt(7, 0), six);  // message 6 again, in record 7
  // Record 7 was the head of the free chain. Now that it is in use the head must move on to 8, or
  // the checker would report a used record in the free chain.
  board::SetFreeHead(a.hdr, 8);
  // From here on record 7 is message 6 for whoever looks it up by number. Record 6 still holds the
  // same number but cannot be reached through the index.
  board::PokeI32(a.hdr, NumberBucket(6), 7);
  // Both records carry this key, as record 7 is a full copy.
  const int32_t key = a.HdrField(6, h::MessageKey);
  if (a.HdrField(6, h::NextByKey) == 0) board::PokeI32(a.hdr, KeyBucket(key), 7);
  // Only the record part of the link changes. NextInArea still says message 6, which is right for
  // the new record too.
  board::PokeI32(a.hdr, HdrAt(5, h::NextInAreaRecord), 7);
  board::PokeI32(a.hdr, StatusAt(s::LastHeaderRecord), 7);
  board::PokeI32(a.mbr, MbrAt(4, m::LastLetterRecord), 7);  // Cid's chain: message 6, in record 7
  // The letter chain's number 6 and record 7 must agree. They do only if the number is looked up
  // through the index and not by taking the first header that holds it.
  CheckResult r = a.Check();
  // The one cut off is an orphan, reported once: no number used twice, no text shared.
  EXPECT_EQ(r.problems.size(), 1u) << Lines(r.problems);
  EXPECT_TRUE(Has(r.problems, ProblemKind::NumberIndex, "HDR record 6 (message 6): not in the number index"));
  // Cid's chain runs through the doubled number, so a mistaken lookup would show up as a problem
  // naming him.
  for (const Problem& p : r.problems) EXPECT_EQ(p.text.find("CID CROW"), std::string::npos) << p.text;
  const Message* indexed = nullptr;
  // Searched by record because the number is held by two headers.
  for (const Message& m : r.messages)
    if (m.record == 7) indexed = &m;
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(indexed->letterOf, "CID CROW");
}

// ---- what a power cut leaves ------------------------------------------------------------------

namespace {

// Record n's bytes of a file copied into record to (records of size bytes from data).
void CopyRecord(const std::string& path, size_t data, size_t size, int32_t n, int32_t to) {
  // n and to count from 1, and the source record must lie inside the file. Copying header 6 to 7
  // reads bytes 9612 to 9867 (8332 + 5 * 256 onwards) and writes from 9868.
  board::Bytes bytes = board::ReadFileBytes(path);
  const size_t from = data + static_cast<size_t>(n - 1) * size;
  board::PokeBytes(path, data + static_cast<size_t>(to - 1) * size,
                   board::Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + size)));
}

// Poking at the file's present size writes right behind its last byte, which makes the file
// longer.
void Append(const std::string& path, const board::Bytes& bytes) {
  board::PokeBytes(path, board::ReadFileBytes(path).size(), bytes);
}

}  // namespace

// A post cut short after its header reached the disk, not yet indexed; the next letter
// took its number and is whole. As the board finds messages, through the number index, the
// later one is message 6 with every chain through it sound, and the one cut short is one
// orphan, reported once.
TEST(AreaCheckAfterACut, AnOrphanIsReportedOnceAndItsNumberFoundThroughTheIndex) {
  Area a;
  // Message 6 (to Cid) stored again in free header record 7 with its text in free text
  // record 8, and everything that named record 6 naming record 7; record 6 is left as the
  // cut left it, with a key of its own.
  CopyRecord(a.hdr, HdrData, 256, 6, 7);
  // Message 6 has its text in record 7 of the MSG file, as message 2 takes two blocks. The copy
  // gets a block of its own so that the two headers do not share text, which would be a second
  // problem.
  CopyRecord(a.msg, MsgData, 256, 7, 8);
  board::PokeI32(a.hdr, HdrAt(7, h::TextRecord), 8);
  // Must be read before the next line changes it: the bucket to repoint below is that of the old
  // key.
  const int32_t key = a.HdrField(6, h::MessageKey);
  // A different key keeps the two headers from being reported as duplicates of each other.
  board::PokeI32(a.hdr, HdrAt(6, h::MessageKey), key - 1);
  board::PokeI32(a.hdr, NumberBucket(6), 7);
  board::PokeI32(a.hdr, KeyBucket(key), 7);
  // The area chain, the status block and Cid's member record each store a record number beside the
  // message number, and each of them has to follow the move to record 7.
  board::PokeI32(a.hdr, HdrAt(5, h::NextInAreaRecord), 7);
  board::PokeI32(a.hdr, StatusAt(s::LastHeaderRecord), 7);
  board::PokeI32(a.mbr, MbrAt(4, m::LastLetterRecord), 7);
  // Header 7 and text record 8 headed their free chains and are now used, so both heads move on by
  // one.
  board::SetFreeHead(a.hdr, 8);
  board::SetFreeHead(a.msg, 9);
  CheckResult r = a.Check();
  // The header left behind is missing from the key index and from the area chain too, but that
  // must not add further problems.
  ASSERT_EQ(r.problems.size(), 1u) << Lines(r.problems);
  EXPECT_TRUE(Has(r.problems, ProblemKind::NumberIndex,
                  "HDR record 6 (message 6): not in the number index (bucket 6): an orphan, which the board never finds"))
      << Lines(r.problems);
  ASSERT_EQ(r.orphans.size(), 1u);
  EXPECT_EQ(r.orphans[0].record, 6);
  // Its text is lost with it: a warning, as any record nobody uses.
  EXPECT_TRUE(Has(r.warnings, ProblemKind::Unused, "MSG record 7 is in use")) << Lines(r.warnings);
  // The orphan is listed in orphans and not among the messages, so the count stays at 6.
  ASSERT_EQ(r.messages.size(), 6u);
  const Message* six = r.FindMessage(6);
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(six->record, 7);
  EXPECT_EQ(six->letterOf, "CID CROW");
  EXPECT_EQ(six->lines, std::vector<std::string>{"Hi"});
}

// An extension whose new length reached the disk without its data leaves records of zeros:
// at the end of a file they are taken as not yet there, and elsewhere (a later extension
// wrote after them) as records nobody uses. Neither is a problem of the area.
TEST(AreaCheckAfterACut, RecordsOfZerosAreNotYetThereOrUnused) {
  // Both cases append the same zeros. What differs is whether something follows them, and that
  // decides whether the records count as part of the file.
  struct Case {
    const char* what;
    bool freeAfter;  // a free record (of a later extension) after the zeros
  } cases[] = {{"at the end", false}, {"before a later extension", true}};
  for (const Case& c : cases) {
    // Names the case in the message of a failure, since both run through the same expectations.
    SCOPED_TRACE(c.what);
    Area a;
    // The new records are 10 to 12 in the HDR file, 10 and 11 in MSG, and 6 to 9 in MBR.
    Append(a.hdr, board::Bytes(3 * 256, 0));
    Append(a.msg, board::Bytes(2 * 256, 0));
    Append(a.mbr, board::Bytes(4 * 128, 0));
    if (c.freeAfter) {
      // One record that is not zeros at the end of each file is enough to make the zeros before it
      // count: they are no longer a tail that may be cut off.
      Append(a.hdr, board::FreeRecord(256, 0));
      Append(a.msg, board::FreeRecord(256, 0));
      Append(a.mbr, board::FreeRecord(128, 0));
    }
    CheckResult r = a.Check();
    EXPECT_TRUE(r.Ok()) << Lines(r.problems);
    EXPECT_EQ(r.messages.size(), 6u);
    EXPECT_EQ(r.members.size(), 4u);
    EXPECT_TRUE(r.orphans.empty());
    if (c.freeAfter) {
      // 9 built records, 3 of zeros and the free one after them.
      EXPECT_EQ(r.hdr.records, 13);
      for (int32_t rec : {10, 11, 12})
        EXPECT_TRUE(Has(r.warnings, ProblemKind::Unused,
                        "HDR record " + std::to_string(rec) + " holds only zeros: neither free nor in use"))
            << Lines(r.warnings);
      EXPECT_TRUE(Has(r.warnings, ProblemKind::Unused, "MBR record 9 holds only zeros: neither free nor in use"));
    } else {
      // The zeros at the end are left out of the record count, so the totals are those of the area
      // before it grew.
      EXPECT_EQ(r.hdr.records, 9);
      EXPECT_EQ(r.msg.records, 9);
      EXPECT_EQ(r.mbr.records, 5);
      EXPECT_TRUE(Has(r.warnings, ProblemKind::Unused,
                      "HDR: the last 3 records hold only zeros, taken as not yet there"))
          << Lines(r.warnings);
      EXPECT_TRUE(Has(r.warnings, ProblemKind::Unused, "MBR: the last 4 records hold only zeros"));
    }
  }
}

// ---- damage -----------------------------------------------------------------------------------

struct Damage {
  // Becomes part of the test's name, so it must be unique in the list and made of letters and
  // digits only.
  const char* name;
  // Changes the files of a freshly built, sound area, so that what the checker finds comes from
  // this one change.
  std::function<void(Area&)> poke;
  ProblemKind kind;
  // Only a part of the line is compared, but enough of it to prove that the right record is named.
  std::string text;  // part of the problem's line, naming the record
};

// gtest prints a parameter through this operator; without it a failure would show the struct's raw
// bytes. It has to be in the same namespace as Damage to be found.
std::ostream& operator<<(std::ostream& os, const Damage& d) { return os << d.name; }

class AreaCheckDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(AreaCheckDamage, IsFoundAndNamed) {
  Area a;
  // The poke must come before the check, which reads the files as they are at that moment.
  GetParam().poke(a);
  CheckResult r = a.Check();
  EXPECT_FALSE(r.Ok());
  // Damage inside a file must come out as a problem and must not be mistaken for a file that
  // cannot be read.
  EXPECT_TRUE(r.ioError.empty()) << r.ioError;
  // One poke may well break several rules at once, so other problems beside the expected one are
  // allowed.
  EXPECT_TRUE(Has(r.problems, GetParam().kind, GetParam().text))
      << "expected [" << ProblemKindName(GetParam().kind) << "] ..." << GetParam().text << "... among:\n"
      << Lines(r.problems);
}

using K = ProblemKind;
// The literals follow from the layout of Area. Message 1's text takes 11 + 1 + 4 = 16 bytes, so a
// BlockUsed of 15 drops just its last line end. Cutting the MSG file at MsgAt(9, 0) + 246 leaves 8
// whole records and 246 bytes. A NextInArea of 5 in message 2 passes over 3 and 4. To add a kind
// of damage, work out its record numbers from the comment at Area.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AreaCheckDamage,
    ::testing::Values(
        // area chain and status block
        Damage{"AreaChainSkipsMessages", [](Area& a) { board::PokeI32(a.hdr, HdrAt(2, h::NextInArea), 5); },
               K::AreaChain, "HDR record 3 (message 3): not in the area chain"},
        Damage{"AreaChainRecordWrong", [](Area& a) { board::PokeI32(a.hdr, HdrAt(1, h::NextInAreaRecord), 4); },
               K::AreaChain, "HDR record 1 (message 1): NextInAreaRecord 4 holds message 4, not 2"},
        Damage{"PrevInAreaWrong", [](Area& a) { board::PokeI32(a.hdr, HdrAt(4, h::PrevInArea), 2); }, K::AreaChain,
               "HDR record 4 (message 4): PrevInArea is 2, expected 3"},
        Damage{"AreaChainLoops",
               [](Area& a) {
                 // Number and record are changed together so that they agree with each other;
                 // otherwise the mismatch would be reported and not the loop.
                 board::PokeI32(a.hdr, HdrAt(6, h::NextInArea), 1);
                 board::PokeI32(a.hdr, HdrAt(6, h::NextInAreaRecord), 1);
               },
               K::AreaChain, "HDR record 6 (message 6): NextInArea leads back to HDR record 1"},
        Damage{"MessageCountWrong", [](Area& a) { board::PokeI32(a.hdr, StatusAt(s::MessageCount), 5); }, K::Status,
               "MessageCount is 5 but 6 headers are in use"},
        Damage{"LastNumberWrong", [](Area& a) { board::PokeI32(a.hdr, StatusAt(s::LastNumber), 5); }, K::Status,
               "LastNumber is 5 but the area chain ends at message 6"},
        Damage{"LastHeaderRecordWrong", [](Area& a) { board::PokeI32(a.hdr, StatusAt(s::LastHeaderRecord), 5); },
               K::Status, "LastHeaderRecord is 5 but message 6 lies in record 6"},
        Damage{"HighestNumberBelowAMessage", [](Area& a) { board::PokeI32(a.hdr, StatusAt(s::HighestNumber), 4); },
               K::Status, "HighestNumber is 4, below message 6"},
        Damage{"FirstNumberNoMessage", [](Area& a) { board::PokeI32(a.hdr, StatusAt(s::FirstNumber), 9); }, K::Status,
               "FirstNumber 9 is no message"},
        // bucket indexes
        Damage{"DuplicateKey",
               [](Area& a) { board::PokeI32(a.hdr, HdrAt(3, h::MessageKey), a.HdrField(2, h::MessageKey)); },
               K::Duplicate, "HDR record 3 (message 3): MessageKey"},
        Damage{"DuplicateNumber", [](Area& a) { board::PokeI32(a.hdr, HdrAt(3, h::MessageNumber), 2); }, K::Duplicate,
               "HDR record 3 (message 2): message number 2 is also in record 2"},
        // Record 2 takes number 3 in bucket 2, where no search for 3 looks: record 3, which
        // the number index finds, is message 3.
        Damage{"DuplicateNumberNamedByTheIndex", [](Area& a) { board::PokeI32(a.hdr, HdrAt(2, h::MessageNumber), 3); },
               K::Duplicate, "HDR record 2 (message 3): message number 3 is also in record 3"},
        Damage{"NumberChainLoops", [](Area& a) { board::PokeI32(a.hdr, HdrAt(1, h::NextByNumber), 1); }, K::NumberIndex,
               "HDR record 1 (message 1): NextByNumber links back to record 1"},
        Damage{"KeyChainLoops", [](Area& a) { board::PokeI32(a.hdr, HdrAt(2, h::NextByKey), 2); }, K::KeyIndex,
               "HDR record 2 (message 2): NextByKey links back to record 2"},
        Damage{"NumberChainCrossesBuckets", [](Area& a) { board::PokeI32(a.hdr, HdrAt(1, h::NextByNumber), 2); },
               K::NumberIndex, "HDR record 2 (message 2): in the chains of number index buckets 1 and 2"},
        Damage{"NumberChainKeysNotDecreasing", [](Area& a) { board::PokeI32(a.hdr, HdrAt(1, h::NextByNumber), 2); },
               K::NumberIndex, "keys must decrease"},
        Damage{"BucketHeadOutsideTheFile", [](Area& a) { board::PokeI32(a.hdr, NumberBucket(4), 999); }, K::NumberIndex,
               "bucket 4: the bucket head links to record 999, outside the file"},
        Damage{"MissingFromKeyIndex",
               [](Area& a) { board::PokeI32(a.hdr, KeyBucket(a.HdrField(4, h::MessageKey)), 0); }, K::KeyIndex,
               "HDR record 4 (message 4): not in the key index"},
        // letter chains
        Damage{"LetterChainPointsToTheWrongHeader",
               [](Area& a) { board::PokeI32(a.hdr, HdrAt(1, h::NextLetterRecord), 2); }, K::LetterChain,
               "HDR record 1 (message 1): NextLetterRecord 2 holds message 2, not 3"},
        Damage{"FirstLetterIsAnotherMembersLetter", [](Area& a) { board::PokeI32(a.mbr, MbrAt(2, m::FirstLetter), 2); },
               K::LetterChain,
               "HDR record 2 (message 2): addressed to \"Bob Brown\", MBR record 3 (BOB BROWN), "
               "but in the letter chain of MBR record 2 (ANN ABLE)"},
        Damage{"LastLetterRecordWrong", [](Area& a) { board::PokeI32(a.mbr, MbrAt(2, m::LastLetterRecord), 3); },
               K::LetterChain, "MBR record 2 (ANN ABLE): LastLetterRecord is 3 but message 5 lies in record 5"},
        Damage{"PrevLetterWrong", [](Area& a) { board::PokeI32(a.hdr, HdrAt(3, h::PrevLetter), 0); }, K::LetterChain,
               "HDR record 3 (message 3): PrevLetter is 0, expected 1"},
        Damage{"LetterLinksOutsideAnyChain", [](Area& a) { board::PokeI32(a.hdr, HdrAt(4, h::NextLetter), 6); },
               K::LetterChain, "HDR record 4 (message 4): letter links set"},
        Damage{"LetterChainLoops",
               [](Area& a) {
                 // Ann's chain is 1, 3, 5. Its last letter now leads back to the first, again with
                 // number and record in agreement.
                 board::PokeI32(a.hdr, HdrAt(5, h::NextLetter), 1);
                 board::PokeI32(a.hdr, HdrAt(5, h::NextLetterRecord), 1);
               },
               K::LetterChain, "the letter chain of MBR record 2 (ANN ABLE) loops"},
        // free records
        Damage{"FreeHeadOnALiveHeader", [](Area& a) { board::SetFreeHead(a.hdr, 1); }, K::FreeInUse,
               "HDR record 1 is in the free chain but not marked free"},
        Damage{"FreeChainLoops", [](Area& a) { board::PokeI32(a.hdr, HdrAt(9, 2), 7); }, K::FreeChain,
               "HDR record 9 (free) links back to record 7"},
        Damage{"FreeChainLeavesTheFile", [](Area& a) { board::SetFreeHead(a.msg, 50); }, K::FreeChain,
               "MSG: FreeHead links to record 50"},
        Damage{"TextBlockFreeButInUse", [](Area& a) { board::PokeBytes(a.msg, MsgAt(4, 0), {0xFF}); }, K::FreeInUse,
               "MSG record 4 is a free record but in the text of HDR record 3 (message 3)"},
        Damage{"MemberFreeButInTheTree", [](Area& a) { board::PokeBytes(a.mbr, MbrAt(3, 0), {0xFF}); }, K::FreeInUse,
               "MBR record 3 is a free record but in the name tree"},
        Damage{"AreaChainToAFreeHeader",
               [](Area& a) {
                 // Message 6 is the last one and record 7 the first free one, so the chain runs
                 // off its end into a record that holds no message.
                 board::PokeI32(a.hdr, HdrAt(6, h::NextInArea), 7);
                 board::PokeI32(a.hdr, HdrAt(6, h::NextInAreaRecord), 7);
               },
               K::FreeInUse, "HDR record 6 (message 6): NextInAreaRecord 7 is a free record"},
        // texts
        Damage{"TextBlockShared", [](Area& a) { board::PokeI32(a.hdr, HdrAt(3, h::TextRecord), 1); }, K::Text,
               "MSG record 1 is in the text of HDR record 1 (message 1) and of HDR record 3 (message 3)"},
        Damage{"TextChainLoops", [](Area& a) { board::PokeI32(a.msg, MsgAt(3, 252), 2); }, K::Text,
               "MSG record 3: NextBlock links back to MSG record 2"},
        Damage{"TextBlockUsedZero", [](Area& a) { board::PokeBytes(a.msg, MsgAt(1, 1), {0}); }, K::Text,
               "MSG record 1: BlockUsed is 0"},
        Damage{"TextWithoutItsLastLineEnd", [](Area& a) { board::PokeBytes(a.msg, MsgAt(1, 1), {15}); }, K::Text,
               "HDR record 1 (message 1): the text does not end with a line end"},
        Damage{"ShortBlockNotLast", [](Area& a) { board::PokeBytes(a.msg, MsgAt(2, 1), {100}); }, K::Text,
               "MSG record 2: only 100 of 250 bytes used, yet another block follows"},
        Damage{"NoText", [](Area& a) { board::PokeI32(a.hdr, HdrAt(6, h::TextRecord), 0); }, K::Text,
               "HDR record 6 (message 6): no text"},
        // member tree
        Damage{"TreeLoops",
               [](Area& a) {
                 // The root is read from the file, so the test does not depend on the shape of the
                 // tree the builder made. The root then becomes its own child.
                 int32_t root = board::IndexRoot(board::ReadFileBytes(a.mbr));
                 board::SetTreeLink(a.mbr, root, false, root);
               },
               K::MemberTree, "the tree loops"},
        Damage{"TreeOutOfOrder",
               [](Area& a) {
                 // The + 1 passes over the length byte, so CID CROW becomes AAA CROW with its
                 // length of 8 unchanged. The record keeps its place in the tree, where the new
                 // name does not fit.
                 board::PokeBytes(a.mbr, MbrAt(4, m::MemberName + 1), {'A', 'A', 'A'});
               },
               K::MemberTree, "MBR record 4 (AAA CROW): out of name order"},
        Damage{"DuplicateMemberName",
               [](Area& a) {
                 // The length byte is written as well: BOB BROWN has 9 characters, one more than
                 // the CID CROW it replaces.
                 board::PokeBytes(a.mbr, MbrAt(4, m::MemberName), {9, 'B', 'O', 'B', ' ', 'B', 'R', 'O', 'W', 'N'});
               },
               K::Duplicate, "MBR record 4 (BOB BROWN): the name is also in record 3"},
        // file headers and fields
        Damage{"RecordSizeWrong", [](Area& a) { board::SetRecordSize(a.hdr, 128); }, K::FileHeader,
               "HDR: RecordSize is 128, expected 256"},
        Damage{"DataOffsetPastTheEnd", [](Area& a) { board::SetDataOffset(a.mbr, 1000000); }, K::FileHeader,
               "MBR: DataOffset 1000000 lies past the end"},
        Damage{"TruncatedInARecord", [](Area& a) { board::TruncateFile(a.msg, MsgAt(9, 0) + 246); }, K::FileHeader,
               "MSG: the file ends 246 bytes into a record after record 8"},
        Damage{"ToNameTooLong", [](Area& a) { board::PokeBytes(a.hdr, HdrAt(6, h::ToName), {30}); }, K::Field,
               "HDR record 6 (message 6): ToName has length byte 30"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Words of every file overwritten with small record numbers, loops and nonsense: the check
// ends, whatever it finds (under the sanitizers: without reading outside the files).
TEST(AreaCheckHostile, ScrambledFilesNeverHangTheCheck) {
  // Each seed builds a new area and repeats the same changes on each run, so the seed printed on
  // failure is enough to reproduce it.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Area a;
    uint32_t rng = seed;
    auto next = [&rng] {
      // Unsigned arithmetic, so the overflow wraps in a defined way. The lowest 8 bits are
      // dropped, as they repeat after few steps in a generator of this kind; 24 bits remain, so
      // the value is never negative.
      rng = rng * 1103515245u + 12345u;
      return (rng >> 8) & 0xFFFFFF;
    };
    const std::string* files[] = {&a.hdr, &a.msg, &a.mbr};
    for (const std::string* path : files) {
      size_t size = board::ReadFileBytes(*path).size();
      for (int i = 0; i < 25; ++i) {
        // At most size - 4, so the four bytes written end with the file's last byte and the file
        // does not grow.
        size_t at = next() % (size - 3);
        // Mostly small numbers, as they hit existing records and so make loops and crossed chains;
        // the rest lie outside the file. next() runs three times in each turn, whichever value is
        // picked, which keeps the sequence fixed for a seed.
        const int32_t values[] = {0, 1, 2, 3, 5, 7, 9, -1, 0x7FFFFFFF, static_cast<int32_t>(next())};
        board::PokeI32(*path, at, values[next() % 10]);
      }
    }
    CheckResult r = a.Check();
    // The files can still be opened and read, so whatever the bytes say, the outcome must be a
    // list of problems.
    EXPECT_TRUE(r.ioError.empty()) << "seed " << seed;
    // The HDR file has 9 records, and a loop must not make a message count twice.
    EXPECT_LE(r.messages.size(), 9u) << "seed " << seed;
  }
}

// ---- read again from the copy ----------------------------------------------------------------

// The message of that number as the report reads it from the copy, with its lines.
Message Streamed(const CheckResult& r, int32_t number) {
  // Its record stays 0 until the message is found, and stays so for good when there is none.
  Message found;
  r.ForEachMessage([&](const Message& m) {
    // Only the first message of that number is taken. Without the check on record, a second one
    // would replace it and the lines of both would be joined.
    if (m.number != number || found.record != 0) return;
    // The copy comes first, because the lines are then appended to it; assigning it afterwards
    // would lose them.
    found = m;
    r.ForEachLine(m, [&](const std::string& line) { found.lines.push_back(line); });
  });
  return found;
}

// Answers an empty list both for a member without letters and for a name that does not occur, so
// the caller must make sure that the member exists.
std::vector<int32_t> StreamedLetters(const CheckResult& r, const std::string& name) {
  std::vector<int32_t> letters;
  r.ForEachMember([&](const Member& m) {
    if (m.name == name) letters = m.letters;
  });
  return letters;
}

// Where a walk stops on damage, the blocks, lines and letters read again from the copy stop
// there too, whether the result keeps its records or reads them for the report.
struct Stop {
  const char* name;
  std::function<void(Area&)> poke;
  // The number of the message whose blocks, lines and letterOf are given in the next fields.
  int32_t message;  // this message's
  std::vector<int32_t> blocks;
  std::vector<std::string> lines;
  // Empty when the message hangs in no member's letter chain.
  std::string letterOf;
  std::vector<std::pair<std::string, std::vector<int32_t>>> letters;  // these members' letters
};

// Serves gtest as the operator for Damage does: it shows the case by name in a failure.
std::ostream& operator<<(std::ostream& os, const Stop& s) { return os << s.name; }

class AreaCheckReadAgain : public ::testing::TestWithParam<Stop> {};

TEST_P(AreaCheckReadAgain, StopsWhereTheWalkStopped) {
  const Stop& want = GetParam();
  Area a;
  want.poke(a);
  CheckResult kept = a.Check();
  CheckOptions o;
  // The second check is of the same files. Its messages are not kept but read once more through
  // the ForEach functions.
  o.keepRecords = false;
  CheckResult streamed = a.Check(o);
  EXPECT_TRUE(streamed.messages.empty());
  // The counts come from the walk itself, so the summary must not depend on whether records are
  // kept.
  EXPECT_EQ(SummaryLine(streamed, false), SummaryLine(kept, false));

  const Message* m = kept.FindMessage(want.message);
  ASSERT_NE(m, nullptr);
  const Message s = Streamed(streamed, want.message);
  EXPECT_EQ(m->blocks, want.blocks);
  EXPECT_EQ(s.blocks, want.blocks);
  EXPECT_EQ(m->lines, want.lines);
  EXPECT_EQ(s.lines, want.lines);
  // The count was made by the check, the lines were collected by the second reading: they agree
  // only if both stopped at the same block.
  EXPECT_EQ(s.lineCount, want.lines.size());
  EXPECT_EQ(m->letterOf, want.letterOf);
  EXPECT_EQ(s.letterOf, want.letterOf);
  for (const auto& [name, letters] : want.letters) {
    // Also keeps an empty list from StreamedLetters from passing for a name that is not there.
    ASSERT_NE(kept.FindMember(name), nullptr) << name;
    EXPECT_EQ(kept.FindMember(name)->letters, letters) << name;
    EXPECT_EQ(StreamedLetters(streamed, name), letters) << name;
  }
}

// The lines that the constructor of Area gives message 1 by default; the two have to be changed
// together.
const std::vector<std::string> AnnsText = {"Hello Ann,", "", "Bye"};

// The expected values show where a walk stops. In TextBlockFree only block 2 of message 2 is left:
// of its 250 bytes four lines take 4 * 61 = 244, and the remaining 6 are the start of the fifth
// line. In TextBlockShared message 1 has already taken block 1, so message 3 ends up with no
// blocks and no lines but keeps its place in Ann's chain.
INSTANTIATE_TEST_SUITE_P(
    Damage, AreaCheckReadAgain,
    ::testing::Values(
        Stop{"Sound", [](Area&) {}, 2, {2, 3}, std::vector<std::string>(6, LongLine), "BOB BROWN",
             {{"ANN ABLE", {1, 3, 5}}, {"SYSOP", {}}}},
        Stop{"TextChainLoops", [](Area& a) { board::PokeI32(a.msg, MsgAt(3, 252), 2); }, 2, {2, 3},
             std::vector<std::string>(6, LongLine), "BOB BROWN", {}},
        // Message 1's chain is walked first and takes message 3's block; message 3 has none left.
        Stop{"TextRunsIntoAnotherMessage", [](Area& a) { board::PokeI32(a.msg, MsgAt(1, 252), 4); }, 1, {1, 4},
             {"Hello Ann,", "", "Bye", "Again"}, "ANN ABLE", {}},
        Stop{"TextBlockShared", [](Area& a) { board::PokeI32(a.hdr, HdrAt(3, h::TextRecord), 1); }, 3, {}, {},
             "ANN ABLE", {}},
        // The text stops after the first block, in the middle of the fifth line.
        Stop{"TextBlockFree", [](Area& a) { board::PokeBytes(a.msg, MsgAt(3, 0), {0xFF}); }, 2, {2},
             {LongLine, LongLine, LongLine, LongLine, "xxxxxx"}, "BOB BROWN", {}},
        Stop{"LetterChainLoops",
             [](Area& a) {
               // The chain leads back to letter 1 after 5. The letters up to that point stay with
               // Ann, each listed once.
               board::PokeI32(a.hdr, HdrAt(5, h::NextLetter), 1);
               board::PokeI32(a.hdr, HdrAt(5, h::NextLetterRecord), 1);
             },
             1, {1}, AnnsText, "ANN ABLE", {{"ANN ABLE", {1, 3, 5}}}},
        // Ann's chain is walked first and takes Cid's letter; Cid's chain stops at once.
        Stop{"LetterChainRunsIntoAnother",
             [](Area& a) {
               // Letter 5 now leads on to message 6, which Cid's member record names as his own
               // first letter. Members are walked in record order here, so Ann (2) gets it before
               // Cid (4).
               board::PokeI32(a.hdr, HdrAt(5, h::NextLetter), 6);
               board::PokeI32(a.hdr, HdrAt(5, h::NextLetterRecord), 6);
             },
             6, {7}, {"Hi"}, "ANN ABLE", {{"ANN ABLE", {1, 3, 5, 6}}, {"CID CROW", {}}}},
        // The record is wrong, the number right: the chain goes on by the number.
        Stop{"LetterRecordWrong", [](Area& a) { board::PokeI32(a.hdr, HdrAt(1, h::NextLetterRecord), 2); }, 3, {4},
             {"Again"}, "ANN ABLE", {{"ANN ABLE", {1, 3, 5}}}},
        Stop{"FirstLetterNoMessage", [](Area& a) { board::PokeI32(a.mbr, MbrAt(2, m::FirstLetter), 99); }, 1, {1},
             AnnsText, "", {{"ANN ABLE", {}}}}),
    [](const ::testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// A broken line of any length is checked without being held, and kept cut to LineKeptMax; a
// chain of more than 255 blocks is counted whole.
TEST(AreaCheckReadAgain, LongLinesAndLongChains) {
  const std::string stored(70000, 'y');
  // A raw line far longer than a board line, stored without compression. It replaces the text of
  // message 1 only.
  Area a("MAIL", false, {{stored, "after"}});
  CheckResult r = a.Check();
  EXPECT_TRUE(Has(r.problems, ProblemKind::Text, "HDR record 1 (message 1): line 1 is stored in 70000 bytes"))
      << Lines(r.problems);
  const Message* m = r.FindMessage(1);
  ASSERT_NE(m, nullptr);
  // 70000 + 1 for the first line and 5 + 1 for the second make 70007 bytes: 280 full blocks and 7
  // bytes in the last one.
  EXPECT_EQ(m->blocks.size(), 281u);  // 70007 bytes in blocks of 250
  ASSERT_EQ(m->lines.size(), 2u);
  // Both forms of the line are cut at the same bound, while the problem above still gives the full
  // 70000 bytes.
  EXPECT_EQ(m->lines[0], stored.substr(0, LineKeptMax));
  EXPECT_EQ(m->storedLines[0], stored.substr(0, LineKeptMax));
  // The long line must not upset the one after it: the decoder has to find the line end and begin
  // anew.
  EXPECT_EQ(m->lines[1], "after");
  // Message 1 has 281 blocks, message 2 has two, and the other four have one each: 287.
  EXPECT_EQ(r.counts.textBlocks, 281 + 2 + 4);
  EXPECT_NE(SummaryLine(r, false).find("287 text blocks"), std::string::npos) << SummaryLine(r, false);

  // 300 run triples of 255 bytes each: 900 stored bytes that decode to 76500.
  std::string runs;
  for (int i = 0; i < 300; ++i) runs += "\x01\xFF\x41";
  // The same kind of line in an area that compresses, where the length that counts is the decoded
  // one: 300 * 255 = 76500.
  Area c("MAIL", true, {{runs}});
  CheckResult rc = c.Check();
  EXPECT_TRUE(Has(rc.problems, ProblemKind::Text, "line 1: decodes to 76500 bytes, more than 255")) << Lines(rc.problems);
  ASSERT_NE(rc.FindMessage(1), nullptr);
  EXPECT_EQ(rc.FindMessage(1)->lines, std::vector<std::string>{std::string(LineKeptMax, 'A')});
}

// ---- problems past the bound ------------------------------------------------------------------

// Every message out of the key index (6 problems); every free header out of the free chain
// (3 warnings, with the one about Annie 4).
void ManyProblems(Area& a) {
  // Clears the whole table of 1024 heads with one write of 4096 bytes. The headers keep their keys
  // but can no longer be found by them.
  board::PokeBytes(a.hdr, KeyBucket(0), board::Bytes(4 * 1024, 0));
  // A head of 0 means an empty chain, so records 7 to 9 are marked free without being reachable.
  board::SetFreeHead(a.hdr, 0);
}

TEST(AreaCheckBounds, ProblemsPastTheBoundAreCountedNotKept) {
  Area a;
  ManyProblems(a);
  // The unbounded result is the measure for the bounded ones below, which must have the same order
  // and the same totals.
  const CheckResult all = a.Check();
  ASSERT_EQ(all.problems.size(), 6u) << Lines(all.problems);
  ASSERT_EQ(all.warnings.size(), 4u) << Lines(all.warnings);
  EXPECT_EQ(all.problemsLeftOut, 0);

  CheckOptions o;
  // The bound holds for problems and for warnings separately: 2 of the 6 and 2 of the 4 are kept,
  // so 4 and 2 are left out.
  o.maxProblems = 2;
  const CheckResult two = a.Check(o);
  ASSERT_EQ(two.problems.size(), 2u);
  EXPECT_EQ(two.problems[0].text, all.problems[0].text);
  EXPECT_EQ(two.problems[1].text, all.problems[1].text);
  EXPECT_EQ(two.problemsLeftOut, 4);
  ASSERT_EQ(two.warnings.size(), 2u);
  EXPECT_EQ(two.warnings[1].text, all.warnings[1].text);
  EXPECT_EQ(two.warningsLeftOut, 2);
  // The summary counts what was left out as well, so the two must be equal to the letter.
  EXPECT_EQ(SummaryLine(two, false), SummaryLine(all, false));
  // rfind with a position of 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(SummaryLine(two, false).rfind("FAILED: MAIL: 6 problems, 4 warnings; ", 0), 0u) << SummaryLine(two, false);

  std::ostringstream out;
  PrintReport(out, two, {});
  // Fixes the order of the report: problems, their line for the rest, warnings, theirs, and the
  // summary last.
  EXPECT_EQ(out.str(), all.problems[0].text + "\n" + all.problems[1].text +
                           "\n... and 4 more problems (--max-problems 0 shows them all)\nwarning: " +
                           all.warnings[0].text + "\nwarning: " + all.warnings[1].text +
                           "\n... and 2 more warnings (--max-problems 0 shows them all)\n" +
                           SummaryLine(all, false) + "\n");

  // Nothing kept, everything counted: the verdict stands.
  o.maxProblems = 0;
  const CheckResult none = a.Check(o);
  EXPECT_TRUE(none.problems.empty());
  EXPECT_EQ(none.ProblemCount(), 6);
  EXPECT_EQ(none.WarningCount(), 4);
  // The verdict has to come from the counts, as the list of problems is empty.
  EXPECT_FALSE(none.Ok());
  EXPECT_EQ(ExitCodeOf(none, false), 1);
}

// ---- compressed lines -------------------------------------------------------------------------

struct Coded {
  const char* name;
  // The bytes as they lie in the text block, without the line end.
  std::string stored;
  std::string line;
};

std::ostream& operator<<(std::ostream& os, const Coded& c) { return os << c.name; }

class LineDecodeExamples : public ::testing::TestWithParam<Coded> {};

TEST_P(LineDecodeExamples, DecodeToTheLine) {
  // The text is compared with its length, so a zero byte inside either string does not end the
  // comparison.
  DecodedLine d = DecodeLine(GetParam().stored);
  EXPECT_EQ(d.text, GetParam().line);
  EXPECT_EQ(d.error, "");
}

// The examples fix the order of the steps. In RunOfSpacesFoldedIntoC the byte E3 first becomes a
// space and a c, and only then does 01 04 take that space as the character to repeat. In
// RunOfCodes the code 03 is repeated four times and then spelt out as th. ThirteenEquals passes
// its length explicitly, since the zero byte would otherwise end the string early.
INSTANTIATE_TEST_SUITE_P(
    Format, LineDecodeExamples,
    ::testing::Values(Coded{"TheCat", "\x06\x1C\xE3\x12", "the cat"}, Coded{"AndThen", "\x06\x1E\x9C\x6E", "and then"},
                      Coded{"FiveHyphens", "\x01\x05\x2D", "-----"},
                      Coded{"ThirteenEquals", std::string("\x01\x00\x3D", 3), std::string(13, '=')},
                      Coded{"TwentySixEquals", "\x01\x1A\x3D", std::string(26, '=')},
                      Coded{"FourLettersUnchanged", "aaaa", "aaaa"}, Coded{"TwoSpacesThenX", "\x02\xA0\x78", "  x"},
                      Coded{"XThenTwoSpaces", "\x02\x78\xA0", "x  "},
                      Coded{"RunOfSpacesFoldedIntoC", "\x02\x61\x62\x01\x04\xE3\x64", "ab    cd"},
                      Coded{"SeventySixSpaces", "\x01\x4C\x20", std::string(76, ' ')},
                      Coded{"HigherCodeWins", "\x04\x0A\x65", "ere"},
                      Coded{"SpaceFoldedIntoARunMarker", "\x02\x61\x81\x05\x78\x62", "a xxxxxb"},
                      Coded{"RunOfCodes", "\x04\x01\x04\x03\x21", "thththth!"},
                      Coded{"CodeBytesWithoutTheirFlagStay", "\x03\x41", "\x03\x41"},
                      Coded{"HighBytesWithoutTheSpaceFlagStay", "\x04\x1C\x82", "the\x82"}, Coded{"EmptyLine", "", ""},
                      Coded{"SingleSpace", " ", " "}),
    [](const ::testing::TestParamInfo<Coded>& info) { return std::string(info.param.name); });

TEST(LineDecode, BrokenLinesAreReported) {
  // The line ends right after the run marker: the count and the character are both missing.
  EXPECT_NE(DecodeLine("ab\x01").error, "");
  // Here the count is there but not the character to repeat. The line comes back as stored,
  // without the start of a run being dropped.
  DecodedLine cut = DecodeLine("ab\x01\x05");
  EXPECT_NE(cut.error, "");
  EXPECT_EQ(cut.text, "ab\x01\x05");
  // Pieced together because A and B are hex digits and would be read as part of the escapes before
  // them. The runs decode to 255 + 5 = 260 characters, which the error has to state.
  std::string tooLong = std::string("\x01\xFF") + "A" + "\x01\x05" + "B";
  EXPECT_NE(DecodeLine(tooLong).error.find("260"), std::string::npos);
}

// A line put a byte at a time: the text kept up to the limit, the length counted whole, and
// the decoder ready for the next line (whose first byte is its own flag) after Finish.
TEST(LineDecode, AByteAtATimeKeepsItsLimitAndCountsTheRest) {
  // One decoder with room for 4 characters serves the whole test, so state left over from one line
  // would spoil the next.
  LineDecoder d(4);
  auto line = [&](const std::string& stored) {
    // The cast matters where char is signed: E3 would otherwise arrive as a negative number.
    for (char c : stored) d.Put(static_cast<unsigned char>(c));
    return d.Finish();
  };
  // The whole line is "the cat"; the first four characters include the space folded into the c.
  EXPECT_EQ(line("\x06\x1C\xE3\x12").text, "the ");
  EXPECT_EQ(line("\x04\x01\x04\x03\x21").text, "thth");
  EXPECT_EQ(line("plain").text, "plai");
  // A broken line after a good one: the error is reported and the four stored bytes just fit the
  // limit.
  DecodedLine cut = line("ab\x01\x05");
  EXPECT_EQ(cut.text, "ab\x01\x05");
  EXPECT_NE(cut.error, "");
  std::string runs;
  for (int i = 0; i < 300; ++i) runs += "\x01\xFF\x41";
  DecodedLine longOne = line(runs);
  EXPECT_EQ(longOne.text, "AAAA");
  // The limit of 4 bounds only what is kept; the length in the error is that of the whole line.
  EXPECT_EQ(longOne.error, "decodes to 76500 bytes, more than 255");
  // An empty line right after one with an error must carry nothing over from it.
  EXPECT_EQ(line("").text, "");
  EXPECT_EQ(line("").error, "");
}

TEST(LineDecode, DigramTable) {
  EXPECT_EQ(DigramString(3), "th");
  EXPECT_EQ(DigramString(15), "CR");
  EXPECT_EQ(DigramString(31), "ing");
  // Codes without a string of their own, here 13, 26 and 2, answer an empty string, and so does
  // 32, past the last code.
  EXPECT_EQ(DigramString(13), "");
  EXPECT_EQ(DigramString(26), "");
  EXPECT_EQ(DigramString(2), "");
  EXPECT_EQ(DigramString(32), "");
}

TEST(LineDecode, AreaTextIsDecodedWhenTheAreaCompresses) {
  std::vector<std::string> stored = {"\x06\x1C\xE3\x12", "\x01\x05\x2D", "plain"};
  // Only messages 1 and 4 are replaced; the fourth ends in a run marker with nothing after it.
  Area a("MAIL", true, {stored, {}, {}, {"bad\x01"}});
  CheckResult r = a.Check();
  ASSERT_NE(r.FindMessage(1), nullptr);
  EXPECT_EQ(r.FindMessage(1)->lines, (std::vector<std::string>{"the cat", "-----", "plain"}));
  // storedLines keeps the bytes as they were read even when lines holds the decoded text.
  EXPECT_EQ(r.FindMessage(1)->storedLines, stored);
  EXPECT_TRUE(Has(r.problems, ProblemKind::Text, "HDR record 4 (message 4): line 1: run marker")) << Lines(r.problems);

  CheckOptions never;
  never.decode = DecodeMode::Never;
  // The result is a temporary that lives to the end of this statement. Keeping the pointer from
  // FindMessage for a later line would leave it dangling.
  EXPECT_EQ(a.Check(never).FindMessage(1)->lines, stored);

  // An area that does not compress shows its lines as stored unless asked.
  board::PokeBytes(a.hdr, StatusAt(s::CompressText), {0});
  EXPECT_EQ(a.Check().FindMessage(1)->lines, stored);
  CheckOptions always;
  always.decode = DecodeMode::Always;
  EXPECT_EQ(a.Check(always).FindMessage(1)->lines[0], "the cat");
}

// ---- the board's way to an area ---------------------------------------------------------------

TEST(AreaCheckBoard, FindsTheAreaThroughConfigAndAreaList) {
  TempDir tmp;
  board::BoardSpec plan;
  plan.userCount = 12;
  plan.mailLetters = 8;
  board::BoardResult b = board::BuildBoard(tmp.path(), plan);
  std::string dir, aliases, error;
  // The name is given in lower case, so the area list must be searched without regard to case.
  ASSERT_TRUE(FindAreaDirectory(b.dir, "mail", dir, aliases, error)) << error;
  EXPECT_EQ(dir, b.areaDirs[0]);
  // Compares the files themselves, as two spellings of the path may lead to the same one.
  EXPECT_TRUE(std::filesystem::equivalent(aliases, b.dataDir + "/ALIAS.SL2"));
  CheckOptions o;
  o.aliasPath = aliases;
  CheckResult r = CheckArea(dir, "MAIL", o);
  EXPECT_TRUE(r.Ok()) << Lines(r.problems);
  // With the alias file found through the configuration, there is no letter left that cannot be
  // confirmed.
  EXPECT_TRUE(r.warnings.empty()) << Lines(r.warnings);
  EXPECT_EQ(r.messages.size(), 8u);

  // The error must name the area that was asked for, so that a typing mistake can be seen.
  EXPECT_FALSE(FindAreaDirectory(b.dir, "NOSUCH", dir, aliases, error));
  EXPECT_NE(error.find("NOSUCH"), std::string::npos);
  EXPECT_FALSE(FindAreaDirectory(tmp / "nowhere", "MAIL", dir, aliases, error));
}

TEST(AreaCheckBoard, DosPathsGoThroughTheDriveVariable) {
  TempDir tmp;
  board::BoardSpec plan;
  plan.userCount = 5;
  plan.dosPaths = true;
  plan.drive = 'Q';
  board::BoardResult b = board::BuildBoard(tmp.path(), plan);
  std::string dir, aliases, error;
  // Cleared first, because a value from the environment the tests run in would make the expected
  // failure succeed.
  unsetenv("LETTERDROP_DRIVE_Q");
  EXPECT_FALSE(FindAreaDirectory(b.dir, "MAIL", dir, aliases, error));
  EXPECT_NE(error.find("LETTERDROP_DRIVE_Q"), std::string::npos);
  setenv("LETTERDROP_DRIVE_Q", b.driveValue.c_str(), 1);
  EXPECT_TRUE(FindAreaDirectory(b.dir, "GENERAL", dir, aliases, error)) << error;
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run. The checks above are EXPECTs, which do not leave the function, so this line is reached
  // even when they fail.
  unsetenv("LETTERDROP_DRIVE_Q");
  EXPECT_TRUE(std::filesystem::equivalent(dir, b.areaDirs[1]));
}

// A DataPath or MessagePath longer than its field: the programs refuse it rather than cut
// it, and so does the checker (cut, it would check another directory's files).
TEST(AreaCheckBoard, APathLongerThanItsFieldIsRefusedNotCut) {
  TempDir tmp;
  board::BoardSpec plan;
  plan.userCount = 5;
  plan.areas = board::DefaultAreas();
  board::BoardResult b = board::BuildBoard(tmp / "b", plan);
  std::string dir, aliases, error;
  // One more than the 81 characters that fit, so this also tests the exact border.
  PatchMessagePathLength(b.dataDir + "/SUBBOARD.SL2", "MAIL", 82);
  EXPECT_FALSE(FindAreaDirectory(b.dir, "MAIL", dir, aliases, error));
  EXPECT_NE(error.find("MessagePath of area \"MAIL\" is longer than the 81 characters"), std::string::npos) << error;
  // Only the entry of MAIL was changed: a bad path in one area must not keep the others from being
  // found.
  EXPECT_TRUE(FindAreaDirectory(b.dir, "GENERAL", dir, aliases, error)) << error;
  // Again one past the limit, now of 79. DataPath is needed for whichever area is asked for, so
  // GENERAL, found a moment ago, is refused as well.
  PatchDataPathLength(b.configPath, 80);
  EXPECT_FALSE(FindAreaDirectory(b.dir, "GENERAL", dir, aliases, error));
  EXPECT_NE(error.find("DataPath is longer than the 79 characters"), std::string::npos) << error;
}

// Relative DOS paths in another case, taken from the current directory as the program takes
// them: a board in tmp/node run from tmp, whose files name node\data\ and node\msgs\mail\.
TEST(AreaCheckBoard, RelativePathsAreTakenFromTheCurrentDirectoryAsTheProgramTakesThem) {
  TempDir tmp;
  board::BoardSpec plan;
  plan.userCount = 9;
  plan.mailLetters = 4;
  plan.areas = board::DefaultAreas();
  // Must be set before the board is built, since the builder writes it into the area list and puts
  // the files there.
  plan.areas[0].plan.messagePath = "node\\msgs\\mail\\";
  board::BoardResult b = board::BuildBoard(tmp / "node", plan);
  // DataPath is changed only after the build, in the finished configuration file: the data files
  // stay where they are and only the way to them becomes relative.
  board::Bytes config = board::ReadFileBytes(b.configPath);
  board::PutPString(config, board::config::DataPath, "node\\data\\", board::config::DataPathMax);
  board::WriteFileBytes(b.configPath, config);

  std::string dir, aliases, error;
  {
    // Lives in a block of its own so that it has ended before the second CurrentDir below is made.
    CurrentDir in(tmp.path());
    ASSERT_TRUE(FindAreaDirectory("node", "MAIL", dir, aliases, error)) << error;
    EXPECT_TRUE(std::filesystem::equivalent(dir, b.areaDirs[0]));
    EXPECT_TRUE(std::filesystem::equivalent(aliases, b.dataDir + "/ALIAS.SL2"));
    CheckOptions o;
    o.aliasPath = aliases;
    CheckResult r = CheckArea(dir, "MAIL", o);
    EXPECT_TRUE(r.Ok()) << r.ioError << Lines(r.problems);
    EXPECT_EQ(r.messages.size(), 4u);
    // The files are named as they are found, not as they were typed.
    EXPECT_EQ(CheckArea("NODE/msgs/Mail", "mail", o).hdrPath, "node/MSGS/MAIL/MAIL.HDR");
  }
  // From the board's own directory the same names lead nowhere, for the program too.
  CurrentDir in(b.dir);
  EXPECT_FALSE(FindAreaDirectory(".", "MAIL", dir, aliases, error));
  EXPECT_NE(error.find("SUBBOARD.SL2"), std::string::npos) << error;
}

// ---- what is printed --------------------------------------------------------------------------

TEST(AreaCheckReport, SummaryProblemLinesAndDump) {
  Area a;
  std::ostringstream ok;
  ReportOptions dump;
  dump.dump = true;
  PrintReport(ok, a.Check(), dump);
  EXPECT_NE(ok.str().find("Message 2 (HDR record 2, key "), std::string::npos);
  EXPECT_NE(ok.str().find("  To:      Bob Brown\n"), std::string::npos);
  EXPECT_NE(ok.str().find("  | " + LongLine + "\n"), std::string::npos);
  EXPECT_NE(ok.str().find("Member ANN ABLE (MBR record 2): letters 1, 3, 5"), std::string::npos);
  // 1 + 2 + 4 * 1 = 7 text blocks. Five letters are chained, not six, because message 4 belongs to
  // no member. A single warning is written without the plural s.
  EXPECT_EQ(SummaryLine(a.Check(), false),
            "OK: MAIL: 6 messages, 7 text blocks, 4 members, 5 letters chained; 1 warning");

  // Two changes in different structures, so the exact text below also fixes the order in which
  // they are reported: the status block before the letter chains.
  board::PokeI32(a.hdr, StatusAt(s::MessageCount), 5);
  board::PokeI32(a.hdr, HdrAt(3, h::PrevLetter), 0);
  CheckResult bad = a.Check();
  std::ostringstream out;
  PrintReport(out, bad, {});
  // Compares the whole output, so a change to any message text, to the order or to the plurals
  // shows up here.
  EXPECT_EQ(out.str(),
            "HDR status: MessageCount is 5 but 6 headers are in use\n"
            "HDR record 3 (message 3): PrevLetter is 0, expected 1 in the letter chain of MBR "
            "record 2 (ANN ABLE)\n"
            "warning: HDR record 5 (message 5): addressed to \"Annie\", in the letter chain of "
            "MBR record 2 (ANN ABLE); an alias? (give the alias file to check)\n"
            "FAILED: MAIL: 2 problems, 1 warning; 6 messages, 7 text blocks, 4 members, 5 "
            "letters chained\n");
  EXPECT_EQ(ExitCodeOf(bad, false), 1);
}

TEST(AreaCheckReport, CodePage437AndJson) {
  // Code page 437 characters become UTF-8 (81, C9 and E1 are ü, ╔ and ß), while the control byte
  // 01 is spelt out as a backslash, an x and two digits.
  EXPECT_EQ(platform::ShownBoardText("a\x81\xC9\xE1\x01"), "a\xC3\xBC\xE2\x95\x94\xC3\x9F\\x01");
  // The literal is split before the e, which is a hex digit and would otherwise be taken into the
  // escape of E1.
  Area a("MAIL", false,
         {{"Gr\x81\xE1"
           "e \"quoted\""}});
  std::ostringstream out;
  ReportOptions json;
  json.json = true;
  PrintReport(out, a.Check(), json);
  EXPECT_NE(out.str().find("\"ok\": true"), std::string::npos);
  // Checks two steps at once: the characters are converted to UTF-8, and the quotes in the text
  // are escaped for JSON.
  EXPECT_NE(out.str().find("\"lines\": [\"Gr\xC3\xBC\xC3\x9F"
                           "e \\\"quoted\\\"\"]"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("\"letters\": [1, 3, 5]"), std::string::npos);
}

// Stored text and a path holding terminal commands: their control bytes are printed as
// \xNN, with --raw too (which leaves code page 437 as it is).
TEST(AreaCheckReport, ControlBytesArePrintedAsHex) {
  // Holds an escape byte, a bell and a code page 437 letter, so one line shows both what is always
  // spelt out and what --raw leaves alone.
  Area a("MAIL", false, {{"\x1b]0;t\x07 caf\x82"}});
  ReportOptions dump;
  dump.dump = true;
  std::ostringstream shown, raw;
  PrintReport(shown, a.Check(), dump);
  EXPECT_NE(shown.str().find("  | \\x1B]0;t\\x07 caf\xC3\xA9\n"), std::string::npos) << shown.str();
  // raw is added to the options already in use, so the dump stays on. The last letter is now the
  // single byte 82 where it was two bytes of UTF-8 before.
  dump.raw = true;
  PrintReport(raw, a.Check(), dump);
  EXPECT_NE(raw.str().find("  | \\x1B]0;t\\x07 caf\x82\n"), std::string::npos) << raw.str();

  std::ostringstream missing;
  // No such directory exists, so the report has to name the path, and with it the escape byte that
  // the caller gave.
  PrintReport(missing, CheckArea(a.tmp / "\x1b[31m", "MAIL", {}), {});
  // First no escape byte at all, then the spelt-out form: together they show that the byte was
  // replaced and not merely dropped.
  EXPECT_EQ(missing.str().find('\x1b'), std::string::npos) << missing.str();
  EXPECT_NE(missing.str().find("/\\x1B[31m/MAIL.HDR"), std::string::npos) << missing.str();
}

// ---- the command ------------------------------------------------------------------------------

TEST(AreaCheckCommand, ExitCodesAndOutput) {
  // The build makes the tools: a missing one is a broken build.
  ASSERT_TRUE(std::filesystem::exists(std::string(LETTERDROP_BINARY_DIR) + "/tools/ld-checkarea"))
      << "ld-checkarea is not built";
  Area a;
  CommandRun help = Command("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: ld-checkarea"), std::string::npos);
  EXPECT_EQ(Command("").code, ExitUsage);
  EXPECT_EQ(Command("--bogus " + a.dir + " MAIL").code, ExitUsage);
  EXPECT_EQ(Command("--decode sometimes " + a.dir + " MAIL").code, ExitUsage);
  // The / binds tighter than the +, so this is the path of a missing directory followed by the
  // area's name as the second argument.
  EXPECT_EQ(Command(a.tmp / "none" + " MAIL").code, ExitNoInput);
  // An option that takes no value must refuse one instead of ignoring it.
  EXPECT_EQ(Command("--dump=yes " + a.dir + " MAIL").code, ExitUsage);
  CommandRun version = Command("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "ld-checkarea (Letterdrop) 1.04\n");

  CommandRun ok = Command(a.dir + " MAIL");
  EXPECT_EQ(ok.code, 0) << ok.out;
  // The line end in front proves that another line comes first: the warning about Annie, which
  // does not change the exit code.
  EXPECT_NE(ok.out.find("\nOK: MAIL: 6 messages"), std::string::npos) << ok.out;
  CommandRun attached = Command("--decode=auto " + a.dir + " MAIL");
  EXPECT_EQ(attached.code, 0) << attached.out;
  // With --strict the one warning is enough for exit code 1, and with --quiet the summary is the
  // first thing printed.
  CommandRun quiet = Command("--quiet --strict " + a.dir + " MAIL");
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.out.rfind("FAILED: MAIL: 0 problems, 1 warning", 0), 0u) << quiet.out;

  // Done only now because the calls above need the sound area.
  board::PokeI32(a.hdr, StatusAt(s::MessageCount), 7);
  CommandRun bad = Command("--dump " + a.dir + " MAIL");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.out.find("MessageCount is 7"), std::string::npos);
  // The messages are dumped although the area has a problem, so a damaged area can still be read.
  EXPECT_NE(bad.out.find("Message 6 (HDR record 6"), std::string::npos);
}

// A broken area with more problems than --max-problems: the first N printed, then one line
// with the count left out; the summary and the exit code count them all.
TEST(AreaCheckCommand, MaxProblemsBoundsWhatIsPrinted) {
  ASSERT_TRUE(std::filesystem::exists(std::string(LETTERDROP_BINARY_DIR) + "/tools/ld-checkarea"))
      << "ld-checkarea is not built";
  TempDir tmp;
  board::BoardSpec plan;
  plan.userCount = 30;
  // More than the 1000 problems printed by default, so the default bound is reached too.
  plan.mailLetters = 1500;
  board::BoardResult b = board::BuildBoard(tmp.path(), plan);
  // area is the pair of arguments for the command, directory and name, ready to be put after the
  // options.
  const std::string hdr = b.areaDirs[0] + "/MAIL.HDR", area = b.areaDirs[0] + " MAIL";
  board::PokeBytes(hdr, KeyBucket(0), board::Bytes(4 * 1024, 0));  // 1500 messages out of the key index
  // Each printed line ends in a line end, so their number is the number of lines.
  auto lines = [](const std::string& out) { return std::count(out.begin(), out.end(), '\n'); };
  const std::string summary = "FAILED: MAIL: 1500 problems, 0 warnings; 1500 messages";

  CommandRun byDefault = Command(area);
  EXPECT_EQ(byDefault.code, 1);
  // 1000 problems, the line with the 500 left out, and the summary.
  EXPECT_EQ(lines(byDefault.out), 1000 + 2) << byDefault.out.substr(0, 300);
  EXPECT_NE(byDefault.out.find("\n... and 500 more problems (--max-problems 0 shows them all)\n" + summary),
            std::string::npos);

  CommandRun three = Command("--max-problems 3 " + area);
  EXPECT_EQ(three.code, 1);
  EXPECT_EQ(lines(three.out), 3 + 2) << three.out;
  // The problems printed are the first ones in the order of the header records, not an arbitrary
  // choice.
  EXPECT_EQ(three.out.rfind("HDR record 1 (message 1): not in the key index (bucket ", 0), 0u) << three.out;
  EXPECT_NE(three.out.find("\n... and 1497 more problems (--max-problems 0 shows them all)\n" + summary),
            std::string::npos)
      << three.out;
  // The value may follow after a space or an equals sign, with the same output for both.
  EXPECT_EQ(Command("--max-problems=3 " + area).out, three.out);

  CommandRun all = Command("--max-problems 0 " + area);
  // With nothing left out there is no line for the rest: 1500 problems and the summary.
  EXPECT_EQ(lines(all.out), 1500 + 1);
  EXPECT_EQ(all.out.find("more problems"), std::string::npos);

  CommandRun quiet = Command("--quiet " + area);
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.out.rfind(summary, 0), 0u) << quiet.out;
  EXPECT_EQ(lines(quiet.out), 1);

  CommandRun json = Command("--json --max-problems 2 " + area);
  EXPECT_EQ(json.code, 1);
  // 1500 - 2 = 1498. The JSON output gives the counts of what was left out as fields of their own,
  // where the text has a sentence.
  EXPECT_NE(json.out.find("\"problemsLeftOut\": 1498, \"warningsLeftOut\": 0"), std::string::npos);
  size_t kept = 0;
  // Counts the entries by the text each one starts with. The search goes on one character after
  // the last hit, so it always moves forward and ends.
  for (size_t at = json.out.find("{\"kind\": "); at != std::string::npos; at = json.out.find("{\"kind\": ", at + 1))
    ++kept;
  EXPECT_EQ(kept, 2u);

  // In the first case the directory stands where the number should be. 2147483648 is one more than
  // a 32-bit int can hold and must be refused rather than wrap to a negative bound.
  for (const char* bad : {"--max-problems", "--max-problems x", "--max-problems -1", "--max-problems 2147483648",
                          "--max-problems="})
    EXPECT_EQ(Command(std::string(bad) + " " + area).code, ExitUsage) << bad;
}

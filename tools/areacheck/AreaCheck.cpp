// Sections: record layouts; byte readers; file loading; one shared record file (header and
// free chain); the checker's passes in the order they run (status, headers, duplicates, area
// chain, bucket indexes, texts, member tree, letter chains, unused records); the board's way
// to an area's directory.
#include "tools/areacheck/AreaCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/Files.h"
#include "tools/areacheck/AreaRead.h"
#include "tools/areacheck/LineDecode.h"

namespace areacheck {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- record layouts -------------------------------------------------------------------------
constexpr uint8_t FreeMark = 0xFF;
// Holds the record size at offset 2, the offset of the first record at 4 and the head of the free
// chain at 8. CheckFileHeader refuses a shorter file before it reads any of them.
constexpr size_t FileHeaderSize = 12;

namespace hdrfile {
constexpr uint16_t RecordSize = 256;
constexpr size_t StatusAt = 12;
// The layout has no gaps: the status block is 128 bytes, 12 + 128 = 140; each index is 1024 heads
// of four bytes, so 140 + 4096 = 4236 and 4236 + 4096 = 8332, which is TablesEnd.
constexpr size_t NumberIndex = 140;
constexpr size_t KeyIndex = 4236;
constexpr int32_t Buckets = 1024;
// The lowest DataOffset accepted for the HDR file. As DataOffset must also lie within the file, a
// usable HDR file holds the whole status block and both tables.
constexpr int32_t TablesEnd = 8332;
}  // namespace hdrfile

namespace status {  // within the block at file offset 12
constexpr size_t MaxLines = 77;
constexpr size_t DerivedFlag = 80;
constexpr size_t CompressText = 82;
constexpr size_t MessageCount = 83;
constexpr size_t HighestNumber = 87;
constexpr size_t FirstNumber = 91;
constexpr size_t LastNumber = 95;
constexpr size_t DerivedWords = 99;  // three 16-bit words
constexpr size_t MailAreaFlag = 113;
constexpr size_t LastHeaderRecord = 114;
}  // namespace status

namespace header {
constexpr size_t Status = 0;
constexpr size_t MessageNumber = 1;
constexpr size_t MessageKey = 5;
constexpr size_t NextByNumber = 9;
constexpr size_t NextByKey = 13;
constexpr size_t TextRecord = 17;
constexpr size_t FromName = 21;
constexpr size_t ToName = 51;
constexpr size_t Subject = 81;
constexpr size_t PostTime = 122;
constexpr size_t PostDate = 124;
constexpr size_t PrevInArea = 198;
constexpr size_t NextInArea = 202;
constexpr size_t PrevLetter = 226;
constexpr size_t NextLetter = 230;
constexpr size_t NextInAreaRecord = 236;
constexpr size_t NextLetterRecord = 240;
}  // namespace header

namespace block {
constexpr uint16_t RecordSize = 256;
constexpr size_t BlockFlag = 0;
constexpr size_t BlockUsed = 1;
constexpr size_t BlockData = 2;
// The data fills the record between the two leading bytes and the link: 2 + 250 = 252, and the
// four-byte NextBlock ends at 256.
constexpr size_t DataSize = 250;
constexpr size_t NextBlock = 252;
}  // namespace block

namespace member {
constexpr uint16_t RecordSize = 128;
constexpr int32_t DataStart = 24;  // FileHeader + IndexHeader
constexpr size_t RootRecord = 12;  // file offsets of the IndexHeader
// Counted from the start of the file like RootRecord, while TreeLeft and the offsets below count
// from the start of a member record.
constexpr size_t KeyCount = 20;
constexpr size_t TreeLeft = 1;
constexpr size_t TreeRight = 5;
constexpr size_t MemberName = 17;
constexpr size_t FirstLetter = 53;
constexpr size_t LastLetter = 57;
constexpr size_t LastLetterRecord = 61;
}  // namespace member

namespace alias {
constexpr size_t UserName = 17;
constexpr size_t Alias = 43;
// The end of the alias field: offset 43, one length byte and 25 characters. With a smaller record
// size the field would be cut.
constexpr size_t MinRecordSize = 69;
}  // namespace alias

namespace config {
constexpr size_t DataPath = 0x9B;
}

namespace subboard {
constexpr size_t AreaName = 17;
constexpr size_t MessagePath = 26;
constexpr size_t MessagePathMax = 81;
}  // namespace subboard

constexpr size_t NameMax = 25;
constexpr size_t SubjectMax = 40;
constexpr size_t LineMax = 255;
constexpr char LineEnd = 13;

// ---- byte readers (0 past the end) ----------------------------------------------------------
uint8_t U8(const uint8_t* p, size_t size, size_t at) { return at < size ? p[at] : 0; }

// Low byte first: the bytes 00 01 give 256. A value that straddles the end of the buffer has its
// missing byte read as 0.
uint16_t U16(const uint8_t* p, size_t size, size_t at) {
  return static_cast<uint16_t>(U8(p, size, at) | (U8(p, size, at + 1) << 8));
}

// The four bytes are joined in an unsigned value, so that a top byte of 0x80 or more does not
// shift into a sign bit. FF FF FF FF comes out as -1.
int32_t I32(const uint8_t* p, size_t size, size_t at) {
  uint32_t u = 0;
  for (size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(U8(p, size, at + i)) << (8 * i);
  return static_cast<int32_t>(u);
}

// A counted string: its length byte, cut to the declared room and to the buffer.
std::string PString(const uint8_t* p, size_t size, size_t at, size_t max) {
  // Without this test the subtraction of at + 1 from size below could wrap round to a huge length.
  if (at >= size) return {};
  size_t n = std::min<size_t>(p[at], max);
  n = std::min(n, size - at - 1);
  return std::string(reinterpret_cast<const char*>(p + at + 1), n);
}

// Changes a to z alone and does not depend on the locale; bytes above 0x7F pass through unchanged.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Two digits, from the low eight bits: 7 gives 0x07.
std::string Hex(unsigned v) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// ---- files ----------------------------------------------------------------------------------
bool ReadWholeFile(const std::string& path, Bytes& out, std::string& error) { return ReadPlainFile(path, out, error); }

bool SameNoCase(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

// dir/name as the program finds it: each name that does not exist as spelled is matched
// without regard to case.
std::string Locate(const std::string& dir, const std::string& name) {
  // An empty directory leaves the name relative; joining it with a slash would point at the root
  // instead.
  if (dir.empty()) return platform::ResolvePath(name);
  return platform::ResolvePath(dir.back() == '/' ? dir + name : dir + "/" + name);
}

// ---- one shared record file -----------------------------------------------------------------
struct RecordFile {
  std::string tag;  // "HDR", "MSG", "MBR"
  Bytes bytes;
  uint16_t recordSize = 0;
  // File offset of record 1; there is no record 0.
  int32_t dataOffset = 0;
  int32_t freeHead = 0;
  // Whole records only; stays 0 when the file header is refused, so InRange then rejects every
  // number.
  int32_t count = 0;
  bool usable = false;               // the records can be read by the layout
  std::vector<uint8_t> inFreeChain;  // by record number

  // Record numbers start at 1. Link value 0 means the end of a chain and is tested by the callers
  // before they come here.
  bool InRange(int32_t r) const { return r >= 1 && r <= count; }
  // Does no checking: the file must be usable and r must have passed InRange. In an HDR file with
  // DataOffset 8332, record 3 starts at 8332 + 2 * 256 = 8844. The cast makes the product a
  // size_t, which a large file needs.
  const uint8_t* Record(int32_t r) const { return bytes.data() + dataOffset + static_cast<size_t>(r - 1) * recordSize; }
  // Marked free in its first byte (whether or not the free chain reaches it).
  bool Marked(int32_t r) const { return Record(r)[0] == FreeMark; }
  // Bounded by the record size, not by the file, so an offset past the record gives 0 and not a
  // byte of the next record.
  uint8_t At8(int32_t r, size_t off) const { return U8(Record(r), recordSize, off); }
  int32_t At32(int32_t r, size_t off) const { return I32(Record(r), recordSize, off); }
  std::string AtString(int32_t r, size_t off, size_t max) const { return PString(Record(r), recordSize, off, max); }
  int32_t File32(size_t at) const { return I32(bytes.data(), bytes.size(), at); }
};

// ---- the checker ----------------------------------------------------------------------------
class Checker {
 public:
  // Keeps references to both arguments, so they must outlive the checker.
  Checker(CheckResult& result, const CheckOptions& options) : r_(result), options_(options) {}

  // The passes share state and their order matters: each reads tables that an earlier one filled.
  // Damage is collected in problems and warnings and does not stop the run; only a file that
  // cannot be read does, with ioError set.
  void Run() {
    hdr_.tag = "HDR";
    msg_.tag = "MSG";
    mbr_.tag = "MBR";
    AreaFileBytes files;
    std::string error;
    if (!ReadAreaFiles(r_.hdrPath, r_.msgPath, r_.mbrPath, options_.lock, files, error)) {
      r_.ioError = error;
      return;
    }
    hdr_.bytes = std::move(files.hdr);
    msg_.bytes = std::move(files.msg);
    mbr_.bytes = std::move(files.mbr);
    // The aliases are wanted later, by RecipientOf. An alias file that was named but cannot be
    // used ends the run here, before a single check is made.
    if (!options_.aliasPath.empty() && !LoadAliases()) return;

    CheckFileHeader(hdr_, hdrfile::RecordSize, hdrfile::TablesEnd);
    CheckFileHeader(msg_, block::RecordSize, static_cast<int32_t>(FileHeaderSize));
    CheckFileHeader(mbr_, member::RecordSize, member::DataStart);
    // A refused file has count 0 and an empty flag list, so these totals are set for it as well,
    // as 0 and 0.
    r_.hdr = {hdr_.count, Count(hdr_.inFreeChain)};
    r_.msg = {msg_.count, Count(msg_.inFreeChain)};
    r_.mbr = {mbr_.count, Count(mbr_.inFreeChain)};

    // ReadStatus supplies compressText for CheckTexts and mailAreaFlag for the letter checks.
    // ReadHeaders fills messages and messageIndex_, and CheckDuplicates builds the byNumber_ map
    // on which RecordOfNumber, and so the chain walks, depend.
    if (hdr_.usable) {
      ReadStatus();
      ReadHeaders();
      CheckDuplicates();
      CheckStatusAndAreaChain();
      CheckIndex(0);
      CheckIndex(1);
      if (msg_.usable) CheckTexts();
    }
    if (mbr_.usable) {
      ReadMembers();
      CheckMemberTree();
      // Letter chains start in the member records and run through the headers, so both files must
      // be readable.
      if (hdr_.usable) CheckLetterChains();
    }
    // Has to follow CheckTexts, which records the owner of each text block. It tests for itself
    // which files are usable.
    CheckUnusedRecords();

    // Must stay last: messageIndex_ holds positions in messages, and sorting moves the messages
    // away from them, after which MessageAt would return the wrong ones. Being stable, the sort
    // leaves messages with equal numbers in record order.
    std::stable_sort(r_.messages.begin(), r_.messages.end(),
                     [](const Message& a, const Message& b) { return a.number < b.number; });
  }

 private:
  // ---- reporting ----
  void Add(ProblemKind kind, const RecordFile& f, int32_t record, const std::string& text) {
    // Record 0 is used when the problem belongs to no single record, such as a wrong value in the
    // status block.
    r_.problems.push_back({kind, f.tag, record, text});
  }
  void Warn(ProblemKind kind, const RecordFile& f, int32_t record, const std::string& text) {
    r_.warnings.push_back({kind, f.tag, record, text});
  }

  static int32_t Count(const std::vector<uint8_t>& v) {
    return static_cast<int32_t>(std::count(v.begin(), v.end(), 1));
  }

  // "HDR record 5 (message 12)"
  std::string H(int32_t record) const {
    // The message number is added only when the record is already indexed as a message, so a free
    // record is named by its record number alone.
    std::string s = "HDR record " + std::to_string(record);
    if (const Message* m = MessageAt(record)) s += " (message " + std::to_string(m->number) + ")";
    return s;
  }
  // "MBR record 3 (JOHN DOE)"
  std::string M(const Member& m) const { return "MBR record " + std::to_string(m.record) + " (" + m.name + ")"; }
  static std::string R(const RecordFile& f, int32_t record) { return f.tag + " record " + std::to_string(record); }

  // Gives null for a record outside the file, for a free one and for record 0, whose slot stays
  // -1. The pointer leads into r_.messages, so it holds only while that vector neither grows nor
  // is sorted.
  Message* MessageAt(int32_t record) {
    if (record < 0 || static_cast<size_t>(record) >= messageIndex_.size()) return nullptr;
    int32_t i = messageIndex_[static_cast<size_t>(record)];
    return i < 0 ? nullptr : &r_.messages[static_cast<size_t>(i)];
  }
  // Reuses the lookup above, which changes nothing, and hands the result back as const.
  const Message* MessageAt(int32_t record) const { return const_cast<Checker*>(this)->MessageAt(record); }

  // The lowest header record that holds this message number, 0 when none does.
  int32_t RecordOfNumber(int32_t number) const {
    // The lists in byNumber_ are filled in record order, which makes the front the lowest. Using
    // find rather than operator[] avoids adding an empty list for an unknown number, whose front
    // could not be read.
    auto it = byNumber_.find(number);
    return it == byNumber_.end() ? 0 : it->second.front();
  }

  // ---- files ----
  void CheckFileHeader(RecordFile& f, uint16_t recordSize, int32_t minOffset) {
    const size_t size = f.bytes.size();
    if (size < FileHeaderSize) {
      Add(ProblemKind::FileHeader, f, 0,
          f.tag + ": the file is " + std::to_string(size) + " bytes long, shorter than its 12-byte header");
      return;
    }
    f.recordSize = U16(f.bytes.data(), size, 2);
    f.dataOffset = f.File32(4);
    f.freeHead = f.File32(8);
    bool usable = true;
    // This test and the one on DataOffset both run before the method gives up, so a header with
    // two wrong fields yields two problems.
    if (f.recordSize != recordSize) {
      Add(ProblemKind::FileHeader, f, 0,
          f.tag + ": RecordSize is " + std::to_string(f.recordSize) + ", expected " + std::to_string(recordSize));
      usable = false;
    }
    // minOffset is positive, so a negative DataOffset is caught here and the cast to size_t in the
    // next test sees no negative value.
    if (f.dataOffset < minOffset) {
      Add(ProblemKind::FileHeader, f, 0,
          f.tag + ": DataOffset is " + std::to_string(f.dataOffset) + ", below " + std::to_string(minOffset) +
              " where the records may begin");
      usable = false;
    } else if (static_cast<size_t>(f.dataOffset) > size) {
      Add(ProblemKind::FileHeader, f, 0,
          f.tag + ": DataOffset " + std::to_string(f.dataOffset) + " lies past the end of the file (" +
              std::to_string(size) + " bytes)");
      usable = false;
    }
    if (!usable) return;
    // An HDR file of 9000 bytes with DataOffset 8332 has a body of 668 bytes: two records of 256
    // and 156 bytes over. The remainder is reported below, but the two whole records are still
    // checked.
    size_t body = size - static_cast<size_t>(f.dataOffset);
    size_t records = body / f.recordSize;
    // Record numbers are 32-bit signed values in the links, so the count is held to what they can
    // express.
    if (records > 0x7FFFFFFF) records = 0x7FFFFFFF;
    f.count = static_cast<int32_t>(records);
    if (body % f.recordSize != 0)
      Add(ProblemKind::FileHeader, f, 0,
          f.tag + ": the file ends " + std::to_string(body % f.recordSize) + " bytes into a record after record " +
              std::to_string(f.count));
    f.usable = true;
    // One element more than there are records, so that a record number serves directly as the
    // index; element 0 is unused.
    f.inFreeChain.assign(static_cast<size_t>(f.count) + 1, 0);
    WalkFreeChain(f);
  }

  // Follows the free chain from FreeHead and flags what it visits. The walk ends at link 0 or at
  // the first damage; as a flagged record is not entered twice, it cannot run for ever. Marked
  // records that it does not reach are left for CheckUnusedRecords.
  void WalkFreeChain(RecordFile& f) {
    // The record whose link is being followed. Problems with a link are filed under it, and 0
    // stands for FreeHead itself.
    int32_t prev = 0;
    for (int32_t r = f.freeHead; r != 0;) {
      std::string from = prev == 0 ? f.tag + ": FreeHead" : R(f, prev) + " (free)";
      if (!f.InRange(r)) {
        Add(ProblemKind::FreeChain, f, prev,
            from + " links to record " + std::to_string(r) + ", outside the file's " + std::to_string(f.count) +
                " records");
        return;
      }
      // With the chain 4, 7, 4 the third step finds record 4 flagged while prev is 7, so the
      // problem is filed under record 7, whose link leads back.
      if (f.inFreeChain[static_cast<size_t>(r)]) {
        Add(ProblemKind::FreeChain, f, prev,
            from + " links back to record " + std::to_string(r) + ": the free chain loops");
        return;
      }
      // Set before the mark is tested, so a record that is in the chain but not marked free still
      // counts as free in the totals and is not reported again as an unused text block.
      f.inFreeChain[static_cast<size_t>(r)] = 1;
      if (!f.Marked(r)) {
        // Its bytes 2..5 are data, not a link: the chain cannot be followed further.
        Add(ProblemKind::FreeInUse, f, r,
            R(f, r) + " is in the free chain but not marked free (first byte " + Hex(f.Record(r)[0]) + ")");
        return;
      }
      prev = r;
      // A free record keeps the number of the next free one in bytes 2 to 5.
      r = f.At32(r, 2);
    }
  }

  bool LoadAliases() {
    Bytes bytes;
    std::string error;
    r_.aliasPath = options_.aliasPath;
    if (!ReadWholeFile(options_.aliasPath, bytes, error)) {
      r_.ioError = error;
      return false;
    }
    // These reads come before the length test: past the end the readers give 0, and the test below
    // then refuses the file.
    uint16_t size = U16(bytes.data(), bytes.size(), 2);
    int32_t offset = I32(bytes.data(), bytes.size(), 4);
    // The minimum record size also keeps the step of the loop below above zero; a record size of 0
    // would make it run for ever. The offset is compared with 12 before the cast, which rules out
    // a negative one.
    if (bytes.size() < FileHeaderSize || size < alias::MinRecordSize || offset < 12 ||
        static_cast<size_t>(offset) > bytes.size()) {
      r_.ioError = options_.aliasPath + " is not an alias file (RecordSize " + std::to_string(size) + ", DataOffset " +
                   std::to_string(offset) + ")";
      return false;
    }
    // Stops at the last whole record; bytes left over at the end are ignored.
    for (size_t at = static_cast<size_t>(offset); at + size <= bytes.size(); at += size) {
      const uint8_t* rec = bytes.data() + at;
      if (rec[0] == FreeMark) continue;
      // When an alias occurs twice, emplace keeps the first record's entry. The key is stored as
      // spelled, so the lookup in RecipientOf distinguishes upper and lower case.
      aliases_.emplace(PString(rec, size, alias::Alias, NameMax), PString(rec, size, alias::UserName, NameMax));
    }
    // True even when the file holds no alias. CheckAddressee needs to tell an alias that does not
    // exist from one that could not be looked up.
    haveAliases_ = true;
    return true;
  }

  // ---- status block and headers ----
  void ReadStatus() {
    const uint8_t* s = hdr_.bytes.data() + hdrfile::StatusAt;
    // The block runs from file offset 12 up to the number index at 140.
    const size_t n = 128;
    AreaStatusFields& st = r_.status;
    // Read through a signed 16-bit type, so stored bytes FF FF give -1 and not 65535.
    st.maxLines = static_cast<int16_t>(U16(s, n, status::MaxLines));
    st.compressText = U8(s, n, status::CompressText) != 0;
    st.mailAreaFlag = U8(s, n, status::MailAreaFlag) != 0;
    st.messageCount = I32(s, n, status::MessageCount);
    st.highestNumber = I32(s, n, status::HighestNumber);
    st.firstNumber = I32(s, n, status::FirstNumber);
    st.lastNumber = I32(s, n, status::LastNumber);
    st.lastHeaderRecord = I32(s, n, status::LastHeaderRecord);
    // Every load sets DerivedFlag from the three words and writes it back with the block.
    uint16_t sum = static_cast<uint16_t>(U16(s, n, status::DerivedWords) + U16(s, n, status::DerivedWords + 2) +
                                         U16(s, n, status::DerivedWords + 4));
    uint8_t flag = U8(s, n, status::DerivedFlag);
    // The sum is cut to 16 bits before it is compared with zero: words 0xFFFF, 1 and 0 sum to 0
    // and call for flag 0. The flag must be exactly 0 or 1, so a 2 beside a nonzero sum draws the
    // warning too.
    if (flag != (sum != 0 ? 1 : 0))
      Warn(ProblemKind::Status, hdr_, 0,
           "HDR status: DerivedFlag is " + std::to_string(flag) +
               " but the words at 99, 101 "
               "and 103 sum to " +
               std::to_string(sum) + " (expected " + (sum != 0 ? "1" : "0") + ")");
  }

  // Reports a length byte that is too large and still returns the part that fits: 60 in FromName
  // gives a problem and 25 characters. The raw byte has to be read separately because AtString
  // cuts without telling.
  std::string Field(int32_t record, size_t offset, size_t max, const char* name) {
    uint8_t length = hdr_.At8(record, offset);
    if (length > max)
      Add(ProblemKind::Field, hdr_, record,
          H(record) + ": " + name + " has length byte " + std::to_string(length) + ", more than its " +
              std::to_string(max) + " characters");
    return hdr_.AtString(record, offset, max);
  }

  void ReadHeaders() {
    // Free records keep the -1 set here, which is how MessageAt knows them.
    messageIndex_.assign(static_cast<size_t>(hdr_.count) + 1, -1);
    for (int32_t rec = 1; rec <= hdr_.count; ++rec) {
      // The mark decides, not the free chain: a record that the chain reaches but whose first byte
      // is not 0xFF is still read as a message.
      if (hdr_.Marked(rec)) continue;
      Message m;
      m.record = rec;
      m.number = hdr_.At32(rec, header::MessageNumber);
      m.key = hdr_.At32(rec, header::MessageKey);
      m.textRecord = hdr_.At32(rec, header::TextRecord);
      m.hour = hdr_.At8(rec, header::PostTime);
      m.minute = hdr_.At8(rec, header::PostTime + 1);
      m.year = hdr_.At8(rec, header::PostDate);
      m.month = hdr_.At8(rec, header::PostDate + 1);
      m.day = hdr_.At8(rec, header::PostDate + 2);
      m.prevInArea = hdr_.At32(rec, header::PrevInArea);
      m.nextInArea = hdr_.At32(rec, header::NextInArea);
      m.nextInAreaRecord = hdr_.At32(rec, header::NextInAreaRecord);
      m.prevLetter = hdr_.At32(rec, header::PrevLetter);
      m.nextLetter = hdr_.At32(rec, header::NextLetter);
      m.nextLetterRecord = hdr_.At32(rec, header::NextLetterRecord);
      // Taken before push_back, when the current size is the position that the message is about to
      // get.
      messageIndex_[static_cast<size_t>(rec)] = static_cast<int32_t>(r_.messages.size());
      r_.messages.push_back(std::move(m));
      // The strings are read only now because Field names the record through H, which finds the
      // message number by way of messageIndex_ and the stored message. The reference stays good as
      // nothing is appended until the next round.
      Message& added = r_.messages.back();
      added.from = Field(rec, header::FromName, NameMax, "FromName");
      added.to = Field(rec, header::ToName, NameMax, "ToName");
      added.subject = Field(rec, header::Subject, SubjectMax, "Subject");
    }
  }

  // Besides reporting, this builds byNumber_ and byKey_; RecordOfNumber finds nothing until it has
  // run.
  void CheckDuplicates() {
    for (const Message& m : r_.messages) {
      if (m.number <= 0)
        Add(ProblemKind::Field, hdr_, m.record,
            H(m.record) + ": MessageNumber " + std::to_string(m.number) + " is not positive");
      if (m.key <= 0)
        Add(ProblemKind::Field, hdr_, m.record,
            H(m.record) + ": MessageKey " + std::to_string(m.key) + " is not positive");
      // Values that are not positive go into the maps as well, so later code must not assume that
      // the keys are above 0. The messages are still in record order here, which makes the lists
      // ascending.
      byNumber_[m.number].push_back(m.record);
      byKey_[m.key].push_back(m.record);
    }
    // The lowest record is treated as the rightful one. If records 3, 5 and 9 all hold message 12,
    // two problems follow, against 5 and 9, and both name record 3.
    for (const auto& [number, records] : byNumber_)
      for (size_t i = 1; i < records.size(); ++i)
        Add(ProblemKind::Duplicate, hdr_, records[i],
            H(records[i]) + ": message number " + std::to_string(number) + " is also in record " +
                std::to_string(records[0]));
    for (const auto& [key, records] : byKey_)
      for (size_t i = 1; i < records.size(); ++i)
        Add(ProblemKind::Duplicate, hdr_, records[i],
            H(records[i]) + ": MessageKey " + std::to_string(key) + " is also in record " + std::to_string(records[0]));
  }

  // Follows a link made of a message number and the header record said to hold it. The
  // record is trusted only when it holds that number; otherwise the problem is reported and
  // the number alone is followed, so that the rest of the chain is still checked.
  int32_t FollowLink(int32_t number, int32_t record, const std::string& from, const char* numberField,
                     ProblemKind kind) {
    // Null for a free record as well as for one outside the file; the branches below tell the two
    // apart for the report.
    const Message* target = MessageAt(record);
    if (target && target->number == number) return record;
    std::string recordField = std::string(numberField) + "Record";
    if (!hdr_.InRange(record))
      Add(kind, hdr_, 0,
          from + ": " + recordField + " is " + std::to_string(record) + ", not a record of the file (" + numberField +
              " " + std::to_string(number) + ")");
    else if (!target)
      Add(ProblemKind::FreeInUse, hdr_, record,
          from + ": " + recordField + " " + std::to_string(record) + " is a free record (" + numberField + " " +
              std::to_string(number) + ")");
    else
      Add(kind, hdr_, record,
          from + ": " + recordField + " " + std::to_string(record) + " holds message " +
              std::to_string(target->number) + ", not " + std::to_string(number));
    // Suppose a link says message 12 in record 5, record 5 holds message 9, and message 12 lies in
    // record 7. The mismatch is reported and 7 is returned. With no such message the result is 0,
    // which ends the caller's walk.
    int32_t byNumber = RecordOfNumber(number);
    if (byNumber == 0)
      Add(kind, hdr_, 0, from + ": " + numberField + " " + std::to_string(number) + " is no message of the area");
    // Whatever is returned is either 0 or a record that holds a message; WalkChain dereferences
    // MessageAt on the strength of that.
    return byNumber;
  }

  // The area chain and every letter chain link headers alike: forward a message number
  // with the record said to hold it, back the number before, the numbers increasing.
  struct HeaderChain {
    ProblemKind kind;
    const char* nextField;  // "NextInArea": its record field is "NextInAreaRecord"
    const char* prevField;
    // Pointers to members, so that one walk can read the area links or the letter links of a
    // message.
    int32_t Message::*prev;
    int32_t Message::*next;
    int32_t Message::*nextRecord;
    std::string loops;                  // "the area chain loops"
    // The area chain leaves this empty; a letter chain names its member here, since a header has
    // just one PrevLetter but the reader must know which chain was being followed.
    std::string prevWhere;              // after "PrevX is N, expected M"
    std::string follows, followsWhere;  // "follows message N in the area chain"
  };
  enum class Step { Go, Loop, Stop };

  // Walks a chain from the header record head. enter(rec) marks a record before its links
  // are checked: Loop when this chain has been there (reported here), Stop when enter has
  // reported why the walk ends. checked(message) runs after the message's links are checked.
  // The record of the chain's last message when it ends as a chain must, else 0.
  template <class Enter, class Checked>
  int32_t WalkChain(int32_t head, const HeaderChain& c, Enter enter, Checked checked) {
    // While prevNumber is 0 no message has been passed yet, so the first one must have 0 as its
    // back link. tail is the record last passed.
    int32_t prevNumber = 0, tail = 0;
    // The loop has no step limit of its own. It ends on damaged files because enter marks what it
    // sees and answers Loop or Stop on a second visit; an enter that did not would let it run for
    // ever.
    for (int32_t rec = head; rec != 0;) {
      const Step step = enter(rec);
      // tail is still the record before rec, so the problem is filed under the message whose
      // forward link leads back.
      if (step == Step::Loop)
        Add(c.kind, hdr_, tail, H(tail) + ": " + c.nextField + " leads back to " + H(rec) + ": " + c.loops);
      if (step != Step::Go) return 0;
      // Not null: the head comes from RecordOfNumber and later records from FollowLink, and a
      // nonzero result of either holds a message.
      const Message& m = *MessageAt(rec);
      // If message 12 links forward to 15, then 15 must name 12 here. A wrong back link is
      // reported, but the walk goes on by the forward links.
      if (m.*c.prev != prevNumber)
        Add(c.kind, hdr_, rec,
            H(rec) + ": " + c.prevField + " is " + std::to_string(m.*c.prev) + ", expected " +
                std::to_string(prevNumber) + c.prevWhere);
      // Equal numbers count as wrong too, as the order must be strictly rising.
      if (prevNumber != 0 && m.number <= prevNumber)
        Add(c.kind, hdr_, rec,
            H(rec) + ": follows " + c.follows + std::to_string(prevNumber) + c.followsWhere +
                "; numbers must increase");
      checked(m);
      prevNumber = m.number;
      tail = rec;
      // The number alone decides that the chain ends. A record number left beside it is reported,
      // yet the end is accepted and tail returned.
      if (m.*c.next == 0) {
        if (m.*c.nextRecord != 0)
          Add(c.kind, hdr_, rec,
              H(rec) + ": " + c.nextField + "Record is " + std::to_string(m.*c.nextRecord) + " with " + c.nextField +
                  " 0");
        return tail;
      }
      // A result of 0 leaves the loop and makes the walk return 0, so that callers do not compare
      // their stored last message with a chain that was cut short.
      rec = FollowLink(m.*c.next, m.*c.nextRecord, H(rec), c.nextField, c.kind);
    }
    return 0;
  }

  void CheckStatusAndAreaChain() {
    const AreaStatusFields& st = r_.status;
    // Counts the headers not marked free, which is what ReadHeaders stored.
    const int32_t live = static_cast<int32_t>(r_.messages.size());
    if (st.messageCount != live)
      Add(ProblemKind::Status, hdr_, 0,
          "HDR status: MessageCount is " + std::to_string(st.messageCount) + " but " + std::to_string(live) +
              " headers are in use");
    // Leaving here also protects the code below, which takes the first entry of byNumber_ and
    // would find none in an empty area.
    if (live == 0) {
      if (st.firstNumber != 0 || st.lastNumber != 0)
        Add(ProblemKind::Status, hdr_, 0,
            "HDR status: FirstNumber " + std::to_string(st.firstNumber) + " and LastNumber " +
                std::to_string(st.lastNumber) + " in an area without messages (expected 0)");
      return;
    }

    int32_t highest = 0;
    for (const Message& m : r_.messages) highest = std::max(highest, m.number);
    // Only a value that is too low is a problem. HighestNumber 40 with message 38 as the highest
    // present is accepted; 37 is not.
    if (st.highestNumber < highest)
      Add(ProblemKind::Status, hdr_, 0,
          "HDR status: HighestNumber is " + std::to_string(st.highestNumber) + ", below message " +
              std::to_string(highest) + " of record " + std::to_string(RecordOfNumber(highest)));

    int32_t head = RecordOfNumber(st.firstNumber);
    // Zero is tested apart from the lookup, because a damaged header may hold message number 0 and
    // would then be found.
    if (head == 0 || st.firstNumber == 0) {
      Add(ProblemKind::Status, hdr_, 0,
          "HDR status: FirstNumber " + std::to_string(st.firstNumber) + " is no message of the area");
      // Check the links all the same, from the lowest number.
      head = RecordOfNumber(byNumber_.begin()->first);
    }

    std::vector<uint8_t> seen(static_cast<size_t>(hdr_.count) + 1, 0);
    // The values are given by position and must follow the order of the members in HeaderChain.
    // The two links and the back link are all int32_t members, so a swap would still compile.
    const HeaderChain chain{
        ProblemKind::AreaChain,     "NextInArea",           "PrevInArea", &Message::prevInArea, &Message::nextInArea,
        &Message::nextInAreaRecord, "the area chain loops", "",           "message ",           " in the area chain"};
    const int32_t tail = WalkChain(
        head, chain,
        [&](int32_t rec) {
          if (seen[static_cast<size_t>(rec)]) return Step::Loop;
          seen[static_cast<size_t>(rec)] = 1;
          return Step::Go;
        },
        [](const Message&) {});
    // When the walk was cut short its break is already reported, and the last fields of the status
    // block are left unjudged.
    const bool ended = tail != 0;

    if (ended) {
      const Message& last = *MessageAt(tail);
      // LastHeaderRecord is compared only when LastNumber is right, so one wrong tail does not
      // produce two problems.
      if (last.number != st.lastNumber)
        Add(ProblemKind::Status, hdr_, 0,
            "HDR status: LastNumber is " + std::to_string(st.lastNumber) + " but the area chain ends at message " +
                std::to_string(last.number));
      else if (st.lastHeaderRecord != tail)
        Add(ProblemKind::Status, hdr_, 0,
            "HDR status: LastHeaderRecord is " + std::to_string(st.lastHeaderRecord) + " but message " +
                std::to_string(last.number) + " lies in record " + std::to_string(tail));
    }
    // After a break, the messages beyond it that the walk did not reach are listed here one by
    // one.
    for (const Message& m : r_.messages)
      if (!seen[static_cast<size_t>(m.record)])
        Add(ProblemKind::AreaChain, hdr_, m.record, H(m.record) + ": not in the area chain");
  }

  // kind 0: by MessageNumber, kind 1: by MessageKey.
  void CheckIndex(int kind) {
    // The two indexes have the same structure, so these values are all that differs between the
    // runs.
    const size_t table = kind == 0 ? hdrfile::NumberIndex : hdrfile::KeyIndex;
    const size_t keyAt = kind == 0 ? header::MessageNumber : header::MessageKey;
    const size_t linkAt = kind == 0 ? header::NextByNumber : header::NextByKey;
    const ProblemKind pk = kind == 0 ? ProblemKind::NumberIndex : ProblemKind::KeyIndex;
    const std::string index = kind == 0 ? "number index" : "key index";
    const std::string keyName = kind == 0 ? "MessageNumber" : "MessageKey";
    const std::string linkName = kind == 0 ? "NextByNumber" : "NextByKey";

    // The bucket in whose chain a record was first met, or -1. One table serves all buckets, which
    // is what tells a chain that loops from two chains that run together.
    std::vector<int32_t> bucketOf(static_cast<size_t>(hdr_.count) + 1, -1);
    for (int32_t i = 0; i < hdrfile::Buckets; ++i) {
      const std::string bucket = "HDR " + index + " bucket " + std::to_string(i);
      int32_t prev = 0, prevKey = 0;
      // The heads lie in a row of four-byte record numbers: bucket 3 of the number index is at 140
      // + 12 = 152. Head 0 is an empty bucket.
      for (int32_t rec = hdr_.File32(table + 4 * static_cast<size_t>(i)); rec != 0;) {
        std::string from = prev == 0 ? bucket + ": the bucket head" : H(prev) + ": " + linkName;
        if (!hdr_.InRange(rec)) {
          Add(pk, hdr_, prev, from + " links to record " + std::to_string(rec) + ", outside the file");
          break;
        }
        int32_t other = bucketOf[static_cast<size_t>(rec)];
        if (other == i) {
          Add(pk, hdr_, prev,
              from + " links back to record " + std::to_string(rec) + ": the chain of " + bucket.substr(4) + " loops");
          break;
        }
        // The walk stops here because the remaining links are the ones already followed from the
        // other bucket.
        if (other >= 0) {
          Add(pk, hdr_, rec,
              H(rec) + ": in the chains of " + index + " buckets " + std::to_string(other) + " and " +
                  std::to_string(i));
          break;
        }
        // Entered before the mark is tested, so a free record met from a second bucket is reported
        // as shared and not as free once more.
        bucketOf[static_cast<size_t>(rec)] = i;
        if (hdr_.Marked(rec)) {
          Add(ProblemKind::FreeInUse, hdr_, rec,
              R(hdr_, rec) + " is a free record but in the chain of " + bucket.substr(4));
          break;
        }
        int32_t key = hdr_.At32(rec, keyAt);
        // The bucket is the remainder by 1024: number 2050 belongs to bucket 2. Keys that are not
        // positive were reported by CheckDuplicates and are left out, since the remainder of a
        // negative one would be no valid bucket.
        if (key > 0 && key % hdrfile::Buckets != i)
          Add(pk, hdr_, rec,
              H(rec) + ": in " + index + " bucket " + std::to_string(i) + " but its " + keyName + " " +
                  std::to_string(key) + " belongs to bucket " + std::to_string(key % hdrfile::Buckets));
        // A chain runs from high to low, as in 2050, 1026, 2 for bucket 2. An equal key is
        // reported as well as a larger one.
        if (prev != 0 && key >= prevKey)
          Add(pk, hdr_, rec,
              H(rec) + ": " + keyName + " " + std::to_string(key) + " follows " + std::to_string(prevKey) +
                  " of record " + std::to_string(prev) + " in " + index + " bucket " + std::to_string(i) +
                  "; keys must decrease");
        prev = rec;
        prevKey = key;
        rec = hdr_.At32(rec, linkAt);
      }
    }
    // This includes messages that lie behind the point where a bucket's walk broke off.
    for (const Message& m : r_.messages) {
      if (bucketOf[static_cast<size_t>(m.record)] >= 0) continue;
      int32_t key = kind == 0 ? m.number : m.key;
      std::string where = key > 0 ? " (bucket " + std::to_string(key % hdrfile::Buckets) + ")" : std::string();
      Add(pk, hdr_, m.record, H(m.record) + ": not in the " + index + where);
    }
  }

  // ---- texts ----
  void CheckTexts() {
    // Stays empty when this pass does not run, and CheckUnusedRecords relies on that.
    textOwner_.assign(static_cast<size_t>(msg_.count) + 1, 0);
    // In Auto mode the area's own CompressText setting decides; with any other mode than Auto or
    // Always the stored lines are taken over as they are.
    const bool decode =
        options_.decode == DecodeMode::Always || (options_.decode == DecodeMode::Auto && r_.status.compressText);
    for (Message& m : r_.messages) {
      const std::string who = H(m.record);
      if (m.textRecord == 0) {
        Add(ProblemKind::Text, hdr_, m.record, who + ": no text (TextRecord 0)");
        continue;
      }
      // The blocks are joined before they are split into lines, because a line may begin in one
      // block and end in the next.
      std::string stream;
      int32_t prev = 0;
      size_t prevUsed = 0;
      for (int32_t b = m.textRecord; b != 0;) {
        std::string from = prev == 0 ? who + ": TextRecord" : R(msg_, prev) + ": NextBlock";
        if (!msg_.InRange(b)) {
          // A bad TextRecord is filed under the header that holds it, a bad NextBlock under the
          // text block that holds it.
          Add(ProblemKind::Text, prev == 0 ? hdr_ : msg_, prev == 0 ? m.record : prev,
              from + " links to MSG record " + std::to_string(b) + ", outside the file");
          break;
        }
        // Header records count from 1, so 0 is free to mean that no text has claimed the block.
        int32_t owner = textOwner_[static_cast<size_t>(b)];
        if (owner == m.record) {
          Add(ProblemKind::Text, msg_, prev,
              from + " links back to MSG record " + std::to_string(b) + ": the text of message " +
                  std::to_string(m.number) + " loops");
          break;
        }
        // The message in the lower header record was read first and keeps the block; this text
        // ends with what it has gathered so far.
        if (owner != 0) {
          Add(ProblemKind::Text, msg_, b, R(msg_, b) + " is in the text of " + H(owner) + " and of " + who);
          break;
        }
        textOwner_[static_cast<size_t>(b)] = m.record;
        if (msg_.Marked(b)) {
          Add(ProblemKind::FreeInUse, msg_, b, R(msg_, b) + " is a free record but in the text of " + who);
          break;
        }
        // Tested on the next block's turn, so a last block that is partly filled passes. A text of
        // 600 bytes fills its blocks with 250, 250 and 100.
        if (prev != 0 && prevUsed < block::DataSize)
          Add(ProblemKind::Text, msg_, prev,
              R(msg_, prev) + ": only " + std::to_string(prevUsed) + " of 250 bytes used, yet another block follows");
        uint8_t flag = msg_.At8(b, block::BlockFlag);
        if (flag != 1)
          Add(ProblemKind::Text, msg_, b, R(msg_, b) + ": BlockFlag is " + std::to_string(flag) + ", expected 1");
        size_t used = msg_.At8(b, block::BlockUsed);
        if (used == 0 || used > block::DataSize)
          Add(ProblemKind::Text, msg_, b,
              R(msg_, b) + ": BlockUsed is " + std::to_string(used) + ", expected 1 to 250");
        // Keeps the copy off the link at the end of the record: a BlockUsed of 255 would otherwise
        // take in bytes that belong to NextBlock. The block joins the text all the same, with 250
        // bytes.
        used = std::min(used, block::DataSize);
        m.blocks.push_back(b);
        stream.append(reinterpret_cast<const char*>(msg_.Record(b) + block::BlockData), used);
        prev = b;
        prevUsed = used;
        b = msg_.At32(b, block::NextBlock);
      }
      // Also runs on a text that was cut short by damage. If the cut falls inside a line, the
      // missing line end is reported in addition.
      SplitLines(m, stream, decode);
    }
  }

  void SplitLines(Message& m, const std::string& stream, bool decode) {
    // Line ends close lines rather than separate them: AB, 13, 13 gives "AB" and an empty line,
    // and no further line after the last 13.
    size_t start = 0;
    while (start < stream.size()) {
      size_t end = stream.find(LineEnd, start);
      if (end == std::string::npos) {
        Add(ProblemKind::Text, hdr_, m.record, H(m.record) + ": the text does not end with a line end (byte 13)");
        // start then becomes one more than the size, which ends the loop after this last piece.
        end = stream.size();
      }
      m.storedLines.push_back(stream.substr(start, end - start));
      start = end + 1;
    }
    // lines and storedLines stay parallel: entry i of one is entry i of the other, decoded or not.
    for (size_t i = 0; i < m.storedLines.size(); ++i) {
      const std::string& stored = m.storedLines[i];
      std::string line = "line " + std::to_string(i + 1);
      if (stored.size() > LineMax)
        Add(ProblemKind::Text, hdr_, m.record,
            H(m.record) + ": " + line + " is stored in " + std::to_string(stored.size()) + " bytes, more than 255");
      if (!decode) {
        m.lines.push_back(stored);
        continue;
      }
      DecodedLine d = DecodeLine(stored);
      if (!d.error.empty()) Add(ProblemKind::Text, hdr_, m.record, H(m.record) + ": " + line + ": " + d.error);
      // Added even when decoding reported an error, so that the two lists keep the same length.
      m.lines.push_back(std::move(d.text));
    }
  }

  // ---- members ----
  void ReadMembers() {
    memberIndex_.assign(static_cast<size_t>(mbr_.count) + 1, -1);
    for (int32_t rec = 1; rec <= mbr_.count; ++rec) {
      if (mbr_.Marked(rec)) continue;
      Member m;
      m.record = rec;
      // Read raw because AtString cuts the name to 25 characters and would hide a length byte that
      // is too large.
      uint8_t length = mbr_.At8(rec, member::MemberName);
      m.name = mbr_.AtString(rec, member::MemberName, NameMax);
      m.firstLetter = mbr_.At32(rec, member::FirstLetter);
      m.lastLetter = mbr_.At32(rec, member::LastLetter);
      m.lastLetterRecord = mbr_.At32(rec, member::LastLetterRecord);
      if (length > NameMax)
        Add(ProblemKind::Field, mbr_, rec,
            M(m) + ": MemberName has length byte " + std::to_string(length) + ", more than its 25 characters");
      // RecipientOf turns a name into upper case before it looks in memberByName_, where the key
      // is the name as stored.
      if (UpperAscii(m.name) != m.name)
        Warn(ProblemKind::MemberTree, mbr_, rec,
             M(m) + ": MemberName is not in upper case; a lookup by name never finds it");
      memberIndex_[static_cast<size_t>(rec)] = static_cast<int32_t>(r_.members.size());
      // The first record with a name keeps it, so letters addressed to a duplicated name are
      // expected in the chain of the lowest record.
      auto [it, fresh] = memberByName_.emplace(m.name, rec);
      if (!fresh)
        Add(ProblemKind::Duplicate, mbr_, rec, M(m) + ": the name is also in record " + std::to_string(it->second));
      r_.members.push_back(std::move(m));
    }
  }

  // Works like MessageAt. The members are neither added to nor sorted once ReadMembers is done, so
  // pointers taken after that stay good for the run.
  Member* MemberAt(int32_t record) {
    if (record < 0 || static_cast<size_t>(record) >= memberIndex_.size()) return nullptr;
    int32_t i = memberIndex_[static_cast<size_t>(record)];
    return i < 0 ? nullptr : &r_.members[static_cast<size_t>(i)];
  }

  // A tree link to follow: 0 when it ends the walk (no child, or a damage reported here).
  int32_t EnterNode(int32_t record, const std::string& from, std::vector<uint8_t>& seen) {
    if (record == 0) return 0;
    if (!mbr_.InRange(record)) {
      Add(ProblemKind::MemberTree, mbr_, 0, from + " links to record " + std::to_string(record) + ", outside the file");
      return 0;
    }
    // A node is refused on its second visit, whether through a cycle or from two parents, so the
    // walk visits a record at most once and must end.
    if (seen[static_cast<size_t>(record)]) {
      Add(ProblemKind::MemberTree, mbr_, record,
          from + " links back to record " + std::to_string(record) + ": the tree loops");
      return 0;
    }
    // Comes before the test of the mark, so a free record that two nodes link to is reported as
    // free only once.
    seen[static_cast<size_t>(record)] = 1;
    if (mbr_.Marked(record)) {
      Add(ProblemKind::FreeInUse, mbr_, record,
          R(mbr_, record) + " is a free record but in the name tree (from " + from + ")");
      return 0;
    }
    return record;
  }

  void CheckMemberTree() {
    // An in-order walk with its own stack. A tree that has degenerated into a list would make a
    // recursive walk as deep as there are members.
    std::vector<uint8_t> seen(static_cast<size_t>(mbr_.count) + 1, 0);
    std::vector<int32_t> inOrder, stack;
    auto from = [&](int32_t rec, bool right) { return M(*MemberAt(rec)) + ": " + (right ? "TreeRight" : "TreeLeft"); };
    int32_t cur = EnterNode(mbr_.File32(member::RootRecord), "MBR: RootRecord", seen);
    // With root JOHN, left child ADAM and right child ZOE, the inner loop stacks JOHN and ADAM.
    // ADAM is taken first, then JOHN, whose right link brings in ZOE. A damaged link counts as no
    // child, so the rest of the tree is still visited.
    while (cur != 0 || !stack.empty()) {
      while (cur != 0) {
        stack.push_back(cur);
        cur = EnterNode(mbr_.At32(cur, member::TreeLeft), from(cur, false), seen);
      }
      cur = stack.back();
      stack.pop_back();
      inOrder.push_back(cur);
      cur = EnterNode(mbr_.At32(cur, member::TreeRight), from(cur, true), seen);
    }
    // In a well ordered tree this sequence rises strictly, so comparing neighbours is enough. The
    // comparison is by byte value, and a name sorts before a longer one that begins with it.
    for (size_t i = 0; i < inOrder.size(); ++i) {
      Member& m = *MemberAt(inOrder[i]);
      m.inTree = true;
      if (i > 0) {
        const Member& before = *MemberAt(inOrder[i - 1]);
        if (!(before.name < m.name))
          Add(ProblemKind::MemberTree, mbr_, m.record, M(m) + ": out of name order in the tree, after " + M(before));
      }
    }
    int32_t keyCount = mbr_.File32(member::KeyCount);
    if (keyCount != static_cast<int32_t>(inOrder.size()))
      Warn(ProblemKind::MemberTree, mbr_, 0,
           "MBR: KeyCount is " + std::to_string(keyCount) + " but the tree holds " + std::to_string(inOrder.size()) +
               " members");
    for (const Member& m : r_.members)
      if (!m.inTree)
        Warn(ProblemKind::MemberTree, mbr_, m.record,
             M(m) + ": not reached from the tree's root; a lookup by name never finds it");
  }

  // ---- letter chains ----
  bool MailArea() const { return r_.status.mailAreaFlag || UpperAscii(r_.name) == "MAIL"; }

  // The member a post would chain a letter to this name to, 0 when none.
  int32_t RecipientOf(const std::string& toName) const {
    // Tries the member names first and the aliases second, so a member's own name wins over an
    // equal alias.
    if (toName.empty()) return 0;
    auto direct = memberByName_.find(UpperAscii(Cut(toName, NameMax)));
    if (direct != memberByName_.end()) return direct->second;
    if (!haveAliases_ || !MailArea()) return 0;
    // Looked up as spelled, without the change to upper case that member names get: an alias
    // stored as Joe is not found for JOE.
    auto a = aliases_.find(Cut(toName, NameMax));
    if (a == aliases_.end()) return 0;
    auto byAlias = memberByName_.find(UpperAscii(Cut(a->second, NameMax)));
    return byAlias == memberByName_.end() ? 0 : byAlias->second;
  }

  void CheckAddressee(const Member& holder, const Message& m) {
    const std::string who = H(m.record);
    if (m.to.empty()) {
      Add(ProblemKind::LetterChain, hdr_, m.record,
          who + ": ToName is empty, yet the letter is in the chain of " + M(holder));
      return;
    }
    int32_t recipient = RecipientOf(m.to);
    // The usual good case. A result of 0, nobody found, cannot match because member records count
    // from 1.
    if (recipient == holder.record) return;
    if (recipient != 0) {
      // RecipientOf does not say which way it found the member, so the name lookup is repeated for
      // the wording.
      bool direct = memberByName_.count(UpperAscii(Cut(m.to, NameMax))) != 0;
      Add(ProblemKind::LetterChain, hdr_, m.record,
          who + ": addressed to " + Quote(m.to) + (direct ? ", " : ", an alias of ") + M(*MemberAt(recipient)) +
              ", but in the letter chain of " + M(holder));
    } else if (!MailArea()) {
      Add(ProblemKind::LetterChain, hdr_, m.record,
          who + ": addressed to " + Quote(m.to) + " but in the letter chain of " + M(holder) +
              "; an area that is not a mail area chains no letter by alias");
    } else if (haveAliases_) {
      Add(ProblemKind::LetterChain, hdr_, m.record,
          who + ": addressed to " + Quote(m.to) + ", neither " + M(holder) +
              " nor an alias of it, but in its letter chain");
    } else {
      // Without the alias file a letter sent by alias looks the same as a misplaced one, which is
      // why this is a warning and not a problem.
      Warn(ProblemKind::LetterChain, hdr_, m.record,
           who + ": addressed to " + Quote(m.to) + ", in the letter chain of " + M(holder) +
               "; an alias? (give the alias file to check)");
    }
  }

  void CheckLetterChains() {
    // The member record whose chain first reached the header, 0 for none. Shared by all members,
    // so it shows both loops and letters that lie in two chains.
    std::vector<int32_t> letterOwner(static_cast<size_t>(hdr_.count) + 1, 0);
    for (Member& holder : r_.members) {
      const std::string who = M(holder);
      // LastLetter decides whether the chain is empty. A FirstLetter left over beside it is merely
      // warned about and not followed.
      if (holder.lastLetter == 0) {
        if (holder.firstLetter != 0)
          Warn(ProblemKind::LetterChain, mbr_, holder.record,
               who + ": FirstLetter " + std::to_string(holder.firstLetter) + " with an empty chain (LastLetter 0)");
        continue;
      }
      if (holder.firstLetter == 0) {
        Add(ProblemKind::LetterChain, mbr_, holder.record,
            who + ": LastLetter " + std::to_string(holder.lastLetter) + " but FirstLetter 0");
        continue;
      }
      int32_t rec = RecordOfNumber(holder.firstLetter);
      if (rec == 0) {
        Add(ProblemKind::LetterChain, mbr_, holder.record,
            who + ": FirstLetter " + std::to_string(holder.firstLetter) + " is no message of the area");
        continue;
      }
      // Built anew for each member because the report texts carry its name. As in the area chain,
      // the order must match HeaderChain.
      const HeaderChain chain{ProblemKind::LetterChain,
                              "NextLetter",
                              "PrevLetter",
                              &Message::prevLetter,
                              &Message::nextLetter,
                              &Message::nextLetterRecord,
                              "the letter chain of " + who + " loops",
                              " in the letter chain of " + who,
                              "letter ",
                              " in the chain of " + who};
      const int32_t tail = WalkChain(
          rec, chain,
          [&](int32_t at) {
            // The member's own mark means the chain has come back on itself. Another member's mark
            // means two chains have joined; the letter stays with the first and the walk stops.
            int32_t owner = letterOwner[static_cast<size_t>(at)];
            if (owner == holder.record) return Step::Loop;
            if (owner != 0) {
              Add(ProblemKind::LetterChain, hdr_, at,
                  H(at) + ": in the letter chains of " + M(*MemberAt(owner)) + " and of " + who);
              return Step::Stop;
            }
            letterOwner[static_cast<size_t>(at)] = holder.record;
            Message& m = *MessageAt(at);
            // Noted on arrival, before the links are checked, so letters lists what was reached in
            // chain order even when the chain later proves broken.
            holder.letters.push_back(m.number);
            m.letterOf = holder.name;
            return Step::Go;
          },
          [&](const Message& m) { CheckAddressee(holder, m); });
      // The break was reported during the walk, and where the chain ought to end is then unknown.
      if (tail == 0) continue;
      const Message& last = *MessageAt(tail);
      if (last.number != holder.lastLetter)
        Add(ProblemKind::LetterChain, mbr_, holder.record,
            who + ": LastLetter is " + std::to_string(holder.lastLetter) + " but the letter chain ends at message " +
                std::to_string(last.number));
      else if (holder.lastLetterRecord != tail)
        Add(ProblemKind::LetterChain, mbr_, holder.record,
            who + ": LastLetterRecord is " + std::to_string(holder.lastLetterRecord) + " but message " +
                std::to_string(last.number) + " lies in record " + std::to_string(tail));
    }

    for (const Message& m : r_.messages) {
      // Letters that some chain reached have been dealt with. For the others, links that are still
      // set are a problem, while being addressed to a member without any links is only a warning.
      if (letterOwner[static_cast<size_t>(m.record)] != 0) continue;
      if (m.prevLetter != 0 || m.nextLetter != 0 || m.nextLetterRecord != 0) {
        Add(ProblemKind::LetterChain, hdr_, m.record,
            H(m.record) + ": letter links set (PrevLetter " + std::to_string(m.prevLetter) + ", NextLetter " +
                std::to_string(m.nextLetter) + ", NextLetterRecord " + std::to_string(m.nextLetterRecord) +
                ") but in no member's letter chain");
      } else if (int32_t recipient = RecipientOf(m.to); recipient != 0) {
        Warn(ProblemKind::LetterChain, hdr_, m.record,
             H(m.record) + ": addressed to " + M(*MemberAt(recipient)) + " but in no letter chain");
      }
    }
  }

  // ---- records that are neither free nor used ----
  void CheckUnusedRecords() {
    auto markedButNotChained = [&](const RecordFile& f) {
      if (!f.usable) return;
      for (int32_t rec = 1; rec <= f.count; ++rec)
        if (f.Marked(rec) && !f.inFreeChain[static_cast<size_t>(rec)])
          Warn(ProblemKind::Unused, f, rec, R(f, rec) + " is marked free but not in the free chain");
    };
    markedButNotChained(hdr_);
    markedButNotChained(msg_);
    markedButNotChained(mbr_);
    // textOwner_ is empty when the headers could not be read. Without this test every text block
    // in use would then be reported as belonging to no message.
    if (msg_.usable && !textOwner_.empty())
      for (int32_t b = 1; b <= msg_.count; ++b)
        if (!msg_.Marked(b) && !msg_.inFreeChain[static_cast<size_t>(b)] && textOwner_[static_cast<size_t>(b)] == 0)
          Warn(ProblemKind::Unused, msg_, b,
               R(msg_, b) + " is in use (BlockFlag " + std::to_string(msg_.At8(b, 0)) + ") but in no message's text");
  }

  CheckResult& r_;
  // A reference, like r_: the caller's options are read throughout the run.
  const CheckOptions& options_;
  RecordFile hdr_, msg_, mbr_;
  std::vector<int32_t> messageIndex_;                         // header record -> index in r_.messages, -1 free
  std::vector<int32_t> memberIndex_;                          // member record -> index in r_.members, -1 free
  std::vector<int32_t> textOwner_;                            // text record -> header record whose text holds it
  std::map<int32_t, std::vector<int32_t>> byNumber_, byKey_;  // -> header records, ascending
  std::map<std::string, int32_t> memberByName_;               // MemberName -> record
  std::map<std::string, std::string> aliases_;                // Alias -> UserName
  // Set by LoadAliases once the file is accepted; aliases_ being empty does not mean that no file
  // was given.
  bool haveAliases_ = false;
};

// ---- the board's paths ----------------------------------------------------------------------

// A directory named in a board file, on this machine: found as the program finds it, so
// that both read the same files (a relative path is taken from the current directory).
bool BoardPath(const std::string& stored, std::string& out, std::string& error) {
  // Whether the path could be followed is told through code; the result itself is a plain string.
  int code = platform::kErrNone;
  out = platform::ResolvePath(stored, &code);
  // Named without the trailing separator the board's paths carry, as directories are here.
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (code == platform::kErrNone) return true;
  // The one path the resolver cannot follow: a drive that stands for no directory.
  std::string variable = "LETTERDROP_DRIVE_";
  // The variable name takes the drive letter in upper case, so a stored d: asks for
  // LETTERDROP_DRIVE_D. The cast keeps toupper from being given a negative char.
  variable += static_cast<char>(std::toupper(static_cast<unsigned char>(stored[0])));
  error = "the path " + stored + " is on drive " + stored.substr(0, 2) + "; set " + variable +
          " to the directory that stands for it";
  return false;
}

}  // namespace

const char* ProblemKindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::FileHeader: return "file-header";
    case ProblemKind::FreeChain: return "free-chain";
    case ProblemKind::FreeInUse: return "free-in-use";
    case ProblemKind::Field: return "field";
    case ProblemKind::Status: return "status";
    case ProblemKind::AreaChain: return "area-chain";
    case ProblemKind::NumberIndex: return "number-index";
    case ProblemKind::KeyIndex: return "key-index";
    case ProblemKind::Duplicate: return "duplicate";
    case ProblemKind::Text: return "text";
    case ProblemKind::MemberTree: return "member-tree";
    case ProblemKind::LetterChain: return "letter-chain";
    case ProblemKind::Unused: return "unused";
  }
  // Reached only by a value outside the enumerators listed above.
  return "?";
}

// Messages are sorted by number after a completed check, equal numbers in record order, so a
// duplicated number gives the one in the lowest record. The pointer leads into messages and is
// null when the number is absent.
const Message* CheckResult::FindMessage(int32_t number) const {
  for (const Message& m : messages)
    if (m.number == number) return &m;
  return nullptr;
}

// Compares exactly, so the name must be spelled as it is stored; for a duplicated name the lowest
// record is returned.
const Member* CheckResult::FindMember(const std::string& memberName) const {
  for (const Member& m : members)
    if (m.name == memberName) return &m;
  return nullptr;
}

// One header record belongs to one chain at most, but two headers with the same number can lie in
// two chains, which is how several names may come back.
std::vector<std::string> CheckResult::LetterHolders(int32_t number) const {
  std::vector<std::string> names;
  for (const Member& m : members)
    if (std::find(m.letters.begin(), m.letters.end(), number) != m.letters.end()) names.push_back(m.name);
  return names;
}

// Damage and unreadable files are both returned in the result; callers have to look at ioError
// first, because when it is set the lists are empty and say nothing about the area.
CheckResult CheckArea(const std::string& dir, const std::string& name, const CheckOptions& options) {
  CheckResult result;
  result.name = name;
  result.hdrPath = Locate(dir, name + ".HDR");
  result.msgPath = Locate(dir, name + ".MSG");
  result.mbrPath = Locate(dir, name + ".MBR");
  Checker(result, options).Run();
  return result;
}

// Goes from the board's configuration to its data directory, from there to the area list, and from
// the area's record to its message path. The first step that fails sets error and returns false.
bool FindAreaDirectory(const std::string& boardDir, const std::string& name, std::string& dir, std::string& aliasPath,
                       std::string& error) {
  std::string configPath = Locate(boardDir, "CONFIG.SL2");
  Bytes config;
  if (!ReadWholeFile(configPath, config, error)) return false;
  // At least the length byte of the path must be there; a path that runs past the end of the file
  // is cut by PString.
  if (config.size() <= config::DataPath) {
    error = configPath + " is too short to be the board's configuration";
    return false;
  }
  std::string dataPath = PString(config.data(), config.size(), config::DataPath, 255);
  std::string dataDir;
  if (!BoardPath(dataPath, dataDir, error)) return false;

  std::string listPath = Locate(dataDir, "SUBBOARD.SL2");
  Bytes list;
  if (!ReadWholeFile(listPath, list, error)) return false;
  uint16_t size = U16(list.data(), list.size(), 2);
  int32_t offset = I32(list.data(), list.size(), 4);
  // The record must reach beyond the length byte's offset of the message path. This also refuses a
  // record size of 0, with which the loop below would not advance.
  if (list.size() < FileHeaderSize || size <= subboard::MessagePath || offset < 12 ||
      static_cast<size_t>(offset) > list.size()) {
    error = listPath + " is not an area list (RecordSize " + std::to_string(size) + ", DataOffset " +
            std::to_string(offset) + ")";
    return false;
  }
  for (size_t at = static_cast<size_t>(offset); at + size <= list.size(); at += size) {
    const uint8_t* rec = list.data() + at;
    if (rec[0] == FreeMark) continue;
    // At most 8 characters of the stored area name take part in the comparison, so a longer name
    // passed in matches no record.
    if (!SameNoCase(PString(rec, size, subboard::AreaName, 8), name)) continue;
    std::string messagePath = PString(rec, size, subboard::MessagePath, subboard::MessagePathMax);
    // The first record with the name decides; if its path cannot be resolved, later records are
    // not tried.
    if (!BoardPath(messagePath, dir, error)) return false;
    std::string aliases = Locate(dataDir, "ALIAS.SL2");
    std::error_code ec;
    // An empty path is also what Checker::Run takes to mean that there are no aliases to load. The
    // error_code form makes a failed lookup count as absent instead of throwing.
    aliasPath = fs::exists(aliases, ec) ? aliases : std::string();
    return true;
  }
  error = "no area " + Quote(name) + " in " + listPath;
  return false;
}

}  // namespace areacheck

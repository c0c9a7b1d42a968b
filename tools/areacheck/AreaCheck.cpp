// Sections: record layouts; byte readers; file loading; one shared record file (header and
// free chain); the copy and what the checks learnt of it (read again for the report); the
// checker's passes in the order they run (status, headers, duplicates, area chain, bucket
// indexes, texts, member tree, letter chains, unused records); the board's way to an area's
// directory.
#include "tools/areacheck/AreaCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>
#include <unordered_map>

#include "platform/ErrorText.h"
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
constexpr size_t DataPathMax = 79;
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

// The bytes of a record that the checks and the report read, [from, to): the copy keeps only
// these of each header and member record (the text file's blocks are read whole).
using Range = std::pair<uint16_t, uint16_t>;
constexpr Range HeaderKept[] = {{0, 127}, {198, 206}, {226, 234}, {236, 244}};
constexpr Range MemberKept[] = {{0, 9}, {17, 43}, {53, 65}};

template <size_t N>
constexpr bool Keeps(const Range (&kept)[N], size_t at, size_t size) {
  for (const Range& r : kept)
    if (at >= r.first && at + size <= r.second) return true;
  return false;
}
constexpr size_t FreeLink = 2;  // a free record's link to the next, 4 bytes
static_assert(Keeps(HeaderKept, header::Status, 1) && Keeps(HeaderKept, FreeLink, 4) &&
              Keeps(HeaderKept, header::MessageNumber, 4) && Keeps(HeaderKept, header::MessageKey, 4) &&
              Keeps(HeaderKept, header::NextByNumber, 4) && Keeps(HeaderKept, header::NextByKey, 4) &&
              Keeps(HeaderKept, header::TextRecord, 4) && Keeps(HeaderKept, header::FromName, 1 + NameMax) &&
              Keeps(HeaderKept, header::ToName, 1 + NameMax) && Keeps(HeaderKept, header::Subject, 1 + SubjectMax) &&
              Keeps(HeaderKept, header::PostTime, 2) && Keeps(HeaderKept, header::PostDate, 3) &&
              Keeps(HeaderKept, header::PrevInArea, 4) && Keeps(HeaderKept, header::NextInArea, 4) &&
              Keeps(HeaderKept, header::PrevLetter, 4) && Keeps(HeaderKept, header::NextLetter, 4) &&
              Keeps(HeaderKept, header::NextInAreaRecord, 4) && Keeps(HeaderKept, header::NextLetterRecord, 4),
              "every header field the checker reads is kept in the copy");
static_assert(Keeps(MemberKept, 0, 1) && Keeps(MemberKept, FreeLink, 4) && Keeps(MemberKept, member::TreeLeft, 4) &&
                  Keeps(MemberKept, member::TreeRight, 4) && Keeps(MemberKept, member::MemberName, 1 + NameMax) &&
                  Keeps(MemberKept, member::FirstLetter, 4) && Keeps(MemberKept, member::LastLetter, 4) &&
                  Keeps(MemberKept, member::LastLetterRecord, 4),
              "every member field the checker reads is kept in the copy");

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
bool ReadWholeFile(const std::string& path, Bytes& out, std::string& error, ReadFailure* failure = nullptr) {
  return ReadPlainFile(path, out, error, failure);
}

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
using Bits = std::vector<bool>;  // one bit a record

struct RecordFile {
  std::string tag;  // "HDR", "MSG", "MBR"
  Bytes bytes;      // the copy: the bytes before the records, then each record's kept bytes
  int64_t length = 0;
  uint32_t stride = 0;  // bytes a record takes in the copy
  std::vector<uint16_t> place;  // offset in a record -> offset in its kept bytes
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  int32_t freeHead = 0;
  int32_t count = 0;
  bool usable = false;  // the records can be read by the layout
  Bits inFreeChain;     // by record number

  // Where a record's fields lie in the copy: all of them, or the ranges kept.
  void Place(const std::vector<Range>& kept) {
    place.assign(recordSize, static_cast<uint16_t>(0xFFFF));
    uint16_t at = 0;
    if (stride == 0) {
      stride = recordSize;
      for (uint16_t off = 0; off < recordSize; ++off) place[off] = off;
    } else {
      for (const auto& [from, to] : kept)
        for (uint16_t off = from; off < to; ++off) place[off] = at++;
    }
  }
  bool InRange(int32_t r) const { return r >= 1 && r <= count; }
  const uint8_t* Record(int32_t r) const { return bytes.data() + dataOffset + static_cast<size_t>(r - 1) * stride; }
  // A field kept in the copy (every field the checks read is: see HeaderKept).
  const uint8_t* At(int32_t r, size_t off) const { return Record(r) + place[off]; }
  // Marked free in its first byte (whether or not the free chain reaches it).
  bool Marked(int32_t r) const { return Record(r)[0] == FreeMark; }
  // Zeros in every byte kept: no record in use looks like that (a header has its number, a
  // block its flag, a member its name), nor a free one. What a power cut leaves of an
  // extension whose new length reached the disk without its data.
  bool Zeros(int32_t r) const {
    const uint8_t* p = Record(r);
    return std::all_of(p, p + stride, [](uint8_t b) { return b == 0; });
  }
  // In use: a record of the file not marked free.
  bool Live(int32_t r) const { return InRange(r) && !Marked(r); }
  uint8_t At8(int32_t r, size_t off) const { return U8(Record(r), stride, place[off]); }
  int32_t At32(int32_t r, size_t off) const { return I32(Record(r), stride, place[off]); }
  std::string AtString(int32_t r, size_t off, size_t max) const { return PString(Record(r), stride, place[off], max); }
  int32_t File32(size_t at) const { return I32(bytes.data(), bytes.size(), at); }
};

// A count for each record, nearly all of them small: a byte each, the few of 255 or more
// aside.
class SmallCounts {
 public:
  void Reset(int32_t records) {
    small_.assign(static_cast<size_t>(records) + 1, 0);
    large_.clear();
  }
  void Set(int32_t r, int32_t n) {
    small_[static_cast<size_t>(r)] = static_cast<uint8_t>(std::min(n, 255));
    if (n >= 255) large_[r] = n;
  }
  int32_t Get(int32_t r) const {
    if (r < 0 || static_cast<size_t>(r) >= small_.size()) return 0;
    const uint8_t n = small_[static_cast<size_t>(r)];
    return n < 255 ? n : large_.at(r);
  }

 private:
  std::vector<uint8_t> small_;
  std::unordered_map<int32_t, int32_t> large_;
};

}  // namespace

// ---- the copy and what the checks learnt ----------------------------------------------------
// Written by the checker's passes, then only read: by the report, one message at a time.
class AreaCopy {
 public:
  RecordFile hdr, msg, mbr;
  bool decode = false;  // stored lines are read back through the line decoder
  // The messages of the area: live header records that the number index reaches, by
  // MessageNumber, then record. A live header it does not reach is an orphan: the board,
  // which finds a message through the number index, never finds it (the header of a post
  // cut short, say, before its number was indexed).
  std::vector<int32_t> byNumber;
  Bits orphan;         // header record -> an orphan
  Bits indexFinds;     // header record -> the one the number index finds for its number
  SmallCounts textBlocks;         // header record -> text records along its chain
  std::vector<int32_t> letterOwner;  // header record -> member record whose letter chain holds it
  SmallCounts letters;               // member record -> letters along its chain
  Bits inTree;                       // member record -> reached from the tree's root

  int32_t Number(int32_t rec) const { return hdr.At32(rec, header::MessageNumber); }

  bool IsOrphan(int32_t rec) const { return !orphan.empty() && orphan[static_cast<size_t>(rec)]; }

  // The message of this number as the board finds it: the header record the number index
  // finds; of several that hold it, the lowest when the index finds none of them. 0 when
  // no message holds it.
  int32_t RecordOfNumber(int32_t number) const {
    auto it = std::lower_bound(byNumber.begin(), byNumber.end(), number,
                               [&](int32_t rec, int32_t n) { return Number(rec) < n; });
    if (it == byNumber.end() || Number(*it) != number) return 0;
    for (auto at = it; at != byNumber.end() && Number(*at) == number; ++at)
      if (!indexFinds.empty() && indexFinds[static_cast<size_t>(*at)]) return *at;
    return *it;
  }

  // Where a link made of a message number and the header record said to hold it leads: the
  // record when it holds that number, else the number's own record (0 when none).
  int32_t Follow(int32_t number, int32_t record) const {
    return hdr.Live(record) && Number(record) == number ? record : RecordOfNumber(number);
  }

  std::string MemberName(int32_t rec) const { return mbr.AtString(rec, member::MemberName, NameMax); }

  // The first `textBlocks` records along a header's text chain: as far as the check found
  // the chain to hold.
  template <class Fn>
  void ForEachBlock(int32_t rec, Fn fn) const {
    int32_t b = hdr.At32(rec, header::TextRecord);
    for (int32_t k = textBlocks.Get(rec); k > 0 && msg.InRange(b); --k) {
      fn(b);
      b = msg.At32(b, block::NextBlock);
    }
  }

  // The text along those blocks cut at each line end: line.Put(byte) for the bytes of a
  // line, line.End() after each; a last line without its line end is ended too.
  template <class Line>
  void SplitText(int32_t rec, Line& line) const {
    bool open = false;
    ForEachBlock(rec, [&](int32_t b) {
      const uint8_t* data = msg.At(b, block::BlockData);
      const size_t used = std::min<size_t>(msg.At8(b, block::BlockUsed), block::DataSize);
      for (size_t i = 0; i < used; ++i) {
        if (data[i] == LineEnd) {
          line.End();
          open = false;
        } else {
          line.Put(data[i]);
          open = true;
        }
      }
    });
    if (open) line.End();
  }

  // fn(stored, shown) for each line, both cut to LineKeptMax bytes.
  template <class Fn>
  void ForEachLine(int32_t rec, Fn fn) const {
    struct Show {
      Fn& fn;
      bool decode;
      std::string stored;
      LineDecoder decoder{LineKeptMax};
      void Put(uint8_t b) {
        if (stored.size() < LineKeptMax) stored += static_cast<char>(b);
        if (decode) decoder.Put(b);
      }
      void End() {
        if (decode)
          fn(stored, decoder.Finish().text);
        else
          fn(stored, stored);
        stored.clear();
      }
    } show{fn, decode, {}};
    SplitText(rec, show);
  }

  Message MessageOf(int32_t rec) const {
    Message m;
    m.record = rec;
    m.number = Number(rec);
    m.key = hdr.At32(rec, header::MessageKey);
    m.textRecord = hdr.At32(rec, header::TextRecord);
    m.from = hdr.AtString(rec, header::FromName, NameMax);
    m.to = hdr.AtString(rec, header::ToName, NameMax);
    m.subject = hdr.AtString(rec, header::Subject, SubjectMax);
    m.hour = hdr.At8(rec, header::PostTime);
    m.minute = hdr.At8(rec, header::PostTime + 1);
    m.year = hdr.At8(rec, header::PostDate);
    m.month = hdr.At8(rec, header::PostDate + 1);
    m.day = hdr.At8(rec, header::PostDate + 2);
    m.prevInArea = hdr.At32(rec, header::PrevInArea);
    m.nextInArea = hdr.At32(rec, header::NextInArea);
    m.nextInAreaRecord = hdr.At32(rec, header::NextInAreaRecord);
    m.prevLetter = hdr.At32(rec, header::PrevLetter);
    m.nextLetter = hdr.At32(rec, header::NextLetter);
    m.nextLetterRecord = hdr.At32(rec, header::NextLetterRecord);
    ForEachBlock(rec, [&](int32_t b) { m.blocks.push_back(b); });
    struct Count {
      size_t n = 0;
      void Put(uint8_t) {}
      void End() { ++n; }
    } lines;
    SplitText(rec, lines);
    m.lineCount = lines.n;
    if (!letterOwner.empty() && letterOwner[static_cast<size_t>(rec)] != 0)
      m.letterOf = MemberName(letterOwner[static_cast<size_t>(rec)]);
    return m;
  }

  Member MemberOf(int32_t rec) const {
    Member m;
    m.record = rec;
    m.name = MemberName(rec);
    m.firstLetter = mbr.At32(rec, member::FirstLetter);
    m.lastLetter = mbr.At32(rec, member::LastLetter);
    m.lastLetterRecord = mbr.At32(rec, member::LastLetterRecord);
    m.inTree = !inTree.empty() && inTree[static_cast<size_t>(rec)];
    // The chain again, as far as the check found it to hold.
    int32_t at = m.firstLetter == 0 ? 0 : RecordOfNumber(m.firstLetter);
    for (int32_t k = letters.Get(rec); k > 0 && at != 0; --k) {
      m.letters.push_back(Number(at));
      at = Follow(hdr.At32(at, header::NextLetter), hdr.At32(at, header::NextLetterRecord));
    }
    return m;
  }
};

namespace {

// ---- the checker ----------------------------------------------------------------------------
class Checker {
 public:
  Checker(CheckResult& result, AreaCopy& copy, const CheckOptions& options)
      : r_(result), a_(copy), hdr_(copy.hdr), msg_(copy.msg), mbr_(copy.mbr), options_(options) {}

  // False when a file could not be read (r_.ioError says which).
  bool Run() {
    hdr_.tag = "HDR";
    msg_.tag = "MSG";
    mbr_.tag = "MBR";
    AreaFileKeep keep;
    keep.hdr = {hdrfile::RecordSize, hdrfile::TablesEnd, {std::begin(HeaderKept), std::end(HeaderKept)}};
    keep.mbr = {member::RecordSize, member::DataStart, {std::begin(MemberKept), std::end(MemberKept)}};
    AreaFileBytes files;
    std::string error;
    if (!ReadAreaFiles(r_.hdrPath, r_.msgPath, r_.mbrPath, options_.lock, keep, files, error, &r_.ioFailure)) {
      r_.ioError = error;
      return false;
    }
    for (auto [f, copy] : {std::pair{&hdr_, &files.hdr}, {&msg_, &files.msg}, {&mbr_, &files.mbr}}) {
      f->bytes = std::move(copy->bytes);
      f->length = copy->length;
      f->stride = copy->stride;
    }
    if (!options_.aliasPath.empty() && !LoadAliases()) return false;

    CheckFileHeader(hdr_, hdrfile::RecordSize, hdrfile::TablesEnd, keep.hdr.ranges);
    CheckFileHeader(msg_, block::RecordSize, static_cast<int32_t>(FileHeaderSize), keep.msg.ranges);
    CheckFileHeader(mbr_, member::RecordSize, member::DataStart, keep.mbr.ranges);
    r_.hdr = {hdr_.count, Count(hdr_.inFreeChain)};
    r_.msg = {msg_.count, Count(msg_.inFreeChain)};
    r_.mbr = {mbr_.count, Count(mbr_.inFreeChain)};

    if (hdr_.usable) {
      ReadStatus();
      ReadHeaders();
      CheckIndex(0);
      SetOrphansAside();
      CheckHeaderFields();
      CheckDuplicates();
      CheckStatusAndAreaChain();
      CheckIndex(1);
      if (msg_.usable) CheckTexts();
    }
    if (mbr_.usable) {
      ReadMembers();
      CheckMemberTree();
      if (hdr_.usable) CheckLetterChains();
    }
    CheckUnusedRecords();
    r_.counts.messages = static_cast<int64_t>(a_.byNumber.size());
    return true;
  }

 private:
  // ---- reporting ----
  void Add(ProblemKind kind, const RecordFile& f, int32_t record, const std::string& text) {
    Keep(r_.problems, r_.problemsLeftOut, {kind, f.tag, record, text});
  }
  void Warn(ProblemKind kind, const RecordFile& f, int32_t record, const std::string& text) {
    Keep(r_.warnings, r_.warningsLeftOut, {kind, f.tag, record, text});
  }
  void Keep(std::vector<Problem>& list, int64_t& leftOut, Problem&& p) {
    if (list.size() < options_.maxProblems)
      list.push_back(std::move(p));
    else
      ++leftOut;
  }

  static int32_t Count(const Bits& v) { return static_cast<int32_t>(std::count(v.begin(), v.end(), true)); }

  // "HDR record 5 (message 12)"
  std::string H(int32_t record) const {
    std::string s = "HDR record " + std::to_string(record);
    if (hdr_.Live(record)) s += " (message " + std::to_string(a_.Number(record)) + ")";
    return s;
  }
  // "MBR record 3 (JOHN DOE)"
  std::string M(int32_t record) const {
    return "MBR record " + std::to_string(record) + " (" + a_.MemberName(record) + ")";
  }
  static std::string R(const RecordFile& f, int32_t record) { return f.tag + " record " + std::to_string(record); }

  int32_t RecordOfNumber(int32_t number) const { return a_.RecordOfNumber(number); }
  std::string ToName(int32_t rec) const { return hdr_.AtString(rec, header::ToName, NameMax); }

  // ---- files ----
  void CheckFileHeader(RecordFile& f, uint16_t recordSize, int32_t minOffset, const std::vector<Range>& kept) {
    const size_t size = static_cast<size_t>(f.length);
    if (size < FileHeaderSize) {
      Add(ProblemKind::FileHeader, f, 0,
          f.tag + ": the file is " + std::to_string(size) + " bytes long, shorter than its 12-byte header");
      return;
    }
    f.recordSize = U16(f.bytes.data(), f.bytes.size(), 2);
    f.dataOffset = f.File32(4);
    f.freeHead = f.File32(8);
    bool usable = true;
    if (f.recordSize != recordSize) {
      Add(ProblemKind::FileHeader, f, 0,
          f.tag + ": RecordSize is " + std::to_string(f.recordSize) + ", expected " + std::to_string(recordSize));
      usable = false;
    }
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
    size_t body = size - static_cast<size_t>(f.dataOffset);
    size_t records = body / f.recordSize;
    if (records > 0x7FFFFFFF) records = 0x7FFFFFFF;
    f.count = static_cast<int32_t>(records);
    if (body % f.recordSize != 0)
      Add(ProblemKind::FileHeader, f, 0,
          f.tag + ": the file ends " + std::to_string(body % f.recordSize) + " bytes into a record after record " +
              std::to_string(f.count));
    f.usable = true;
    f.Place(kept);
    if (body % f.recordSize == 0) {
      // The records of an extension whose length reached the disk without their bytes.
      int32_t zeros = 0;
      while (f.count > 0 && f.Zeros(f.count)) {
        --f.count;
        ++zeros;
      }
      if (zeros > 0)
        Warn(ProblemKind::Unused, f, f.count + 1,
             f.tag + ": the last " + std::to_string(zeros) + (zeros == 1 ? " record holds" : " records hold") +
                 " only zeros, taken as not yet there (an extension a power cut took)");
    }
    f.inFreeChain.assign(static_cast<size_t>(f.count) + 1, false);
    WalkFreeChain(f);
  }

  void WalkFreeChain(RecordFile& f) {
    int32_t prev = 0;
    for (int32_t r = f.freeHead; r != 0;) {
      std::string from = prev == 0 ? f.tag + ": FreeHead" : R(f, prev) + " (free)";
      if (!f.InRange(r)) {
        Add(ProblemKind::FreeChain, f, prev,
            from + " links to record " + std::to_string(r) + ", outside the file's " + std::to_string(f.count) +
                " records");
        return;
      }
      if (f.inFreeChain[static_cast<size_t>(r)]) {
        Add(ProblemKind::FreeChain, f, prev,
            from + " links back to record " + std::to_string(r) + ": the free chain loops");
        return;
      }
      f.inFreeChain[static_cast<size_t>(r)] = true;
      if (!f.Marked(r)) {
        // Its bytes 2..5 are data, not a link: the chain cannot be followed further.
        Add(ProblemKind::FreeInUse, f, r,
            R(f, r) + " is in the free chain but not marked free (first byte " + Hex(f.Record(r)[0]) + ")");
        return;
      }
      prev = r;
      r = f.At32(r, 2);
    }
  }

  bool LoadAliases() {
    Bytes bytes;
    std::string error;
    r_.aliasPath = options_.aliasPath;
    if (!ReadWholeFile(options_.aliasPath, bytes, error, &r_.ioFailure)) {
      r_.ioError = error;
      return false;
    }
    uint16_t size = U16(bytes.data(), bytes.size(), 2);
    int32_t offset = I32(bytes.data(), bytes.size(), 4);
    if (bytes.size() < FileHeaderSize || size < alias::MinRecordSize || offset < 12 ||
        static_cast<size_t>(offset) > bytes.size()) {
      r_.ioFailure = ReadFailure::NotOfLayout;
      r_.ioError = options_.aliasPath + " is not an alias file (RecordSize " + std::to_string(size) + ", DataOffset " +
                   std::to_string(offset) + ")";
      return false;
    }
    for (size_t at = static_cast<size_t>(offset); at + size <= bytes.size(); at += size) {
      const uint8_t* rec = bytes.data() + at;
      if (rec[0] == FreeMark) continue;
      aliases_.emplace(PString(rec, size, alias::Alias, NameMax), PString(rec, size, alias::UserName, NameMax));
    }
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

  void CheckLength(int32_t record, size_t offset, size_t max, const char* name) {
    uint8_t length = hdr_.At8(record, offset);
    if (length > max)
      Add(ProblemKind::Field, hdr_, record,
          H(record) + ": " + name + " has length byte " + std::to_string(length) + ", more than its " +
              std::to_string(max) + " characters");
  }

  void ReadHeaders() {
    for (int32_t rec = 1; rec <= hdr_.count; ++rec) {
      if (hdr_.Marked(rec)) continue;
      if (hdr_.Zeros(rec))
        WarnZeros(hdr_, rec);
      else
        a_.byNumber.push_back(rec);  // in record order until CheckDuplicates sorts it
    }
  }

  void WarnZeros(const RecordFile& f, int32_t rec) {
    Warn(ProblemKind::Unused, f, rec, R(f, rec) + " holds only zeros: neither free nor in use");
  }

  // A header of the area's: not free, no zeros, and no orphan.
  bool IsMessage(int32_t rec) const { return hdr_.Live(rec) && !hdr_.Zeros(rec) && !a_.IsOrphan(rec); }

  // Orphans are reported once, by the number index, and are no message of the area for any
  // other check: what they hold (their text blocks) is unused.
  void SetOrphansAside() {
    std::erase_if(a_.byNumber, [&](int32_t rec) { return a_.IsOrphan(rec); });
  }

  void CheckHeaderFields() {
    for (int32_t rec : a_.byNumber) {
      CheckLength(rec, header::FromName, NameMax, "FromName");
      CheckLength(rec, header::ToName, NameMax, "ToName");
      CheckLength(rec, header::Subject, SubjectMax, "Subject");
    }
  }

  // Sorts the live header records by a field, then by record.
  void SortBy(size_t field) {
    std::sort(a_.byNumber.begin(), a_.byNumber.end(), [&](int32_t x, int32_t y) {
      const int32_t fx = hdr_.At32(x, field), fy = hdr_.At32(y, field);
      return fx != fy ? fx < fy : x < y;
    });
  }

  // The records of each run of one value of the field in the sorted list but the first
  // (for the numbers: but the one the board finds), with that one.
  template <class Fn>
  void ForEachRepeat(size_t field, Fn fn) {
    const std::vector<int32_t>& recs = a_.byNumber;
    for (size_t first = 0, i = 1; i <= recs.size(); ++i) {
      if (i < recs.size() && hdr_.At32(recs[i], field) == hdr_.At32(recs[first], field)) continue;
      const int32_t value = hdr_.At32(recs[first], field);
      const int32_t kept = field == header::MessageNumber ? RecordOfNumber(value) : recs[first];
      for (size_t j = first; j < i; ++j)
        if (recs[j] != kept) fn(value, recs[j], kept);
      first = i;
    }
  }

  void CheckDuplicates() {
    for (int32_t rec : a_.byNumber) {
      const int32_t number = a_.Number(rec), key = hdr_.At32(rec, header::MessageKey);
      if (number <= 0)
        Add(ProblemKind::Field, hdr_, rec, H(rec) + ": MessageNumber " + std::to_string(number) + " is not positive");
      if (key <= 0)
        Add(ProblemKind::Field, hdr_, rec, H(rec) + ": MessageKey " + std::to_string(key) + " is not positive");
    }
    SortBy(header::MessageNumber);
    ForEachRepeat(header::MessageNumber, [&](int32_t number, int32_t rec, int32_t first) {
      Add(ProblemKind::Duplicate, hdr_, rec,
          H(rec) + ": message number " + std::to_string(number) + " is also in record " + std::to_string(first));
    });
    // The same list serves for the keys, then goes back to number order for good.
    SortBy(header::MessageKey);
    ForEachRepeat(header::MessageKey, [&](int32_t key, int32_t rec, int32_t first) {
      Add(ProblemKind::Duplicate, hdr_, rec,
          H(rec) + ": MessageKey " + std::to_string(key) + " is also in record " + std::to_string(first));
    });
    SortBy(header::MessageNumber);
  }

  // Follows a link made of a message number and the header record said to hold it. The
  // record is trusted only when it holds that number; otherwise the problem is reported and
  // the number alone is followed, so that the rest of the chain is still checked.
  int32_t FollowLink(int32_t number, int32_t record, const std::string& from, const char* numberField,
                     ProblemKind kind) {
    const bool target = hdr_.Live(record);
    if (target && a_.Number(record) == number) return record;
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
              std::to_string(a_.Number(record)) + ", not " + std::to_string(number));
    int32_t byNumber = RecordOfNumber(number);
    if (byNumber == 0)
      Add(kind, hdr_, 0, from + ": " + numberField + " " + std::to_string(number) + " is no message of the area");
    return byNumber;
  }

  // The area chain and every letter chain link headers alike: forward a message number
  // with the record said to hold it, back the number before, the numbers increasing.
  struct HeaderChain {
    ProblemKind kind;
    const char* nextField;  // "NextInArea": its record field is "NextInAreaRecord"
    const char* prevField;
    size_t prevAt, nextAt, nextRecordAt;  // the fields' places in a header
    std::string loops;                    // "the area chain loops"
    std::string prevWhere;                // after "PrevX is N, expected M"
    std::string follows, followsWhere;    // "follows message N in the area chain"
  };
  enum class Step { Go, Loop, Stop };

  // Walks a chain from the header record head. enter(rec) marks a record before its links
  // are checked: Loop when this chain has been there (reported here), Stop when enter has
  // reported why the walk ends. checked(rec) runs after the message's links are checked.
  // The record of the chain's last message when it ends as a chain must, else 0.
  template <class Enter, class Checked>
  int32_t WalkChain(int32_t head, const HeaderChain& c, Enter enter, Checked checked) {
    int32_t prevNumber = 0, tail = 0;
    for (int32_t rec = head; rec != 0;) {
      const Step step = enter(rec);
      if (step == Step::Loop)
        Add(c.kind, hdr_, tail, H(tail) + ": " + c.nextField + " leads back to " + H(rec) + ": " + c.loops);
      if (step != Step::Go) return 0;
      const int32_t number = a_.Number(rec), prev = hdr_.At32(rec, c.prevAt);
      if (prev != prevNumber)
        Add(c.kind, hdr_, rec,
            H(rec) + ": " + c.prevField + " is " + std::to_string(prev) + ", expected " + std::to_string(prevNumber) +
                c.prevWhere);
      if (prevNumber != 0 && number <= prevNumber)
        Add(c.kind, hdr_, rec,
            H(rec) + ": follows " + c.follows + std::to_string(prevNumber) + c.followsWhere +
                "; numbers must increase");
      checked(rec);
      prevNumber = number;
      tail = rec;
      const int32_t next = hdr_.At32(rec, c.nextAt), nextRecord = hdr_.At32(rec, c.nextRecordAt);
      if (next == 0) {
        if (nextRecord != 0)
          Add(c.kind, hdr_, rec,
              H(rec) + ": " + c.nextField + "Record is " + std::to_string(nextRecord) + " with " + c.nextField + " 0");
        return tail;
      }
      rec = FollowLink(next, nextRecord, H(rec), c.nextField, c.kind);
    }
    return 0;
  }

  void CheckStatusAndAreaChain() {
    const AreaStatusFields& st = r_.status;
    const std::vector<int32_t>& byNumber = a_.byNumber;
    const int32_t live = static_cast<int32_t>(byNumber.size());
    if (st.messageCount != live)
      Add(ProblemKind::Status, hdr_, 0,
          "HDR status: MessageCount is " + std::to_string(st.messageCount) + " but " + std::to_string(live) +
              " headers are in use");
    if (live == 0) {
      if (st.firstNumber != 0 || st.lastNumber != 0)
        Add(ProblemKind::Status, hdr_, 0,
            "HDR status: FirstNumber " + std::to_string(st.firstNumber) + " and LastNumber " +
                std::to_string(st.lastNumber) + " in an area without messages (expected 0)");
      return;
    }

    const int32_t highest = a_.Number(byNumber.back());
    if (st.highestNumber < highest)
      Add(ProblemKind::Status, hdr_, 0,
          "HDR status: HighestNumber is " + std::to_string(st.highestNumber) + ", below message " +
              std::to_string(highest) + " of record " + std::to_string(RecordOfNumber(highest)));

    int32_t head = RecordOfNumber(st.firstNumber);
    if (head == 0 || st.firstNumber == 0) {
      Add(ProblemKind::Status, hdr_, 0,
          "HDR status: FirstNumber " + std::to_string(st.firstNumber) + " is no message of the area");
      // Check the links all the same, from the lowest number.
      head = byNumber.front();
    }

    Bits seen(static_cast<size_t>(hdr_.count) + 1, false);
    const HeaderChain chain{ProblemKind::AreaChain,
                            "NextInArea",
                            "PrevInArea",
                            header::PrevInArea,
                            header::NextInArea,
                            header::NextInAreaRecord,
                            "the area chain loops",
                            "",
                            "message ",
                            " in the area chain"};
    const int32_t tail = WalkChain(
        head, chain,
        [&](int32_t rec) {
          if (seen[static_cast<size_t>(rec)]) return Step::Loop;
          seen[static_cast<size_t>(rec)] = true;
          return Step::Go;
        },
        [](int32_t) {});
    const bool ended = tail != 0;

    if (ended) {
      const int32_t last = a_.Number(tail);
      if (last != st.lastNumber)
        Add(ProblemKind::Status, hdr_, 0,
            "HDR status: LastNumber is " + std::to_string(st.lastNumber) + " but the area chain ends at message " +
                std::to_string(last));
      else if (st.lastHeaderRecord != tail)
        Add(ProblemKind::Status, hdr_, 0,
            "HDR status: LastHeaderRecord is " + std::to_string(st.lastHeaderRecord) + " but message " +
                std::to_string(last) + " lies in record " + std::to_string(tail));
    }
    for (int32_t rec = 1; rec <= hdr_.count; ++rec)
      if (IsMessage(rec) && !seen[static_cast<size_t>(rec)])
        Add(ProblemKind::AreaChain, hdr_, rec, H(rec) + ": not in the area chain");
  }

  // kind 0: by MessageNumber, kind 1: by MessageKey.
  void CheckIndex(int kind) {
    const size_t table = kind == 0 ? hdrfile::NumberIndex : hdrfile::KeyIndex;
    const size_t keyAt = kind == 0 ? header::MessageNumber : header::MessageKey;
    const size_t linkAt = kind == 0 ? header::NextByNumber : header::NextByKey;
    const ProblemKind pk = kind == 0 ? ProblemKind::NumberIndex : ProblemKind::KeyIndex;
    const std::string index = kind == 0 ? "number index" : "key index";
    const std::string keyName = kind == 0 ? "MessageNumber" : "MessageKey";
    const std::string linkName = kind == 0 ? "NextByNumber" : "NextByKey";

    constexpr uint16_t NoBucket = 0xFFFF;  // the buckets are 0..1023
    std::vector<uint16_t> bucketOf(static_cast<size_t>(hdr_.count) + 1, NoBucket);
    if (kind == 0) a_.indexFinds.assign(static_cast<size_t>(hdr_.count) + 1, false);
    for (int32_t i = 0; i < hdrfile::Buckets; ++i) {
      const std::string bucket = "HDR " + index + " bucket " + std::to_string(i);
      int32_t prev = 0, prevKey = 0;
      // A search stops at the first key not above the one sought: a key is found only
      // below every key before it.
      int64_t below = int64_t{INT32_MAX} + 1;
      for (int32_t rec = hdr_.File32(table + 4 * static_cast<size_t>(i)); rec != 0;) {
        std::string from = prev == 0 ? bucket + ": the bucket head" : H(prev) + ": " + linkName;
        if (!hdr_.InRange(rec)) {
          Add(pk, hdr_, prev, from + " links to record " + std::to_string(rec) + ", outside the file");
          break;
        }
        const uint16_t other = bucketOf[static_cast<size_t>(rec)];
        if (other == i) {
          Add(pk, hdr_, prev,
              from + " links back to record " + std::to_string(rec) + ": the chain of " + bucket.substr(4) + " loops");
          break;
        }
        if (other != NoBucket) {
          Add(pk, hdr_, rec,
              H(rec) + ": in the chains of " + index + " buckets " + std::to_string(other) + " and " +
                  std::to_string(i));
          break;
        }
        bucketOf[static_cast<size_t>(rec)] = static_cast<uint16_t>(i);
        if (hdr_.Marked(rec)) {
          Add(ProblemKind::FreeInUse, hdr_, rec,
              R(hdr_, rec) + " is a free record but in the chain of " + bucket.substr(4));
          break;
        }
        int32_t key = hdr_.At32(rec, keyAt);
        if (key > 0 && key % hdrfile::Buckets != i)
          Add(pk, hdr_, rec,
              H(rec) + ": in " + index + " bucket " + std::to_string(i) + " but its " + keyName + " " +
                  std::to_string(key) + " belongs to bucket " + std::to_string(key % hdrfile::Buckets));
        if (prev != 0 && key >= prevKey)
          Add(pk, hdr_, rec,
              H(rec) + ": " + keyName + " " + std::to_string(key) + " follows " + std::to_string(prevKey) +
                  " of record " + std::to_string(prev) + " in " + index + " bucket " + std::to_string(i) +
                  "; keys must decrease");
        if (kind == 0 && key < below) {
          // A search looks for a number in its own bucket only.
          if (key > 0 && key % hdrfile::Buckets == i) a_.indexFinds[static_cast<size_t>(rec)] = true;
          below = key;
        }
        prev = rec;
        prevKey = key;
        rec = hdr_.At32(rec, linkAt);
      }
    }
    if (kind == 0) a_.orphan.assign(static_cast<size_t>(hdr_.count) + 1, false);
    for (int32_t rec = 1; rec <= hdr_.count; ++rec) {
      if (hdr_.Marked(rec) || hdr_.Zeros(rec) || a_.IsOrphan(rec) || bucketOf[static_cast<size_t>(rec)] != NoBucket)
        continue;
      int32_t key = hdr_.At32(rec, keyAt);
      std::string where = key > 0 ? " (bucket " + std::to_string(key % hdrfile::Buckets) + ")" : std::string();
      if (kind == 0) {
        a_.orphan[static_cast<size_t>(rec)] = true;
        Add(pk, hdr_, rec, H(rec) + ": not in the " + index + where + ": an orphan, which the board never finds");
      } else {
        Add(pk, hdr_, rec, H(rec) + ": not in the " + index + where);
      }
    }
  }

  // ---- texts ----
  void CheckTexts() {
    a_.decode =
        options_.decode == DecodeMode::Always || (options_.decode == DecodeMode::Auto && r_.status.compressText);
    std::vector<int32_t> textOwner(static_cast<size_t>(msg_.count) + 1, 0);  // -> header record
    a_.textBlocks.Reset(hdr_.count);
    for (int32_t rec = 1; rec <= hdr_.count; ++rec) {
      if (!IsMessage(rec)) continue;
      const std::string who = H(rec);
      const int32_t textRecord = hdr_.At32(rec, header::TextRecord);
      if (textRecord == 0) {
        Add(ProblemKind::Text, hdr_, rec, who + ": no text (TextRecord 0)");
        continue;
      }
      int32_t prev = 0, blocks = 0;
      size_t prevUsed = 0;
      int lastByte = -1;  // of the text, -1 while it is empty
      for (int32_t b = textRecord; b != 0;) {
        std::string from = prev == 0 ? who + ": TextRecord" : R(msg_, prev) + ": NextBlock";
        if (!msg_.InRange(b)) {
          Add(ProblemKind::Text, prev == 0 ? hdr_ : msg_, prev == 0 ? rec : prev,
              from + " links to MSG record " + std::to_string(b) + ", outside the file");
          break;
        }
        int32_t owner = textOwner[static_cast<size_t>(b)];
        if (owner == rec) {
          Add(ProblemKind::Text, msg_, prev,
              from + " links back to MSG record " + std::to_string(b) + ": the text of message " +
                  std::to_string(a_.Number(rec)) + " loops");
          break;
        }
        if (owner != 0) {
          Add(ProblemKind::Text, msg_, b, R(msg_, b) + " is in the text of " + H(owner) + " and of " + who);
          break;
        }
        textOwner[static_cast<size_t>(b)] = rec;
        if (msg_.Marked(b)) {
          Add(ProblemKind::FreeInUse, msg_, b, R(msg_, b) + " is a free record but in the text of " + who);
          break;
        }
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
        used = std::min(used, block::DataSize);
        ++blocks;
        if (used > 0) lastByte = msg_.At(b, block::BlockData)[used - 1];
        prev = b;
        prevUsed = used;
        b = msg_.At32(b, block::NextBlock);
      }
      a_.textBlocks.Set(rec, blocks);
      r_.counts.textBlocks += blocks;
      if (lastByte >= 0 && lastByte != LineEnd)
        Add(ProblemKind::Text, hdr_, rec, who + ": the text does not end with a line end (byte 13)");
      CheckLines(rec, who);
    }
    textUsed_.assign(textOwner.size(), false);
    for (size_t b = 0; b < textOwner.size(); ++b) textUsed_[b] = textOwner[b] != 0;
  }

  // Each line's stored length, and with decoding whether it decodes; nothing of a line is
  // kept but its length.
  void CheckLines(int32_t rec, const std::string& who) {
    struct Check {
      Checker& c;
      int32_t rec;
      const std::string& who;
      bool decode;
      size_t line = 0, length = 0;
      LineDecoder decoder{0};
      void Put(uint8_t b) {
        ++length;
        if (decode) decoder.Put(b);
      }
      void End() {
        const std::string name = "line " + std::to_string(++line);
        if (length > LineMax)
          c.Add(ProblemKind::Text, c.hdr_, rec,
                who + ": " + name + " is stored in " + std::to_string(length) + " bytes, more than 255");
        length = 0;
        if (!decode) return;
        DecodedLine d = decoder.Finish();
        if (!d.error.empty()) c.Add(ProblemKind::Text, c.hdr_, rec, who + ": " + name + ": " + d.error);
      }
    } check{*this, rec, who, a_.decode};
    a_.SplitText(rec, check);
  }

  // ---- members ----
  // MemberName as stored, without a copy.
  std::string_view NameView(int32_t rec) const {
    const uint8_t* p = mbr_.At(rec, member::MemberName);
    return {reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], NameMax)};
  }

  // The lowest live member record of that MemberName, 0 when none.
  int32_t MemberOfName(std::string_view name) const {
    auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                               [&](int32_t rec, std::string_view n) { return NameView(rec) < n; });
    return it != byName_.end() && NameView(*it) == name ? *it : 0;
  }

  void ReadMembers() {
    for (int32_t rec = 1; rec <= mbr_.count; ++rec) {
      if (mbr_.Marked(rec)) continue;
      if (mbr_.Zeros(rec))
        WarnZeros(mbr_, rec);
      else
        byName_.push_back(rec);
    }
    std::stable_sort(byName_.begin(), byName_.end(),
                     [&](int32_t x, int32_t y) { return NameView(x) < NameView(y); });
    for (int32_t rec : Live(mbr_)) {
      ++r_.counts.members;
      uint8_t length = mbr_.At8(rec, member::MemberName);
      const std::string name = a_.MemberName(rec);
      if (length > NameMax)
        Add(ProblemKind::Field, mbr_, rec,
            M(rec) + ": MemberName has length byte " + std::to_string(length) + ", more than its 25 characters");
      if (UpperAscii(name) != name)
        Warn(ProblemKind::MemberTree, mbr_, rec,
             M(rec) + ": MemberName is not in upper case; a lookup by name never finds it");
      const int32_t first = MemberOfName(name);
      if (first != rec)
        Add(ProblemKind::Duplicate, mbr_, rec, M(rec) + ": the name is also in record " + std::to_string(first));
    }
  }

  // The live records of a file, in record order: neither free nor zeros.
  struct LiveRecords {
    const RecordFile& f;
    struct It {
      const RecordFile& f;
      int32_t r;
      int32_t operator*() const { return r; }
      It& operator++() {
        do ++r;
        while (r <= f.count && (f.Marked(r) || f.Zeros(r)));
        return *this;
      }
      bool operator!=(const It& o) const { return r != o.r; }
    };
    It begin() const {
      It it{f, 0};
      return ++it;
    }
    It end() const { return {f, f.count + 1}; }
  };
  static LiveRecords Live(const RecordFile& f) { return {f}; }

  // A tree link to follow: 0 when it ends the walk (no child, or a damage reported here).
  int32_t EnterNode(int32_t record, const std::string& from, Bits& seen) {
    if (record == 0) return 0;
    if (!mbr_.InRange(record)) {
      Add(ProblemKind::MemberTree, mbr_, 0, from + " links to record " + std::to_string(record) + ", outside the file");
      return 0;
    }
    if (seen[static_cast<size_t>(record)]) {
      Add(ProblemKind::MemberTree, mbr_, record,
          from + " links back to record " + std::to_string(record) + ": the tree loops");
      return 0;
    }
    seen[static_cast<size_t>(record)] = true;
    if (mbr_.Marked(record)) {
      Add(ProblemKind::FreeInUse, mbr_, record,
          R(mbr_, record) + " is a free record but in the name tree (from " + from + ")");
      return 0;
    }
    return record;
  }

  void CheckMemberTree() {
    Bits seen(static_cast<size_t>(mbr_.count) + 1, false);
    std::vector<int32_t> inOrder, stack;
    auto from = [&](int32_t rec, bool right) { return M(rec) + ": " + (right ? "TreeRight" : "TreeLeft"); };
    int32_t cur = EnterNode(mbr_.File32(member::RootRecord), "MBR: RootRecord", seen);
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
    a_.inTree.assign(static_cast<size_t>(mbr_.count) + 1, false);
    for (size_t i = 0; i < inOrder.size(); ++i) {
      a_.inTree[static_cast<size_t>(inOrder[i])] = true;
      if (i > 0 && !(a_.MemberName(inOrder[i - 1]) < a_.MemberName(inOrder[i])))
        Add(ProblemKind::MemberTree, mbr_, inOrder[i],
            M(inOrder[i]) + ": out of name order in the tree, after " + M(inOrder[i - 1]));
    }
    int32_t keyCount = mbr_.File32(member::KeyCount);
    if (keyCount != static_cast<int32_t>(inOrder.size()))
      Warn(ProblemKind::MemberTree, mbr_, 0,
           "MBR: KeyCount is " + std::to_string(keyCount) + " but the tree holds " + std::to_string(inOrder.size()) +
               " members");
    for (int32_t rec : Live(mbr_))
      if (!a_.inTree[static_cast<size_t>(rec)])
        Warn(ProblemKind::MemberTree, mbr_, rec,
             M(rec) + ": not reached from the tree's root; a lookup by name never finds it");
  }

  // ---- letter chains ----
  bool MailArea() const { return r_.status.mailAreaFlag || UpperAscii(r_.name) == "MAIL"; }

  // The member a post would chain a letter to this name to, 0 when none.
  int32_t RecipientOf(const std::string& toName) const {
    if (toName.empty()) return 0;
    if (int32_t direct = MemberOfName(UpperAscii(Cut(toName, NameMax))); direct != 0) return direct;
    if (!haveAliases_ || !MailArea()) return 0;
    auto a = aliases_.find(Cut(toName, NameMax));
    if (a == aliases_.end()) return 0;
    return MemberOfName(UpperAscii(Cut(a->second, NameMax)));
  }

  void CheckAddressee(int32_t holder, int32_t rec) {
    const std::string who = H(rec), to = ToName(rec);
    if (to.empty()) {
      Add(ProblemKind::LetterChain, hdr_, rec, who + ": ToName is empty, yet the letter is in the chain of " + M(holder));
      return;
    }
    int32_t recipient = RecipientOf(to);
    if (recipient == holder) return;
    if (recipient != 0) {
      bool direct = MemberOfName(UpperAscii(Cut(to, NameMax))) != 0;
      Add(ProblemKind::LetterChain, hdr_, rec,
          who + ": addressed to " + Quote(to) + (direct ? ", " : ", an alias of ") + M(recipient) +
              ", but in the letter chain of " + M(holder));
    } else if (!MailArea()) {
      Add(ProblemKind::LetterChain, hdr_, rec,
          who + ": addressed to " + Quote(to) + " but in the letter chain of " + M(holder) +
              "; an area that is not a mail area chains no letter by alias");
    } else if (haveAliases_) {
      Add(ProblemKind::LetterChain, hdr_, rec,
          who + ": addressed to " + Quote(to) + ", neither " + M(holder) + " nor an alias of it, but in its letter chain");
    } else {
      Warn(ProblemKind::LetterChain, hdr_, rec,
           who + ": addressed to " + Quote(to) + ", in the letter chain of " + M(holder) +
               "; an alias? (give the alias file to check)");
    }
  }

  void CheckLetterChains() {
    std::vector<int32_t>& letterOwner = a_.letterOwner;
    letterOwner.assign(static_cast<size_t>(hdr_.count) + 1, 0);
    a_.letters.Reset(mbr_.count);
    for (int32_t holder : Live(mbr_)) {
      const std::string who = M(holder);
      const int32_t firstLetter = mbr_.At32(holder, member::FirstLetter);
      const int32_t lastLetter = mbr_.At32(holder, member::LastLetter);
      const int32_t lastLetterRecord = mbr_.At32(holder, member::LastLetterRecord);
      if (lastLetter == 0) {
        if (firstLetter != 0)
          Warn(ProblemKind::LetterChain, mbr_, holder,
               who + ": FirstLetter " + std::to_string(firstLetter) + " with an empty chain (LastLetter 0)");
        continue;
      }
      if (firstLetter == 0) {
        Add(ProblemKind::LetterChain, mbr_, holder,
            who + ": LastLetter " + std::to_string(lastLetter) + " but FirstLetter 0");
        continue;
      }
      int32_t rec = RecordOfNumber(firstLetter);
      if (rec == 0) {
        Add(ProblemKind::LetterChain, mbr_, holder,
            who + ": FirstLetter " + std::to_string(firstLetter) + " is no message of the area");
        continue;
      }
      const HeaderChain chain{ProblemKind::LetterChain,
                              "NextLetter",
                              "PrevLetter",
                              header::PrevLetter,
                              header::NextLetter,
                              header::NextLetterRecord,
                              "the letter chain of " + who + " loops",
                              " in the letter chain of " + who,
                              "letter ",
                              " in the chain of " + who};
      int32_t letters = 0;
      const int32_t tail = WalkChain(
          rec, chain,
          [&](int32_t at) {
            int32_t owner = letterOwner[static_cast<size_t>(at)];
            if (owner == holder) return Step::Loop;
            if (owner != 0) {
              Add(ProblemKind::LetterChain, hdr_, at, H(at) + ": in the letter chains of " + M(owner) + " and of " + who);
              return Step::Stop;
            }
            letterOwner[static_cast<size_t>(at)] = holder;
            ++letters;
            return Step::Go;
          },
          [&](int32_t at) { CheckAddressee(holder, at); });
      a_.letters.Set(holder, letters);
      r_.counts.letters += letters;
      if (tail == 0) continue;
      const int32_t last = a_.Number(tail);
      if (last != lastLetter)
        Add(ProblemKind::LetterChain, mbr_, holder,
            who + ": LastLetter is " + std::to_string(lastLetter) + " but the letter chain ends at message " +
                std::to_string(last));
      else if (lastLetterRecord != tail)
        Add(ProblemKind::LetterChain, mbr_, holder,
            who + ": LastLetterRecord is " + std::to_string(lastLetterRecord) + " but message " +
                std::to_string(last) + " lies in record " + std::to_string(tail));
    }

    for (int32_t rec : Live(hdr_)) {
      if (letterOwner[static_cast<size_t>(rec)] != 0 || a_.IsOrphan(rec)) continue;
      const int32_t prevLetter = hdr_.At32(rec, header::PrevLetter), nextLetter = hdr_.At32(rec, header::NextLetter),
                    nextLetterRecord = hdr_.At32(rec, header::NextLetterRecord);
      if (prevLetter != 0 || nextLetter != 0 || nextLetterRecord != 0) {
        Add(ProblemKind::LetterChain, hdr_, rec,
            H(rec) + ": letter links set (PrevLetter " + std::to_string(prevLetter) + ", NextLetter " +
                std::to_string(nextLetter) + ", NextLetterRecord " + std::to_string(nextLetterRecord) +
                ") but in no member's letter chain");
      } else if (int32_t recipient = RecipientOf(ToName(rec)); recipient != 0) {
        Warn(ProblemKind::LetterChain, hdr_, rec, H(rec) + ": addressed to " + M(recipient) + " but in no letter chain");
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
    if (msg_.usable && !textUsed_.empty())
      for (int32_t b = 1; b <= msg_.count; ++b)
        if (!msg_.Marked(b) && !msg_.inFreeChain[static_cast<size_t>(b)] && !textUsed_[static_cast<size_t>(b)])
          Warn(ProblemKind::Unused, msg_, b,
               R(msg_, b) + " is in use (BlockFlag " + std::to_string(msg_.At8(b, 0)) + ") but in no message's text");
  }

  CheckResult& r_;
  AreaCopy& a_;
  RecordFile &hdr_, &msg_, &mbr_;  // the copy's files
  const CheckOptions& options_;
  Bits textUsed_;                               // text record -> in some message's text
  std::vector<int32_t> byName_;                 // live member records by MemberName, then record
  std::map<std::string, std::string> aliases_;  // Alias -> UserName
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

void CheckResult::ForEachMessage(const std::function<void(const Message&)>& fn) const {
  if (copy)
    for (int32_t rec : copy->byNumber) fn(copy->MessageOf(rec));
}

void CheckResult::ForEachLine(const Message& message, const std::function<void(const std::string&)>& fn) const {
  if (copy) copy->ForEachLine(message.record, [&](const std::string&, const std::string& shown) { fn(shown); });
}

void CheckResult::ForEachMember(const std::function<void(const Member&)>& fn) const {
  if (!copy) return;
  for (int32_t rec = 1; rec <= copy->mbr.count; ++rec)
    if (!copy->mbr.Marked(rec) && !copy->mbr.Zeros(rec)) fn(copy->MemberOf(rec));
}

CheckResult CheckArea(const std::string& dir, const std::string& name, const CheckOptions& options) {
  CheckResult result;
  result.name = name;
  result.hdrPath = Locate(dir, name + ".HDR");
  result.msgPath = Locate(dir, name + ".MSG");
  result.mbrPath = Locate(dir, name + ".MBR");
  auto copy = std::make_shared<AreaCopy>();
  if (!Checker(result, *copy, options).Run()) return result;
  result.copy = std::move(copy);
  if (!options.keepRecords) return result;
  result.ForEachMessage([&](const Message& m) {
    Message& kept = result.messages.emplace_back(m);
    result.copy->ForEachLine(m.record, [&](const std::string& stored, const std::string& shown) {
      kept.storedLines.push_back(stored);
      kept.lines.push_back(shown);
    });
  });
  result.ForEachMember([&](const Member& m) { result.members.push_back(m); });
  for (int32_t rec = 1; rec <= result.copy->hdr.count; ++rec)
    if (result.copy->IsOrphan(rec)) result.orphans.push_back(result.copy->MessageOf(rec));
  return result;
}

bool FindAreaDirectory(const std::string& boardDir, const std::string& name, std::string& dir, std::string& aliasPath,
                       std::string& error, ReadFailure* failure) {
  ReadFailure why = ReadFailure::None;
  auto fail = [&](std::string line, ReadFailure kind) {
    error = std::move(line);
    if (failure) *failure = kind;
    return false;
  };
  if (const std::string noDirectory = boardDir.empty() ? "" : platform::NoDirectoryText(boardDir); !noDirectory.empty())
    return fail("board not found: '" + boardDir + "' " + noDirectory, ReadFailure::NotOpened);
  std::string configPath = Locate(boardDir, "CONFIG.SL2");
  Bytes config;
  if (!ReadWholeFile(configPath, config, error, &why)) return fail(error, why);
  if (config.size() <= config::DataPath)
    return fail(configPath + " is too short to be the board's configuration", ReadFailure::NotOfLayout);
  // A path longer than its field is refused by the programs, never cut: so here too.
  if (config[config::DataPath] > config::DataPathMax)
    return fail(configPath + ": its DataPath is longer than the " + std::to_string(config::DataPathMax) +
                    " characters its field holds",
                ReadFailure::NotOpened);
  std::string dataPath = PString(config.data(), config.size(), config::DataPath, config::DataPathMax);
  std::string dataDir;
  if (!BoardPath(dataPath, dataDir, error)) return fail(error, ReadFailure::NotOpened);

  std::string listPath = Locate(dataDir, "SUBBOARD.SL2");
  Bytes list;
  if (!ReadWholeFile(listPath, list, error, &why)) return fail(error, why);
  uint16_t size = U16(list.data(), list.size(), 2);
  int32_t offset = I32(list.data(), list.size(), 4);
  if (list.size() < FileHeaderSize || size <= subboard::MessagePath || offset < 12 ||
      static_cast<size_t>(offset) > list.size())
    return fail(listPath + " is not an area list (RecordSize " + std::to_string(size) + ", DataOffset " +
                    std::to_string(offset) + ")",
                ReadFailure::NotOfLayout);
  for (size_t at = static_cast<size_t>(offset); at + size <= list.size(); at += size) {
    const uint8_t* rec = list.data() + at;
    if (rec[0] == FreeMark) continue;
    if (!SameNoCase(PString(rec, size, subboard::AreaName, 8), name)) continue;
    if (rec[subboard::MessagePath] > subboard::MessagePathMax)
      return fail(listPath + ": the MessagePath of area " + Quote(name) + " is longer than the " +
                      std::to_string(subboard::MessagePathMax) + " characters its field holds",
                  ReadFailure::NotOpened);
    std::string messagePath = PString(rec, size, subboard::MessagePath, subboard::MessagePathMax);
    if (!BoardPath(messagePath, dir, error)) return fail(error, ReadFailure::NotOpened);
    std::string aliases = Locate(dataDir, "ALIAS.SL2");
    std::error_code ec;
    aliasPath = fs::exists(aliases, ec) ? aliases : std::string();
    return true;
  }
  return fail("no area " + Quote(name) + " in " + listPath, ReadFailure::NotOpened);
}

}  // namespace areacheck

/*
 * Turns plain specs into complete file images for a board and writes them out. Each builder packs
 * its specs into fixed-layout records; the alias, area and member lists also go through
 * BuildTreeFile, which assigns record numbers and links the name tree, before BuildRecordFile
 * flattens the result. An area's three files refer to one another by record and message number, so
 * BuildAreaFiles makes the members first, then text blocks and headers, then the chains, and adds
 * free header and text records last. The Write functions build the whole image before touching the
 * disk, so a rejected spec leaves no partial file.
 */
#include "tools/boardbuilder/BoardFiles.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace board {

namespace {

// Lays the keyed records of a tree file out in order, with the free records the options ask
// for, then links the tree over the keyed ones.
RecordFile BuildTreeFile(const std::vector<Bytes>& nodes, const std::vector<std::string>& keys, KeyOrder order,
                         uint16_t recordSize, const TreeFileOptions& options) {
  // nodes and keys run in parallel, and each key must equal what its record stores, cut and folded
  // alike; otherwise the tree's order would disagree with the records.
  RecordFile f;
  f.recordSize = recordSize;
  f.dataOffset = options.dataOffset;
  f.ownerArea.assign(IndexHeaderSize, 0);
  // The set removes repeated hole numbers, so no record is put into the free chain twice.
  std::set<int32_t> holes(options.holes.begin(), options.holes.end());
  std::vector<int32_t> holeRecords;
  std::vector<TreeKey> treeKeys;
  treeKeys.reserve(nodes.size());
  f.records.reserve(nodes.size() + holes.size() + static_cast<size_t>(std::max(0, options.freeRecords)));
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Holes are filled just before the node that would have landed there. Holes {2} with three
    // nodes put the nodes in records 1, 3 and 4. The loop handles neighbouring holes, and a hole
    // number beyond the last node produces no record.
    while (holes.count(static_cast<int32_t>(f.records.size()) + 1)) {
      f.records.push_back(Bytes(recordSize, 0));
      holeRecords.push_back(static_cast<int32_t>(f.records.size()));
    }
    f.records.push_back(nodes[i]);
    treeKeys.push_back({static_cast<int32_t>(f.records.size()), keys[i]});
  }
  AppendFreeRecords(f, options.freeRecords);
  // Runs after the appended records are chained, so the holes come first in the chain. With hole
  // 2, three nodes and one free record, the chain is 2, 5, end.
  FreeRecordsInChain(f, holeRecords);
  TreeLinks links = BuildTree(std::move(treeKeys), order, options.shape);
  // The adjustment makes the stored key count differ from the real one; the tree itself is
  // unaffected.
  ApplyTree(f, links, static_cast<int32_t>(nodes.size()) + options.keyCountAdjust);
  return f;
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::filesystem::path AreaFilePath(const std::string& dir, const std::string& name, const char* ext) {
  return std::filesystem::path(dir) / (name + ext);
}

}  // namespace

// ---- CONFIG.SL2 -----------------------------------------------------------------------------

Bytes BuildConfig(const ConfigSpec& plan) {
  // The filler goes in first, so bytes that no field covers keep it.
  Bytes b(ConfigSize, plan.filler);
  PutI16(b, config::NodeCount, plan.nodeCount);
  PutI16(b, config::ConfigRevision, plan.revision);
  // PutPString would cut the path silently, and a cut path would name a different directory, so
  // this is an error instead.
  if (plan.dataPath.size() > config::DataPathMax)
    throw std::invalid_argument("DataPath longer than " + std::to_string(config::DataPathMax));
  PutPString(b, config::DataPath, plan.dataPath, config::DataPathMax);
  PutU8(b, config::DelayMethod, plan.delayMethod);
  PutU8(b, config::ColorNormal, plan.colorNormal);
  PutU8(b, config::ColorInputFore, plan.colorInputFore);
  PutU8(b, config::ColorInputBack, plan.colorInputBack);
  PutU8(b, config::ColorTitle, plan.colorTitle);
  PutU8(b, config::ColorPrompt, plan.colorPrompt);
  PutU8(b, config::ColorError, plan.colorError);
  PutU8(b, config::ColorHighlight, plan.colorHighlight);
  PutU8(b, config::ColorChoiceRest, plan.colorChoiceRest);
  // Resizing comes last because the puts above would grow a short buffer again. A file size below
  // ConfigSize cuts off whatever fields lie beyond it.
  b.resize(plan.fileSize, plan.filler);
  return b;
}

void WriteConfig(const std::string& path, const ConfigSpec& plan) { WriteFileBytes(path, BuildConfig(plan)); }

// ---- USER.SL2 -------------------------------------------------------------------------------

Bytes BuildUserFile(const std::vector<UserSpec>& users, const UserFileOptions& options) {
  // There is no tree here: user i lies in record i + 1, deleted or not, so deletions do not shift
  // the other users' record numbers.
  RecordFile f;
  f.recordSize = options.recordSize;
  f.dataOffset = options.dataOffset;
  f.records.reserve(users.size() + static_cast<size_t>(std::max(0, options.freeRecords)));
  // Every user field must fit even in a record that is too short for the program; a short
  // record is then cut by BuildRecordFile, which is what a hostile fixture wants.
  std::vector<int32_t> deleted;
  for (const UserSpec& u : users) {
    Bytes r(std::max<size_t>(options.recordSize, user::MinRecordSize), options.filler);
    // Deletion overrides the status given in the spec, while the other fields are still filled in.
    PutU8(r, user::Status, u.deleted ? FreeRecordMark : u.status);
    PutPString(r, user::UserName, u.name, 25);
    PutAttributes(r, user::PreferenceFlags, u.preference);
    PutAttributes(r, user::SecurityFlags, u.security);
    PutI16(r, user::AccessLevel, u.accessLevel);
    f.records.push_back(std::move(r));
    if (u.deleted) deleted.push_back(static_cast<int32_t>(f.records.size()));
  }
  AppendFreeRecords(f, options.freeRecords);
  // Chaining overwrites the first six bytes of each deleted record with the mark and link. Without
  // it those records are marked free but cannot be reached from the free head. They are placed
  // ahead of the appended free records.
  if (options.chainDeleted) FreeRecordsInChain(f, deleted);
  return BuildRecordFile(f);
}

void WriteUserFile(const std::string& path, const std::vector<UserSpec>& users, const UserFileOptions& options) {
  WriteFileBytes(path, BuildUserFile(users, options));
}

// ---- ALIAS.SL2 ------------------------------------------------------------------------------

Bytes BuildAliasFile(const std::vector<AliasSpec>& aliases, const TreeFileOptions& options) {
  // A record size of 0 selects the default.
  uint16_t size = options.recordSize ? options.recordSize : alias::DefaultRecordSize;
  std::vector<Bytes> nodes;
  std::vector<std::string> keys;
  nodes.reserve(aliases.size());
  keys.reserve(aliases.size());
  for (const AliasSpec& a : aliases) {
    // The buffer reaches at least to the end of the alias field, whose 26 bytes are the length
    // byte and 25 characters. A smaller requested size takes effect when BuildRecordFile cuts the
    // record.
    Bytes r(std::max<size_t>(size, alias::Alias + 26), 0);
    PutPString(r, alias::UserName, a.userName, 25);
    PutPString(r, alias::Alias, a.alias, 25);
    nodes.push_back(std::move(r));
    // Cut to the same 25 characters as the stored field but not folded, since this tree is ordered
    // by exact bytes.
    keys.push_back(Cut(a.alias, 25));
  }
  return BuildRecordFile(BuildTreeFile(nodes, keys, KeyOrder::Exact, size, options));
}

void WriteAliasFile(const std::string& path, const std::vector<AliasSpec>& aliases, const TreeFileOptions& options) {
  WriteFileBytes(path, BuildAliasFile(aliases, options));
}

// ---- SUBBOARD.SL2 and SUBBOARD.SQX ----------------------------------------------------------

Bytes BuildSubboardFile(const std::vector<AreaSpec>& areas, const SubboardFileOptions& options) {
  uint16_t size = options.recordSize ? options.recordSize : subboard::DefaultRecordSize;
  std::vector<Bytes> nodes;
  std::vector<std::string> keys;
  for (const AreaSpec& a : areas) {
    // Rejected instead of cut, since a shortened path would lead to another place. The area name
    // below, by contrast, is cut to 8 characters.
    if (a.messagePath.size() > subboard::MessagePathMax)
      throw std::invalid_argument("MessagePath too long: " + a.messagePath);
    Bytes r(std::max<size_t>(size, subboard::MirrorFlags + 4), 0);
    PutPString(r, subboard::AreaName, a.name, 8);
    PutPString(r, subboard::MessagePath, a.messagePath, subboard::MessagePathMax);
    // Only the low byte of the mirror value is held here, so 0x0123 becomes 0x23. AreaStatusBlock
    // stores all 16 bits.
    PutU8(r, subboard::MirrorByte, static_cast<uint8_t>(a.mirrorValue & 0xFF));
    PutAttributes(r, subboard::MirrorFlags, a.mirrorSet);
    nodes.push_back(std::move(r));
    // The key keeps its case because the NoCase order folds while comparing; "Mail" and "MAIL" are
    // equal keys.
    keys.push_back(Cut(a.name, 8));
  }
  return BuildRecordFile(BuildTreeFile(nodes, keys, KeyOrder::NoCase, size, options));
}

void WriteSubboardFile(const std::string& path, const std::vector<AreaSpec>& areas,
                       const SubboardFileOptions& options) {
  WriteFileBytes(path, BuildSubboardFile(areas, options));
}

Bytes BuildAreaIndex(const Bytes& subboardFile) {
  std::vector<int32_t> order;
  // The area list is walked by its own header and links, so an image whose links loop or leave the
  // file is refused instead of giving a partial index.
  if (!WalkTree(subboardFile, order)) throw std::invalid_argument("area list tree is damaged");
  Bytes out;
  out.reserve(order.size() * subboard::IndexEntrySize);
  // Entries follow the name order of the tree, not the record order, and free records do not
  // appear because no link leads to them.
  for (int32_t n : order) {
    Bytes r = RecordOf(subboardFile, n);
    size_t at = out.size();
    out.resize(at + subboard::IndexEntrySize, 0);
    // The record number is held in 16 bits, so only its low half survives above 65535.
    PutU16(out, at + 0, static_cast<uint16_t>(n & 0xFFFF));
    // Copies the length byte and the 8 name characters unchanged, zero padding included.
    for (size_t i = 0; i < 9; ++i) out[at + 2 + i] = GetU8(r, subboard::AreaName + i);
    out[at + 11] = GetU8(r, subboard::MirrorByte);
    PutI32(out, at + 12, GetI32(r, subboard::MirrorFlags));
  }
  return out;
}

void WriteAreaIndex(const std::string& path, const Bytes& subboardFile) {
  WriteFileBytes(path, BuildAreaIndex(subboardFile));
}

// ---- area files -----------------------------------------------------------------------------

int32_t MakeMessageKey(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t r) {
  // Packs the time into four bytes from year down to minute, with r in the low seven bits. Year
  // 95, month 6, day 15, 14:31 and r = 5 give 67, 61, 207 and 133, that is 0x433DCF85. The year's
  // difference from 87 is kept modulo 32, so years 96 and 0 both give 72 before the month is
  // added.
  uint32_t b3 = ((static_cast<uint32_t>(year % 100 - 87) * 8) & 0xFF) + month / 2u;
  uint32_t b2 = (month % 2u) * 128 + day * 4u + hour / 8u;
  uint32_t b1 = (hour % 8u) * 32 + minute / 2u;
  uint32_t b0 = (minute % 2u) * 128 + (r & 0x7Fu);
  // Years 7 to 22 set the top bit and make the value negative, hence the sign flip. The wider type
  // lets even 0x80000000 be negated without overflow; narrowed again, that one value is still
  // negative, and MessageKeys replaces it.
  int64_t key = static_cast<int32_t>(((b3 & 0xFF) << 24) | ((b2 & 0xFF) << 16) | ((b1 & 0xFF) << 8) | (b0 & 0xFF));
  if (key < 0) key = -key;
  return static_cast<int32_t>(key);
}

namespace {

// The member file, a name tree of the members; without holes, member i lies in record i + 1.
// index: upper-cased name -> position of the member.
RecordFile BuildMemberFile(const std::vector<MemberSpec>& members, const AreaFileOptions& options,
                           std::map<std::string, size_t>& index) {
  std::vector<Bytes> memberNodes;
  std::vector<std::string> memberKeys;
  for (const MemberSpec& m : members) {
    // Stored names and keys are both upper case, so an exact byte order suffices and lookups must
    // fold the name in the same way.
    std::string key = UpperAscii(Cut(m.name, 25));
    Bytes r(member::RecordSize, 0);
    PutPString(r, member::MemberName, key, 25);
    // When two names fold to the same key, emplace keeps the first. A search of the tree also
    // meets the first of equal keys first, so both lead to the same member.
    index.emplace(key, memberNodes.size());
    memberNodes.push_back(std::move(r));
    memberKeys.push_back(key);
  }
  // The holes are left at their default here: ChainLetters uses a member's position directly as an
  // index into the records, and a hole would shift it.
  TreeFileOptions mopt;
  mopt.dataOffset = options.mbrDataOffset;
  mopt.shape = options.memberShape;
  mopt.freeRecords = options.memberFreeRecords;
  return BuildTreeFile(memberNodes, memberKeys, KeyOrder::Exact, member::RecordSize, mopt);
}

// The status block as the area's settings make it; the counts come once the messages are in.
Bytes AreaStatusBlock(const AreaSpec& area) {
  Bytes statusBlock(status::Size, 0);
  PutU16(statusBlock, status::MirrorValue, area.mirrorValue);
  PutAttributes(statusBlock, status::MirrorSet, area.mirrorSet);
  PutI16(statusBlock, status::MaxLines, area.maxLines);
  // The sum wraps at 16 bits, so words 0xFFFF, 1 and 0 add up to 0 and leave the flag clear
  // although two of them are set.
  uint16_t sum = static_cast<uint16_t>(area.derivedWords[0] + area.derivedWords[1] + area.derivedWords[2]);
  PutU8(statusBlock, status::DerivedFlag, sum != 0 ? 1 : 0);
  PutU8(statusBlock, status::CompressText, area.compressText ? 1 : 0);
  for (size_t i = 0; i < 3; ++i) PutU16(statusBlock, status::DerivedWords + 2 * i, area.derivedWords[i]);
  PutU8(statusBlock, status::MailAreaFlag, area.mailArea ? 1 : 0);
  return statusBlock;
}

// Each message's key from its post time and the seeded sequence, made unique and positive.
std::vector<int32_t> MessageKeys(const AreaFileOptions& options) {
  std::vector<int32_t> keys(options.messages.size());
  std::unordered_set<int32_t> usedKeys;
  // The sequence depends only on the seed, so equal options give equal keys on every run. A seed
  // of 0 behaves like 1.
  uint32_t rng = options.keySeed ? options.keySeed : 1;
  for (size_t i = 0; i < keys.size(); ++i) {
    const MessageSpec& m = options.messages[i];
    rng = rng * 1103515245u + 12345u;
    // Takes bits 16 to 22, as the low bits of such a generator repeat after short periods.
    // Messages of the same minute differ in just these seven bits and may collide; the loop below
    // then counts down to an unused key, wrapping from 1 to 0x7FFFFFFF.
    int32_t key = MakeMessageKey(m.year, m.month, m.day, m.hour, m.minute, static_cast<uint8_t>((rng >> 16) & 0x7F));
    while (key <= 0 || usedKeys.count(key)) key = key > 1 ? key - 1 : 0x7FFFFFFF;
    usedKeys.insert(key);
    keys[i] = key;
  }
  return keys;
}

// A message's text as one stream of lines each ended by 13, cut into 250-byte blocks at the
// end of the text file. The first block's record.
int32_t AppendText(RecordFile& msgFile, const MessageSpec& m) {
  std::string stream;
  // A message without lines is treated as one empty line, so the stream holds at least one byte
  // and each message gets a block to point at.
  std::vector<std::string> lines = m.lines.empty() ? std::vector<std::string>{""} : m.lines;
  for (const std::string& line : lines) stream += line + '\r';
  int32_t firstBlock = static_cast<int32_t>(msgFile.records.size()) + 1;
  for (size_t at = 0; at < stream.size(); at += block::DataSize) {
    size_t used = std::min(block::DataSize, stream.size() - at);
    Bytes b(block::RecordSize, 0);
    b[block::BlockFlag] = 1;
    b[block::BlockUsed] = static_cast<uint8_t>(used);
    for (size_t k = 0; k < used; ++k) b[block::BlockData + k] = static_cast<uint8_t>(stream[at + k]);
    bool last = at + used >= stream.size();
    // The block being built is not in the file yet, so its own number is size + 1 and its
    // successor is size + 2. In an empty file, a stream of 600 bytes fills blocks 1, 2 and 3 with
    // 250, 250 and 100 bytes, linked to 2, 3 and 0. A message's blocks must therefore be appended
    // without a break.
    PutI32(b, block::NextBlock, last ? 0 : static_cast<int32_t>(msgFile.records.size()) + 2);
    msgFile.records.push_back(std::move(b));
  }
  return firstBlock;
}

// Message i's header, in the area chain of numbers; its letter links are set apart.
void FillHeader(Bytes& h, const MessageSpec& m, const std::vector<int32_t>& numbers, const std::vector<int32_t>& keys,
                size_t i, int32_t firstBlock) {
  const size_t n = numbers.size();
  const int32_t record = static_cast<int32_t>(i + 1);
  h[header::Status] = 0;
  PutI32(h, header::MessageNumber, numbers[i]);
  PutI32(h, header::MessageKey, keys[i]);
  PutI32(h, header::TextRecord, firstBlock);
  PutPString(h, header::FromName, m.from, 25);
  PutPString(h, header::ToName, m.to, 25);
  PutPString(h, header::Subject, m.subject, 40);
  PutU8(h, header::PostTime, m.hour);
  PutU8(h, header::PostTime + 1, m.minute);
  PutU8(h, header::PostDate, static_cast<uint8_t>(m.year % 100));
  PutU8(h, header::PostDate + 1, m.month);
  PutU8(h, header::PostDate + 2, m.day);
  // Root and tail are both the message's own key, so each message is a thread of its own.
  PutI32(h, header::ThreadRoot, keys[i]);
  PutI32(h, header::ThreadTail, keys[i]);
  // Neighbours are given by message number, with 0 at either end; the next one is also given by
  // record. For numbers 10, 11, 12 the middle header, record 2, gets previous 10, next 11 + 1 = 12
  // and next record 3.
  PutI32(h, header::PrevInArea, i > 0 ? numbers[i - 1] : 0);
  PutI32(h, header::NextInArea, i + 1 < n ? numbers[i + 1] : 0);
  PutI32(h, header::NextInAreaRecord, i + 1 < n ? record + 1 : 0);
}

// The member a message is a letter to: by name, or in a mail area through an alias.
std::map<std::string, size_t>::const_iterator Addressee(const std::map<std::string, size_t>& memberIndex,
                                                        const AreaSpec& area, const AreaFileOptions& options,
                                                        const MessageSpec& m) {
  // The name is cut and folded exactly as BuildMemberFile made its keys. An empty recipient
  // matches nobody.
  auto found = m.to.empty() ? memberIndex.end() : memberIndex.find(UpperAscii(Cut(m.to, 25)));
  if (found == memberIndex.end() && !m.to.empty() && (area.mailArea || area.name == "MAIL")) {
    // The alias is matched exactly, as its tree is keyed.
    for (const AliasSpec& a : options.aliases)
      if (Cut(a.alias, 25) == Cut(m.to, 25)) {
        // The first matching alias settles it: if its user is not a member, the result is end and
        // later aliases are not tried. A member bearing the name itself takes precedence over any
        // alias.
        found = memberIndex.find(UpperAscii(Cut(a.userName, 25)));
        break;
      }
  }
  return found;
}

// Every message to a member at the end of that member's letter chain, in message order.
void ChainLetters(RecordFile& mbr, std::vector<Bytes>& headers, const std::vector<int32_t>& numbers,
                  const std::map<std::string, size_t>& memberIndex, const AreaSpec& area,
                  const AreaFileOptions& options) {
  std::map<size_t, size_t> lastLetterOf;  // member position -> message position
  for (size_t i = 0; i < headers.size(); ++i) {
    auto found = Addressee(memberIndex, area, options, options.messages[i]);
    if (found == memberIndex.end()) continue;
    const int32_t record = static_cast<int32_t>(i + 1);
    // A member's position doubles as its index here, so the member file must have been built
    // without holes.
    Bytes& mr = mbr.records[found->second];
    auto prev = lastLetterOf.find(found->second);
    if (prev == lastLetterOf.end()) {
      // Numbers 10 and 13 in records 1 and 4, both to one member, give FirstLetter 10, LastLetter
      // 13 and LastLetterRecord 4. Header 1 points on to number 13 in record 4, and header 4
      // points back to number 10.
      PutI32(mr, member::FirstLetter, numbers[i]);
    } else {
      Bytes& ph = headers[prev->second];
      PutI32(ph, header::NextLetter, numbers[i]);
      PutI32(ph, header::NextLetterRecord, record);
      PutI32(headers[i], header::PrevLetter, numbers[prev->second]);
    }
    // Rewritten for each letter, so the member ends up with the last one in message order.
    PutI32(mr, member::LastLetter, numbers[i]);
    PutI32(mr, member::LastLetterRecord, record);
    lastLetterOf[found->second] = i;
  }
}

// The number and key indexes: per bucket, keys strictly decreasing from the head.
void BuildBucketChains(Bytes& owner, std::vector<Bytes>& headers, const std::vector<int32_t>& numbers,
                       const std::vector<int32_t>& keys) {
  const size_t n = headers.size();
  // The table offsets count from the start of the file, while the owner area begins at byte 12,
  // hence the 12 taken off here and below. The area is grown to hold both tables even when there
  // are no messages.
  owner.resize(std::max<size_t>(owner.size(), hdr::KeyIndex + 4 * hdr::Buckets - 12), 0);
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<int32_t>& k = kind == 0 ? numbers : keys;
    size_t link = kind == 0 ? header::NextByNumber : header::NextByKey;
    size_t table = (kind == 0 ? hdr::NumberIndex : hdr::KeyIndex) - 12;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Descending order over all messages puts each bucket in descending order as well. Numbers are
    // consecutive and MessageKeys returns no duplicates, so the order is strict.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return k[a] > k[b]; });
    std::vector<int32_t> tail(hdr::Buckets, 0);  // last record placed in each bucket
    for (size_t i : order) {
      size_t bucket = static_cast<size_t>(k[i]) % hdr::Buckets;
      int32_t record = static_cast<int32_t>(i + 1);
      // The first record to reach a bucket goes into the table, and each later one is linked from
      // the record before it. Two numbers exactly hdr::Buckets apart share a bucket; the larger is
      // the head and links to the smaller. Zero can mean empty because records count from 1.
      if (tail[bucket] == 0)
        PutI32(owner, table + 4 * bucket, record);
      else
        PutI32(headers[static_cast<size_t>(tail[bucket] - 1)], link, record);
      tail[bucket] = record;
    }
  }
}

}  // namespace

AreaFileImages BuildAreaFiles(const AreaSpec& area, const std::vector<MemberSpec>& members,
                              const AreaFileOptions& options) {
  // Members first: the letter chains below write into them.
  std::map<std::string, size_t> memberIndex;
  RecordFile mbr = BuildMemberFile(members, options, memberIndex);

  RecordFile hdrFile;
  hdrFile.recordSize = hdr::RecordSize;
  hdrFile.dataOffset = options.hdrDataOffset;
  // The maximum keeps a data offset below 12 from becoming a huge unsigned size; BuildRecordFile
  // rejects such an offset later.
  hdrFile.ownerArea.assign(static_cast<size_t>(std::max<int32_t>(options.hdrDataOffset, 12) - 12), 0);
  RecordFile msgFile;
  msgFile.recordSize = block::RecordSize;
  msgFile.dataOffset = options.msgDataOffset;
  Bytes statusBlock = AreaStatusBlock(area);

  // Messages: header record i+1 holds message firstNumber+i.
  const size_t n = options.messages.size();
  std::vector<int32_t> numbers(n);
  for (size_t i = 0; i < n; ++i) numbers[i] = options.firstNumber + static_cast<int32_t>(i);
  const std::vector<int32_t> keys = MessageKeys(options);
  std::vector<Bytes> headers(n, Bytes(hdr::RecordSize, 0));
  // Text is appended in message order while the headers are filled, and each header records the
  // first block its message received.
  for (size_t i = 0; i < n; ++i)
    FillHeader(headers[i], options.messages[i], numbers, keys, i, AppendText(msgFile, options.messages[i]));
  ChainLetters(mbr, headers, numbers, memberIndex, area, options);

  Bytes& owner = hdrFile.ownerArea;
  BuildBucketChains(owner, headers, numbers, keys);
  // An empty area keeps the zeros of the status block in these fields.
  if (n > 0) {
    PutI32(statusBlock, status::MessageCount, static_cast<int32_t>(n));
    PutI32(statusBlock, status::HighestNumber, numbers[n - 1]);
    PutI32(statusBlock, status::FirstNumber, numbers[0]);
    PutI32(statusBlock, status::LastNumber, numbers[n - 1]);
    PutI32(statusBlock, status::LastHeaderRecord, static_cast<int32_t>(n));
  }
  // Copied only after the owner area has been grown for the tables and the counts are final. The
  // block starts at file offset 12, directly behind the record header.
  std::copy(statusBlock.begin(), statusBlock.end(), owner.begin());

  hdrFile.records = std::move(headers);
  // Free records go behind the real ones, since the chains and indexes above assume that message i
  // sits in header record i + 1. The member file received its own in BuildTreeFile.
  AppendFreeRecords(hdrFile, options.headerFreeRecords);
  AppendFreeRecords(msgFile, options.textFreeRecords);

  AreaFileImages out;
  out.hdr = BuildRecordFile(hdrFile);
  out.msg = BuildRecordFile(msgFile);
  out.mbr = BuildRecordFile(mbr);
  return out;
}

void WriteAreaFiles(const std::string& dir, const AreaSpec& area, const std::vector<MemberSpec>& members,
                    const AreaFileOptions& options, FileWriter write) {
  // Everything is built before the directory is made, so a spec that throws leaves the disk as it
  // was.
  AreaFileImages images = BuildAreaFiles(area, members, options);
  std::filesystem::create_directories(dir);
  // The caller's writer decides how an existing file is treated. The three writes are separate, so
  // if a later one throws, the files before it remain.
  write(AreaFilePath(dir, area.name, ".HDR").string(), images.hdr);
  write(AreaFilePath(dir, area.name, ".MSG").string(), images.msg);
  write(AreaFilePath(dir, area.name, ".MBR").string(), images.mbr);
}

}  // namespace board

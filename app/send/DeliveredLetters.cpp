#include "app/send/DeliveredLetters.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "common/Text.h"
#include "files/SharedFile.h"
#include "msgbase/HeaderIndex.h"
#include "msgbase/MemberFile.h"

namespace {

// Headers read at a time: 1 MiB.
constexpr int32_t kChunkRecords = 4096;

uint64_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

// A length-prefixed field of the record equal to the run's: its length byte and its text.
bool SameText(const uint8_t* record, const uint8_t* run, size_t offset, size_t maxLen) {
  const size_t length = std::min<size_t>(run[offset], maxLen);
  return record[offset] == run[offset] && std::memcmp(record + offset + 1, run + offset + 1, length) == 0;
}

// In use and of the run: its sender, subject, post time and post date.
bool OfTheRun(const uint8_t* record, const MessageHeader& run) {
  const uint8_t* r = run.bytes.data();
  return record[MessageHeader::StatusOffset] != FreeRecordMark &&
         std::memcmp(record + MessageHeader::PostTimeOffset, r + MessageHeader::PostTimeOffset, 2) == 0 &&
         std::memcmp(record + MessageHeader::PostDateOffset, r + MessageHeader::PostDateOffset, 3) == 0 &&
         SameText(record, r, MessageHeader::FromNameOffset, MessageHeader::NameMax) &&
         SameText(record, r, MessageHeader::SubjectOffset, MessageHeader::SubjectMax);
}

std::string ToNameOf(const uint8_t* record) {
  const size_t length = std::min<size_t>(record[MessageHeader::ToNameOffset], MessageHeader::NameMax);
  return std::string(reinterpret_cast<const char*>(record + MessageHeader::ToNameOffset + 1), length);
}

}  // namespace

void DeliveredLetters::Clear() {
  letters_.clear();
  letters_.shrink_to_fit();
  letterLinks_.clear();
  letterLinks_.shrink_to_fit();
  onAreaChain_.clear();
  onAreaChain_.shrink_to_fit();
  lastNumber_ = 0;
}

bool DeliveredLetters::Find(const MessageHeader& run) {
  Clear();
  run_ = run;
  SharedFile& f = TheArea.HeaderFile;
  if (!SharedLock(f, 0)) return false;
  AreaStatus status;
  SharedReadBytes(f, status.bytes.data(), AreaStatus::FilePosition, AreaStatus::Size);
  lastNumber_ = status.LastNumber();
  const int32_t records = SharedRecordCount(f);
  letterLinks_.assign(static_cast<size_t>(records) + 1, 0);
  // The area chain's links by record, for the walk below: a number 0 is a free record.
  std::vector<int32_t> number(static_cast<size_t>(records) + 1, 0), nextRecord(number), nextNumber(number);
  const size_t size = f.RecordSize;
  std::vector<uint8_t> chunk;
  for (int32_t first = 1; first <= records; first += kChunkRecords) {
    const int32_t count = std::min(kChunkRecords, records - first + 1);
    chunk.resize(static_cast<size_t>(count) * size);
    SharedReadBytes(f, chunk.data(), RecordPosition(f, first), static_cast<uint32_t>(chunk.size()));
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* h = chunk.data() + static_cast<size_t>(i) * size;
      if (h[MessageHeader::StatusOffset] == FreeRecordMark) continue;
      const size_t at = static_cast<size_t>(first + i);
      number[at] = GetI32(h + MessageHeader::MessageNumberOffset);
      nextRecord[at] = GetI32(h + MessageHeader::NextInAreaRecordOffset);
      nextNumber[at] = GetI32(h + MessageHeader::NextInAreaOffset);
      const int32_t nextLetter = GetI32(h + MessageHeader::NextLetterRecordOffset);
      if (nextLetter >= 1 && nextLetter <= records)
        letterLinks_[static_cast<size_t>(nextLetter)] = GetI32(h + MessageHeader::NextLetterOffset);
      if (!OfTheRun(h, run)) continue;
      letters_.push_back(Letter{NameHash(ToNameOf(h)), first + i, number[at],
                                GetI32(h + MessageHeader::TextRecordOffset)});
    }
  }
  // The area chain as a reader walks it: from the message the number index finds for the
  // status block's first number, each link naming the number of the record it leads to.
  onAreaChain_.assign(static_cast<size_t>(records) + 1, false);
  MessageHeader found;
  int32_t r = status.FirstNumber() > 0 ? FindHeader(found, KindNumber, status.FirstNumber(), 0) : 0;
  while (r >= 1 && r <= records && number[static_cast<size_t>(r)] > 0 && !onAreaChain_[static_cast<size_t>(r)]) {
    const size_t at = static_cast<size_t>(r);
    onAreaChain_[at] = true;
    const int32_t next = nextRecord[at];
    if (next < 1 || next > records || number[static_cast<size_t>(next)] != nextNumber[at]) break;
    r = next;
  }
  SharedUnlock(f);
  std::sort(letters_.begin(), letters_.end(),
            [](const Letter& a, const Letter& b) { return a.nameHash < b.nameHash || (a.nameHash == b.nameHash && a.record < b.record); });
  return true;
}

bool DeliveredLetters::MayHold(const std::string& name) const {
  const uint64_t hash = NameHash(name);
  auto it = std::lower_bound(letters_.begin(), letters_.end(), hash,
                             [](const Letter& l, uint64_t h) { return l.nameHash < h; });
  for (; it != letters_.end() && it->nameHash == hash; ++it)
    if (!it->taken) return true;
  return false;
}

// Where the board's readers find it. A letter on the area chain, walked from the first
// message, whose number the status block has reached was posted whole: the status block is
// a post's last write, after the member record whose chain end names the letter. Any other
// (the letter in flight, or one whose number a later post took again) is looked up in the
// letter chain of the name's member: its first letter, or named by the letter before it,
// and no later than the chain's last; without a member record it is not linked. Numbers
// grow along the chain.
bool DeliveredLetters::Linked(const Letter& l, const std::string& name) {
  if (onAreaChain_[static_cast<size_t>(l.record)] && l.number <= lastNumber_) return true;
  MemberRecord member;
  if (FindMember(name, member) == 0) return false;
  return (member.FirstLetter() == l.number || letterLinks_[static_cast<size_t>(l.record)] == l.number) &&
         member.LastLetter() >= l.number;
}

bool DeliveredLetters::Holds(const std::string& name, const std::vector<uint8_t>& stream) {
  const uint64_t hash = NameHash(name);
  auto it = std::lower_bound(letters_.begin(), letters_.end(), hash,
                             [](const Letter& l, uint64_t h) { return l.nameHash < h; });
  std::vector<uint8_t> stored;
  for (; it != letters_.end() && it->nameHash == hash; ++it) {
    Letter& l = *it;
    if (l.taken) continue;
    // Read again: the name behind the hash, and the header as it is now.
    MessageHeader h;
    if (l.record > SharedRecordCount(TheArea.HeaderFile)) continue;
    ReadHeader(h, l.record);
    if (!OfTheRun(h.bytes.data(), run_) || h.ToName() != name || h.MessageNumber() != l.number ||
        h.TextRecord() != l.text)
      continue;
    if (!Linked(l, name)) continue;
    if (!ReadTextStream(l.text, stream.size(), stored) || stored != stream) continue;
    l.taken = true;
    return true;
  }
  return false;
}

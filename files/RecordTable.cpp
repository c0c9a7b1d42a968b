#include "files/RecordTable.h"

namespace {

constexpr size_t kFirstEntries = 64;

}  // namespace

size_t RecordTable::Home(int32_t record) const {
  // Records are mostly neighbours: a multiplicative hash spreads them over the table.
  return static_cast<size_t>(static_cast<uint32_t>(record) * 2654435761u) & (entries_.size() - 1);
}

int32_t RecordTable::Find(int32_t record) const {
  if (used_ == 0) return 0;
  const size_t mask = entries_.size() - 1;
  for (size_t i = Home(record);; i = (i + 1) & mask) {
    const Entry& e = entries_[i];
    if (!Live(e)) return 0;
    if (e.Record == record) return e.Value;
  }
}

void RecordTable::Set(int32_t record, int32_t value) {
  if (2 * (used_ + 1) > entries_.size()) Grow();
  const size_t mask = entries_.size() - 1;
  for (size_t i = Home(record);; i = (i + 1) & mask) {
    Entry& e = entries_[i];
    if (!Live(e)) {
      e = Entry{record, value, generation_};
      ++used_;
      return;
    }
    if (e.Record == record) {
      e.Value = value;
      return;
    }
  }
}

void RecordTable::Erase(int32_t record) {
  if (used_ == 0) return;
  const size_t mask = entries_.size() - 1;
  size_t i = Home(record);
  for (;; i = (i + 1) & mask) {
    if (!Live(entries_[i])) return;
    if (entries_[i].Record == record) break;
  }
  // Linear probing without tombstones: each entry after the hole that may not stay past it
  // (its home lies outside the stretch from the hole to it) moves into the hole.
  for (size_t hole = i, j = (i + 1) & mask;; j = (j + 1) & mask) {
    if (!Live(entries_[j])) {
      entries_[hole].Generation = generation_ - 1;
      break;
    }
    const size_t home = Home(entries_[j].Record);
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!stays) {
      entries_[hole] = entries_[j];
      hole = j;
    }
  }
  --used_;
}

void RecordTable::Clear() {
  used_ = 0;
  // A generation that comes round again would bring old entries back to life.
  if (++generation_ == 0) {
    for (Entry& e : entries_) e.Generation = 0;
    generation_ = 1;
  }
}

void RecordTable::Release() {
  std::vector<Entry>().swap(entries_);
  used_ = 0;
}

void RecordTable::Grow() {
  std::vector<Entry> old;
  old.swap(entries_);
  entries_.assign(old.empty() ? kFirstEntries : 2 * old.size(), Entry{});
  const uint32_t was = generation_;
  generation_ = 1;
  used_ = 0;
  for (const Entry& e : old)
    if (e.Generation == was) Set(e.Record, e.Value);
}

#include "app/send/SendNames.h"

#include <functional>
#include <string_view>

namespace {

// ASCII letters upper-cased and every other byte kept, as the board's name comparison
// folds them.
char FoldByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void Fold(const std::string& name, std::string& out) {
  out.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) out[i] = FoldByte(name[i]);
}

// A name of more than 255 characters is no user's (a stored name has a length byte), and
// is compared whole, so that it never stands for a shorter one.
bool SameFolded(const std::string& name, const std::string& folded) {
  if (name.size() != folded.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (FoldByte(name[i]) != folded[i]) return false;
  return true;
}

uint64_t HashOf(const std::string& folded) { return std::hash<std::string_view>{}(folded); }

uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

size_t SendNames::SlotFor(uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = TagOf(hash);
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.entry == 0 || (s.tag == tag && SameFolded(names_[s.entry - 1].Name, folded_))) return i;
  }
}

void SendNames::Grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (size_t e = 0; e < hashes_.size(); ++e) {
    size_t i = static_cast<size_t>(hashes_[e]) & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = Slot{TagOf(hashes_[e]), static_cast<uint32_t>(e + 1)};
  }
}

bool SendNames::Add(const std::string& name) {
  if ((names_.size() + 1) * 2 > slots_.size()) Grow();
  Fold(name, folded_);
  const uint64_t hash = HashOf(folded_);
  Slot& s = slots_[SlotFor(hash)];
  if (s.entry != 0) return false;
  names_.push_back(SendName{name});
  hashes_.push_back(hash);
  s = Slot{TagOf(hash), static_cast<uint32_t>(names_.size())};
  return true;
}

SendName* SendNames::Find(const std::string& userName) {
  if (names_.empty()) return nullptr;
  Fold(userName, folded_);
  const Slot& s = slots_[SlotFor(HashOf(folded_))];
  return s.entry == 0 ? nullptr : &names_[s.entry - 1];
}

void SendNames::Clear() {
  names_.clear();
  hashes_.clear();
  slots_.clear();
}

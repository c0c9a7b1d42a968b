#include "app/SendNames.h"

namespace {

// ASCII letters upper-cased and every other byte kept, as the board's name comparison
// folds them. A name of more than 255 characters is no user's (a stored name has a length
// byte), and is kept whole so that it never stands for a shorter one.
void Fold(const std::string& name, std::string& out) {
  out = name;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace

bool SendNames::Add(const std::string& name) {
  Fold(name, folded_);
  const bool added = index_.try_emplace(folded_, names_.size()).second;
  if (added) names_.push_back(SendName{name});
  return added;
}

SendName* SendNames::Find(const std::string& userName) {
  Fold(userName, folded_);
  auto at = index_.find(folded_);
  return at == index_.end() ? nullptr : &names_[at->second];
}

void SendNames::Clear() {
  names_.clear();
  index_.clear();
}

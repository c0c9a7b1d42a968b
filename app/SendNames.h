// The names a scripted run is restricted to (--to, --to-list): each kept once, in the
// order first given, and found for a user record at a constant cost, letters folded as
// the board compares names, so that a list of a million names costs about as much as
// reading it.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

struct SendName {
  std::string Name;      // code page 437, as first given
  bool Found = false;    // a live user has this name
  bool Reached = false;  // ... and matches the criteria
};

class SendNames {
 public:
  // False when the name was given already (letters folded).
  bool Add(const std::string& name);
  // The entry given for a user's name, or nullptr when none was.
  SendName* Find(const std::string& userName);
  const std::vector<SendName>& All() const { return names_; }
  bool Empty() const { return names_.empty(); }
  size_t Size() const { return names_.size(); }
  void Clear();

 private:
  std::vector<SendName> names_;
  std::unordered_map<std::string, size_t> index_;  // the folded name: its entry in names_
  std::string folded_;                             // room for the name being looked up
};

// The names a scripted run is restricted to (--to, --to-list): each kept once, in the
// order first given, and found for a user record at a constant cost, letters folded as
// the board compares names, so that a list of a million names costs about as much as
// reading it.
//
// The names sit in one vector; an open-addressing table of slots (a part of the name's
// hash and its place in the vector, 8 bytes each) finds them, so that a look-up touches
// one slot, and a name's text only when that part of the hash agrees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
  struct Slot {
    uint32_t tag = 0;    // the hash's high half
    uint32_t entry = 0;  // the name's place in names_ plus one; 0: a free slot
  };
  // The slot that holds the name folded_ holds, or the free slot where it would go.
  size_t SlotFor(uint64_t hash) const;
  void Grow();

  std::vector<SendName> names_;
  std::vector<uint64_t> hashes_;  // of each name folded, so that growing reads no name
  std::vector<Slot> slots_;       // a power of two of them, at most half in use
  std::string folded_;       // the name being looked up, folded
};

// ---- The names of a run

struct SendState;

// The names of --to and --to-list into st.Names; an empty list ends the run, which must
// not widen to everybody.
void ReadNames(SendState& st);
// True when the run is not restricted to names, or the user is one of them; a name given
// is marked found, and reached when the user matches.
bool MarkNamedUser(SendState& st, const std::string& userName, bool matches);
// Every name is looked up before the first letter goes out, so that a mistyped name
// stops the run while nothing has been posted yet.
void ResolveNames(SendState& st);
// One line for each name that reaches nobody; true when there was one.
bool ReportMissedNames(SendState& st);

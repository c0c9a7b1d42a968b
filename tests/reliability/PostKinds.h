// The kinds of post the stop-at-every-write and power-cut suites run through: where a post
// writes differs with the area it finds, the length of its letter, keys already taken and
// the memory its caches get.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct PostKind {
  const char* name;
  int letters;     // letters in MAIL before the posts, to random users
  int sameMinute;  // letters posted just before them with the same date and time
  int lines;       // lines of each letter posted
  bool cache;      // memory for the record caches
};

inline void PrintTo(const PostKind& k, std::ostream* os) { *os << k.name; }

inline constexpr PostKind kPostKinds[] = {
    {"into an empty area", 0, 0, 3, true},
    {"into an area with letters", 40, 0, 3, true},
    {"a letter longer than the text cache", 40, 0, 120, true},
    {"keys taken by letters of the same minute", 40, 150, 3, true},
    {"too little memory for the caches", 40, 0, 12, false},
};

// A letter of that many lines, each long enough to need text blocks of its own.
inline std::vector<std::string> LetterOf(int lines) {
  std::vector<std::string> out;
  for (int i = 1; i <= lines; ++i)
    out.push_back("Line " + std::to_string(i) + " of a letter long enough to need text blocks of its own; more words.");
  return out;
}

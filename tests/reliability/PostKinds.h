// The kinds of post the stop-at-every-write and power-cut suites run through: where a post
// writes differs with the area it finds, the length of its letter, keys already taken and
// the memory its caches get.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/Memory.h"

struct PostKind {
  const char* name;
  int letters;     // letters in MAIL before the posts, to random users
  int sameMinute;  // letters posted just before them with the same date and time
  int lines;       // lines of each letter posted
  // The memory the posts find (platform::SetHeapOverride; 0: plenty for every cache).
  int64_t largestFree, totalFree;
};

inline void PrintTo(const PostKind& k, std::ostream* os) { *os << k.name; }

inline constexpr PostKind kPostKinds[] = {
    {"into an empty area", 0, 0, 3, 0, 0},
    {"into an area with letters", 40, 0, 3, 0, 0},
    {"a letter longer than the text cache", 40, 0, 120, 0, 0},
    {"keys taken by letters of the same minute", 40, 150, 3, 0, 0},
    {"too little memory for the caches", 40, 0, 12, 4000, 18000},
    // Ten slots a cache: a batch's caches fill, and its files are written in its middle.
    {"caches that fill within a batch", 40, 0, 40, 65536, 17408 + 10 * 261 + 100},
};

// The kind's memory in place for the posts (none when it has plenty).
inline void SetPostMemory(const PostKind& k) {
  if (k.totalFree > 0) platform::SetHeapOverride(k.largestFree, k.totalFree);
}

// A letter of that many lines, each long enough to need text blocks of its own.
inline std::vector<std::string> LetterOf(int lines) {
  std::vector<std::string> out;
  for (int i = 1; i <= lines; ++i)
    out.push_back("Line " + std::to_string(i) + " of a letter long enough to need text blocks of its own; more words.");
  return out;
}

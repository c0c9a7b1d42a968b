// What a node stopped in the middle of a post leaves behind, sorted by what it means for
// the board: nothing; free records lost to the free chain (harmless: the file only holds
// some records nobody uses); damage to the letter whose post was in flight; or damage
// beyond it (another letter, a chain or index the next post relies on, a free chain that
// would hand out a record in use), which is what must never happen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/areacheck/AreaCheck.h"

// The letter whose post was in flight: one past the status's HighestNumber, one that the
// area chain from FirstNumber does not reach, or a header the number index does not reach.
// Every other letter is on the chain.
std::vector<const areacheck::Message*> InFlight(const areacheck::CheckResult& r);

enum class Verdict { None, Leak, InFlight, Beyond };
const char* VerdictName(Verdict v);

// The letter in flight is the header record and number given (0: none is left); several
// says more than one letter was outside the area chain. Findings not about that letter,
// and every finding that would make a later post hand out a record in use, go to beyond.
Verdict Judge(const areacheck::CheckResult& r, int32_t record, int32_t number, bool several,
              std::vector<std::string>* beyond);

// The same, finding the letter in flight itself.
Verdict JudgeAfterStop(const areacheck::CheckResult& r, std::vector<std::string>* beyond, int32_t* record = nullptr,
                       int32_t* number = nullptr);

// The same for several letters whose posts may be lost (a power cut loses every write not
// yet synced, so every letter posted since the last sync): a letter is its header record
// and number. Findings about none of them, a letter off the area chain that is none of
// them, and every finding that would hand out a record in use, go to beyond.
struct PostedLetter {
  int32_t record = 0;
  int32_t number = 0;
};
Verdict JudgeLetters(const areacheck::CheckResult& r, const std::vector<PostedLetter>& letters,
                     std::vector<std::string>* beyond);

// After a stop in the middle of a batch (letters posted under one hold, written at its
// release): the letters in flight are found as InFlight finds them, at most batch of them
// (more go to beyond), and judged as JudgeLetters judges. flight gets them.
Verdict JudgeAfterBatchStop(const areacheck::CheckResult& r, int batch, std::vector<PostedLetter>* flight,
                            std::vector<std::string>* beyond);

// A finding with its numbers taken out, to count findings of one kind over many trials.
std::string Shape(const std::string& text);

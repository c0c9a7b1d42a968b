// The scratch board a fuzz run reads: a directory of this process's own, the platform on
// the in-memory screen with a virtual clock (a lock wait or retry costs no time), every
// module started as the driver starts it, and the run's input cut into board files.
//
// A run ends every way the program may end: normally, through a clean stop of the file
// layer (ProgramExit: a READ report, a version mismatch) or by waiting for a key that
// never comes (KeysExhausted). Anything else (a crash, a hang, a sanitizer report) is a
// finding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// One input as several files: each part is a 4-byte little-endian length and then that
// many bytes; a length reaching past the end takes what is left. A length of 0xFFFFFFFF,
// or no room left for a length, leaves that part (and its file) out.
inline constexpr uint32_t kAbsentPart = 0xFFFFFFFF;
std::vector<std::optional<Bytes>> SplitInput(const uint8_t* data, size_t size, size_t parts);
// The inverse, for seeds: absent parts as kAbsentPart.
Bytes JoinParts(const std::vector<std::optional<Bytes>>& parts);

// Small changes at places counted from a record, so that a fuzzer sets the fields of a
// large file (the header file's status block, one header's links) as easily as those of a
// small one, and to the values where counts and links go wrong. Each poke is 5 bytes: the
// file (an index into files, modulo their number), the record (0: the file's start; k:
// record k by the file's own header), the offset from there, a base value (PokeValue,
// modulo their number) and a step of -8 to 7 from it in the high half of the last byte.
// The value is written as 32 bits, little-endian, cut at the file's end. At most
// kMaxPokes are applied.
inline constexpr size_t kPokeSize = 5;
inline constexpr size_t kMaxPokes = 8;
enum PokeValue : uint8_t {
  PokeZero,
  PokeMax32,
  PokeMin32,
  PokeMax16,
  PokeMin16,
  PokeMax16u,
  Poke64K,
  Poke256,
  Poke1024,
  PokeTablesEnd
};
void ApplyPokes(const uint8_t* pokes, size_t size, const std::vector<std::optional<Bytes>*>& files);
Bytes Poke(uint8_t file, uint8_t record, uint8_t offset, PokeValue base, int step = 0);

// One run. The constructor starts the modules on a fresh screen and an empty directory;
// the destructor runs and drops the exit chain, so the next run starts from nothing.
class FuzzBoard {
 public:
  FuzzBoard();
  ~FuzzBoard();
  FuzzBoard(const FuzzBoard&) = delete;
  FuzzBoard& operator=(const FuzzBoard&) = delete;

  // The board directory (a Linux path, no trailing slash), also the current directory
  // for the length of the run.
  const std::string& Dir() const;
  std::string PathOf(const std::string& name) const;
  // Writes the file, or leaves it out when the part is absent.
  void WriteFile(const std::string& name, const std::optional<Bytes>& bytes) const;
  // A CONFIG.SL2 image whose DataPath is the board directory, put into Config as a load
  // would leave it (MultiNode and DelayMethod derived).
  void UseConfig(int16_t nodeCount = 2) const;
  // Runs the reader; the program's clean ends are outcomes, not failures.
  void Run(const std::function<void()>& reader) const;

  platform::VirtualClock& Clock() const;
};

// A wrong result, which no sanitizer sees: said on standard error and the run aborted, as
// a crash would be, so that the fuzzer keeps the input (and the test suite fails).
[[noreturn]] void Finding(const std::string& what);

// Keeps values alive so that reading them is not optimised away.
void Consume(const std::string& s);
void Consume(int64_t v);

}  // namespace fuzz

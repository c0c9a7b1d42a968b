/*
 * Splits a flag number into a byte index and a bit mask, after a range check that keeps a bad
 * number from indexing past the four bytes.
 */
#include "common/AttributeSet.h"

#include <cstddef>

namespace {
bool InRange(int flag) { return flag >= 0 && flag < 32; }
// Flag 10 gives 10 mod 8 = 2, so mask 4, applied to byte 1.
uint8_t Bit(int flag) { return static_cast<uint8_t>(1u << (flag % 8)); }
}  // namespace

bool HasFlag(const AttributeSet& set, int flag) {
  return InRange(flag) && (set.bytes[static_cast<size_t>(flag / 8)] & Bit(flag)) != 0;
}

void SetFlag(AttributeSet& set, int flag) {
  if (InRange(flag)) set.bytes[static_cast<size_t>(flag / 8)] |= Bit(flag);
}

void ClearFlag(AttributeSet& set, int flag) {
  if (InRange(flag)) set.bytes[static_cast<size_t>(flag / 8)] &= static_cast<uint8_t>(~Bit(flag));
}

AttributeSet ReadAttributeSet(const uint8_t* p) {
  AttributeSet set;
  for (size_t i = 0; i < 4; ++i) set.bytes[i] = p[i];
  return set;
}

void WriteAttributeSet(uint8_t* p, const AttributeSet& set) {
  for (size_t i = 0; i < 4; ++i) p[i] = set.bytes[i];
}

// A set of 32 attribute flags as the board stores it: 4 bytes, flag n in bit n mod 8 of
// byte n div 8. The operator sees flags 1 to 24 as the letters A to X; flag 0 and flags
// 25 to 31 are carried but never shown or tested.
#pragma once

#include <array>
#include <cstdint>

struct AttributeSet {
  std::array<uint8_t, 4> bytes{};
  bool operator==(const AttributeSet&) const = default;
};

inline constexpr int FirstLetterFlag = 1;  // letter A
inline constexpr int LastLetterFlag = 24;  // letter X

// Flags outside 0..31 are never members and are ignored when set or cleared.
bool HasFlag(const AttributeSet& set, int flag);
void SetFlag(AttributeSet& set, int flag);
void ClearFlag(AttributeSet& set, int flag);

// The set at p[0..3] of a record image, and back.
AttributeSet ReadAttributeSet(const uint8_t* p);
void WriteAttributeSet(uint8_t* p, const AttributeSet& set);

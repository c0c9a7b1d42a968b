/*
 * Checks that flag numbers map to bits in a four-byte set, that flags outside 0 to 31 change
 * nothing, and that a set read from the middle of a record is written back without touching its
 * neighbours.
 */
#include "common/AttributeSet.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(AttributeSet, FlagNIsBitNMod8OfByteNDiv8) {
  struct Case {
    int flag;
    int byte;
    uint8_t bit;
  };
  const Case cases[] = {{0, 0, 0x01}, {1, 0, 0x02}, {7, 0, 0x80}, {8, 1, 0x01}, {24, 3, 0x01}, {31, 3, 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    AttributeSet set;
    SetFlag(set, c.flag);
    AttributeSet want;
    want.bytes[c.byte] = c.bit;
    EXPECT_EQ(set, want);
    EXPECT_TRUE(HasFlag(set, c.flag));
    ClearFlag(set, c.flag);
    EXPECT_EQ(set, AttributeSet{});
  }
}

TEST(AttributeSet, FlagsOutsideTheSetAreIgnored) {
  AttributeSet set{{0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_FALSE(HasFlag(set, -1));
  EXPECT_FALSE(HasFlag(set, 32));
  ClearFlag(set, 32);
  ClearFlag(set, -1);
  EXPECT_EQ(set, (AttributeSet{{0xFF, 0xFF, 0xFF, 0xFF}}));
  AttributeSet empty;
  SetFlag(empty, 32);
  // -8 % 8 is 0, a usable bit number, while -8 / 8 is -1, so only a range check keeps this off the
  // byte before the array.
  SetFlag(empty, -8);
  EXPECT_EQ(empty, AttributeSet{});
}

TEST(AttributeSet, ReadAndWriteARecordImage) {
  uint8_t record[6] = {0xAA, 0x12, 0x34, 0x56, 0x78, 0xBB};
  AttributeSet set = ReadAttributeSet(record + 1);
  EXPECT_TRUE(HasFlag(set, 1));  // 0x12 bit 1
  EXPECT_TRUE(HasFlag(set, 4));  // 0x12 bit 4
  EXPECT_FALSE(HasFlag(set, 0));
  // 0x12 | 0x01 gives the 0x13 expected below.
  SetFlag(set, 0);
  WriteAttributeSet(record + 1, set);
  const uint8_t want[6] = {0xAA, 0x13, 0x34, 0x56, 0x78, 0xBB};
  EXPECT_EQ(0, memcmp(record, want, 6));
}

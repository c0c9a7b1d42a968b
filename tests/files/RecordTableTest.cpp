// The table of record numbers a hold keeps (taken records, a large cache's slots): checked
// against a map through a long mixed run of sets, erases and clears, so that the removal
// without tombstones keeps every entry findable wherever its probe sequence runs.
#include "files/RecordTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

TEST(RecordTable, AgreesWithAMapThroughSetsErasesAndClears) {
  RecordTable table;
  std::map<int32_t, int32_t> expected;
  std::mt19937 random(20261222);
  // Records close together, as a hold takes them, and far apart; many land on one probe run.
  auto record = [&] {
    return random() % 4 == 0 ? static_cast<int32_t>(random() % 100000 + 1) : static_cast<int32_t>(random() % 300 + 1);
  };
  for (int step = 0; step < 200000; ++step) {
    const int32_t r = record();
    switch (random() % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {
        const int32_t v = static_cast<int32_t>(random() % 1000 + 1);
        table.Set(r, v);
        expected[r] = v;
        break;
      }
      case 5:
      case 6:
      case 7:
        table.Erase(r);
        expected.erase(r);
        break;
      case 8: {
        auto it = expected.find(r);
        ASSERT_EQ(table.Find(r), it == expected.end() ? 0 : it->second) << "step " << step;
        break;
      }
      default:
        if (random() % 500 == 0) {
          table.Clear();
          expected.clear();
        }
    }
    ASSERT_EQ(table.Size(), expected.size()) << "step " << step;
  }
  for (const auto& [r, v] : expected) EXPECT_EQ(table.Find(r), v) << r;
}

TEST(RecordTable, AClearForgetsEverythingAndKeepsWorking) {
  RecordTable table;
  for (int32_t r = 1; r <= 5000; ++r) table.Set(r, r);
  table.Clear();
  EXPECT_EQ(table.Size(), 0u);
  for (int32_t r = 1; r <= 5000; ++r) ASSERT_EQ(table.Find(r), 0);
  table.Set(42, 7);
  EXPECT_EQ(table.Find(42), 7);
  table.Release();
  EXPECT_EQ(table.Find(42), 0);
  table.Set(42, 8);
  EXPECT_EQ(table.Find(42), 8);
}

}  // namespace

// A table from record numbers to small values, for what a lock hold learns about many
// records at once (which records it took from the free chain, which cache slot holds a
// record): open addressing over a power of two of entries, at most half of them used, and a
// clear that costs nothing, since a table is cleared at every hold and used by few of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RecordTable {
 public:
  // The value kept for record, or 0 when none is.
  int32_t Find(int32_t record) const;
  // Keeps value (not 0) for record, replacing what was kept.
  void Set(int32_t record, int32_t value);
  void Erase(int32_t record);
  // Forgets every record; the memory stays.
  void Clear();
  // Forgets every record and gives the memory back.
  void Release();
  size_t Size() const { return used_; }

 private:
  struct Entry {
    int32_t Record = 0;
    int32_t Value = 0;
    uint32_t Generation = 0;  // live only when it is the table's
  };
  bool Live(const Entry& e) const { return e.Generation == generation_; }
  size_t Home(int32_t record) const;
  void Grow();

  std::vector<Entry> entries_;
  size_t used_ = 0;
  uint32_t generation_ = 1;
};

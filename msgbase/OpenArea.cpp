#include "msgbase/OpenArea.h"

#include <algorithm>

OpenAreaState TheArea;

void ForgetOpenArea() {
  TheArea.StatusDirty = false;
  TheArea.Batch = false;
  TheArea.BatchPosted = 0;
  TheArea.BatchStartMicros = 0;
  for (auto& table : TheArea.LookupCaches) std::fill(table.begin(), table.end(), LookupEntry{});
  // The chains' memory is given back with them: a closed area keeps none.
  TheArea.Index = IndexMemory{};
  TheArea.Members = MemberMap{};
}

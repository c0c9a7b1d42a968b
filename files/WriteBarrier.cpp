#include "files/WriteBarrier.h"

#include <array>
#include <vector>

#include "files/FileLayer.h"
#include "files/SharedFile.h"

namespace {

// What a file has been written with since its last barrier.
struct Pending {
  const SharedFile* file = nullptr;
  bool header = false;     // its 12-byte header
  bool taken = false;      // records taken from the free chain in this hold
  bool other = false;      // anything else
  bool extension = false;  // free records appended past the end
  // Writes that another file's writes may have to wait for (not an extension alone).
  bool Orders() const { return header || taken || other; }
};

struct BarrierState {
  bool durable = false;
  std::vector<Pending> pending;  // one entry a file with writes not yet synced
  int64_t count = 0;
  std::array<bool, static_cast<size_t>(BarrierPoint::kCount)> leftOut{};
};
BarrierState state;

bool LeftOut(BarrierPoint p) { return state.leftOut[static_cast<size_t>(p)]; }

Pending* PendingOf(const SharedFile& f) {
  for (Pending& p : state.pending)
    if (p.file == &f) return &p;
  return nullptr;
}

void Sync(SharedFile& f) {
  // The entry goes before the sync is attempted, so a failed sync is not tried again for the same
  // writes.
  for (size_t i = 0; i < state.pending.size(); ++i)
    if (state.pending[i].file == &f) state.pending.erase(state.pending.begin() + static_cast<long>(i));
  ++state.count;
  int code = platform::Fs().Sync(f.File.Handle);
  // Without the barrier the order the durable mode promises is gone: a write failure.
  if (code != platform::kErrNone && !WriteFailed) {
    LastFileError = static_cast<uint16_t>(code);
    ReportFileError(f.File, FileKind::Write, LastFileError);
  }
}

// Every record the range covers was taken from the free chain during this hold.
bool AllTaken(const SharedFile& f, int32_t position, uint32_t count) {
  if (f.RecordSize == 0 || position < f.DataOffset || count == 0) return false;
  // Records count from 1: with DataOffset 12 and RecordSize 100, 150 bytes at position 112 touch
  // records 2 and 3, and both must be taken.
  const int64_t first = (position - f.DataOffset) / f.RecordSize + 1;
  const int64_t last = (position + static_cast<int64_t>(count) - 1 - f.DataOffset) / f.RecordSize + 1;
  for (int64_t n = first; n <= last; ++n)
    if (!SharedHoldAllocated(f, static_cast<int32_t>(n))) return false;
  return true;
}

}  // namespace

const char* BarrierPointName(BarrierPoint point) {
  switch (point) {
    case BarrierPoint::Header: return "header before the records it takes";
    case BarrierPoint::TakenRecords: return "new records before what links to them";
    case BarrierPoint::OtherFile: return "one file before the next";
    case BarrierPoint::Extension: return "extension before the header names it";
    case BarrierPoint::StatusBlock: return "headers before the status block";
    case BarrierPoint::Release: return "everything before the lock is released";
    case BarrierPoint::kCount: break;
  }
  return "";
}

void WriteBarrierReset() { state = BarrierState{}; }

void SetDurableWrites(bool on) { state.durable = on; }

bool DurableWrites() { return state.durable; }

void BeforeSharedWrite(SharedFile& f, int32_t position, uint32_t count) {
  if (!state.durable) return;
  if (!LeftOut(BarrierPoint::OtherFile)) {
    for (size_t i = 0; i < state.pending.size();) {
      SharedFile* other = const_cast<SharedFile*>(state.pending[i].file);
      if (other == &f || !state.pending[i].Orders()) {
        ++i;
        continue;
      }
      Sync(*other);  // takes it off the list
    }
  }
  const bool header = position == 0;
  const bool taken = !header && AllTaken(f, position, count);
  if (Pending* p = PendingOf(f)) {
    const bool afterHeader = p->header && !header && !LeftOut(BarrierPoint::Header);
    const bool afterTaken = p->taken && !header && !taken && !LeftOut(BarrierPoint::TakenRecords);
    const bool afterExtension = p->extension && header && !LeftOut(BarrierPoint::Extension);
    if (afterHeader || afterTaken || afterExtension) Sync(f);
  }
  Pending* p = PendingOf(f);
  if (p == nullptr) {
    state.pending.push_back(Pending{&f});
    p = &state.pending.back();
  }
  (header ? p->header : taken ? p->taken : p->other) = true;
}

void BeforeExtensionWrite(SharedFile& f) {
  if (!state.durable) return;
  Pending* p = PendingOf(f);
  if (p == nullptr) {
    state.pending.push_back(Pending{&f});
    p = &state.pending.back();
  }
  p->extension = true;
}

void WriteBarrier(SharedFile& f, BarrierPoint point) {
  // A point left out keeps the entry, so a later barrier still covers those writes.
  if (!state.durable || LeftOut(point) || PendingOf(f) == nullptr) return;
  Sync(f);
}

void ForgetSharedWrites(const SharedFile& f) {
  // Nothing is synced here; the entry has to go because a later write to another file would sync
  // through its stored pointer.
  for (size_t i = 0; i < state.pending.size(); ++i)
    if (state.pending[i].file == &f) state.pending.erase(state.pending.begin() + static_cast<long>(i));
}

int64_t BarrierCount() { return state.count; }

void LeaveOutBarrier(BarrierPoint point, bool leftOut) { state.leftOut[static_cast<size_t>(point)] = leftOut; }

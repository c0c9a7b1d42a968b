// Durable mode: write barriers (a sync of the file written) so that a power cut, which
// loses what is still in the page cache and not in the order it was written, loses at
// most the letter whose post was under way and damages nothing else.
//
// The writes are already made in the write order (stated once, beside SharedFile in
// files/SharedFile.h; across an area's files, msgbase's UnlockArea). A barrier is needed
// only where a later write names what an earlier one put on disk, so that the later one
// can never reach the disk alone:
//  - Header: after the header that took records out of the free chain.
//  - TakenRecords: after the records taken from the free chain, before the records and
//    bucket heads that link to them.
//  - OtherFile: across the area's files the same holds: the text before the header that
//    names it, the headers before the member record whose letter chain ends at the new
//    message. Before a write to one file, what was written to another reaches the disk.
//  - Extension: new free records reach the disk before the header names them: before the
//    next write of the file's header (which is the one that can name them), so that the
//    extensions of a batch of letters share one sync.
//  - StatusBlock: the status block names the new last message; the header that links
//    the previous last one to it comes first.
//  - Release: at the outermost release of a file's lock the post's writes reach the
//    disk, so a finished letter survives and another node never builds on writes a cut
//    could take away.
// A barrier is made only when the file has writes not yet synced, so consecutive points
// cost one sync. Writes that need no order among themselves (the text blocks of one
// letter, the links of several old records to the new one) go out without a barrier.
#pragma once

#include <cstdint>

struct SharedFile;

enum class BarrierPoint { Header, TakenRecords, OtherFile, Extension, StatusBlock, Release, kCount };
const char* BarrierPointName(BarrierPoint point);

// Whether a run is durable when neither its command line nor LETTERDROP_DURABLE says.
inline constexpr bool DurableByDefault = false;

// Module state, reset (durable mode off) by FileLayerInit.
void WriteBarrierReset();
void SetDurableWrites(bool on);
bool DurableWrites();

// Called by the shared file layer before each write of f, with where it goes: makes the
// barriers the write needs.
void BeforeSharedWrite(SharedFile& f, int32_t position, uint32_t count);
// The same before the write of an extension (free records appended past the file's end):
// no record of any file names those, so no barrier comes before it; the file's next header
// write waits for it (Extension).
void BeforeExtensionWrite(SharedFile& f);
// What was written to f so far reaches the disk before anything written after this.
void WriteBarrier(SharedFile& f, BarrierPoint point);
// f is closed or reset: nothing written through it is waited for any more.
void ForgetSharedWrites(const SharedFile& f);

// For the measurements: barriers made since the reset, and one kind of barrier left out
// to see what it keeps from happening.
int64_t BarrierCount();
void LeaveOutBarrier(BarrierPoint point, bool leftOut);

// The shared record file: a 12-byte header, then fixed-size records numbered from 1, with
// a chain of free records for reuse. Every record file of the board that this program
// reads or writes goes through here. The one lock of a file is the region of its 12
// header bytes; it serialises every change among the nodes. Reads take no lock.
//
// Sections of SharedFile.cpp: positions and counts; byte transfers with retries and the
// length refresh; open and close; lock and header hold; records; extension and allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/FileLayer.h"
#include "files/RecordTable.h"

inline constexpr int FileHeaderSize = 12;
inline constexpr uint8_t FreeRecordMark = 0xFF;
inline constexpr int ExtendStep = 32;
inline constexpr int RecordLinkSize = 6;  // mark, a byte, the 32-bit next free record

// The first 12 bytes of the file, little-endian on disk.
struct FileHeader {
  uint16_t FirstWord = 0;  // not interpreted; written back as read
  uint16_t RecordSize = 0;
  int32_t DataOffset = 0;
  int32_t FreeHead = 0;  // first free record; 0 = none
};

void DecodeFileHeader(const uint8_t* bytes, FileHeader& header);
void EncodeFileHeader(const FileHeader& header, uint8_t* bytes);

struct CacheSlot {
  int32_t Record = 0;
  bool Dirty = false;  // the cached copy is newer than the file
  bool Fresh = false;  // taken from the free chain in this hold and not written since
};

// SharedFile and the record cache (files/RecordCache.h, RecordCache.cpp) are one module in
// two files: the cache lives in this struct's Cache* fields, only while the lock is held,
// and both write by the one rule below.
//
// The write order. Deferred writes go out in the order that keeps the file sound wherever
// this node may be stopped (killed, or ended by an error) between two of them: the header
// held by an update first, as it takes records out of the free chain, then the records
// taken out of it during this hold, then the other records, whose links may name those,
// then the owner's waiting writes (SharedWriteBytesLater). A record taken in this hold that
// has been written once is on the file like any other: written again (it may now name a
// record taken after it), it goes with the other records. A node stopped part way leaves
// records lost to the free chain, never a free chain through records in use nor a link to
// a record not yet written. (This program never gives a record back; a hold that did
// would want the record marked free before the header names it.) Durable mode puts a
// barrier where a later write names an earlier one (files/WriteBarrier.h).
//
// Who may rely on what:
//  - File, IsOpen, RecordSize, DataOffset: set by SharedOpen, valid until SharedClose.
//    Owners may read IsOpen and LockDepth directly; everything else is this layer's
//    (and the record cache's) own.
//  - OpenError, LayoutRefused: why the latest SharedOpen (or the owner's SharedRefuseLayout)
//    left the file closed; kept until the next open, for the owner's report.
//  - LockDepth > 0 means this node holds the file's lock: only then may a change that
//    other nodes must see whole be made. LengthChecked and every Cache* field are valid
//    only while the lock is held (the cache is made when the lock is taken and written
//    out and freed before it is released).
//  - Header is the file's header only while HeaderHoldDepth > 0 (inside
//    SharedBeginUpdate/SharedEndUpdate, which implies the lock); otherwise it is the
//    copy from the latest SharedReadHeader, which another node may since have changed.
//    HeaderDirty has a meaning only while the header is held.
struct SharedFile {
  PlatformFile File;
  bool IsOpen = false;
  // 0 when the latest open succeeded; else its code: the system's answer, or 100 when the
  // header was refused (too short, or LayoutRefused).
  uint16_t OpenError = 0;
  // It opened, but its header or its record size is not of the layout its owner reads.
  bool LayoutRefused = false;
  int16_t LockDepth = 0;
  uint16_t RecordSize = 0;
  int32_t DataOffset = 0;
  FileHeader Header;
  int16_t HeaderHoldDepth = 0;
  bool HeaderDirty = false;
  bool LengthChecked = false;
  // Record cache (files/RecordCache.h); CacheCapacity 0 = no cache active.
  int16_t CacheCapacity = 0;
  int16_t CacheCount = 0;
  int16_t CacheNext = 0;
  std::vector<CacheSlot> CacheSlots;  // CacheCapacity entries, slot s at [s - 1]
  std::vector<uint8_t> CacheData;     // CacheCapacity * RecordSize bytes
  // A cache of many slots finds a record's slot through this table (record to slot).
  RecordTable CacheIndex;
  // The owner's wish for the holds it begins, set before SharedLock takes the lock: a cache
  // of as many slots as asked for, past the bound of one 65000-byte block, within free
  // memory (a batch of letters under one hold keeps every record it writes to the release).
  bool CacheMany = false;
  // Called when the cache must write a record before the release (every slot in use, the
  // one to reuse dirty): the owner first writes what its hold deferred in all the files it
  // holds, in their order, so that no record of one file reaches the disk ahead of a record
  // of another that it names. None: the slot is written alone.
  void (*BeforeEarlyWrite)() = nullptr;
  // While the lock is held, no other node can make the file grow: its length is asked for
  // once a hold and kept up to date by this node's own writes (-1: not asked yet).
  int64_t KnownLength = -1;
  // While the lock is held: the records that followed the latest free link read from the
  // file, read with it, since free records are taken one after the other (files/
  // RecordCache.h). LinkWindowCount 0: none; a write over any of them drops them.
  int32_t LinkWindowFirst = 0;
  int32_t LinkWindowCount = 0;
  std::vector<uint8_t> LinkWindow;
  // Records SharedAllocateRecord handed out during the current lock hold (value 1), less
  // those written since. Deferred writes put them on disk before the records
  // that may name them (see SharedFlush).
  RecordTable HoldAllocations;
  int32_t HoldAllocationCount = 0;
  // How many the last hold took: the next one reads about as many free links ahead.
  int32_t LastHoldAllocations = 0;
  // Written since the open or the last SharedSync.
  bool Unsynced = false;
  // The length and the header as this node left them at its last release of the lock
  // (LengthAsLeft -1: not known). No node can grow the file without taking a record into
  // its free chain, which changes the header: a hold that finds the header as it was left
  // takes the length as it was left, without asking the system.
  int64_t LengthAsLeft = -1;
  FileHeader HeaderAsLeft;
  bool HeaderSeenThisHold = false;  // Header read or written during the current hold
  // Owner's writes made under the lock that wait for the outermost release (see
  // SharedWriteBytesLater), in the order made.
  struct LaterWrite {
    int32_t Position = 0;
    uint32_t Count = 0;
    size_t At = 0;  // where its bytes lie in LaterBytes
  };
  std::vector<LaterWrite> LaterWrites;
  std::vector<uint8_t> LaterBytes;
  // Where each waiting write begins (position + 1, to its index + 1), the most bytes one
  // holds and the stretch they lie in, so that a read under the lock finds the ones it
  // overlaps without looking at each (a batch of letters leaves a thousand). Two writes
  // beginning at one place but of different lengths: every read looks at each.
  RecordTable LaterStarts;
  bool LaterStartsShared = false;
  uint32_t LaterMaxCount = 0;
  int64_t LaterFrom = 0, LaterTo = 0;
  // The owner's wish: this many bytes more, past those SharedBeginUpdateWith reads after
  // the header, come with the same read when the file was at least that long when this
  // node left it. While the lock is held, the first FrontCount bytes of FrontBytes (from
  // the file's start) serve reads within them; a write over them is copied into them, and
  // a write that failed part way or the release drops them (FrontCount 0). The memory stays
  // from one hold to the next.
  uint32_t FrontReadAhead = 0;
  std::vector<uint8_t> FrontBytes;
  size_t FrontCount = 0;
  // Where the next SharedStartWriteback begins (0 at the open and the close).
  int64_t WritebackFrom = 0;
};

inline constexpr int64_t WritebackStep = int64_t{4} << 20;
// The end of a growing file is written again soon (free records taken, the last record
// linked to the next): it is left to the sync.
inline constexpr int64_t WritebackTail = int64_t{1} << 20;

// Marks the file closed with no record layout; the owner's name is kept.
void SharedResetState(SharedFile& f);

// Opens the file by its name (AssignFile(f.File, name) first), shared, and reads its
// header. False with LastFileError set when it cannot be opened, or with
// LastFileError 100 (and the file closed again) when its header cannot describe records:
// shorter than 12 bytes, RecordSize below 6, DataOffset below 12, a negative FreeHead, or
// a first record beyond 32-bit positions.
bool SharedOpen(SharedFile& f);
// For the owner that finds the record size or the data offset of the file it opened not
// of its layout: closes the file and says so (LastFileError and OpenError 100, LayoutRefused).
void SharedRefuseLayout(SharedFile& f);
// Why the file's latest open left it closed, in words: "its records are not of the board's
// layout", "shorter than its 12-byte header", or the system's cause (platform::OpenErrorText:
// "access denied", "no such file", "is a directory", ...).
std::string SharedOpenFailureText(const SharedFile& f);
// Releases a held lock (writing cached records), then closes. Harmless when not open.
void SharedClose(SharedFile& f);

// Byte position of record n, or -1 when n is below 1 or the position does not fit in
// 32 signed bits.
int32_t RecordPosition(const SharedFile& f, int32_t n);
// Records in the file as this handle sees its length.
int32_t SharedRecordCount(SharedFile& f);

// Raw transfers at a byte position. Sharing conflicts (5, 33) are tried 121 times with
// a pause between; a read past the known end refreshes the length once and tries
// again. A failure that remains gives the READ or WRITE report and ends the program.
void SharedReadBytes(SharedFile& f, void* buffer, int32_t position, uint32_t count);
// An owner's own write (a status block, an index table entry) may name records taken from
// the free chain during this hold: under the lock, those and the header that took them
// reach the file first (see SharedFlush).
void SharedWriteBytes(SharedFile& f, const void* buffer, int32_t position, uint32_t count);
// The same transfer without that: this layer's own writes of headers and records, which
// keep their order themselves.
void SharedWriteBytesNow(SharedFile& f, const void* buffer, int32_t position, uint32_t count);
// An owner's write that may wait while the lock is held (an index table entry naming a
// record still being filled in): it goes out with the deferred records, after the header
// and the records taken from the free chain and before the others (SharedFlush), and
// reads under the lock see it at once. Without the lock it is SharedWriteBytes.
void SharedWriteBytesLater(SharedFile& f, const void* buffer, int32_t position, uint32_t count);
// Writes the owner's waiting writes now, in the order made.
void SharedWriteLaterBytes(SharedFile& f);

// For reading a whole file without its lock, where every use of what was read is checked
// again under the lock: count bytes at position straight from the file, with no retry, no
// report and no cache. False when the read fails or the file ends first.
bool SharedPeekBytes(SharedFile& f, void* buffer, int64_t position, uint32_t count);
// The file's length as the system has it now; -1 when it cannot be had.
int64_t SharedPeekLength(SharedFile& f);

// Brings this handle up to the file's real length. On Linux the handle always sees it
// (fstat), so this only asks for it: no second handle, nothing written.
void SharedRefreshLength(SharedFile& f);
// The same at most once per lock hold.
void SharedRefreshLengthOnce(SharedFile& f);

// Record n (RecordSize bytes); through the cache while one is active.
void SharedReadRecord(SharedFile& f, int32_t n, void* buffer);
void SharedWriteRecord(SharedFile& f, int32_t n, const void* buffer);
// The first 6 bytes of record n (the free mark and link), from the cache when it has it.
void SharedReadRecordLink(SharedFile& f, int32_t n, uint8_t* buffer);

// Takes the lock or deepens it. slots > 0 asks for a record cache of that many slots
// when this call takes the lock. False after the LOCK report: skip the change.
bool SharedLock(SharedFile& f, int16_t slots);
// Undoes one SharedLock; the outermost writes the cached records and releases the lock.
void SharedUnlock(SharedFile& f);

// SharedLock, then the header is read and held in memory until the outermost end.
bool SharedBeginUpdate(SharedFile& f, int16_t slots);
// The same, reading the count bytes that follow the header (the owner's area from byte
// 12) with the header, in one read, into after. *read says whether they were read: only
// when this call reads the header, not when an update holds it already.
bool SharedBeginUpdateWith(SharedFile& f, int16_t slots, uint8_t* after, uint32_t count, bool* read);
// Ends one update; the outermost writes the header when it changed, then unlocks.
void SharedEndUpdate(SharedFile& f);
// Re-reads Header unless an update holds it.
void SharedReadHeader(SharedFile& f);
// Writes Header now (taking the lock around it), or marks it dirty while held.
void SharedWriteHeader(SharedFile& f);

// Appends m free records chained in ascending order ahead of the old free chain. A last
// record the file's length cuts short stays as it is: the new records follow it. In the
// durable mode, with the free chain empty, the records at the end that are free or hold
// only zeros, a last one cut short among them (what an extension a power cut took leaves),
// are written over: the new records begin where they do.
void SharedExtend(SharedFile& f, int32_t m);
// A record taken from the free chain; the file grows by 32 when the chain runs out.
// Call under the lock (SharedBeginUpdate).
int32_t SharedAllocateRecord(SharedFile& f);
// The record the next SharedAllocateRecord would give.
int32_t SharedNextRecordNumber(SharedFile& f);

// Makes the data and the length reach the disk, for other nodes. Errors ignored.
void SharedCommit(SharedFile& f);
// Forces what this handle wrote since the open or the last call to the disk, once;
// nothing when it wrote nothing. Answers the outcome code (0 also when nothing was due).
int SharedSync(SharedFile& f);

// For a run that forces the file to the disk at its end, called with no lock held: once the
// file as this node left it has grown WritebackStep past the last start (its tail not
// counted), its bytes up to WritebackTail before the end start for the disk, so that the
// sync finds little left. A hint: its failure is ignored. Nothing while a lock is held.
void SharedStartWriteback(SharedFile& f);

// Writes everything the current hold has deferred, in the write order (beside the struct);
// the lock, the header hold and the cache stay. Nothing when the lock is not held.
void SharedFlush(SharedFile& f);
// Writes what the outermost release would write (the deferred records, the header held by
// an update only ahead of them, the owner's waiting writes); the lock stays. Nothing when
// the lock is not held.
void SharedFlushRecords(SharedFile& f);
// A record written now reaches the file at once: the lock is held without a record cache
// (too little memory for one), so nothing waits for the release.
bool SharedWritesAtOnce(const SharedFile& f);
// Writes the header held by an update now when it has changed (before any record write).
void SharedWriteHeldHeader(SharedFile& f);
// Record n was taken from the free chain during the current hold and has not been
// written since (see the write order).
bool SharedHoldAllocated(const SharedFile& f, int32_t n);
// Record n was written: it no longer counts as taken in this hold.
void SharedNoteWrittenOut(SharedFile& f, int32_t n);

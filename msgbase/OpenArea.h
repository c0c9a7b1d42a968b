// What an open area holds, in one place: one area is open at a time (TheArea), and every
// call of the message base works on it. OpenArea fills it; CloseArea closes its files and
// forgets the rest in one step (ForgetOpenArea), so nothing learned of one area outlives
// it; only the name and the status block stay as the last open left them, until the next
// one. Each member says which module keeps it and when others may rely on it.
//
// What lives longer than an area stays with its module, as the run's: the last text
// stream written and the writeback mark (AreaFiles.cpp), the batch bounds
// (PostMessage.cpp), the key generator's seed.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/SharedFile.h"
#include "msgbase/AreaRecords.h"

// ---- the lookup caches (HeaderIndex.cpp)

struct LookupEntry {
  int32_t Key = 0;
  int32_t Record = 0;  // header record where Key was last seen
};

// ---- what this node has learned of the two indexes (HeaderIndex.cpp, HeaderIndex.h)

inline constexpr int32_t IndexHeadUnknown = -1;

struct KnownHeader {
  int32_t Record = 0;
  int32_t Link = 0;
};

// The headers of one chain this node has read or written, by key: 12 bytes a header in one
// sorted array, so that a long run's memory grows by little more than that a letter. The
// array runs the way the run adds to it, so that a post's header goes at its back: a post's
// number is the highest of its bucket (the array rises), its key the lowest (it falls). It
// grows by an eighth at a time, not twice its size. Its workings are HeaderIndex.cpp's.
class KnownChain {
 public:
  struct Known {
    int32_t Key;
    KnownHeader Header;
  };

  void SetRising(bool rising) { rising_ = rising; }
  bool empty() const { return known_.empty(); }
  // Forgotten; the memory is kept for what is learned next.
  void clear() { known_.clear(); }

  // The known header with the smallest key above key, or null.
  const Known* Above(int64_t key) const;
  // The known header with the largest key below key, or null.
  const Known* Below(int64_t key) const;
  // The entry of key, made when there is none; good until the next entry is made.
  KnownHeader& Entry(int32_t key);

 private:
  // In a falling array: the first header whose key is not above key.
  std::vector<Known>::const_iterator FirstNotAbove(int64_t key) const;
  std::vector<Known>::iterator FirstNotAbove(int64_t key);
  KnownHeader& Add(std::vector<Known>::iterator at, int32_t key);

  std::vector<Known> known_;
  bool rising_ = true;
};

// One kind's memory: the bucket heads, the chains, and the keys known to be taken.
struct KindMemory {
  explicit KindMemory(bool rising) {
    heads.fill(IndexHeadUnknown);
    for (KnownChain& chain : chains) chain.SetRising(rising);
  }
  std::array<int32_t, BucketCount> heads;
  std::array<KnownChain, BucketCount> chains;
  // A chain found out of order (a damaged file) is walked as the file says.
  std::bitset<BucketCount> disordered;
  // Keys known to be taken: first -> last of each interval; disjoint and never adjacent.
  std::map<int32_t, int32_t> taken;
};

// The area as this node left it: the three files' headers and the status block.
struct AreaFingerprint {
  bool Valid = false;
  std::array<uint8_t, FileHeaderSize> Header{}, Text{}, Member{};
  AreaStatus Status;
};

struct IndexMemory {
  // By kind: numbers (rising), keys (falling). Trusted only while Held and the header
  // file's lock is held; kept from one hold to the next only while the area is AsLeft.
  std::array<KindMemory, 2> Kinds{KindMemory(true), KindMemory(false)};
  bool Empty = true;  // nothing learned since the last forgetting
  AreaFingerprint AsLeft;
  // The current hold of the header file was begun by LockArea.
  bool Held = false;
};

// ---- the member map (MemberFile.cpp)

// For each name the tree search finds, the record it finds it in, read from the whole file
// without any lock (MemberFile.h says when); used only under the member file's lock, where
// the record read anyway tells whether it still holds that member.
struct MemberMap {
  bool Built = false;
  // Open addressing over a power of two of slots, at most half of them used. A slot keeps
  // the name's hash only, small enough for the table to stay in the processor's caches:
  // the record it names is read anyway and tells whether it holds the name. Of two names
  // with one hash the first is mapped; the other is left to the walk.
  struct Slot {
    uint32_t Hash = 0;
    int32_t Record = 0;  // 0: empty
  };
  std::vector<Slot> Slots;
  size_t Used = 0;
  // Records in the file as the map's reading found it: every record mapped is one of them.
  int32_t Records = 0;
  // Records the walks have read since the area was opened (or since a reading of the map
  // that left it empty), and records in the file as the last walk saw it.
  int64_t WalkReads = 0;
  int32_t WalkRecords = 0;
};

// ---- the open area

struct OpenAreaState {
  // The three files (AreaFiles.cpp): open from OpenArea to CloseArea. Owners may read
  // IsOpen and LockDepth; the rest is the shared file layer's (files/SharedFile.h).
  // TextFile is NAME.MSG, the area's message texts.
  SharedFile HeaderFile;
  SharedFile TextFile;
  SharedFile MemberFile;
  // As the caller spelled it, at most 8 characters; set by a successful open and kept
  // through the close (and a failed open) until the next one.
  std::string OpenAreaName;

  // The status block (AreaFiles.cpp). It is the board's only while this node holds the
  // header file's lock: read at open (unlocked, for the area's limits and flags) and read
  // again at every outermost LockArea, so a post always numbers from what the other nodes
  // have given out. Between locks it is this node's last copy, which other nodes may have
  // passed. Changes made under the lock only mark StatusDirty; the block is written once,
  // at the outermost UnlockArea, while the lock is still held. Kept, as the name, through
  // the close.
  AreaStatus Status;
  bool StatusDirty = false;

  // The batch hold in place (AreaFiles.cpp's LockAreaForBatch, PostMessage.cpp's letters).
  // It keeps every record its letters write in the three files' caches until its release,
  // where they go out in the area's order (text, headers, member records, the status block
  // last); should a cache be full all the same, the three files are written out together in
  // that order before any one of them writes early. While Batch holds, the area's three
  // locks are held; BatchPosted and BatchStartMicros mean something only then.
  bool Batch = false;
  int32_t BatchPosted = 0;        // letters posted in it
  int64_t BatchStartMicros = 0;   // when it began, by the clock in use

  // Where a key was last seen, per kind (HeaderIndex.cpp): private to this node and maybe
  // stale, so every hit is checked against the record read. The tables' memory is the
  // run's: made at the first open (each only when memory allows; absent: empty), emptied at
  // each close, given back by the exit handler.
  std::array<std::vector<LookupEntry>, 2> LookupCaches;

  // What this node has learned of the two indexes (HeaderIndex.cpp; HeaderIndex.h says
  // when it is trusted).
  IndexMemory Index;

  // The member map (MemberFile.cpp).
  MemberMap Members;
};

extern OpenAreaState TheArea;

// Everything TheArea holds but its files, its name and its status block put back as before
// any open: the batch, the index memory (its chains' memory given back) and the member map
// forgotten, the lookup tables emptied (their memory kept). CloseArea's last step, once the
// files are closed; MessageBaseStart's too.
void ForgetOpenArea();

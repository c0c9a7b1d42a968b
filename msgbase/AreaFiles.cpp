#include "msgbase/AreaFiles.h"

#include <algorithm>
#include <array>

#include "areas/AreaLookup.h"
#include "common/Text.h"
#include "files/FileLayer.h"
#include "files/WriteBarrier.h"
#include "msgbase/CompressLine.h"
#include "msgbase/HeaderIndex.h"
#include "msgbase/MemberFile.h"
#include "msgbase/PostMessage.h"
#include "platform/Assert.h"
#include "platform/Clock.h"
#include "platform/Exit.h"

// ---- module state and start

// The run's, not the open area's (OpenArea.h): they outlive every close.
bool AreaPathTooLong = false;

namespace {

// Whether an area's header file has been opened in this run: the lookup caches are made
// on the first such open and only cleared after it.
bool areaOpenedOnce = false;
// Whether each outermost unlock starts the writeback of what the posts will not change
// again, for a run that ends with SyncArea: the sync at its end then has little left.
bool areaWritebackAhead = false;

void EndBatchHold();

// The byte stream of the last text written, kept from one area to the next (it is the
// letter's, not the area's): a run writes the same letter again and again,
// and its lines are fetched from the record store and compressed only once. A letter made
// for each user shares most of its lines with the last one: a line stored with the same
// stamp is the same line, and its bytes are taken from the last stream.
struct TextStream {
  const MessageText* Text = nullptr;
  uint64_t Changes = 0;
  int16_t LineCount = -1;
  uint8_t Compress = 0;
  std::vector<uint8_t> Bytes;
  struct Piece {
    uint64_t Stamp = 0;
    size_t Begin = 0, End = 0;  // the line's bytes in Bytes, its byte 13 included
  };
  std::vector<Piece> Pieces;  // line i at index i - 1
  // Memory used again: the stream being built, and one line at a time.
  std::vector<uint8_t> Next;
  std::vector<Piece> NextPieces;
  std::string Line;
};
TextStream lastStream;

// The random part of message keys: a 32-bit linear congruential generator.
uint32_t randomSeed = 0;

void SeedFromTimeOfDay() {
  platform::DateTime now = platform::TheClock().Now();
  randomSeed = static_cast<uint32_t>(now.hour) << 24 | static_cast<uint32_t>(now.minute) << 16 |
               static_cast<uint32_t>(now.second) << 8 | static_cast<uint32_t>(now.hundredths);
}

}  // namespace

uint8_t MessageKeyRandom() {
  randomSeed = randomSeed * 134775813u + 1u;
  // The high bits of a linear congruential generator are the random ones.
  return static_cast<uint8_t>(randomSeed >> 25);
}

void MessageBaseStart() {
  SharedResetState(TheArea.HeaderFile);
  SharedResetState(TheArea.TextFile);
  SharedResetState(TheArea.MemberFile);
  TheArea.OpenAreaName.clear();
  TheArea.Status = AreaStatus{};
  ForgetOpenArea();
  SetAreaWritebackAhead(false);
  SeedFromTimeOfDay();
  platform::PushExitHandler(MessageBaseShutdown);
}

void MessageBaseShutdown() {
  CloseArea();
  LookupCachesRelease();
}

void MessageBaseReset() {
  CloseArea();
  AreaPathTooLong = false;
  LookupCachesRelease();
  areaOpenedOnce = false;
  TheArea.OpenAreaName.clear();
  TheArea.Status = AreaStatus{};
  SetBatchLimits(kBatchLimitsDefault);
  SetAreaWritebackAhead(false);
  lastStream = TextStream{};
}

// ---- open and close

namespace {

// Records of another size would not fit the buffers that hold them, and header records
// that began inside the bucket tables would be overwritten by them.
bool LayoutFits(const SharedFile& f, uint16_t recordSize, int32_t minDataOffset) {
  return f.RecordSize == recordSize && f.DataOffset >= minDataOffset;
}

bool OpenAreaFile(SharedFile& f, uint16_t recordSize, int32_t minDataOffset) {
  if (f.IsOpen) SharedClose(f);  // a second open would leave the first handle behind
  if (!SharedOpen(f)) return false;
  if (!LayoutFits(f, recordSize, minDataOffset)) {
    SharedRefuseLayout(f);
    return false;
  }
  return true;
}

}  // namespace

bool OpenAreaIn(const std::string& messagePath, const std::string& name, int selection) {
  bool failed = false;
  if (selection & SelectHeaderFile) {
    CloseArea();
    AssignFile(TheArea.HeaderFile.File, messagePath + name + ".HDR");
    if (!OpenAreaFile(TheArea.HeaderFile, HeaderRecordSize, HeaderTablesEnd)) {
      failed = true;
    } else {
      TheArea.OpenAreaName = name.substr(0, AreaNameMax);
      LoadStatus();  // not yet locked: nobody else's numbers can be missed here
      AreaUpdateEntry(name, TheArea.Status.MirrorValue(), TheArea.Status.MirrorSet());
      if (!areaOpenedOnce) {
        areaOpenedOnce = true;
        LookupCachesCreate();
      }
    }
  }
  if (selection & SelectTextFile) {
    AssignFile(TheArea.TextFile.File, messagePath + name + ".MSG");
    if (!failed && !OpenAreaFile(TheArea.TextFile, TextRecordSize, FileHeaderSize)) failed = true;
  }
  if (selection & SelectMemberFile) {
    AssignFile(TheArea.MemberFile.File, messagePath + name + ".MBR");
    if (!failed && !OpenAreaFile(TheArea.MemberFile, MemberRecordSize, MemberIndexEnd)) failed = true;
  }
  return !failed;
}

bool OpenArea(const std::string& name, int selection) {
  AreaPathTooLong = false;
  const SubboardRecord* record = AreaFind(AreaListMessages, name);
  if (record == nullptr) return false;
  if (record->MessagePathLength() > SubboardRecord::MessagePathMax) {
    if (selection & SelectHeaderFile) CloseArea();
    AreaPathTooLong = true;
    return false;
  }
  // The record lives in the lookup's shared buffer: take the path before anything else
  // looks an area up.
  std::string messagePath = record->MessagePath();
  return OpenAreaIn(messagePath, name, selection);
}

void CloseArea() {
  // A batch between two letters ends as it would have; what a hold cut short (an error in
  // the middle of a post) leaves for the close goes out in the area's order, not file by
  // file as each is closed.
  if (TheArea.Batch && TheArea.HeaderFile.LockDepth == 1 && !WriteFailed) {
    UnlockArea();
  } else if (!WriteFailed) {
    for (SharedFile* f : {&TheArea.TextFile, &TheArea.HeaderFile, &TheArea.MemberFile})
      if (f->IsOpen) SharedFlushRecords(*f);
  }
  EndBatchHold();
  if (TheArea.HeaderFile.IsOpen) SharedClose(TheArea.HeaderFile);
  if (TheArea.TextFile.IsOpen) SharedClose(TheArea.TextFile);
  if (TheArea.MemberFile.IsOpen) SharedClose(TheArea.MemberFile);
  ForgetOpenArea();
}

// Every file of the area this node wrote since it was opened (or since the last call) is
// forced to the disk once. Answers the first failure's code, or 0.
int SyncArea() {
  int code = platform::kErrNone;
  // In the order the files name each other: the texts before the headers that name them,
  // the headers before the member records whose letter chains end at them.
  for (SharedFile* f : {&TheArea.TextFile, &TheArea.HeaderFile, &TheArea.MemberFile}) {
    int c = SharedSync(*f);
    if (code == platform::kErrNone) code = c;
  }
  return code;
}

void SetAreaWritebackAhead(bool on) { areaWritebackAhead = on; }

// ---- the status block

namespace {

void SetDerivedFlag(AreaStatus& status) {
  const uint8_t* words = &status.bytes[AreaStatus::DerivedWordsOffset];
  uint16_t sum = static_cast<uint16_t>(GetU16(words) + GetU16(words + 2) + GetU16(words + 4));
  status.bytes[AreaStatus::DerivedFlagOffset] = sum != 0 ? 1 : 0;
}

}  // namespace

void LoadStatus() {
  SharedReadBytes(TheArea.HeaderFile, TheArea.Status.bytes.data(), AreaStatus::FilePosition, AreaStatus::Size);
  SetDerivedFlag(TheArea.Status);
}

namespace {

void WriteStatus() {
  SharedWriteBytes(TheArea.HeaderFile, TheArea.Status.bytes.data(), AreaStatus::FilePosition, AreaStatus::Size);
}

}  // namespace

void SaveStatus() {
  if (TheArea.HeaderFile.LockDepth > 0) {
    TheArea.StatusDirty = true;
    return;
  }
  if (!SharedLock(TheArea.HeaderFile, 0)) return;  // the LOCK report has been given
  WriteStatus();
  SharedUnlock(TheArea.HeaderFile);
}

// ---- locking the three files

namespace {

// UnlockArea's last step: a status changed under the lock reaches the file before the
// header file's cached records and its lock are released.
void ReleaseHeaderFile() {
  if (TheArea.HeaderFile.LockDepth == 1 && TheArea.StatusDirty) {
    // Durable mode: the headers that link to the new last message are on disk first.
    WriteBarrier(TheArea.HeaderFile, BarrierPoint::StatusBlock);
    WriteStatus();
  }
  SharedEndUpdate(TheArea.HeaderFile);
}

}  // namespace

namespace {

SharedFile* const kAreaFiles[] = {&TheArea.HeaderFile, &TheArea.TextFile, &TheArea.MemberFile};

bool LockAreaWith(int16_t slots, int16_t memberSlots, bool wholeTables) {
  static_assert(AreaStatus::FilePosition == FileHeaderSize, "the status block follows the file's header");
  // The status block comes with the header, in one read, when this takes the header.
  std::array<uint8_t, AreaStatus::Size> status;
  bool statusRead = false;
  // The number table follows the status block: the bucket of the number a post would take
  // next, whose head it checks, comes with the same read (a batch: both tables, whose heads
  // its letters read and write).
  static_assert(NumberIndexPosition == AreaStatus::FilePosition + static_cast<int32_t>(AreaStatus::Size),
                "the number table follows the status block");
  const int32_t highest = TheArea.Status.HighestNumber();
  TheArea.HeaderFile.FrontReadAhead = wholeTables ? static_cast<uint32_t>(HeaderTablesEnd - NumberIndexPosition)
                                      : highest >= 0 && highest < INT32_MAX
                                          ? static_cast<uint32_t>(4 * ((highest + 1) % BucketCount + 1))
                                          : 0;
  bool locked = SharedBeginUpdateWith(TheArea.HeaderFile, slots, status.data(), AreaStatus::Size, &statusRead);
  const bool outermost = locked && TheArea.HeaderFile.LockDepth == 1;
  if (outermost) {
    // Other nodes may have posted since the open or the last lock.
    if (statusRead) {
      std::copy(status.begin(), status.end(), TheArea.Status.bytes.begin());
      SetDerivedFlag(TheArea.Status);
    } else {
      LoadStatus();
    }
    TheArea.StatusDirty = false;
  }
  if (!locked) return false;
  if (!SharedBeginUpdate(TheArea.TextFile, slots)) {
    ReleaseHeaderFile();
    return false;
  }
  if (!SharedBeginUpdate(TheArea.MemberFile, memberSlots)) {
    SharedEndUpdate(TheArea.TextFile);
    ReleaseHeaderFile();
    return false;
  }
  if (outermost) IndexMemoryBeginHold();
  return true;
}

// The batch hold is over (released, or the area closed): the files write early on their own again.
void EndBatchHold() {
  TheArea.Batch = false;
  for (SharedFile* f : kAreaFiles) f->BeforeEarlyWrite = nullptr;
}

}  // namespace

bool LockArea(int16_t slots) { return LockAreaWith(slots, MemberCacheSlots, false); }

bool LockAreaForBatch() {
  const bool outermost = TheArea.HeaderFile.LockDepth == 0;
  for (SharedFile* f : kAreaFiles) f->CacheMany = outermost;
  const bool locked = LockAreaWith(BatchCacheSlots, BatchCacheSlots, outermost);
  for (SharedFile* f : kAreaFiles) f->CacheMany = false;
  if (!locked) return false;
  if (outermost) {
    TheArea.Batch = true;
    for (SharedFile* f : kAreaFiles) f->BeforeEarlyWrite = WriteAreaHold;
  }
  return true;
}

void WriteAreaHold() {
  // The text and the headers first (each file's own order, SharedFlush), then the member
  // records whose chain ends name the new messages.
  if (WriteFailed) return;
  SharedFlush(TheArea.TextFile);
  SharedFlush(TheArea.HeaderFile);
  SharedFlush(TheArea.MemberFile);
}

void UnlockArea() {
  const bool outermost = TheArea.HeaderFile.LockDepth == 1;
  if (outermost) IndexMemoryEndHold();
  // What a post (or a batch of them) deferred goes out so that a node stopped at any write
  // leaves every other message whole: the text and the headers first, then the member
  // record whose chain end names the new message, the status block last.
  if (outermost) {
    WriteAreaHold();
    EndBatchHold();
  }
  SharedEndUpdate(TheArea.MemberFile);
  SharedEndUpdate(TheArea.TextFile);
  ReleaseHeaderFile();
  // Once every lock is free, so that no other node waits for it.
  if (areaWritebackAhead && TheArea.HeaderFile.LockDepth == 0)
    for (SharedFile* f : kAreaFiles) SharedStartWriteback(*f);
}

// ---- headers

// A header record's number comes from a chain checked against the file, or from the
// allocation that made it.
void ReadHeader(MessageHeader& buffer, int32_t record) {
  LD_ASSERT(record >= 1);
  SharedReadRecord(TheArea.HeaderFile, record, buffer.bytes.data());
}

void WriteHeader(const MessageHeader& buffer, int32_t record) {
  LD_ASSERT(record >= 1);
  SharedWriteRecord(TheArea.HeaderFile, record, buffer.bytes.data());
}

// ---- writing a message text

namespace {

// The block being filled and the ends of the chain written so far. The block is not
// cleared between pieces: bytes past BlockUsed are ignored by every reader.
struct TextWriter {
  TextBlock block;
  int32_t first = 0;
  int32_t last = 0;

  uint8_t& used() { return block.bytes[TextBlock::BlockUsedOffset]; }

  // Allocation and the link are made under the lock, so the link names the record the
  // next allocation gives, which is where the next block goes.
  void Flush(bool isLast) {
    SharedFile& f = TheArea.TextFile;
    int32_t r = SharedAllocateRecord(f);
    block.SetNextBlock(isLast ? 0 : SharedNextRecordNumber(f));
    SharedWriteRecord(f, r, block.bytes.data());
    last = r;
    if (first == 0) first = r;
    used() = 0;
  }

  void Append(const uint8_t* data, size_t count) {
    while (count > 0) {
      size_t piece = std::min(count, TextBlock::DataSize - used());
      std::copy(data, data + piece, block.BlockData() + used());
      used() = static_cast<uint8_t>(used() + piece);
      data += piece;
      count -= piece;
      if (used() == TextBlock::DataSize) Flush(false);
    }
  }
};

constexpr uint8_t kLineEnd = 13;

const std::vector<uint8_t>& StreamOf(const MessageText& text, uint8_t compress) {
  TextStream& s = lastStream;
  const bool same = s.Text == &text && s.Changes == TextChangeCount() && s.LineCount == text.LineCount &&
                    (s.Compress != 0) == (compress != 0);
  if (same) return s.Bytes;
  const bool sameCompress = (s.Compress != 0) == (compress != 0);
  s.Next.clear();
  s.NextPieces.clear();
  std::string& line = s.Line;
  for (int i = 1; i <= text.LineCount; ++i) {
    const size_t at = static_cast<size_t>(i - 1);
    const uint64_t stamp = text.LineStamps[at];
    TextStream::Piece piece{stamp, s.Next.size(), 0};
    if (stamp != 0 && sameCompress && at < s.Pieces.size() && s.Pieces[at].Stamp == stamp) {
      s.Next.insert(s.Next.end(), s.Bytes.begin() + static_cast<long>(s.Pieces[at].Begin),
                    s.Bytes.begin() + static_cast<long>(s.Pieces[at].End));
    } else {
      TextReadLine(text, i, line);
      if (compress != 0) CompressLine(line);
      // As bytes, so that the copy is one move rather than a conversion a character.
      const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
      s.Next.insert(s.Next.end(), bytes, bytes + line.size());
      s.Next.push_back(kLineEnd);
    }
    piece.End = s.Next.size();
    s.NextPieces.push_back(piece);
  }
  s.Bytes.swap(s.Next);
  s.Pieces.swap(s.NextPieces);
  s.Text = &text;
  s.Changes = TextChangeCount();
  s.LineCount = text.LineCount;
  s.Compress = compress;
  return s.Bytes;
}

}  // namespace

int32_t WriteText(const MessageText& text, uint8_t compress) {
  SharedFile& f = TheArea.TextFile;
  if (!SharedBeginUpdate(f, WriteTextCacheSlots)) return 0;
  TextWriter w;
  w.block.bytes[TextBlock::BlockFlagOffset] = 1;
  w.used() = 0;
  // Each line, even an empty one, is at least its byte 13.
  const std::vector<uint8_t>& stream = StreamOf(text, compress);
  w.Append(stream.data(), stream.size());
  if (w.used() > 0) {
    w.Flush(true);
  } else if (w.last != 0) {
    // The stream ended on a block boundary: the last block went out naming a successor
    // that will never be written.
    TextBlock b;
    SharedReadRecord(f, w.last, b.bytes.data());
    b.SetNextBlock(0);
    SharedWriteRecord(f, w.last, b.bytes.data());
  }
  SharedEndUpdate(f);
  return w.first;
}

std::vector<uint8_t> TextStreamOf(const MessageText& text, uint8_t compress) { return StreamOf(text, compress); }

bool ReadTextStream(int32_t first, size_t max, std::vector<uint8_t>& out) {
  SharedFile& f = TheArea.TextFile;
  out.clear();
  const int32_t records = SharedRecordCount(f);
  TextBlock b;
  // A chain of more blocks than the file holds comes back on itself.
  for (int32_t r = first, blocks = 0; r != 0; r = b.NextBlock(), ++blocks) {
    if (r < 1 || r > records || blocks >= records) return false;
    SharedReadRecord(f, r, b.bytes.data());
    if (b.BlockFlag() != 1 || b.BlockUsed() > TextBlock::DataSize) return false;
    out.insert(out.end(), b.BlockData(), b.BlockData() + b.BlockUsed());
    if (out.size() > max) return true;
  }
  return true;
}

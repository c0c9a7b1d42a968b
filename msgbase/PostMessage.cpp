#include "msgbase/PostMessage.h"

#include <cstdint>

#include "files/FileLayer.h"
#include "files/UserFile.h"
#include "msgbase/HeaderIndex.h"
#include "msgbase/MemberFile.h"
#include "platform/Assert.h"
#include "platform/Clock.h"
#include "platform/Signals.h"

namespace {

// The run's bounds of a batch; the batch in place is the open area's (TheArea.Batch).
BatchLimits batchLimits;

bool IsMailArea() { return TheArea.Status.MailAreaFlag() != 0 || TheArea.OpenAreaName == "MAIL"; }

// Appends the new message to its recipient's letter chain. The member file is held
// under its own nested lock so the chain end read is the one that gets written back.
void ChainLetter(MessageHeader& header, int32_t record) {
  header.SetPrevLetter(0);
  header.SetNextLetter(0);
  header.SetNextLetterRecord(0);
  std::string to = header.ToName();
  if (to.empty() || !SharedLock(TheArea.MemberFile, 0)) return;

  MemberRecord member;
  int32_t m = FindMember(to, member);
  if (m == 0 && IsMailArea()) {
    AliasRecord alias;
    if (FindAlias(to, alias) != 0) m = FindMember(alias.UserName(), member);
  }
  // The member record names the new message by its number. Written to the file at once (no
  // record cache for it), it waits for the header file's writes that index that number (the
  // bucket heads wait for the release): a stop between them must not leave a chain end
  // that a later letter, given the same number, would answer.
  auto writeMember = [&] {
    if (SharedWritesAtOnce(TheArea.MemberFile)) SharedFlush(TheArea.HeaderFile);
    WriteMember(member, m);
  };
  if (m != 0) {
    if (member.LastLetter() == 0) {
      member.SetFirstLetter(header.MessageNumber());
      member.SetLastLetter(header.MessageNumber());
      member.SetLastLetterRecord(record);
      writeMember();
    } else {
      MessageHeader last;
      int32_t lastRecord = FindHeader(last, KindNumber, member.LastLetter(), member.LastLetterRecord());
      if (lastRecord != 0) {
        header.SetPrevLetter(last.MessageNumber());
        last.SetNextLetter(header.MessageNumber());
        last.SetNextLetterRecord(record);
        WriteHeader(last, lastRecord);
        member.SetLastLetter(header.MessageNumber());
        member.SetLastLetterRecord(record);
        writeMember();
      }
    }
  }
  SharedUnlock(TheArea.MemberFile);
}

}  // namespace

int32_t MakeMessageKey(const MessageHeader& header) {
  int y = header.PostYear() % 100, mo = header.PostMonth(), d = header.PostDay();
  int h = header.PostHour(), mi = header.PostMinute();
  int r = MessageKeyRandom() & 127;
  uint32_t b3 = static_cast<uint32_t>((((y - 87) * 8) % 256 + 256) % 256 + mo / 2) & 0xFF;
  uint32_t b2 = static_cast<uint32_t>((mo % 2) * 128 + d * 4 + h / 8) & 0xFF;
  uint32_t b1 = static_cast<uint32_t>((h % 8) * 32 + mi / 2) & 0xFF;
  uint32_t b0 = static_cast<uint32_t>((mi % 2) * 128 + r) & 0xFF;
  int32_t key = static_cast<int32_t>(b3 << 24 | b2 << 16 | b1 << 8 | b0);
  // INT32_MIN cannot arise: its low 31 bits would all be 0 with year field 16.
  return key < 0 ? -key : key;
}

int32_t PostMessage(const MessageText& text, MessageHeader& header) {
  // The member map is read, when it is due, before any lock is taken.
  MemberMapPrepare();
  if (!LockArea(PostCacheSlots)) return 0;
  // The status block is the board's only while this node holds the header file's lock.
  LD_ASSERT(TheArea.HeaderFile.LockDepth > 0);
  AreaStatus& status = TheArea.Status;
  // Numbers and counts in an area's files are 32-bit values of 0 or more: a status block
  // that leaves no room for one more message is damaged, and nothing is numbered from it.
  if (status.HighestNumber() < 0 || status.HighestNumber() == INT32_MAX || status.MessageCount() < 0 ||
      status.MessageCount() == INT32_MAX) {
    LastFileError = platform::kErrReadPastEnd;
    ReportFileError(TheArea.HeaderFile.File, FileKind::Read, LastFileError);  // ends the program
  }

  header.SetMessageNumber(status.HighestNumber() + 1);
  header.SetMessageKey(MakeMessageKey(header));

  int32_t record = 0;
  if (SharedLock(TheArea.HeaderFile, PostCacheSlots)) {
    header.SetTextRecord(WriteText(text, status.CompressText()));
    if (header.TextRecord() != 0) {
      // The text reaches the file before the header that names it can (a batch hold writes
      // the text file first whenever it writes).
      if (!TheArea.Batch) SharedFlush(TheArea.TextFile);
      record = LinkHeader(header, 0);
    }
    SharedUnlock(TheArea.HeaderFile);
  }
  if (record == 0) {
    UnlockArea();
    return 0;
  }

  header.SetThreadRoot(header.MessageKey());
  header.SetThreadTail(header.MessageKey());
  header.SetReplyTo(0);
  header.SetPrevInThread(0);
  header.SetNextInThread(0);

  header.SetPrevInArea(status.LastNumber());
  header.SetNextInArea(0);
  header.SetNextInAreaRecord(0);
  if (header.PrevInArea() == 0) {
    status.SetFirstNumber(header.MessageNumber());
    status.SetLastNumber(header.MessageNumber());
    status.SetLastHeaderRecord(record);
    SaveStatus();
  } else {
    MessageHeader last;
    int32_t lastRecord = FindHeader(last, KindNumber, status.LastNumber(), status.LastHeaderRecord());
    if (lastRecord != 0) {
      last.SetNextInArea(header.MessageNumber());
      last.SetNextInAreaRecord(record);
      WriteHeader(last, lastRecord);
    }
  }

  ChainLetter(header, record);

  WriteHeader(header, record);

  status.SetMessageCount(status.MessageCount() + 1);
  status.SetHighestNumber(header.MessageNumber());
  if (status.FirstNumber() == 0) status.SetFirstNumber(header.MessageNumber());
  status.SetLastNumber(header.MessageNumber());
  status.SetLastHeaderRecord(record);
  SaveStatus();

  UnlockArea();
  return record;
}

int32_t PostInBatch(const MessageText& text, MessageHeader& header) {
  if (!TheArea.Batch) {
    // Between two batches, with every lock free: the member map is read when it is due.
    MemberMapPrepare();
    if (!LockAreaForBatch()) return 0;
    TheArea.BatchPosted = 0;
    TheArea.BatchStartMicros = platform::TheClock().Micros();
  }
  // A batch in place holds the area's locks until its release.
  LD_ASSERT(TheArea.HeaderFile.LockDepth > 0 && TheArea.MemberFile.LockDepth > 0);
  const int32_t record = PostMessage(text, header);
  if (record != 0) ++TheArea.BatchPosted;
  return record;
}

bool EndBatchWhenDue() {
  if (!TheArea.Batch) return false;
  LD_ASSERT(TheArea.HeaderFile.LockDepth > 0);
  // A stop of the job waits for every lock to be free: the batch ends for it at once.
  if (TheArea.BatchPosted < batchLimits.Letters && platform::JobStopSignal() == 0 &&
      platform::TheClock().Micros() - TheArea.BatchStartMicros < batchLimits.Micros)
    return false;
  EndBatch();
  return true;
}

void EndBatch() {
  if (!TheArea.Batch) return;
  TheArea.BatchPosted = 0;
  UnlockArea();
}

int32_t BatchLetters() { return TheArea.Batch ? TheArea.BatchPosted : 0; }

void SetBatchLimits(const BatchLimits& limits) { batchLimits = limits; }

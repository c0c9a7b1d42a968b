// Posting one letter into the open area: its text, both header indexes, the area's chain
// of messages, the status block and the recipient's letter chain, all in one hold of the
// three files' locks so that no other node's change interleaves with it. A mailing run
// posts its letters in batches: one hold for a run of consecutive letters, released once
// its bound in letters or in time is reached, so that another node waits no longer for
// the locks than a batch takes and sees the batch's letters all at once.
#pragma once

#include <cstdint>

#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"

inline constexpr int16_t PostCacheSlots = 15;

// Stores text for header's ToName in TheArea; answers the header record, or 0 when
// nothing was stored (the lock could not be had, or the text has no lines). The header
// is updated in place with every field the post sets; the text is left as it was.
int32_t PostMessage(const MessageText& text, MessageHeader& header);

// The bounds of a batch: at most Letters letters, and its hold ends once Micros
// microseconds have passed since it began (checked between letters).
struct BatchLimits {
  int32_t Letters = 2000;
  int64_t Micros = 2000;
};
inline constexpr BatchLimits kBatchLimitsDefault{};

// PostMessage within the batch in place, beginning one (LockAreaForBatch) when none is:
// the same answer, the same bytes written; the letter reaches the files at the batch's
// release. 0 when the batch's locks could not be had (nothing is stored, no batch begins).
int32_t PostInBatch(const MessageText& text, MessageHeader& header);
// Between two letters (or users) of a run: ends the batch in place when it has reached its
// bounds, or when a stop of the job is waiting for every lock to be free. True when it
// ended one, so that every lock of the area is free now.
bool EndBatchWhenDue();
// Ends the batch in place, if any: its letters reach the files, the locks are released.
void EndBatch();
// Letters posted in the batch in place (0: none in place).
int32_t BatchLetters();
// The bounds are a setting of the run: MessageBaseStart keeps them, MessageBaseReset puts
// the defaults back.
void SetBatchLimits(const BatchLimits& limits);

// The key of a message posted at the header's PostDate and PostTime, with a random low
// part: year, month, day, hour and minute from the top bit down, always positive.
int32_t MakeMessageKey(const MessageHeader& header);

// Posting one letter into the open area: its text, both header indexes, the area's chain
// of messages, the status block and the recipient's letter chain, all in one hold of the
// three files' locks so that no other node's change interleaves with it.
#pragma once

#include <cstdint>

#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"

inline constexpr int16_t PostCacheSlots = 15;

// Stores text for header's ToName in TheArea; answers the header record, or 0 when
// nothing was stored (the lock could not be had, or the text has no lines). The header
// is updated in place with every field the post sets; the text is left as it was.
int32_t PostMessage(const MessageText& text, MessageHeader& header);

// The key of a message posted at the header's PostDate and PostTime, with a random low
// part: year, month, day, hour and minute from the top bit down, always positive.
int32_t MakeMessageKey(const MessageHeader& header);

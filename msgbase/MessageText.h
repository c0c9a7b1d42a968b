// A letter in memory: up to 1000 lines, each kept as a counted string in a block of the
// record store, so that the buffer itself holds only one handle per line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "areas/RecordStore.h"

inline constexpr int MaxTextLines = 1000;

struct MessageText {
  int16_t LineCount = 0;
  // Owned by the buffer; nothing in this program sets it, TextFree releases it.
  std::optional<std::string> ExtraText;
  // Line i (1 to LineCount) at index i - 1; every slot above LineCount is 0.
  std::array<StoreHandle, MaxTextLines> LineHandles{};
  // When each line was stored: the change count then, which no other line stored anywhere
  // shares, so that two equal stamps are one content; 0: not known.
  std::array<uint64_t, MaxTextLines> LineStamps{};
};

void TextInit(MessageText& text);
// Keeps a copy of the line (cut to 255 characters). A full buffer, or a line the record
// store cannot hold, drops the line and LineCount stays; the answer says whether it was kept.
bool TextAppendLine(MessageText& text, const std::string& line);
// Line i (1 to LineCount) becomes a copy of line (cut to 255 characters). False, the text
// unchanged, for any other i or when the record store cannot hold the line.
bool TextSetLine(MessageText& text, int i, const std::string& line);
// Line i, 1 <= i <= LineCount; empty for any other i.
std::string TextGetLine(const MessageText& text, int i);
// The same into line, whose memory is used again.
void TextReadLine(const MessageText& text, int i, std::string& line);
// Releases every line's block and the buffer itself; text becomes null.
void TextFree(std::unique_ptr<MessageText>& text);
// Counts the changes made to any text through the routines above: a text's lines are the
// same as when they were last read while the count has not moved.
uint64_t TextChangeCount();

// The size of the block that holds a line of length chars: every block has at least 78
// bytes, and a line of 255 characters fills 256 exactly.
int32_t TextBlockSize(size_t length);

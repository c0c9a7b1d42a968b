/*
 * Keeps a letter's lines as length-prefixed blocks of the record store and reads them back.
 * Appending and replacing cut a line the same way and size its block by one rule, so a replacement
 * can often reuse the block it finds. One counter, shared by all texts, rises with each change,
 * and its new value becomes the stamp of the line just stored. TextInit zeroes the handles without
 * freeing their blocks, so a text that still holds lines must go through TextFree first.
 */
#include "msgbase/MessageText.h"

namespace {
constexpr size_t kMaxLineLength = 255;
constexpr int32_t kMinBlock = 78;
constexpr int32_t kMaxBlock = 256;
}  // namespace

int32_t TextBlockSize(size_t length) {
  // The one added is for the length byte: 10 characters need 11 and get 78, 100 get 101, and 300
  // are cut to 255 and get 256.
  auto wanted = static_cast<int32_t>(length > kMaxLineLength ? kMaxLineLength : length) + 1;
  return wanted < kMinBlock ? kMinBlock : (wanted > kMaxBlock ? kMaxBlock : wanted);
}

namespace {
uint64_t changes = 0;
}  // namespace

uint64_t TextChangeCount() { return changes; }

void TextInit(MessageText& text) {
  ++changes;
  text.LineCount = 0;
  text.ExtraText.reset();
  text.LineHandles.fill(0);
  text.LineStamps.fill(0);
}

namespace {

// A block holding the line as a counted string; 0 when the record store cannot hold it.
StoreHandle StoredLine(const std::string& line) {
  size_t length = line.size() > kMaxLineLength ? kMaxLineLength : line.size();
  StoreHandle h = StoreAllocate(TextBlockSize(length));
  if (h == 0) return 0;
  std::array<uint8_t, kMaxBlock> counted{};
  counted[0] = static_cast<uint8_t>(length);
  line.copy(reinterpret_cast<char*>(counted.data() + 1), length);
  StoreWrite(h, counted.data(), 1, static_cast<uint16_t>(length + 1));
  return h;
}

}  // namespace

bool TextAppendLine(MessageText& text, const std::string& line) {
  if (text.LineCount >= MaxTextLines) return false;
  ++changes;
  StoreHandle h = StoredLine(line);
  if (h == 0) return false;  // no slot may name an empty block
  text.LineHandles[static_cast<size_t>(text.LineCount)] = h;
  text.LineStamps[static_cast<size_t>(text.LineCount)] = changes;
  ++text.LineCount;
  return true;
}

bool TextSetLine(MessageText& text, int i, const std::string& line) {
  if (i < 1 || i > text.LineCount) return false;
  StoreHandle& slot = text.LineHandles[static_cast<size_t>(i - 1)];
  const size_t length = line.size() > kMaxLineLength ? kMaxLineLength : line.size();
  // Block sizes are compared, not line lengths: lines of 10 and 70 characters both take 78 bytes,
  // so either can overwrite the other.
  if (slot != 0 && StoreSize(slot) == TextBlockSize(length)) {
    // A block of the size the line takes: written over, as a new one would be filled.
    std::array<uint8_t, kMaxBlock> counted{};
    counted[0] = static_cast<uint8_t>(length);
    line.copy(reinterpret_cast<char*>(counted.data() + 1), length);
    StoreWrite(slot, counted.data(), 1, static_cast<uint16_t>(length + 1));
  } else {
    // The new block is obtained before the old one is freed, so a failure leaves the old line
    // readable.
    StoreHandle h = StoredLine(line);
    if (h == 0) return false;
    if (slot != 0) StoreFree(slot);
    slot = h;
  }
  ++changes;
  text.LineStamps[static_cast<size_t>(i - 1)] = changes;
  return true;
}

std::string TextGetLine(const MessageText& text, int i) {
  std::string line;
  TextReadLine(text, i, line);
  return line;
}

void TextReadLine(const MessageText& text, int i, std::string& line) {
  line.clear();
  if (i < 1 || i > text.LineCount) return;
  StoreHandle h = text.LineHandles[static_cast<size_t>(i - 1)];
  int32_t size = StoreSize(h);
  if (size < 1) return;
  // Only the bytes read are looked at: the block needs no clearing first.
  std::array<uint8_t, kMaxBlock> block;
  if (size <= kMaxBlock) {
    StoreReadAll(h, block.data());
  } else {
    StoreRead(h, block.data(), 1, kMaxBlock);
    size = kMaxBlock;
  }
  size_t length = block[0];
  // A length byte of 200 in a 78-byte block is held to 77, which keeps the copy within the bytes
  // read.
  if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
  line.assign(reinterpret_cast<const char*>(block.data() + 1), length);
}

void TextFree(std::unique_ptr<MessageText>& text) {
  if (!text) return;
  ++changes;
  text->ExtraText.reset();
  for (int i = text->LineCount; i >= 1; --i) {
    StoreHandle& slot = text->LineHandles[static_cast<size_t>(i - 1)];
    if (slot != 0) StoreFree(slot);
    slot = 0;
  }
  text.reset();
}

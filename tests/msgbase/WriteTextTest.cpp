#include <gtest/gtest.h>

#include <memory>

#include "msgbase/AreaFiles.h"
#include "msgbase/CompressLine.h"
#include "msgbase/MessageText.h"
#include "tests/msgbase/AreaFilesFixture.h"

namespace {

using board::Bytes;

// Keeps a copy of every write.
class WriteCapture : public platform::FaultFileSystem {
 public:
  struct Write {
    int64_t pos;
    Bytes data;
  };
  int Write(platform::FileHandle h, int64_t pos, const void* buf, uint32_t count, uint32_t* done) override {
    const auto* p = static_cast<const uint8_t*>(buf);
    writes.push_back({pos, Bytes(p, p + count)});
    return FaultFileSystem::Write(h, pos, buf, count, done);
  }
  std::vector<struct Write> writes;
};

// A text block as the board's readers expect it: flag 1, the count, the data, then
// whatever the block held before (tail) and the link.
Bytes Block(const std::string& data, int32_t next, const Bytes& tail = {}) {
  Bytes b(TextBlock::Size, 0);
  b[0] = 1;
  b[1] = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < tail.size(); ++i) b[2 + data.size() + i] = tail[i];
  for (size_t i = 0; i < data.size(); ++i) b[2 + i] = static_cast<uint8_t>(data[i]);
  board::PutI32(b, TextBlock::NextBlockOffset, next);
  return b;
}

Bytes FreeBlock(int32_t next) { return board::FreeRecord(TextBlock::Size, next); }

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

class WriteTextTest : public AreaFilesFixture {
 protected:
  void SetUp() override {
    AreaFilesFixture::SetUp();
    text = std::make_unique<MessageText>();
    TextInit(*text);
  }
  void TearDown() override {
    TextFree(text);
    AreaFilesFixture::TearDown();
  }
  void Lines(const std::vector<std::string>& lines) {
    for (const auto& l : lines) ASSERT_TRUE(TextAppendLine(*text, l));
  }
  Bytes Msg() const { return board::ReadFileBytes(MsgPath()); }
  Bytes Record(int32_t n) const { return board::RecordOf(Msg(), n); }
  int32_t FreeHead() const { return board::GetI32(Msg(), 8); }

  std::unique_ptr<MessageText> text;
};

TEST_F(WriteTextTest, StreamsThatEndOnABlockBoundary) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Bytes> blocks;  // records 1, 2, ...
  };
  const std::string a249(249, 'a'), b249(249, 'b');
  const std::vector<Case> cases = {
      {"250 bytes: one block, its provisional link put back to 0", {a249}, {Block(a249 + "\r", 0)}},
      {"500 bytes: the second block ends the chain", {a249, b249}, {Block(a249 + "\r", 2), Block(b249 + "\r", 0)}},
      {"a line end alone fills the block",
       {std::string(200, 'c'), std::string(48, 'd')},
       {Block(std::string(200, 'c') + "\r" + std::string(48, 'd') + "\r", 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextFree(text);
    text = std::make_unique<MessageText>();
    TextInit(*text);
    Lines(c.lines);
    WriteMail(Area("MAIL"));
    OpenMail();
    EXPECT_EQ(WriteText(*text, 0), 1);
    for (size_t i = 0; i < c.blocks.size(); ++i) EXPECT_EQ(Record(static_cast<int32_t>(i + 1)), c.blocks[i]) << i;
    // The record the provisional link named was never taken.
    const int32_t next = static_cast<int32_t>(c.blocks.size()) + 1;
    EXPECT_EQ(FreeHead(), next);
    EXPECT_EQ(Record(next), FreeBlock(next + 1));
    CloseArea();
  }
}

TEST_F(WriteTextTest, TheProvisionalLinkIsWrittenThenRewritten) {
  WriteCapture capture;
  Lines({std::string(249, 'a')});
  WriteMail(Area("MAIL"));
  OpenMail();
  platform::SetFileSystem(&capture);
  platform::SetHeapOverride(65000, 17408);  // no record cache: every write goes straight out
  EXPECT_EQ(WriteText(*text, 0), 1);
  std::vector<Bytes> toRecord1;
  for (const auto& w : capture.writes)
    if (w.pos == 12 && w.data.size() == TextBlock::Size) toRecord1.push_back(w.data);
  platform::SetFileSystem(&fs);  // the capture ends with this test's body
  ASSERT_EQ(toRecord1.size(), 2u);
  EXPECT_EQ(toRecord1[0], Block(std::string(249, 'a') + "\r", 2));
  EXPECT_EQ(toRecord1[1], Block(std::string(249, 'a') + "\r", 0));
}

TEST_F(WriteTextTest, ALongLineContinuesInTheNextBlock) {
  // The first line and its end take 200 bytes; the 255 characters of the second fill
  // the block with 50 and go on in the next, followed there by their line end.
  const std::string first(199, 'a');
  const std::string second = Pattern(255);
  Lines({first, second});
  WriteMail(Area("MAIL"));
  OpenMail();
  EXPECT_EQ(WriteText(*text, 0), 1);
  const std::string block1 = first + "\r" + second.substr(0, 50);
  EXPECT_EQ(Record(1), Block(block1, 2));
  // The block buffer is not cleared between blocks: past its 206 bytes the second block
  // still holds the first one's.
  Bytes tail(block1.begin() + 206, block1.end());
  EXPECT_EQ(Record(2), Block(second.substr(50) + "\r", 0, tail));
  EXPECT_EQ(FreeHead(), 3);
}

TEST_F(WriteTextTest, NoLinesWriteNothing) {
  WriteMail(Area("MAIL"));
  OpenMail();
  const Bytes before = Msg();
  EXPECT_EQ(WriteText(*text, 0), 0);
  EXPECT_EQ(Msg(), before);
  EXPECT_EQ(fs.Count(platform::FileOp::Write), 0);
}

TEST_F(WriteTextTest, AnEmptyLineIsItsLineEnd) {
  Lines({""});
  WriteMail(Area("MAIL"));
  OpenMail();
  EXPECT_EQ(WriteText(*text, 0), 1);
  EXPECT_EQ(Record(1), Block("\r", 0));
}

TEST_F(WriteTextTest, CompressedAndPlainAreas) {
  const std::vector<std::string> lines = {"the cat", "and then", "-----", "x  "};
  struct Case {
    uint8_t compress;
    std::string stream;
  } cases[] = {
      {0, "the cat\rand then\r-----\rx  \r"},
      {1, std::string("\x06\x1C\xE3\x12\r"
                      "\x06\x1E\x9C\x6E\r"
                      "\x01\x05\x2D\r"
                      "\x02\x78\xA0\r")},
      {0x80, std::string("\x06\x1C\xE3\x12\r"  // any value but 0 asks for it
                         "\x06\x1E\x9C\x6E\r"
                         "\x01\x05\x2D\r"
                         "\x02\x78\xA0\r")},
  };
  Lines(lines);
  board::AreaFileOptions options;
  options.msgDataOffset = 100;  // records lie where the file's own header says
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.compress));
    WriteMail(Area("MAIL"), {}, options);
    OpenMail();
    EXPECT_EQ(WriteText(*text, c.compress), 1);
    const Bytes msg = Msg();
    EXPECT_EQ(board::GetI32(msg, 4), 100);
    EXPECT_EQ(board::Bytes(msg.begin() + 100, msg.begin() + 356), Block(c.stream, 0));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(TextGetLine(*text, static_cast<int>(i + 1)), lines[i]);
    CloseArea();
  }
}

// The same text written again after one of its lines was set anew, and into an area that
// compresses: each write carries the text as it is then, line by line as a text of those
// lines written for the first time carries it.
TEST_F(WriteTextTest, ALineSetAnewIsWrittenAsItIsNow) {
  std::vector<std::string> lines = {"the cat", "and then", "x"};
  Lines(lines);
  struct Step {
    int line;  // set anew before the write (0: none)
    const char* to;
    uint8_t compress;
  } steps[] = {{0, "", 0}, {2, "then", 0}, {0, "", 1}, {3, "and", 1}, {1, "the dog", 0}};
  for (const Step& st : steps) {
    SCOPED_TRACE(std::to_string(st.line) + " " + st.to + " " + std::to_string(st.compress));
    if (st.line != 0) {
      ASSERT_TRUE(TextSetLine(*text, st.line, st.to));
      lines[static_cast<size_t>(st.line - 1)] = st.to;
    }
    std::string stream;
    for (std::string line : lines) {
      if (st.compress != 0) CompressLine(line);
      stream += line + '\r';
    }
    WriteMail(Area("MAIL"), {});
    OpenMail();
    EXPECT_EQ(WriteText(*text, st.compress), 1);
    EXPECT_EQ(Record(1), Block(stream, 0));
    CloseArea();
  }
}

TEST_F(WriteTextTest, BlocksFollowTheFreeChain) {
  WriteMail(Area("MAIL"));
  // Six records in use, records 5 and then 2 free: the chain is not in record order.
  board::RecordFile f;
  f.recordSize = TextBlock::Size;
  f.dataOffset = 12;
  for (int i = 0; i < 6; ++i) f.records.push_back(Bytes(TextBlock::Size, static_cast<uint8_t>(0x10 + i)));
  board::FreeRecordsInChain(f, {5, 2});
  board::WriteFileBytes(MsgPath(), board::BuildRecordFile(f));
  const std::string l1(249, 'a'), l2(249, 'b'), l3(9, 'c');
  Lines({l1, l2, l3});
  OpenMail();
  EXPECT_EQ(WriteText(*text, 0), 5);
  EXPECT_EQ(Record(5), Block(l1 + "\r", 2));
  // Taking record 2 emptied the chain, so the file grew by 32 records from record 7.
  EXPECT_EQ(Record(2), Block(l2 + "\r", 7));
  Bytes tail(l2.begin() + 10, l2.end());
  tail.push_back('\r');
  EXPECT_EQ(Record(7), Block(l3 + "\r", 0, tail));
  EXPECT_EQ(FreeHead(), 8);
  for (int32_t n : {1, 3, 4, 6}) EXPECT_EQ(Record(n), Bytes(TextBlock::Size, static_cast<uint8_t>(0x10 + n - 1))) << n;
}

TEST_F(WriteTextTest, NoLockNoText) {
  Lines({"hello"});
  WriteMail(Area("MAIL"));
  OpenMail();
  const Bytes before = Msg();
  MultiNode = true;
  fs.FailNth(platform::FileOp::Lock, 1, platform::kErrLockViolation, true);
  EXPECT_EQ(WriteText(*text, 0), 0);
  EXPECT_EQ(Msg(), before);
  EXPECT_EQ(TheArea.TextFile.LockDepth, 0);
  EXPECT_NE(Screen().find("LOCK Error 33"), std::string::npos);
}

TEST_F(WriteTextTest, InsideLockAreaTheBlocksReachTheFileAtTheOutermostUnlock) {
  Lines({"hello"});
  WriteMail(Area("MAIL"));
  OpenMail();
  ASSERT_TRUE(LockArea(15));
  EXPECT_EQ(WriteText(*text, 0), 1);
  EXPECT_EQ(TheArea.TextFile.LockDepth, 1);
  EXPECT_EQ(board::RecordOf(Msg(), 1), FreeBlock(2));  // the extension is on disk, the block is not
  UnlockArea();
  EXPECT_EQ(Record(1), Block("hello\r", 0));
}

}  // namespace

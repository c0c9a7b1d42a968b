/*
 * Checks a message's line buffer together with the record store that keeps each line in a block of
 * its own. Start enters a temporary directory, clears the process-wide state, sets the page limit,
 * starts expanded memory and then the store, and finally initialises an empty buffer; TearDown
 * puts the shared state back. Tests append or replace lines, then compare the text read back with
 * what the store reports: handles, block sizes and free runs. The parameterized cases run once
 * with pages in memory and once with pages in a file, while the last fixture leaves the store a
 * single page to fill.
 */
#include "msgbase/MessageText.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

enum class Source { Memory, File };

class TextFixture : public ::testing::Test {
 protected:
  // pages: the expanded-memory page limit, or EmsNoManager.
  void Start(int32_t pages) {
    fs::current_path(temp_.path());  // where the record store's file goes
    platform::ResetExitChain();
    EmsReset();
    EmsSetPageLimit(pages);
    EmsStart();
    RecordStoreStart();
    text_ = std::make_unique<MessageText>();
    TextInit(*text_);
  }
  void TearDown() override {
    text_.reset();
    platform::RunExitChain();
    RecordStoreReset();
    EmsReset();
    // Detaches faults_, which FullStoreTest installs globally, before the fixture that owns it is
    // destroyed.
    platform::SetFileSystem(nullptr);
    fs::current_path(saved_);
  }

  // Taken while the fixture is constructed, so it holds the directory from before Start changes
  // it.
  fs::path saved_ = fs::current_path();
  TempDir temp_;
  platform::FaultFileSystem faults_;
  std::unique_ptr<MessageText> text_;
};

class MessageTextTest : public TextFixture, public ::testing::WithParamInterface<Source> {
 protected:
  // Without an expanded-memory manager the store has to take its pages from its file.
  void SetUp() override { Start(GetParam() == Source::Memory ? EmsDefaultPageLimit : EmsNoManager); }
};

TEST_P(MessageTextTest, LinesComeBackInTheirBlocks) {
  struct Case {
    size_t length;
    // One count byte plus the text, never under 78 bytes and with the text cut at 255: 76
    // characters need 77 and get 78, 78 need 79, and 300 are cut to 255 and need 256.
    int32_t block;
  } cases[] = {{0, 78}, {1, 78}, {76, 78}, {77, 78}, {78, 79}, {200, 201}, {254, 255}, {255, 256}, {300, 256}};
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    std::string line(c.length, '\0');
    // The starting letter depends on the length, so the non-empty lines differ from their first
    // character and a mixed-up handle would show.
    for (size_t i = 0; i < c.length; ++i) line[i] = static_cast<char>('A' + (i + c.length) % 26);
    if (c.length > 2) line[1] = '\xB3';  // board text is CP437 bytes
    lines.push_back(line);
    EXPECT_TRUE(TextAppendLine(*text_, line));
    EXPECT_EQ(StoreSize(text_->LineHandles[text_->LineCount - 1]), c.block) << c.length;
  }
  ASSERT_EQ(text_->LineCount, static_cast<int16_t>(std::size(cases)));
  for (int i = 1; i <= text_->LineCount; ++i) {
    EXPECT_EQ(TextGetLine(*text_, i), lines[i - 1].substr(0, 255)) << i;
  }
  // Line numbers count from 1 but handles from 0, so this is the slot just past the last line.
  EXPECT_EQ(text_->LineHandles[text_->LineCount], 0);
  EXPECT_EQ(TextGetLine(*text_, 0), "");
  EXPECT_EQ(TextGetLine(*text_, text_->LineCount + 1), "");
}

TEST_P(MessageTextTest, TheBlockHoldsTheLineAsACountedString) {
  TextAppendLine(*text_, "Hello");
  uint8_t block[78];
  StoreReadAll(text_->LineHandles[0], block);
  EXPECT_EQ(block[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 1), 5), "Hello");
}

TEST_P(MessageTextTest, TheLineAfterTheThousandthIsDropped) {
  for (int i = 1; i <= MaxTextLines; ++i) ASSERT_TRUE(TextAppendLine(*text_, "line " + std::to_string(i)));
  EXPECT_FALSE(TextAppendLine(*text_, "one too many"));
  EXPECT_EQ(text_->LineCount, 1000);
  EXPECT_EQ(TextGetLine(*text_, 1000), "line 1000");
  EXPECT_EQ(TextGetLine(*text_, 1), "line 1");
}

TEST_P(MessageTextTest, FreeingGivesEveryBlockBackAndClearsTheReference) {
  for (int i = 0; i < 300; ++i) TextAppendLine(*text_, std::string(static_cast<size_t>(i % 100), 'q'));
  text_->ExtraText = "extra";
  TextFree(text_);
  EXPECT_EQ(text_, nullptr);
  if (GetParam() == Source::Memory) {
    EXPECT_EQ(EmsCounts().pagesHeld, 0);
    EXPECT_TRUE(StoreFreeList().empty());
  } else {
    // The file-backed store keeps its pages, so every free run must span a whole page: the freed
    // neighbours have merged again.
    for (const auto& run : StoreFreeList()) EXPECT_EQ(run.length, StorePageSize);
  }
  EXPECT_EQ(StoreAllocate(1), 1);  // every handle is free again
  TextFree(text_);                 // a null reference is left alone
  EXPECT_EQ(text_, nullptr);
}

TEST_P(MessageTextTest, SettingALineStoresItAnewAndGivesTheOldBlockBack) {
  for (const char* line : {"one", "two", "three"}) TextAppendLine(*text_, line);
  ASSERT_TRUE(TextSetLine(*text_, 2, std::string(300, 'w')));
  EXPECT_EQ(TextGetLine(*text_, 2), std::string(255, 'w'));
  EXPECT_EQ(StoreSize(text_->LineHandles[1]), 256);
  ASSERT_TRUE(TextSetLine(*text_, 2, "2"));
  EXPECT_EQ(StoreSize(text_->LineHandles[1]), 78);
  // Just outside the valid range of 1 to 3.
  for (int i : {0, 4}) EXPECT_FALSE(TextSetLine(*text_, i, "x")) << i;
  EXPECT_EQ(text_->LineCount, 3);
  // Old content shows that reading past the last line empties the string instead of leaving it
  // alone.
  std::string line = "left over";
  for (int i = 1; i <= 3; ++i) {
    TextReadLine(*text_, i, line);
    EXPECT_EQ(line, std::vector<std::string>({"one", "2", "three"})[static_cast<size_t>(i - 1)]);
  }
  TextReadLine(*text_, 4, line);
  EXPECT_EQ(line, "");
  TextFree(text_);
  if (GetParam() == Source::Memory) {
    EXPECT_EQ(EmsCounts().pagesHeld, 0);
  }
}

TEST_P(MessageTextTest, InitEmptiesTheBuffer) {
  text_->LineCount = 3;
  text_->LineHandles.fill(7);
  text_->ExtraText = "x";
  TextInit(*text_);
  EXPECT_EQ(text_->LineCount, 0);
  EXPECT_FALSE(text_->ExtraText.has_value());
  for (StoreHandle h : text_->LineHandles) EXPECT_EQ(h, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPageSources, MessageTextTest, ::testing::Values(Source::Memory, Source::File),
                         [](const auto& info) { return info.param == Source::Memory ? "Memory" : "File"; });

// One memory page and no file to be had.
class FullStoreTest : public TextFixture {
 protected:
  void SetUp() override {
    // Started on the normal file system; only a file created afterwards meets the access error.
    Start(1);
    platform::SetFileSystem(&faults_);
    faults_.FailNth(platform::FileOp::Create, 1, platform::kErrAccessDenied, true);
  }
};

TEST_F(FullStoreTest, ALineTheStoreCannotHoldIsDropped) {
  ASSERT_TRUE(TextAppendLine(*text_, "kept"));   // 80 bytes of the page
  // The line needs 78 bytes but takes up 80, so 16304 bytes fill the page exactly.
  StoreHandle rest = StoreAllocate(16384 - 80);  // and the rest of it
  ASSERT_NE(rest, 0);
  EXPECT_FALSE(TextAppendLine(*text_, "lost"));
  EXPECT_EQ(text_->LineCount, 1);
  EXPECT_EQ(text_->LineHandles[1], 0);
  EXPECT_EQ(TextGetLine(*text_, 1), "kept");
  StoreFree(rest);
  EXPECT_TRUE(TextAppendLine(*text_, "next"));
  EXPECT_EQ(text_->LineCount, 2);
  EXPECT_EQ(TextGetLine(*text_, 2), "next");
  // A line set anew in a block of its own size is written over; one that needs a larger
  // block the store cannot hold leaves the old one.
  rest = StoreAllocate(16384 - 160);
  // Two lines now take 160 bytes and this block the other 16224, so nothing is free.
  ASSERT_NE(rest, 0);
  EXPECT_TRUE(TextSetLine(*text_, 1, "new"));
  EXPECT_EQ(TextGetLine(*text_, 1), "new");
  // Needs 101 bytes where the old block has 78, so it cannot be written over in place.
  EXPECT_FALSE(TextSetLine(*text_, 1, std::string(100, 'n')));
  EXPECT_EQ(TextGetLine(*text_, 1), "new");
  StoreFree(rest);
}

}  // namespace

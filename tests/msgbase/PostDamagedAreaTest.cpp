// Posting into an area whose files are damaged: what the fuzz runs found. A damaged file
// is reported (the READ report, exit code 2) and nothing is numbered from it.
#include <gtest/gtest.h>

#include <climits>

#include "msgbase/MessageText.h"
#include "msgbase/PostMessage.h"
#include "tests/msgbase/AreaFilesFixture.h"

namespace {

using board::Bytes;

class PostDamagedAreaTest : public AreaFilesFixture {
 protected:
  void SetUp() override {
    AreaFilesFixture::SetUp();
    TextInit(text);
    TextAppendLine(text, "Dear member,");
    header.SetFromName("Sysop");
    header.SetToName("ANN ARCHER");
    header.SetSubject("Hello");
    const uint8_t time[2] = {12, 34}, date[3] = {26, 12, 22};
    header.SetPostTime(time);
    header.SetPostDate(date);
  }
  // Posts, expecting the READ report on the header file; then closes the area (as the
  // exit chain would) and answers whether the three files are as they were.
  bool PostIsRefused() {
    const Bytes hdr = board::ReadFileBytes(HdrPath()), msg = board::ReadFileBytes(MsgPath()),
                mbr = board::ReadFileBytes(MbrPath());
    EXPECT_EQ(ExitCodeOf([&] { PostMessage(text, header); }), 2);
    EXPECT_NE(Screen().find("READ Error 100 on file " + HdrPath()), std::string::npos) << Screen();
    CloseArea();
    return board::ReadFileBytes(HdrPath()) == hdr && board::ReadFileBytes(MsgPath()) == msg &&
           board::ReadFileBytes(MbrPath()) == mbr;
  }

  MessageText text;
  MessageHeader header;
};

TEST_F(PostDamagedAreaTest, AStatusWithoutRoomForAnotherMessageIsReported) {
  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
  };
  const Case cases[] = {
      {"highest number at the top", board::status::HighestNumber, INT32_MAX},
      {"negative highest number", board::status::HighestNumber, -5},
      {"message count at the top", board::status::MessageCount, INT32_MAX},
      {"negative message count", board::status::MessageCount, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ClrScr();
    WriteMail(Area("MAIL"), {{"ANN ARCHER"}});
    board::PokeI32(HdrPath(), board::status::FileOffset + c.offset, c.value);
    OpenMail();
    EXPECT_TRUE(PostIsRefused());
  }
}

TEST_F(PostDamagedAreaTest, EveryNumberUpToTheLargestTakenIsReported) {
  // The status says 2147483646 was the highest given, but the index already holds the
  // largest number there is: the post cannot raise its number past it.
  board::AreaFileOptions options;
  board::MessageSpec letter;
  letter.from = "Sysop";
  letter.to = "ANN ARCHER";
  letter.lines = {"earlier"};
  options.messages = {letter};
  options.firstNumber = INT32_MAX;
  WriteMail(Area("MAIL"), {{"ANN ARCHER"}}, options);
  board::PokeI32(HdrPath(), board::status::FileOffset + board::status::HighestNumber, INT32_MAX - 1);
  OpenMail();
  EXPECT_EQ(ExitCodeOf([&] { PostMessage(text, header); }), 2);
  EXPECT_NE(Screen().find("READ Error 100 on file " + HdrPath()), std::string::npos) << Screen();
}

}  // namespace

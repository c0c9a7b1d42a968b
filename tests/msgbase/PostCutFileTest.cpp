// Posting into an area one of whose files ends inside a record (cut short by a crash, a
// full disk or a copy): the record cut short may still hold part of a message, so the posts
// never hand it out again. The same letters posted into the same area left whole show what
// the posts must write: the cut area ends with exactly those bytes, apart from the bytes
// that were cut away.
#include <gtest/gtest.h>

#include <memory>

#include "msgbase/MessageText.h"
#include "msgbase/PostMessage.h"
#include "tests/msgbase/AreaFilesFixture.h"
#include "tools/areacheck/AreaCheck.h"

namespace {

using board::Bytes;

constexpr size_t kCut = 38;

class PostCutFileTest : public AreaFilesFixture {
 protected:
  // Two letters, to ANN and BOB; members ANN, BOB, CAT in a list (ANN at the root, CAT
  // last), so that the letters to ANN and BOB never read CAT's record. No free records:
  // the first post grows the header and text files.
  void WriteArea(const std::string& areaDir) {
    board::AreaFileOptions options;
    for (const char* to : {"ANN", "BOB"}) {
      board::MessageSpec m;
      m.from = "SYSOP";
      m.to = to;
      m.subject = "Earlier";
      m.lines = {std::string("An earlier letter to ") + to + "."};
      options.messages.push_back(m);
    }
    options.memberShape = board::TreeShape::InsertionOrder;
    board::WriteAreaFiles(areaDir, Area("MAIL"), {{"ANN"}, {"BOB"}, {"CAT"}}, options);
  }

  // Three letters, the key generator seeded as at every start (the virtual clock stands).
  void Run(const std::string& areaDir) {
    MessageBaseReset();
    MessageBaseStart();
    ASSERT_TRUE(OpenAreaIn(areaDir + "/", "MAIL", SelectAllFiles));
    auto text = std::make_unique<MessageText>();
    TextInit(*text);
    ASSERT_TRUE(TextAppendLine(*text, "News of the board."));
    MessageHeader header;
    header.SetFromName("SYSOP");
    header.SetSubject("News");
    const uint8_t time[2] = {12, 34}, date[3] = {26, 12, 24};
    header.SetPostTime(time);
    header.SetPostDate(date);
    for (const char* to : {"ANN", "BOB", "ANN"}) {
      header.SetToName(to);
      EXPECT_NE(PostMessage(*text, header), 0) << to;
    }
    TextFree(text);
    CloseArea();
  }
};

TEST_F(PostCutFileTest, ARecordCutShortIsNeverHandedOutAgain) {
  struct Case {
    const char* ext;
    bool grows;  // the posts take new records of that file
  };
  for (const Case c : {Case{".HDR", true}, Case{".MSG", true}, Case{".MBR", false}}) {
    SCOPED_TRACE(c.ext);
    const std::string whole = dir / (std::string("whole") + c.ext), cut = dir / (std::string("cut") + c.ext);
    WriteArea(whole);
    WriteArea(cut);
    const std::string cutPath = cut + "/MAIL" + c.ext;
    const size_t cutLength = board::ReadFileBytes(cutPath).size() - kCut;
    board::TruncateFile(cutPath, cutLength);

    Run(whole);
    Run(cut);

    for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
      SCOPED_TRACE(ext);
      const Bytes expected = board::ReadFileBytes(whole + "/MAIL" + ext);
      const Bytes got = board::ReadFileBytes(cut + "/MAIL" + ext);
      if (std::string(ext) != c.ext) {
        EXPECT_EQ(got, expected);
        continue;
      }
      // Grown, the file is whole again: the rest of the record cut short reads as zeros
      // where no post wrote into it. Not grown, it keeps its length.
      ASSERT_EQ(got.size(), c.grows ? expected.size() : cutLength);
      for (size_t p = 0; p < got.size(); ++p) {
        if (p >= cutLength && p < cutLength + kCut && got[p] == 0) continue;
        ASSERT_EQ(got[p], expected[p]) << "byte " << p;
      }
    }
    // Every message stays whole: the checker finds nothing once the file is whole again.
    if (c.grows) {
      const areacheck::CheckResult r = areacheck::CheckArea(cut, "MAIL");
      EXPECT_TRUE(r.Ok()) << (r.problems.empty() ? r.ioError : r.problems.front().text);
      EXPECT_EQ(r.messages.size(), 5u);
    }
  }
}

}  // namespace

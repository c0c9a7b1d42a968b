// One post, and one batch of posts, stopped at each of its writes in turn: the area files
// are copied just before every write, which is what a node killed at that moment leaves on
// disk. Each copy must hold every other letter whole (the damage, if any, is the letter or
// the batch in flight's, or records lost to the free chain), and a post made into the copy
// afterwards must store its letter without damaging anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>

#include "msgbase/PostMessage.h"
#include "platform/Memory.h"
#include "tests/reliability/Damage.h"
#include "tests/reliability/InProcess.h"
#include "tests/reliability/PostKinds.h"

namespace {

namespace fs = std::filesystem;
using areacheck::CheckResult;

class StopAtEveryWriteTest : public ::testing::TestWithParam<PostKind> {};

// MAIL's three files copied into snaps/N just before the area's N-th write: what a node
// killed at that moment leaves on disk.
void CopyBeforeEveryWrite(InProcessProgram& program, const LiveBoard& board, const fs::path& snaps, int& stops) {
  program.fs.onOp = [&board, snaps, &stops](platform::FileOp op, int64_t) {
    if (op != platform::FileOp::Write) return;
    fs::path d = snaps / std::to_string(++stops);
    fs::create_directories(d);
    for (const char* ext : {".HDR", ".MSG", ".MBR"})
      fs::copy_file(board.mailDir() + "/MAIL" + ext, d / (std::string("MAIL") + ext));
  };
}

// A letter posted into the copy in dir, and the copy's check after it (r): the letter is
// stored whole, ends the area chain and is in its recipient's letter chain.
void PostTheLetterAfter(const LiveBoard& board, const std::string& dir, const std::string& to, CheckResult& r) {
  auto next = InProcessProgram::Letter({"The letter after."});
  ASSERT_TRUE(OpenAreaIn(dir + "/", "MAIL", SelectAllFiles));
  MessageHeader after = InProcessProgram::Header(to, "After");
  EXPECT_NE(PostMessage(*next, after), 0);
  CloseArea();
  r = board.CheckCopy(dir);
  const areacheck::Message* m = nullptr;
  for (const areacheck::Message& x : r.messages)
    if (x.subject == "After") m = &x;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(r.status.lastNumber, m->number);
  EXPECT_FALSE(m->letterOf.empty());
  EXPECT_EQ(m->lines, std::vector<std::string>{"The letter after."});
}

TEST_P(StopAtEveryWriteTest, EachStopLeavesEveryOtherLetterWholeAndTheNextPostWorks) {
  const PostKind& s = GetParam();
  LiveBoardPlan plan;
  plan.users = 30;
  plan.letters = s.letters;
  LiveBoard board(plan);
  const std::string to = board.built().users[1].name;
  InProcessProgram program(board, board.RunDir("run"));
  program.OpenMail();

  // The recipient has letters already, so the post extends a letter chain.
  MessageHeader header = InProcessProgram::Header(to, "Before");
  auto shortLetter = InProcessProgram::Letter(LetterOf(2));
  for (int i = 0; i < 3 + s.sameMinute; ++i) {
    header.SetToName(i < 3 ? to : board.built().users[static_cast<size_t>(i) % board.built().users.size()].name);
    ASSERT_NE(PostMessage(*shortLetter, header), 0);
  }

  auto letter = InProcessProgram::Letter(LetterOf(s.lines));
  header.SetToName(to);
  header.SetSubject("In flight");
  SetPostMemory(s);
  const fs::path snaps = fs::path(board.RunDir("stops"));
  int stops = 0;
  CopyBeforeEveryWrite(program, board, snaps, stops);
  ASSERT_NE(PostMessage(*letter, header), 0);
  program.fs.onOp = nullptr;
  platform::ClearHeapOverride();
  ASSERT_GT(stops, 2);
  EXPECT_TRUE(AreaHolds(board.Check(), s.letters + 4 + s.sameMinute));
  std::cout << "[ stops ] " << s.name << ": " << stops << " writes\n";

  for (int k = 1; k <= stops; ++k) {
    SCOPED_TRACE("stopped before write " + std::to_string(k) + " of " + std::to_string(stops));
    const std::string dir = (snaps / std::to_string(k)).string();
    std::vector<std::string> beyond;
    int32_t record = 0, number = 0;
    CheckResult r = board.CheckCopy(dir);
    EXPECT_NE(JudgeAfterStop(r, &beyond, &record, &number), Verdict::Beyond) << Findings(r);

    CheckResult r2;
    PostTheLetterAfter(board, dir, to, r2);
    if (HasFatalFailure()) return;
    beyond.clear();
    EXPECT_NE(Judge(r2, record, number, false, &beyond), Verdict::Beyond) << Findings(r2);
  }
}

// The same for a batch: three letters posted under one hold (PostInBatch) after a batch of
// two, the area files copied before every write the batch makes, the extensions of the
// files among them. Each copy holds every letter outside the batch whole, the earlier
// batch's included, and a letter posted into it afterwards is stored whole and chained.
TEST_P(StopAtEveryWriteTest, EachStopInABatchLeavesEveryLetterOutsideItWhole) {
  const PostKind& s = GetParam();
  LiveBoardPlan plan;
  plan.users = 30;
  plan.letters = s.letters;
  LiveBoard board(plan);
  const auto& users = board.built().users;
  const std::string to = users[1].name;
  InProcessProgram program(board, board.RunDir("run"));
  program.OpenMail();

  MessageHeader header = InProcessProgram::Header(to, "Before");
  auto shortLetter = InProcessProgram::Letter(LetterOf(2));
  for (int i = 0; i < 2 + s.sameMinute; ++i) {
    header.SetToName(i < 2 ? to : users[static_cast<size_t>(i) % users.size()].name);
    ASSERT_NE(PostMessage(*shortLetter, header), 0);
  }
  SetPostMemory(s);
  auto letter = InProcessProgram::Letter(LetterOf(s.lines));
  header.SetSubject("Earlier batch");
  for (const std::string& name : {to, users[3].name}) {
    header.SetToName(name);
    ASSERT_NE(PostInBatch(*letter, header), 0);
  }
  EndBatch();

  const fs::path snaps = fs::path(board.RunDir("stops"));
  int stops = 0;
  CopyBeforeEveryWrite(program, board, snaps, stops);
  header.SetSubject("In flight");
  for (const std::string& name : {to, std::string("Nobody Atall"), users[2].name}) {
    header.SetToName(name);
    ASSERT_NE(PostInBatch(*letter, header), 0);
  }
  EndBatch();
  program.fs.onOp = nullptr;
  platform::ClearHeapOverride();
  ASSERT_GT(stops, 2);
  EXPECT_TRUE(AreaHolds(board.Check(), s.letters + 2 + s.sameMinute + 5));
  std::cout << "[ stops ] a batch, " << s.name << ": " << stops << " writes\n";

  for (int k = 1; k <= stops; ++k) {
    SCOPED_TRACE("stopped before write " + std::to_string(k) + " of " + std::to_string(stops));
    const std::string dir = (snaps / std::to_string(k)).string();
    std::vector<std::string> beyond;
    std::vector<PostedLetter> flight;
    CheckResult r = board.CheckCopy(dir);
    EXPECT_NE(JudgeAfterBatchStop(r, 3, &flight, &beyond), Verdict::Beyond) << Findings(r);
    std::set<int32_t> inFlight;
    for (const PostedLetter& l : flight) inFlight.insert(l.record);
    for (const areacheck::Message& m : r.messages)
      EXPECT_TRUE(!inFlight.count(m.record) || m.subject == "In flight") << "HDR record " << m.record;

    CheckResult r2;
    PostTheLetterAfter(board, dir, to, r2);
    if (HasFatalFailure()) return;
    beyond.clear();
    EXPECT_NE(JudgeLetters(r2, flight, &beyond), Verdict::Beyond) << Findings(r2);
  }
}

INSTANTIATE_TEST_SUITE_P(Posts, StopAtEveryWriteTest, ::testing::ValuesIn(kPostKinds),
                         [](const ::testing::TestParamInfo<PostKind>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace

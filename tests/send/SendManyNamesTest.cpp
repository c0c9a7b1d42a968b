// Runs restricted to long name lists: a stop is honoured at every step before the first
// letter, within the steps that take long too, and such a stop posts nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "tests/send/SendFixture.h"

namespace {

// The stop comes with each file operation of the run in turn, until one run has posted its
// first letter. Up to then each run ends at once with exit 75 and one line naming where it
// was, leaving the board as it was; a stop while the name list is read or its names are
// looked up reads nothing more of either.
TEST_F(SendTest, AStopBeforeTheFirstLetterIsHonouredAtEveryStep) {
  board::BoardResult b = Board("b", 300);
  // Every user's name, between comment lines: a list of several reads.
  std::string list;
  for (const board::UserSpec& u : b.users) list += "# a comment line that names nobody at all\n" + u.name + "\n";
  ASSERT_GT(list.size(), 3u * 4096);
  WriteFile(dir / "run/names.txt", list);
  WriteFile(dir / "run/letter.txt", "Hello\n");
  const std::vector<std::string> args = {"-b", b.dir, "-T", "names.txt", "-l", "letter.txt", "-f", "a", "-s", "b",
                                         "--skip-unknown", "-q"};
  const auto pristine = Snapshot(b.dir);
  std::set<std::string> seen;
  bool posted = false;
  for (int64_t at = 1; !posted && at < 10000; ++at) {
    SCOPED_TRACE(at);
    fs.ResetCounts();
    int64_t readsAtStop = -1;
    fs.onOp = [&](platform::FileOp op, int64_t) {
      if (fs.TotalCount() != at) return;
      platform::RequestStop(SIGTERM);
      readsAtStop = fs.Count(platform::FileOp::Read) - (op == platform::FileOp::Read ? 1 : 0);
    };
    SendResult r = Send(args);
    fs.onOp = nullptr;
    ASSERT_GE(readsAtStop, 0) << "the run ended before its operation " << at;
    const std::vector<std::string> lines = r.ErrLines();
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(r.code, ExitStopped);
    const std::string& line = lines[0];
    static const std::string kWhile = "letterdrop-send: stopped by SIGTERM while ";
    if (line.starts_with(kWhile)) {
      const std::string step = line.substr(kWhile.size());
      seen.insert(step);
      if (step == "reading the name list: no letter sent" || step == "looking up the names: no letter sent") {
        // The read under way when the stop came is the last.
        EXPECT_LE(fs.Count(platform::FileOp::Read), readsAtStop + 1);
      }
      EXPECT_TRUE(Snapshot(b.dir) == pristine);
    } else {
      // The users are being read: a letter under way is finished, then the run stops.
      EXPECT_TRUE(line.starts_with("letterdrop-send: stopped by SIGTERM after user record ")) << line;
      posted = !Mail(b).messages.empty();
      if (!posted) {
        EXPECT_EQ(line, "letterdrop-send: stopped by SIGTERM after user record 0 of 300: 0 users scanned, 0 notified");
      }
    }
  }
  EXPECT_TRUE(posted);
  EXPECT_EQ(seen, (std::set<std::string>{"reading the name list: no letter sent", "opening the board: no letter sent",
                                         "reading the letter: no letter sent", "looking up the names: no letter sent"}));
  EXPECT_EQ(Mail(b).messages.size(), 1u);
}

}  // namespace

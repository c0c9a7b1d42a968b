// Runs restricted to long name lists: a stop is honoured at every step before the first
// letter, within the steps that take long too, and such a stop posts nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>
#include <string>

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
                                         "reading the letter: no letter sent", "looking up the names: no letter sent",
                                         "reporting the names: no letter sent"}));
  EXPECT_EQ(Mail(b).messages.size(), 1u);
}

// The lines for names that reach nobody: a stop asked for while they are written (a long
// list to a slow terminal) ends the run there, with nothing posted.
class StopAtText : public std::stringbuf {
 public:
  explicit StopAtText(std::string text) : text_(std::move(text)) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize put = std::stringbuf::xsputn(s, n);
    if (!stopped_ && str().find(text_) != std::string::npos) {
      stopped_ = true;
      platform::RequestStop(SIGTERM);
    }
    return put;
  }

 private:
  std::string text_;
  bool stopped_ = false;
};

TEST_F(SendTest, AStopWhileTheMissedNamesAreReportedEndsTheReport) {
  board::BoardResult b = Board("b", 40);
  std::string list = b.users[0].name + "\n";
  for (int i = 0; i < 1000; ++i) list += "Nobody Called " + std::to_string(i) + "\n";
  WriteFile(dir / "run/names.txt", list);
  WriteFile(dir / "run/letter.txt", "Hello\n");
  const auto pristine = Snapshot(b.dir);
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    std::vector<std::string> args = {"-b", b.dir, "-T", "names.txt", "-l", "letter.txt", "-f", "a", "-s", "b"};
    if (skip) args.push_back("--skip-unknown");
    ResetProgramModules();
    std::ostringstream out;
    StopAtText errBuf("'Nobody Called 0'");
    std::ostream err(&errBuf);
    SendIo io;
    io.Out = &out;
    io.Err = &err;
    EXPECT_EQ(LetterdropSend(args, io), ExitStopped);
    const std::string text = errBuf.str();
    EXPECT_EQ(text.find("Nobody Called 1'"), std::string::npos) << text;
    EXPECT_NE(text.find("letterdrop-send: stopped by SIGTERM while reporting the names: no letter sent\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(Snapshot(b.dir) == pristine);
  }
}

}  // namespace

// The area checker run over and over while letterdrop-send, a process of its own, posts
// to every user of a multinode board: each check copies the area under the posting
// nodes' locks, so it sees only whole posts and finds nothing wrong. The short form mails
// 3,000 users; the long form (LETTERDROP_RELIABILITY=long, as scripts/reliability runs it)
// 20,000, and LETTERDROP_CHECK_USERS=N any number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "tests/send/SendFixture.h"

namespace {

const std::string kSend = std::string(LETTERDROP_BINARY_DIR) + "/letterdrop-send";

int UsersToMail() {
  const char* v = std::getenv("LETTERDROP_CHECK_USERS");
  const int n = v ? std::atoi(v) : 0;
  if (n > 0) return n;
  const char* form = std::getenv("LETTERDROP_RELIABILITY");
  return form && std::string(form) == "long" ? 20000 : 3000;
}

pid_t StartSender(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kSend.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kSend.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

TEST_F(SendTest, ChecksDuringALiveRunFindNothingWrong) {
  ASSERT_TRUE(std::filesystem::exists(kSend)) << kSend;
  // The checks run on the real clock, against a real process.
  platform::SetClock(nullptr);
  platform::SetFileSystem(nullptr);
  board::BoardSpec plan;
  plan.writeAreaIndex = true;
  plan.userCount = UsersToMail();
  plan.areas = board::DefaultAreas();
  plan.config.nodeCount = 3;  // the sender takes the region locks
  board::BoardResult b = board::BuildBoard(dir / "b", plan);
  // Long enough to take a dozen text blocks, so a post has many writes to be caught in.
  std::string letter;
  for (int i = 0; i < 40; ++i) letter += "Line " + std::to_string(i) + " of a letter to everybody on the board.\n";
  WriteFile(dir / "run/letter.txt", letter);

  std::string areaDir, aliases, error;
  ASSERT_TRUE(areacheck::FindAreaDirectory(b.dir, "MAIL", areaDir, aliases, error)) << error;
  areacheck::CheckOptions locked;
  locked.aliasPath = aliases;
  areacheck::CheckOptions unlocked = locked;
  unlocked.lock = false;

  const pid_t sender = StartSender({"-b", b.dir, "-l", dir / "run/letter.txt", "-f", "SYSOP", "-s", "Live", "-q"});
  ASSERT_GT(sender, 0);
  // Checkers of their own, as sysops running ld-checkarea would be, each over and over
  // until the run has ended.
  std::atomic<bool> running{true};
  struct Tally {
    int checks = 0;
    std::vector<std::string> found;
  };
  constexpr int kCheckers = 4;
  std::vector<Tally> tallies(kCheckers);
  std::vector<std::thread> checkers;
  for (int k = 0; k < kCheckers; ++k) {
    checkers.emplace_back([&, k] {
      Tally& t = tallies[static_cast<size_t>(k)];
      while (running) {
        areacheck::CheckResult r = areacheck::CheckArea(areaDir, "MAIL", locked);
        ++t.checks;
        if (!r.ioError.empty()) t.found.push_back(r.ioError);
        for (const areacheck::Problem& p : r.problems) t.found.push_back(p.text);
        for (const areacheck::Problem& p : r.warnings) t.found.push_back(p.text);
      }
    });
  }
  // Meanwhile, for comparison, what a check without the locks sees: the sender is stopped
  // now and then (SIGSTOP, which it cannot notice), most often inside a post, since a post
  // holds the locks for nearly all of its time; the files are checked as they stand and
  // the sender goes on. Such a check catches a post half made.
  int status = 0;
  int unlockedChecks = 0, unlockedDamaged = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(sender, SIGSTOP);
    if (waitpid(sender, &status, WUNTRACED) != sender || !WIFSTOPPED(status)) break;  // the run has ended
    ++unlockedChecks;
    const areacheck::CheckResult r = areacheck::CheckArea(areaDir, "MAIL", unlocked);
    if (!r.Ok() || !r.warnings.empty()) ++unlockedDamaged;
    kill(sender, SIGCONT);
  }
  running = false;
  for (std::thread& t : checkers) t.join();
  int checks = 0;
  std::vector<std::string> found;
  for (const Tally& t : tallies) {
    checks += t.checks;
    found.insert(found.end(), t.found.begin(), t.found.end());
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(found.empty()) << found.size() << " findings, the first: " << (found.empty() ? "" : found.front());
  EXPECT_GE(checks, 3);
  // The locks are what keeps the checks sound: without them the same run shows posts half
  // made (records written that nothing links to yet, or links to what is not written).
  EXPECT_GE(unlockedDamaged, 1) << unlockedChecks << " checks without the locks";
  areacheck::CheckResult last = Mail(b);
  EXPECT_TRUE(last.Ok());
  EXPECT_GT(last.messages.size(), static_cast<size_t>(plan.userCount) / 2);
  std::cout << "[ checks during a live run: " << plan.userCount << " users, " << checks
            << " checks under the locks found nothing; " << unlockedDamaged << " of " << unlockedChecks
            << " checks without them caught a post half made ]\n";
}

}  // namespace

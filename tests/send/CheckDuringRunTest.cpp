// The area checker run over and over while letterdrop-send, a process of its own, posts
// to every user of a multinode board: each check copies the area under the posting
// nodes' locks, so it sees only whole posts and finds nothing wrong. The short form mails
// 3,000 users; LETTERDROP_CHECK_USERS=20000 (scripts/reliability does) is the long one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "tests/send/SendFixture.h"

namespace {

const std::string kSend = std::string(LETTERDROP_BINARY_DIR) + "/letterdrop-send";

int UsersToMail() {
  const char* v = std::getenv("LETTERDROP_CHECK_USERS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 3000;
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
  WriteFile(dir / "run/letter.txt", "A letter to everybody,\nlong enough to take two text blocks.\n" +
                                        std::string(300, 'x') + "\n");

  const pid_t sender = StartSender({"-b", b.dir, "-l", dir / "run/letter.txt", "-f", "SYSOP", "-s", "Live", "-q"});
  ASSERT_GT(sender, 0);
  areacheck::CheckOptions unlocked;
  unlocked.lock = false;
  int checks = 0, unlockedChecks = 0, unlockedDamaged = 0, status = 0;
  std::vector<std::string> found;
  for (bool running = true; running;) {
    running = waitpid(sender, &status, WNOHANG) == 0;
    areacheck::CheckResult r = Mail(b);
    ++checks;
    if (!r.Ok()) {
      found.push_back(r.ioError);
      for (const areacheck::Problem& p : r.problems) found.push_back(p.text);
    }
    // For comparison only, every other time: a copy taken without the locks may catch a
    // post half made.
    if (running && checks % 2 == 0) {
      std::string areaDir, aliases, error;
      areacheck::FindAreaDirectory(b.dir, "MAIL", areaDir, aliases, error);
      ++unlockedChecks;
      if (!areacheck::CheckArea(areaDir, "MAIL", unlocked).Ok()) ++unlockedDamaged;
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(found.empty()) << found.size() << " findings, the first: " << found.front();
  EXPECT_GE(checks, 3);
  areacheck::CheckResult last = Mail(b);
  EXPECT_TRUE(last.Ok());
  EXPECT_GT(last.messages.size(), static_cast<size_t>(plan.userCount) / 2);
  std::cout << "users " << plan.userCount << ": " << checks << " locked checks found nothing; " << unlockedDamaged
            << " of " << unlockedChecks << " checks without the locks saw damage\n";
}

}  // namespace

// A program started with standard descriptors closed: each closed one is on /dev/null
// before anything is opened, so the board's files never become descriptors 0 to 2.
#include "platform/StandardDescriptors.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

// Looks at the calling process's own descriptors, so the child has to ask for itself. A failed
// readlink counts as closed.
std::string Target(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // readlink writes no terminating zero, so the length has to come from n.
  return n < 0 ? "closed" : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

TEST(StandardDescriptorsTest, EachClosedOneIsOnDevNullAndTheOthersAreLeftAlone) {
  TempDir dir;
  const std::string config = dir / "CONFIG.SL2";
  std::ofstream(config, std::ios::binary) << std::string(100, 'c');
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd);
    SCOPED_TRACE("closed: " + name);
    std::vector<std::string> before;
    // The child inherits these, so a descriptor not in the case must still show the same target
    // there.
    for (int fd = 0; fd <= 2; ++fd) before.push_back(Target(fd));
    // In a process of its own: the test runner keeps its own descriptors.
    ChildProcess child([&](ChildProcess::Channel& ch) {
      for (int fd : closed) close(fd);
      platform::FillClosedStandardDescriptors();
      // The parent receives in this order: three targets, then the result of the open.
      for (int fd = 0; fd <= 2; ++fd) ch.Send(Target(fd));
      platform::FileHandle h = platform::kNoHandle;
      // A new descriptor takes the lowest free number, so with 0 still closed this file would
      // become descriptor 0.
      const int code = platform::RealFileSystem().Open(config, true, &h);
      ch.Send(std::to_string(code) + " " + std::to_string(h));
      return 0;
    });
    for (int fd = 0; fd <= 2; ++fd) {
      const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      EXPECT_EQ(child.Receive(), wasClosed ? "/dev/null" : before[static_cast<size_t>(fd)]) << "descriptor " << fd;
    }
    const std::string opened = child.Receive();
    // A good open reads like "0 3": code, space, handle. Stopping here keeps a failed open's
    // handle from being judged below.
    ASSERT_EQ(opened.substr(0, 2), "0 ") << opened;
    EXPECT_GT(std::stoi(opened.substr(2)), 2) << "CONFIG.SL2 became a standard descriptor";
    EXPECT_EQ(child.Wait(), 0);
  }
}

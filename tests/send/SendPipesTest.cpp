// The letter and the name lists through pipes, FIFOs and standard input, as a script gives
// them ("-l <(fortune)", "-T <(cut -f2 vip.tsv)", "... | letterdrop-send -T -"): read with
// the bounds of a plain file, and a stop heard while the run waits on one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/send/SendFixture.h"
#include "tests/support/PollWait.h"

namespace {

// A pipe as "<(command)" gives one: bytes written (all of them, when they fit the pipe's
// buffer, and the writer closed unless kept), read by the name /dev/fd/N.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(ends_), 0); }
  ~Pipe() {
    CloseWriter();
    CloseReader();
  }
  std::string Name() const { return "/dev/fd/" + std::to_string(ends_[0]); }
  void Write(const std::string& bytes) {
    EXPECT_EQ(write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }
  // The test's own end: once the run has closed its end too, the pipe has no reader left.
  void CloseReader() {
    if (ends_[0] >= 0) close(ends_[0]);
    ends_[0] = -1;
  }
  int WriteEnd() const { return ends_[1]; }

 private:
  int ends_[2] = {-1, -1};
};

class SendPipesTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    b = Board("b", 12, 20);
  }
  // The names of the MAIL area's letters, in the order stored, and the lines of the first.
  std::vector<std::string> Recipients() {
    std::vector<std::string> to;
    for (const areacheck::Message& m : Mail(b).messages) to.push_back(m.to);
    return to;
  }
  board::BoardResult b;
};

TEST_F(SendPipesTest, TheLetterAndTheNamesComeThroughPipesAndStandardInput) {
  const std::string& ann = b.users[1].name;
  const std::string& bob = b.users[2].name;
  {
    SCOPED_TRACE("both through pipes");
    Pipe letter, names;
    letter.Write("Hello through a pipe\r\nSecond line\r\n");
    letter.CloseWriter();
    names.Write("# the list\n" + ann + "\n\n" + bob + "\n");
    names.CloseWriter();
    SendResult r = Send({"-b", b.dir, "-q", "-T", names.Name(), "-l", letter.Name(), "-f", "sysop", "-s", "Hi"});
    EXPECT_EQ(r.code, ExitDone) << r.err;
    EXPECT_EQ(r.err, "");
    areacheck::CheckResult area = Mail(b);
    ASSERT_EQ(area.messages.size(), 2u);
    EXPECT_EQ(area.messages[0].lines[0], "Hello through a pipe");
    EXPECT_EQ(area.messages[0].lines[1], "Second line");
  }
  {
    SCOPED_TRACE("the names from standard input, the letter through a FIFO");
    const std::string fifo = dir / "run/letter.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer comes when the run has opened the FIFO, as a command's would.
    std::thread writer([&] { WriteFile(fifo, "From a FIFO\n"); });
    std::istringstream in(ann + "\n");
    input = &in;
    SendResult r = Send({"-b", b.dir, "-q", "--to-list", "-", "-l", fifo, "-f", "sysop", "-s", "Hi"});
    input = nullptr;
    writer.join();
    EXPECT_EQ(r.code, ExitDone) << r.err;
    areacheck::CheckResult area = Mail(b);
    ASSERT_EQ(area.messages.size(), 3u);
    EXPECT_EQ(area.messages[2].lines[0], "From a FIFO");
  }
  EXPECT_EQ(Recipients(), (std::vector<std::string>{ann, bob, ann}));
}

// A letter that keeps coming: read no further than the MAIL area's line limit can use, as
// a plain file or standard input is, and the writer finds the pipe closed.
TEST_F(SendPipesTest, ALetterThroughAPipeIsReadWithTheBoundsOfAFile) {
  Pipe letter;
  std::thread writer([fd = letter.WriteEnd()] {
    // A closed pipe answers EPIPE here, not a SIGPIPE for the test program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const std::string line = "Another line of the letter\n";
    for (int i = 0; i < 100000; ++i)
      if (write(fd, line.data(), line.size()) < 0) break;
  });
  SendResult r = Send({"-b", b.dir, "--to", "sysop", "-l", letter.Name(), "-f", "a", "-s", "b"});
  // The run has closed its end: with the test's closed too, the writer's next write fails.
  letter.CloseReader();
  writer.join();
  EXPECT_EQ(r.code, ExitDone) << r.err;
  EXPECT_EQ(r.ErrLines().at(0),
            "letterdrop-send: warning: the letter is more than 20 lines (the MAIL area's limit); it is cut there");
  areacheck::CheckResult area = Mail(b);
  ASSERT_EQ(area.messages.size(), 1u);
  EXPECT_EQ(area.messages[0].lines.size(), 20u);
  EXPECT_LT(fs.BytesRead(), 1'000'000);  // the board and the limit's lines, not the 2.7 MB written
}

// A command in front of the run that never writes (or hangs): a stop while the run waits
// on its pipe ends the run at once, with nothing posted.
TEST_F(SendPipesTest, AStopWhileTheRunWaitsOnAPipeEndsIt) {
  struct Case {
    const char* what;
    bool names;  // the silent pipe is the name list, else the letter
    const char* line;
  };
  const Case cases[] = {
      {"the letter", false, "letterdrop-send: stopped by SIGTERM while reading the letter: no letter sent"},
      {"a name list", true, "letterdrop-send: stopped by SIGTERM while reading the name list: no letter sent"},
  };
  WriteFile(dir / "run/letter.txt", "Hello\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Snapshot(b.dir);
    Pipe silent;  // its writer stays open and writes nothing
    const pid_t run = gettid();
    std::thread stopper([run] {
      WaitUntilInPoll(run);
      platform::RequestStop(SIGTERM);
    });
    std::vector<std::string> args = {"-b", b.dir, "-f", "a", "-s", "b", "--log", "run.jsonl"};
    if (c.names)
      args.insert(args.end(), {"-l", "letter.txt", "-T", silent.Name()});
    else
      args.insert(args.end(), {"-l", silent.Name()});
    SendResult r = Send(args);
    stopper.join();
    platform::ResetSignals();
    EXPECT_EQ(r.code, ExitStopped);
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(Snapshot(b.dir) == before);
    EXPECT_EQ(ReadFile(dir / "run/run.jsonl"), "");  // the run never reached the users
  }
}

// A pipe whose read fails is an I/O error, as a file's is.
TEST_F(SendPipesTest, APipeThatCannotBeReadIsAnIoError) {
  Pipe letter;
  letter.Write("Hello\n");
  letter.CloseWriter();
  fs.FailNth(platform::FileOp::StreamRead, 1, platform::kErrReadFault);
  SendResult r = Send({"-b", b.dir, "--to", "sysop", "-l", letter.Name(), "-f", "a", "-s", "b"});
  EXPECT_EQ(r.code, ExitIoError);
  EXPECT_NE(r.err.find("Runtime error 30 (read fault): reading"), std::string::npos) << r.err << r.out;
  EXPECT_EQ(Mail(b).messages.size(), 0u);
}

}  // namespace

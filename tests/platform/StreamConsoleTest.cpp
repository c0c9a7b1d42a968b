#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Signals.h"
#include "platform/StreamConsole.h"
#include "tests/support/TempDir.h"

using namespace platform;

class StreamConsoleTest : public ::testing::Test {
 protected:
  // Starts the stream console with these bytes as standard input.
  void StartWithInput(const std::string& keys) {
    std::ofstream(dir / "keys", std::ios::binary) << keys;
    ASSERT_EQ(RealFileSystem().Open(dir / "keys", false, &in), kErrNone);
    ASSERT_EQ(RealFileSystem().Create(dir / "screen", &out), kErrNone);
    ConsoleStart(std::make_unique<StreamConsole>(in, out));
  }
  void TearDown() override {
    // The stream console is replaced first, so that its two handles are not closed while it is
    // still installed.
    ConsoleStartMemory();
    RealFileSystem().Close(in);
    RealFileSystem().Close(out);
    // Drops handlers a test pushed; they may refer to locals that are gone.
    ResetExitChain();
  }
  std::string Output() {
    std::ifstream f(dir / "screen", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  TempDir dir;
  FileHandle in = kNoHandle, out = kNoHandle;
};

TEST_F(StreamConsoleTest, KeysAreTheInputBytesAsTheyAre) {
  // The length is given because the zero byte would otherwise end the string after three bytes.
  StartWithInput(std::string("a\r\033\0D\n", 6));
  std::vector<int> got;
  for (int i = 0; i < 6; ++i) got.push_back(ReadChar());
  EXPECT_EQ(got, (std::vector<int>{'a', 13, 27, 0, 68, 10}));
}

TEST_F(StreamConsoleTest, EndOfInputWhileWaitingEndsTheProgramCleanly) {
  StartWithInput("y");
  bool chainRan = false;
  int code = RunProgram([&] {
    PushExitHandler([&] { chainRan = true; });
    WriteLn("Send this letter?");
    EXPECT_EQ(ReadChar(), 'y');
    // At the end of input, asking for a key just answers false; it is the wait that ends the
    // program.
    EXPECT_FALSE(KeyPressed());
    ReadChar();  // no key will come
    ADD_FAILURE() << "the wait went on past the end of input";
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(chainRan);
  EXPECT_EQ(Output(), "Send this letter?\n");
}

TEST_F(StreamConsoleTest, AStopRequestEndsAKeyWait) {
  StartWithInput("ab");
  EXPECT_EQ(ReadChar(), 'a');
  RequestStop(15);             // SIGTERM
  EXPECT_EQ(ReadChar(), 'b');  // a key already there is still read
  try {
    ReadChar();
    ADD_FAILURE() << "the wait went on after the stop request";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  ResetSignals();
}

TEST_F(StreamConsoleTest, TheLastScreenIsWrittenOnce) {
  StartWithInput("");
  GotoXY(3, 2);
  Write("Done");
  ConsoleFinish();
  ConsoleFinish();
  // Row 1 is an empty line and column 3 gives two spaces; the second finish adds nothing.
  EXPECT_EQ(Output(), "\n  Done\n");
}

// The cells hold code page 437: the stream gets UTF-8, and a control byte a letter put in
// a cell (the preview shows the letter's lines) comes out as \xNN.
TEST_F(StreamConsoleTest, TheLastScreenIsUtf8WithControlBytesShown) {
  StartWithInput("");
  Write("\xC9\xCD\xBB caf\x82 \x1b]0;t\x1b[31m");
  ConsoleFinish();
  EXPECT_EQ(Output(), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9 \\x1B]0;t\\x1B[31m\n");
}

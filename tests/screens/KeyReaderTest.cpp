#include "app/screens/KeyReader.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "platform/Console.h"
#include "tests/support/KeyScript.h"

namespace {

// Keys that arrive late: every byte is preceded by a number of polls that find nothing,
// as at a real keyboard.
class SlowKeys : public platform::ConsoleBackend {
 public:
  SlowKeys(std::initializer_list<uint8_t> bytes, int emptyPolls)
      : bytes_(bytes), emptyPolls_(emptyPolls), pending_(emptyPolls) {}
  bool KeyWaiting() override {
    if (pending_ > 0) {
      --pending_;
      return false;
    }
    return !bytes_.empty();
  }
  uint8_t ReadByte() override {
    uint8_t b = bytes_.front();
    bytes_.pop_front();
    pending_ = emptyPolls_;
    return b;
  }
  void Idle() override {
    ++idleCalls;
    if (bytes_.empty()) throw platform::KeysExhausted{};
  }
  int idleCalls = 0;

 private:
  std::deque<uint8_t> bytes_;
  int emptyPolls_;
  int pending_;
};

TEST(ReadKeyCode, OrdinaryAndExtendedKeys) {
  struct Case {
    Script script;
    int16_t want;
  };
  const Case cases[] = {
      {{"a"}, 'a'},
      {{"\r"}, KeyEnter},
      {{"\x1b"}, KeyEsc},
      {{"\x1a"}, KeyCtrlZ},
      {{"\x08"}, KeyBackspace},
      {{"\xe9"}, 233},  // a CP437 letter stays positive
      {{-68}, KeyF10},
      {{-72}, KeyUp},
      {{-80}, KeyDown},
      {{-83}, KeyDel},
      {{-59}, -59},  // F1: no name, still its scan code negated
  };
  for (const Case& c : cases) {
    auto& keys = platform::ConsoleStartMemory();
    PushScript(keys, c.script);
    EXPECT_EQ(ReadKeyCode(), c.want);
    EXPECT_EQ(keys.KeysLeft(), 0u);
  }
}

TEST(ReadKeyCode, GivesTimeBackOnEveryEmptyPollOfBothBytes) {
  auto slow = std::make_unique<SlowKeys>(std::initializer_list<uint8_t>{0, 68}, 3);
  SlowKeys& keys = *slow;
  platform::ConsoleStart(std::move(slow));
  EXPECT_EQ(ReadKeyCode(), KeyF10);
  EXPECT_EQ(keys.idleCalls, 6);
}

TEST(ReadKeyCode, ScriptRunningOutEndsTheWait) {
  auto& keys = platform::ConsoleStartMemory();
  EXPECT_THROW(ReadKeyCode(), platform::KeysExhausted);
  keys.PushKeys(std::string_view("\0", 1));  // half an extended key
  EXPECT_THROW(ReadKeyCode(), platform::KeysExhausted);
}

}  // namespace

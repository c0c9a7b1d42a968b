#include "app/screens/KeyReader.h"

#include "files/Multitasker.h"
#include "platform/Console.h"

namespace {

// Both bytes of an extended key are waited for this way: a node sitting at a screen must
// not keep the processor from the other nodes.
uint8_t WaitForKeyByte() {
  while (!platform::KeyPressed()) ReleaseTimeSlice();
  return platform::ReadChar();
}

}  // namespace

int16_t ReadKeyCode() {
  uint8_t ch = WaitForKeyByte();
  if (ch != 0) return ch;
  return static_cast<int16_t>(-WaitForKeyByte());
}

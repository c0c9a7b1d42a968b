#include "files/Multitasker.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/Signals.h"

uint8_t Environment = PlainDos;
bool IdleCallWorks = true;
uint8_t DelayMethod = 1;

void DetectMultitasker() {
  IdleCallWorks = true;
  DelayMethod = 1;
  Environment = PlainDos;
}

// A hang-up or termination request that arrives while the program waits for a key ends
// it here: nothing is half done at a keyboard wait, and the exit chain releases the rest.
void ReleaseTimeSlice() {
  if (platform::StopRequested()) platform::EndProgram(0);
  platform::ConsoleIdle();
}

void DelayTicks(int16_t n) {
  if (n < 0) n = 0;
  switch (DelayMethod) {
    case 0:
    case 2: platform::SleepTicks(n); break;
    case 1: platform::TheClock().SleepMs((n * 5 + n / 2) * 10); break;
    default: break;
  }
}

void AdvanceDosDate() {}

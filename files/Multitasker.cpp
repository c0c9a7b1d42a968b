#include "files/Multitasker.h"

#include "platform/Clock.h"
#include "platform/Console.h"

uint8_t Environment = PlainDos;
bool IdleCallWorks = true;
uint8_t DelayMethod = 1;

void DetectMultitasker() {
  IdleCallWorks = true;
  DelayMethod = 1;
  Environment = PlainDos;
}

void ReleaseTimeSlice() { platform::ConsoleIdle(); }

void DelayTicks(int16_t n) {
  if (n < 0) n = 0;
  switch (DelayMethod) {
    case 0:
    case 2:
      platform::SleepTicks(n);
      break;
    case 1:
      platform::TheClock().SleepMs((n * 5 + n / 2) * 10);
      break;
    default:
      break;
  }
}

void AdvanceDosDate() {}

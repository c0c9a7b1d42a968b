// Giving time back while the program waits, and pauses counted in PC clock ticks.
// On Linux there is no multitasker to detect: waiting sleeps until the terminal has a key
// for the program (or a signal comes), and a pause is a sleep on the clock in use (virtual
// in tests).
#pragma once

#include <cstdint>

enum : uint8_t { PlainDos = 0, DoubleDos = 1, DesqView = 2, WindowsStandard = 3, WindowsEnhanced = 4, Os2 = 5 };

// Which multitasker the program runs under (one of the above), not the process environment.
extern uint8_t Environment;
extern bool IdleCallWorks;
extern uint8_t DelayMethod;  // 0, 1, 2 pause; any other value: pauses return at once

void DetectMultitasker();
void ReleaseTimeSlice();
void DelayTicks(int16_t n);
// Moving the date on is DOS's business; on Linux the system date is never touched.
void AdvanceDosDate();

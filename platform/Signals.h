// Signals: Ctrl+C is a key, not a way out; a hang-up or a termination request is
// recorded, and the program acts on it where it is safe (never inside a post).
#pragma once

namespace platform {

void InstallSignalHandlers();
// A hang-up or termination was asked for (0 when none; else the signal number).
int StopSignal();
bool StopRequested();
// After a hang-up the terminal is gone: console output is dropped from then on.
bool TerminalGone();
void RequestStop(int signalNumber);  // what the handlers do; tests call it directly
void ResetSignals();

}  // namespace platform

// Signals: Ctrl+C is a key, not a way out; a hang-up or a termination request is
// recorded, and the program acts on it where it is safe (never inside a post).
#pragma once

#include <string>

namespace platform {

void InstallSignalHandlers();
// For a program with no keyboard (the scripted mailer): Ctrl+C asks for a stop too, like a
// hang-up or a termination request; interrupted system calls are restarted.
void InstallStopSignalHandlers();
// A hang-up or termination was asked for (0 when none; else the signal number).
int StopSignal();
// "SIGHUP", "SIGINT", "SIGTERM" or "signal N" for StopSignal(); empty when none.
std::string StopSignalName();
bool StopRequested();
// After a hang-up the terminal is gone: console output is dropped from then on.
bool TerminalGone();
void RequestStop(int signalNumber);  // what the handlers do; tests call it directly
void ResetSignals();

}  // namespace platform

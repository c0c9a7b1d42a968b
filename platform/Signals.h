// Signals: Ctrl+C is a key, not a way out; a hang-up or a termination request is
// recorded, and the program acts on it where it is safe (never inside a post).
//
// A stop of the job (SIGTSTP, SIGTTIN, SIGTTOU: Ctrl+Z in the shell, or the terminal used
// from the background) never stops the program while it holds one of the board's locks:
// the other nodes would wait for it as long as the job stays stopped, and give up. The
// stop is recorded and taken at the next point where no lock is held (TakeJobStop:
// between two letters, and at every key wait), so the letter being stored is whole
// first. Taking it lets the terminal go, stops the process as the signal itself would,
// and after SIGCONT takes the terminal back and redraws the screen. A program with no
// screen (InstallStopSignalHandlers) that holds no lock when the signal comes stops at
// once, in whatever it was doing (reading its letter, waiting for a lock).
#pragma once

#include <functional>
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
// A descriptor that turns readable once a stop is requested (a pipe the handlers write a
// byte to), for a wait on input that must end at a stop; -1 when none could be made.
int StopWakeDescriptor();
// Takes what the handlers wrote out of it, once the stop it stood for has been seen to.
void DrainStopWake();
void ResetSignals();

// The board's locks this process holds, as their takers count them: one more before a
// lock is tried (and one less when the try fails), one less once a lock is released, so
// that the count is never below what is held, even for a signal that comes in between.
void LockTaking();
void LockReleased();
int LocksHeld();

// A stop of the job was asked for and not taken yet (0 when none; else the signal).
int JobStopSignal();
void RequestJobStop(int signalNumber);  // what the handlers do; tests call it directly
// Takes the stop asked for, if any and if no lock is held: answers whether it stopped.
bool TakeJobStop();
// Tests: what taking a stop does instead of stopping the process (nullptr: stop it).
// The console lets the terminal go before it and takes it back after it all the same.
void SetJobStopAction(std::function<void()> action);

}  // namespace platform

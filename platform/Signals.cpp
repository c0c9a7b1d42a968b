#include "platform/Signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

#include "platform/Console.h"

namespace platform {
namespace {
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_jobStop = 0;
// Written only outside the handlers; the handlers read it.
volatile sig_atomic_t g_locksHeld = 0;
// No screen to give back first: a stop of the job with no lock held is taken in the handler.
volatile sig_atomic_t g_jobStopAtOnce = 0;
std::function<void()> g_jobStopAction;

constexpr int kJobStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The pipe a stop writes a byte to, made when a wait first asks for it (by then the
// descriptors 0 to 2 are in place), so that a poll on input wakes at the stop even when the
// signal comes just before the poll starts.
int g_wakeRead = -1;
volatile sig_atomic_t g_wakeWrite = -1;

void Wake() {
  if (g_wakeWrite < 0) return;
  const char byte = 1;
  const ssize_t written = ::write(g_wakeWrite, &byte, 1);  // a full pipe already wakes
  (void)written;
}

void OnStop(int sig) {
  const int saved = errno;
  g_stop = sig;
  Wake();
  errno = saved;
}

// What the signal's own default would do, done on purpose: a process group that no shell
// watches any more is not stopped (there would be nobody to continue it). Safe in a
// signal handler.
void StopProcess() {
  struct sigaction dfl {}, ours {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  sigset_t tstp, before;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &before);
  raise(SIGTSTP);  // the process stops here; SIGCONT goes on from here
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

void OnJobStop(int sig) {
  const int saved = errno;
  if (g_jobStopAtOnce && g_locksHeld == 0) {
    StopProcess();
  } else {
    g_jobStop = sig;
    // The read or write of the terminal that sent it is tried again when the handler
    // returns, and would send it again at once, for ever: until the stop is taken, a
    // write goes through and a read fails instead.
    if (sig != SIGTSTP) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(sig, &ign, nullptr);
    }
  }
  errno = saved;
}

void InstallJobStopHandlers(bool atOnce) {
  g_jobStopAtOnce = atOnce ? 1 : 0;
  struct sigaction sa {};
  sa.sa_handler = OnJobStop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kJobStopSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kJobStopSignals) sigaction(sig, &sa, nullptr);
}

bool JobStopHandled() {
  struct sigaction now {};
  sigaction(SIGTSTP, nullptr, &now);
  return now.sa_handler == OnJobStop;
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, nullptr);
  sigaction(SIGQUIT, &ign, nullptr);
  sigaction(SIGPIPE, &ign, nullptr);
  InstallJobStopHandlers(false);
}

void InstallStopSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
  InstallJobStopHandlers(true);
}

int StopSignal() { return g_stop; }

std::string StopSignalName() {
  switch (g_stop) {
    case 0: return {};
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(g_stop);
  }
}
bool StopRequested() { return g_stop != 0; }
bool TerminalGone() { return g_stop == SIGHUP; }
void RequestStop(int signalNumber) {
  g_stop = signalNumber;
  Wake();
}

int StopWakeDescriptor() {
  if (g_wakeRead < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_wakeRead = ends[0];
    g_wakeWrite = ends[1];
  }
  return g_wakeRead;
}

void DrainStopWake() {
  if (g_wakeRead < 0) return;
  char bytes[64];
  while (::read(g_wakeRead, bytes, sizeof bytes) > 0) {
  }
}

void ResetSignals() {
  g_stop = 0;
  DrainStopWake();
  g_jobStop = 0;
  g_locksHeld = 0;
  g_jobStopAction = nullptr;
}

void LockTaking() { g_locksHeld = g_locksHeld + 1; }
void LockReleased() {
  if (g_locksHeld > 0) g_locksHeld = g_locksHeld - 1;
}
int LocksHeld() { return g_locksHeld; }

int JobStopSignal() { return g_jobStop; }
void RequestJobStop(int signalNumber) { g_jobStop = signalNumber; }
void SetJobStopAction(std::function<void()> action) { g_jobStopAction = std::move(action); }

bool TakeJobStop() {
  if (g_jobStop == 0 || g_locksHeld > 0) return false;
  ConsoleSuspend();
  // Asked again after this (once the job goes on) is a stop of its own.
  g_jobStop = 0;
  if (g_jobStopAction)
    g_jobStopAction();
  else
    StopProcess();
  // A SIGTTIN or SIGTTOU left ignored until now asks for the next stop again.
  if (JobStopHandled()) InstallJobStopHandlers(g_jobStopAtOnce != 0);
  ConsoleResume();
  return true;
}

}  // namespace platform

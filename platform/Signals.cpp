/*
 * Keeps the latest stop signal in one flag, which the handler sets and the program polls. One of
 * the two installers is chosen to suit the program, and each call replaces the dispositions it
 * names.
 */
#include "platform/Signals.h"

#include <signal.h>

namespace platform {
namespace {
volatile sig_atomic_t g_stop = 0;

void OnStop(int sig) { g_stop = sig; }
}  // namespace

void InstallSignalHandlers() {
  // Without SA_RESTART, a blocked read fails with EINTR, giving its caller a chance to check the
  // flag.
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
  // Writing to a closed pipe then fails with EPIPE instead of killing the process.
  sigaction(SIGPIPE, &ign, nullptr);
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
}

int StopSignal() { return g_stop; }

std::string StopSignalName() {
  switch (g_stop) {
    case 0: return {};
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    // Reached for other numbers passed to RequestStop.
    default: return "signal " + std::to_string(g_stop);
  }
}
bool StopRequested() { return g_stop != 0; }
bool TerminalGone() { return g_stop == SIGHUP; }
void RequestStop(int signalNumber) { g_stop = signalNumber; }
void ResetSignals() { g_stop = 0; }

}  // namespace platform

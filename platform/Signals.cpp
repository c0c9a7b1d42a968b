#include "platform/Signals.h"

#include <signal.h>

namespace platform {
namespace {
volatile sig_atomic_t g_stop = 0;

void OnStop(int sig) { g_stop = sig; }
}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa{};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction ign{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, nullptr);
  sigaction(SIGQUIT, &ign, nullptr);
  sigaction(SIGPIPE, &ign, nullptr);
}

int StopSignal() { return g_stop; }
bool StopRequested() { return g_stop != 0; }
bool TerminalGone() { return g_stop == SIGHUP; }
void RequestStop(int signalNumber) { g_stop = signalNumber; }
void ResetSignals() { g_stop = 0; }

}  // namespace platform

// letterdrop-send: the scripted mailer (see app/send/SendRun.h).
#include <iostream>
#include <string>
#include <vector>

#include "app/send/SendRun.h"
#include "platform/LineConsole.h"
#include "platform/Signals.h"
#include "platform/StandardDescriptors.h"

int main(int argc, char** argv) {
  platform::FillClosedStandardDescriptors();
  // Nobody is at a keyboard: Ctrl+C stops the run between two posts, like SIGTERM.
  platform::InstallStopSignalHandlers();
  SendIo io;
  // "-" reads standard input as a stream of its own (io.In stays empty), so that a stop
  // ends a wait on a pipe that stays silent.
  io.Out = &std::cout;
  io.Err = &std::cerr;
  io.ErrIsTerminal = platform::StandardErrorIsTerminal();
  return LetterdropSend(std::vector<std::string>(argv + 1, argv + argc), io);
}

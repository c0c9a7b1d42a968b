/*
 * Runs the program's modules inside the test on the instance's own clock and file system; a test
 * then either opens MAIL and posts itself, or queues keys and runs the whole driver.
 */
#include "tests/reliability/InProcess.h"

#include "app/core/MailingLoop.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/ProcessEnv.h"
#include "tests/support/ProgramAtMail.h"

InProcessProgram::InProcessProgram(const LiveBoard& board, const std::string& runDir) : here_(runDir) {
  StartTestPlatform(&clock, &fs, false);
  keys = &platform::ConsoleStartMemory();
  // Clearing has to come before SLBBS is set, or it would drop that override too.
  platform::ClearEnvOverrides();
  platform::SetEnvOverride("SLBBS", board.dir());
  ResetProgramModules();
}

// The body runs before the members are destroyed, so fs and clock still exist while the platform
// is ended.
InProcessProgram::~InProcessProgram() {
  ResetProgramModules();
  EndTestPlatform();
}

void InProcessProgram::OpenMail() {
  if (!StartProgramAtMail()) throw std::runtime_error("MAIL did not open");
}

int InProcessProgram::RunDriver(const std::string& script) {
  // The whole script is queued before the driver starts.
  keys->PushKeys(script);
  return platform::RunProgram([] { DriverRun(0); });
}

std::unique_ptr<MessageText> InProcessProgram::Letter(const std::vector<std::string>& lines) {
  auto text = std::make_unique<MessageText>();
  TextInit(*text);
  for (const std::string& line : lines) TextAppendLine(*text, line);
  return text;
}

MessageHeader InProcessProgram::Header(const std::string& to, const std::string& subject) {
  MessageHeader h = MailingHeader("SYSOP", subject);
  h.SetToName(to);
  return h;
}

std::string InProcessProgram::Screen() const { return platform::ConsoleScreen().Text(); }

#include "tests/reliability/InProcess.h"

#include "app/Driver.h"
#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "platform/ProcessEnv.h"
#include "platform/Exit.h"
#include "platform/Memory.h"
#include "platform/Signals.h"

namespace {

// Every module back to the state of a program not yet started.
void ResetModules() {
  try {
    MessageBaseReset();
  } catch (const platform::ProgramExit&) {
  }
  AreaListReset();
  RecordStoreReset();
  EmsReset();
  CloseUserFiles();
  CloseConfig();
  platform::ResetExitChain();
  platform::ResetSignals();
}

}  // namespace

InProcessProgram::InProcessProgram(const LiveBoard& board, const std::string& runDir) : here_(runDir) {
  keys = &platform::ConsoleStartMemory();
  platform::SetClock(&clock);
  platform::SetFileSystem(&fs);
  platform::ClearHeapOverride();
  platform::ClearEnvOverrides();
  platform::SetEnvOverride("SLBBS", board.dir());
  ResetModules();
}

InProcessProgram::~InProcessProgram() {
  ResetModules();
  platform::SetFileSystem(nullptr);
  platform::SetClock(nullptr);
  platform::ClearHeapOverride();
  platform::ClearEnvOverrides();
}

void InProcessProgram::OpenMail() {
  DetectMultitasker();
  ConfigInit();
  FileLayerInit();
  UserFilesInit();
  EmsStart();
  RecordStoreStart();
  MessageBaseStart();
  LoadStartupData();
  if (!OpenArea("MAIL", TheArea, SelectAllFiles)) throw std::runtime_error("MAIL did not open");
}

int InProcessProgram::RunDriver(const std::string& script) {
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
  MessageHeader h;
  h.SetFromName("SYSOP");
  h.SetToName(to);
  h.SetSubject(subject);
  uint8_t time[2], date[3];
  PackTime(time);
  PackDate(date);
  h.SetPostTime(time);
  h.SetPostDate(date);
  return h;
}

std::string InProcessProgram::Screen() const { return platform::ConsoleScreen().Text(); }

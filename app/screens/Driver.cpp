// Start-up order matters: every module that holds a resource registers its exit handler
// as it starts, and the handlers run last-registered first on every way out, so the area
// list closes before the message base, the record store before expanded memory, and the
// file layer's exit report comes last of all.
#include "app/screens/Driver.h"

#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>

#include "app/screens/CriteriaScreen.h"
#include "app/screens/KeyReader.h"
#include "app/screens/LetterScreen.h"
#include "app/screens/MailingRun.h"
#include "app/core/LineFile.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"

#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "files/WriteBarrier.h"
#include "platform/Console.h"
#include "platform/ConsoleSelect.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/ProcessEnv.h"
#include "platform/ShownText.h"
#include "platform/Signals.h"

namespace {

constexpr int kBannerPauseMs = 1500;
MailCriteria g_criteria;
// Taken from the heap only once the letter is accepted; released on the way out.
std::unique_ptr<MessageText> g_text;
constexpr int kParameterPauseMs = 5000;

// Every error screen has one shape: a blinking headline, the advice in light red, and the
// banner, each line ended, on a cleared screen with a black background. A path refused
// for its length adds one line to the advice.
void ShowErrorScreen(const char* headline, std::initializer_list<const char*> advice, const std::string& tooLong = {}) {
  platform::TextBackground(0);
  platform::ClrScr();
  platform::TextColor(143);
  platform::WriteLn(headline);
  platform::TextColor(14);
  platform::WriteLn("Possible Solutions to problems:");
  platform::TextColor(12);
  for (const char* line : advice) platform::WriteLn(line);
  if (!tooLong.empty()) platform::WriteLn(tooLong);
  platform::WriteLn();
  platform::TextColor(7);
  platform::WriteLn(BannerLine);
}

constexpr const char* kCheckPaths = "Check paths in CONFIG program to make sure they are valid";

// The line for a path refused because it does not fit its field; empty when none was.
std::string ConfigTooLongLine() {
  switch (ConfigRefusal) {
    case ConfigPathRefusal::None: return {};
    case ConfigPathRefusal::Slbbs:
      return "The path in SLBBS is too long: at most " + std::to_string(SlbbsMax) + " characters";
    case ConfigPathRefusal::DataPath:
      return "The data path in CONFIG.SL2 is too long: at most " + std::to_string(DataPathMax) +
             " characters";
  }
  return {};
}

[[noreturn]] void ConfigErrorScreen() {
  ShowErrorScreen("Error! Could not find/read CONFIG.SL2 file!",
                  {"SLBBS Environment Variable not set:", "  Use SET SLBBS=<path to CONFIG.SL2 for current node>", "",
                   "CONFIG.SL2 could be corrupt:", "  Run the CONFIG program with /R parameter.  Example: CONFIG /R"},
                  ConfigTooLongLine());
  ShutDown(0);
}

[[noreturn]] void UserFileErrorScreen() {
  ShowErrorScreen("Error! Could not find/read USER.SL2 file!",
                  {"User file could be corrupt:", "  Run the User/Balance command", "", kCheckPaths});
  ShutDown(0);
}

[[noreturn]] void AreaListErrorScreen() {
  ShowErrorScreen("Error! Could not initialize subboards!", {kCheckPaths});
  ShutDown(0);
}

// Posting into an area whose files are not open could only fail on every letter, so the
// run is not started; the screen follows the other error screens.
[[noreturn]] void MailAreaErrorScreen() {
  ShowErrorScreen("Error! Could not open the MAIL message area!", {kCheckPaths},
                  AreaPathTooLong ? "The MAIL area's path in " + AreaListFileName(AreaListMessages) +
                                        " is too long: at most " +
                                        std::to_string(SubboardRecord::MessagePathMax) + " characters"
                                  : std::string());
  ShutDown(0);
}

}  // namespace

void ShutDown(int exitCode) {
  if (g_text) TextFree(g_text);
  CloseBoardFiles();
  platform::EndProgram(exitCode);
}

void LoadStartupData() {
  if (!LoadConfig()) ConfigErrorScreen();
  if (!OpenUserFiles()) UserFileErrorScreen();
  if (!AreaListOpen(AreaListMessages)) AreaListErrorScreen();
}

void WaitForEnter() {
  platform::TextBackground(0);
  platform::WriteLn();
  platform::TextColor(Config.ColorNormal());
  platform::Write("Press [");
  platform::TextColor(Config.ColorHighlight());
  platform::Write("ENTER");
  platform::TextColor(Config.ColorNormal());
  platform::Write("]");
  for (;;) {
    while (!platform::KeyPressed()) ReleaseTimeSlice();
    if (platform::ReadChar() == 13) return;
  }
}

void DriverRun(int parameterCount) {
  StartModules();
  // The program takes no parameters: the durable mode is asked for in the environment
  // (a value it does not know was reported before the screen started).
  std::string unknown;
  SetDurableWrites(DurableFromEnvironment(unknown));
  platform::InstallSignalHandlers();

  platform::TextBackground(0);
  platform::WriteLn(BannerLine);
  platform::DelayMs(kBannerPauseMs);
  platform::ClrScr();

  if (parameterCount > 0) {
    platform::TextColor(142);
    platform::WriteLn("STUPID! YOU SOOOOOOOO STUPID!");
    platform::TextColor(12);
    platform::WriteLn("No fish are needed for the enjoyment of this program.");
    platform::DelayMs(kParameterPauseMs);
    platform::EndProgram(0);
  }

  LoadStartupData();

  g_criteria = MailCriteria{};
  CriteriaScreenReset();
  if (RunCriteriaScreen(g_criteria) == KeyF10) {
    platform::TextBackground(0);
    platform::TextColor(7);
    platform::ClrScr();
    ShutDown(0);
  }
  RunLetterFileScreen();

  platform::TextBackground(0);
  if (!OpenArea("MAIL", SelectAllFiles)) MailAreaErrorScreen();
  g_text = std::make_unique<MessageText>();
  TextInit(*g_text);
  LoadLetterText(*g_text, TheArea.Status.MaxLines());

  platform::TextBackground(0);
  platform::TextColor(Config.ColorNormal());
  RunMailing(g_criteria, g_text);

  platform::WriteLn();
  platform::WriteLn();
  ShutDown(0);
}

int16_t LoadLetterText(MessageText& text, int16_t maxLines) {
  // Through the handle the letter screen wrote it with: the name may stand for another
  // file by now.
  LineFile& scratch = ScratchFile;
  if (scratch.Handle == platform::kNoHandle)
    platform::RunTimeError(platform::kErrNotOpen, "reading " + platform::AbsolutePath(ScratchFileName));
  LineFileRewind(scratch);
  bool truncated = false;
  int16_t loaded = FillLetterText(
      text, maxLines, [&scratch] { return LineFileAtEnd(scratch); },
      [&scratch] { return LineFileReadLine(scratch, LetterLineMax); }, truncated);
  CloseScratchFile();
  if (truncated) {
    platform::TextBackground(0);
    platform::ClrScr();
    platform::Write("Warning!  File was more than ");
    platform::WriteNumber(LetterLineLimit(maxLines));
    platform::WriteLn(" lines.  File truncated");
    platform::WriteLn();
    WaitForEnter();
  }
  return loaded;
}

int LetterdropMain(int argc, char** argv) {
  (void)argv;
  // Said in the shell, before the screen takes the terminal, where it stays in sight.
  std::string warning;
  DurableFromEnvironment(warning);
  if (!warning.empty()) std::cerr << "letterdrop: warning: " << platform::ShownName(warning) << '\n';
  if (!platform::ConsoleStartForProcess()) return platform::kNoScreenExitCode;
  return platform::RunProgram([argc] { DriverRun(argc - 1); });
}

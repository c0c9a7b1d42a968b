// Start-up order matters: every module that holds a resource registers its exit handler
// as it starts, and the handlers run last-registered first on every way out, so the area
// list closes before the message base, the record store before expanded memory, and the
// file layer's exit report comes last of all.
#include "app/Driver.h"

#include "app/CriteriaScreen.h"
#include "app/KeyReader.h"
#include "app/LetterScreen.h"
#include "app/MailingRun.h"
#include "app/TextFile.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"

#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/Signals.h"
#include "platform/ConsoleSelect.h"

// Besides the start-up screen and the foot of the error screens, this is the last line
// FillLetterText puts into each letter, so a change here also changes the text of the messages.
const char* const BannerLine = "Letterdrop v1.04 -- mass mail for the MAIL area, by the Letterdrop developers";

namespace {

constexpr int kBannerPauseMs = 1500;
MailCriteria g_criteria;
// Taken from the heap only once the letter is accepted; released on the way out.
std::unique_ptr<MessageText> g_text;
constexpr int kParameterPauseMs = 5000;

void ErrorScreenLine(const char* text) { platform::WriteLn(text); }

// The colours are fixed numbers because Config's own are not to be had when its file did not load.
[[noreturn]] void ConfigErrorScreen() {
  platform::TextBackground(0);
  platform::ClrScr();
  platform::TextColor(143);
  ErrorScreenLine("Error! Could not find/read CONFIG.SL2 file!");
  platform::TextColor(14);
  ErrorScreenLine("Possible Solutions to problems:");
  platform::TextColor(12);
  ErrorScreenLine("SLBBS Environment Variable not set:");
  ErrorScreenLine("  Use SET SLBBS=<path to CONFIG.SL2 for current node>");
  ErrorScreenLine("");
  ErrorScreenLine("CONFIG.SL2 could be corrupt:");
  ErrorScreenLine("  Run the CONFIG program with /R parameter.  Example: CONFIG /R");
  ErrorScreenLine("");
  platform::TextColor(7);
  ErrorScreenLine(BannerLine);
  CloseConfig();
  platform::EndProgram(0);
}

[[noreturn]] void UserFileErrorScreen() {
  platform::TextBackground(0);
  platform::ClrScr();
  platform::TextColor(143);
  ErrorScreenLine("Error! Could not find/read USER.SL2 file!");
  platform::TextColor(14);
  ErrorScreenLine("Possible Solutions to problems:");
  platform::TextColor(12);
  ErrorScreenLine("User file could be corrupt:");
  ErrorScreenLine("  Run the User/Balance command");
  ErrorScreenLine("");
  ErrorScreenLine("Check paths in CONFIG program to make sure they are valid");
  ErrorScreenLine("");
  platform::TextColor(7);
  ErrorScreenLine(BannerLine);
  CloseConfig();
  platform::EndProgram(0);
}

// By now the configuration and the user files are both open, so both are closed; the two screens
// above are reached earlier and close only the configuration.
[[noreturn]] void AreaListErrorScreen() {
  platform::TextBackground(0);
  platform::ClrScr();
  platform::TextColor(143);
  ErrorScreenLine("Error! Could not initialize subboards!");
  platform::TextColor(14);
  ErrorScreenLine("Possible Solutions to problems:");
  platform::TextColor(12);
  ErrorScreenLine("Check paths in CONFIG program to make sure they are valid");
  ErrorScreenLine("");
  platform::TextColor(7);
  ErrorScreenLine(BannerLine);
  CloseConfig();
  CloseUserFiles();
  platform::EndProgram(0);
}

// Posting into an area whose files are not open could only fail on every letter, so the
// run is not started; the screen follows the other error screens.
[[noreturn]] void MailAreaErrorScreen() {
  platform::TextBackground(0);
  platform::ClrScr();
  platform::TextColor(143);
  ErrorScreenLine("Error! Could not open the MAIL message area!");
  platform::TextColor(14);
  ErrorScreenLine("Possible Solutions to problems:");
  platform::TextColor(12);
  ErrorScreenLine("Check paths in CONFIG program to make sure they are valid");
  ErrorScreenLine("");
  platform::TextColor(7);
  ErrorScreenLine(BannerLine);
  ShutDown(0);
}

}  // namespace

// The command-line run calls this too, before it reads its letter or loads the board, so a change
// of order affects both.
void StartModules() {
  DetectMultitasker();
  ConfigInit();
  FileLayerInit();
  UserFilesInit();
  EmsStart();
  RecordStoreStart();
  MessageBaseStart();
}

void ShutDown(int exitCode) {
  // Still empty on the F10 exit and when the MAIL area did not open, since DriverRun allocates the
  // text after both points.
  if (g_text) TextFree(g_text);
  CloseArea(TheArea);
  CloseConfig();
  if (UserFile.IsOpen) CloseUserFiles();
  platform::EndProgram(exitCode);
}

// The configuration comes first because it holds the data path to the user file and the area list.
// The error screens do not return, so each step can rely on the ones before it.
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
  // Gives up the time slice while no key waits instead of spinning. Keys other than Enter (13) are
  // read and dropped.
  for (;;) {
    while (!platform::KeyPressed()) ReleaseTimeSlice();
    if (platform::ReadChar() == 13) return;
  }
}

void DriverRun(int parameterCount) {
  StartModules();
  platform::InstallSignalHandlers();

  platform::TextBackground(0);
  platform::WriteLn(BannerLine);
  platform::DelayMs(kBannerPauseMs);
  platform::ClrScr();

  // Any argument ends the run before a board file is loaded, so it goes straight to EndProgram:
  // the text, area, configuration and user files that ShutDown closes are not open yet.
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
  // Has to come before the letter is loaded: MaxLines, which decides where the letter is cut, is
  // read from the open area's status.
  if (!OpenArea("MAIL", TheArea, SelectAllFiles)) MailAreaErrorScreen();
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

// Asks atEnd before each readLine, as the command-line run needs: its reader indexes a vector
// without a check of its own. With maxLines below 3 no letter line is taken, but the two closing
// lines are still added.
int16_t FillLetterText(MessageText& text, int16_t maxLines, const std::function<bool()>& atEnd,
                       const std::function<std::string()>& readLine, bool& truncated) {
  // A message holds at most MaxTextLines lines; a larger MaxLines is taken as that many so
  // the letter keeps its empty line and banner and the truncation warning is shown.
  int limit = maxLines > MaxTextLines ? MaxTextLines : maxLines;
  int16_t loaded = 0;
  // Two lines are kept back for the empty line and the banner. With maxLines 100 the loop stops at
  // 98 letter lines, 100 in all; with 2000 the limit is 1000 and it stops at 998.
  while (!atEnd() && loaded < limit - 2) {
    TextAppendLine(text, readLine());
    ++loaded;
  }
  TextAppendLine(text, "");
  TextAppendLine(text, BannerLine);
  // Asked after the loop, so a letter that just fits is not reported as cut: with maxLines 100, 98
  // lines give false and 99 give true.
  truncated = !atEnd();
  return loaded;
}

int16_t LoadLetterText(MessageText& text, int16_t maxLines) {
  TextFile scratch;
  if (int code = TextOpenRead(scratch, ScratchFileName)) platform::RunTimeError(code, "opening QMX.TMP");
  bool truncated = false;
  int16_t loaded = FillLetterText(
      text, maxLines, [&scratch] { return TextAtEnd(scratch); },
      [&scratch] { return TextReadLine(scratch, LetterLineMax); }, truncated);
  // Closed before the warning, so the scratch file is not held open while WaitForEnter waits for a
  // key.
  TextClose(scratch);
  if (truncated) {
    platform::TextBackground(0);
    platform::ClrScr();
    platform::Write("Warning!  File was more than ");
    platform::WriteNumber(maxLines);
    platform::WriteLn(" lines.  File truncated");
    platform::WriteLn();
    WaitForEnter();
  }
  return loaded;
}

int LetterdropMain(int argc, char** argv) {
  (void)argv;
  platform::ConsoleStartForProcess();
  // argc counts the program name, so one argument gives a parameterCount of 1, which DriverRun
  // refuses; without arguments it gets 0 and goes on.
  return platform::RunProgram([argc] { DriverRun(argc - 1); });
}

// The program's entry and spine: start-up, the three phases and every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/screens/LetterScreen.h"
#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"

extern const char* const BannerLine;

// The whole program on the console that is already started; ends by platform::EndProgram.
void DriverRun(int parameterCount);

// The durable mode as LETTERDROP_DURABLE asks for it: 1, yes or true turn it on, 0, no or
// false off (in any case); unset, the default (DurableByDefault). Any other value leaves
// the default and sets warning to one line saying so (else it is left empty).
bool DurableFromEnvironment(std::string& warning);
// Starts the modules in their order (multitasker, configuration, file layer, user files,
// expanded memory, record store, message base, letter screen), each registering its exit
// handler. In the header, with the reset list beside it, so that tests of the message
// base start the program's own list: a module is added here and nowhere else.
inline void StartModules() {
  DetectMultitasker();
  ConfigInit();
  FileLayerInit();
  UserFilesInit();
  EmsStart();
  RecordStoreStart();
  MessageBaseStart();
  LetterScreenStart();
}
// Calls run with each module's reset, from the letter screen's scratch file and the
// message base down to the configuration:
// what a module holds (open files, lock holds, expanded memory) given back without the
// exit chain, so that StartModules starts it afresh. The program itself ends through the
// exit chain instead; this is for whatever runs the modules more than once in a process
// (tests, a forked node, the benchmark), which decides what a reset that ends the
// program means.
template <typename Run>
void ForEachModuleReset(Run run) {
  run(CloseScratchFile);
  run(MessageBaseReset);
  run(AreaListReset);
  run(RecordStoreReset);
  run(EmsReset);
  run(CloseUserFiles);
  run(CloseConfig);
}
void LoadStartupData();
// The closing steps of the driver's own ways out, as far as the program has come, then
// the end with exitCode.
[[noreturn]] void ShutDown(int exitCode);
void WaitForEnter();

struct MessageText;
// Fills text from QMX.TMP, read through ScratchFile as the letter screen left it, which
// is closed after: at most maxLines - 2 letter lines, then an empty line and BannerLine;
// warns when the letter was cut. Answers the letter lines loaded.
int16_t LoadLetterText(MessageText& text, int16_t maxLines);
// The rule of LoadLetterText over any source of wrapped lines (readLine is called only
// while atEnd answers false): the lines a message of maxLines holds, then the empty line
// and BannerLine. truncated tells whether lines were left over.
int16_t FillLetterText(MessageText& text, int16_t maxLines, const std::function<bool()>& atEnd,
                       const std::function<std::string()>& readLine, bool& truncated);
// The most lines a letter of an area with this MaxLines is given, its empty line and
// banner included: MaxLines, or what a message holds (1000) when MaxLines is more. The
// truncation warnings name it.
int16_t LetterLineLimit(int16_t maxLines);

// The process entry: picks the console, runs the program, returns the exit code.
int LetterdropMain(int argc, char** argv);

// The modules both programs stand on, started in one order and reset in one list, and
// the one clean-up of the board's files that every way out of a program takes.
#pragma once

#include <string>

#include "app/core/LetterText.h"
#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"

// Starts the modules in their order (multitasker, configuration, file layer, user files,
// expanded memory, record store, message base, the letter's scratch file), each
// registering its exit handler. In the header, with the reset list beside it, so that
// tests of the message base start the programs' own list: a module is added here and
// nowhere else.
inline void StartModules() {
  DetectMultitasker();
  ConfigInit();
  FileLayerInit();
  UserFilesInit();
  EmsStart();
  RecordStoreStart();
  MessageBaseStart();
  ScratchFileStart();
}
// Calls run with each module's reset, from the letter's scratch file and the message base
// down to the configuration: what a module holds (open files, lock holds, expanded memory) given back without the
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

// The durable mode as LETTERDROP_DURABLE asks for it: 1, yes or true turn it on, 0, no or
// false off (in any case); unset, the default (DurableByDefault). Any other value leaves
// the default and sets warning to one line saying so (else it is left empty).
bool DurableFromEnvironment(std::string& warning);

// The board's files given back on a way out, as far as the program has come: the MAIL
// area, the configuration, the user files, each harmless when it is not open. What the
// program holds beyond them (the letter's text, a journal) is its own to give back first.
void CloseBoardFiles();

// Every module a post stands on, started in the driver's order in a directory of the
// test's own, on a virtual clock and a counting file system; an empty letter to fill.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

class PostingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetExitChain();
    platform::ConsoleStartMemory();
    platform::SetClock(&clock);
    platform::SetFileSystem(&fs);
    DetectMultitasker();
    ConfigInit();
    FileLayerInit();
    UserFilesInit();
    EmsReset();
    EmsStart();
    RecordStoreStart();
    AreaListReset();
    MessageBaseReset();
    MessageBaseStart();
    text = std::make_unique<MessageText>();
    TextInit(*text);
  }
  void TearDown() override {
    TextFree(text);
    MessageBaseReset();
    CloseUserFiles();
    CloseConfig();
    AreaListReset();
    RecordStoreReset();
    EmsReset();
    platform::ResetExitChain();
    platform::SetFileSystem(nullptr);
    platform::SetClock(nullptr);
  }

  TempDir dir;
  CurrentDir here{dir.path()};
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
  board::BoardResult built;
  std::unique_ptr<MessageText> text;
};

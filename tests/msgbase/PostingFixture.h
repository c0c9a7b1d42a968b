// Every module a post stands on, started in the driver's order in a directory of the
// test's own, on a virtual clock and a counting file system; an empty letter to fill.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"
#include "platform/Clock.h"
#include "platform/FaultFileSystem.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/ProgramModules.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

class PostingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestPlatform(&clock, &fs);
    ResetProgramModules();
    StartModules();
    text = std::make_unique<MessageText>();
    TextInit(*text);
  }
  void TearDown() override {
    TextFree(text);
    ResetProgramModules();
    EndTestPlatform();
  }

  TempDir dir;
  CurrentDir here{dir.path()};
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
  board::BoardResult built;
  std::unique_ptr<MessageText> text;
};

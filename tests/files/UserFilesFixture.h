// A board directory for USER.SL2 and ALIAS.SL2, the configuration pointing at it, the
// user file module started, a virtual clock and a counting file system in front of the
// real one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

class UserFilesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file layer and the user files alone.
    StartTestPlatform(&clock, &fs);
    DetectMultitasker();
    ConfigInit();
    board::ConfigSpec plan;
    plan.dataPath = dir.path() + "/";
    board::Bytes config = board::BuildConfig(plan);
    std::copy(config.begin(), config.end(), Config.bytes.begin());
    FileLayerInit();
    UserFilesInit();
  }
  void TearDown() override {
    try {
      CloseUserFiles();
    } catch (const platform::ProgramExit&) {
    }
    EndTestPlatform();
  }

  std::string UserPath() const { return dir / "USER.SL2"; }
  std::string AliasPath() const { return dir / "ALIAS.SL2"; }

  TempDir dir;
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
};

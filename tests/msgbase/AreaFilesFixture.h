// A board for the message base: the configuration pointing at a temporary data directory,
// SUBBOARD.SL2 listing the areas, each area's three files written by the board builder,
// the file layer on a counting file system and a virtual clock, the record store in
// expanded memory, and the message base started.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "common/Text.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/HeaderIndex.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/Memory.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/ProgramModules.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBytes.h"
#include "tools/boardbuilder/BoardFiles.h"

class AreaFilesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestPlatform(&clock, &fs);
    ResetProgramModules();
    StartModules();
    // The configuration as LoadConfig would leave it, pointing at the test's directory.
    board::ConfigSpec configFile;
    configFile.dataPath = dir.path() + "/";
    board::Bytes config = board::BuildConfig(configFile);
    std::copy(config.begin(), config.end(), Config.bytes.begin());
  }

  void TearDown() override {
    ResetProgramModules();
    EndTestPlatform();
  }

  static board::AreaSpec Area(const std::string& name) {
    board::AreaSpec a;
    a.name = name;
    return a;
  }

  std::string AreaDir(const std::string& name) const { return dir / ("areas/" + name); }
  std::string HdrPath(const std::string& name = "MAIL") const { return AreaDir(name) + "/" + name + ".HDR"; }
  std::string MsgPath(const std::string& name = "MAIL") const { return AreaDir(name) + "/" + name + ".MSG"; }
  std::string MbrPath(const std::string& name = "MAIL") const { return AreaDir(name) + "/" + name + ".MBR"; }

  // Writes each area's files into its own directory and the area list naming them, then
  // opens the list as the driver does at start. listed overrides what SUBBOARD.SL2 says
  // (its mirror values, say) for the areas it names.
  void WriteBoard(const std::vector<board::AreaSpec>& areas, const std::vector<board::MemberSpec>& members = {},
                  const board::AreaFileOptions& options = {}, const std::vector<board::AreaSpec>& listed = {}) {
    std::vector<board::AreaSpec> list;
    for (board::AreaSpec a : areas) {
      a.messagePath = AreaDir(a.name) + "/";
      board::WriteAreaFiles(AreaDir(a.name), a, members, options);
      for (const board::AreaSpec& l : listed)
        if (l.name == a.name) {
          a.mirrorValue = l.mirrorValue;
          a.mirrorSet = l.mirrorSet;
        }
      list.push_back(a);
    }
    board::WriteSubboardFile(dir / "SUBBOARD.SL2", list);
    ASSERT_TRUE(AreaListOpen(AreaListMessages));
    fs.ResetCounts();
  }

  // The usual case: one area named MAIL.
  void WriteMail(const board::AreaSpec& area, const std::vector<board::MemberSpec>& members = {},
                 const board::AreaFileOptions& options = {}) {
    WriteBoard({area}, members, options);
  }

  void OpenMail(int selection = SelectAllFiles) {
    ASSERT_TRUE(OpenArea("MAIL", selection));
    fs.ResetCounts();
  }

  static board::Bytes Slice(const board::Bytes& b, size_t pos, size_t count) {
    return board::Bytes(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + count));
  }
  board::Bytes StatusOnDisk(const std::string& name = "MAIL") const {
    return Slice(board::ReadFileBytes(HdrPath(name)), AreaStatus::FilePosition, AreaStatus::Size);
  }
  static board::Bytes StatusBytes() { return board::Bytes(TheArea.Status.bytes.begin(), TheArea.Status.bytes.end()); }

  std::string Screen() const { return platform::ConsoleScreen().Text(); }

  TempDir dir;
  CurrentDir here{dir.path()};  // the record store's temporary file, should it need one
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
};

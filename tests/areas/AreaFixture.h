// A board directory for the area list: the configuration pointing at it, the file layer
// on a counting file system, expanded memory and the record store started, and the
// area-list module reset.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "areas/AreaList.h"
#include "areas/AreaLookup.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBytes.h"
#include "tools/boardbuilder/BoardFiles.h"

class AreaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layers below the area list and the list itself; the message base is not started.
    StartTestPlatform(&clock, &fs);
    DetectMultitasker();
    ConfigInit();
    board::ConfigSpec cfg;
    cfg.dataPath = dir.path() + "/";
    board::Bytes config = board::BuildConfig(cfg);
    // The built configuration is copied over what ConfigInit left, before the file layer and the
    // area list start, so that they find dataPath pointing at the temporary directory.
    std::copy(config.begin(), config.end(), Config.bytes.begin());
    FileLayerInit();
    EmsReset();
    EmsStart();
    RecordStoreStart();
    AreaListReset();
  }
  void TearDown() override {
    // The list goes first because its index block lives in the record store, which in turn is
    // reset before expanded memory.
    AreaListReset();
    RecordStoreReset();
    EmsReset();
    EndTestPlatform();
  }

  std::string ListPath() const { return dir / "SUBBOARD.SL2"; }
  std::string IndexPath() const { return dir / "SUBBOARD.SQX"; }

  // Returns the image as written, so a test can derive the expected index from the same bytes with
  // BuildAreaIndex.
  board::Bytes WriteList(const std::vector<board::AreaSpec>& areas, const board::SubboardFileOptions& options = {}) {
    board::Bytes bytes = board::BuildSubboardFile(areas, options);
    board::WriteFileBytes(ListPath(), bytes);
    return bytes;
  }

  // Date-times straight through the real file system, so they are not counted.
  static uint32_t DosTimeOf(const std::string& path) {
    platform::FoundFile found;
    EXPECT_EQ(platform::RealFileSystem().Find(path, &found), 0) << path;
    return found.dosDateTime;
  }
  static void SetDosTime(const std::string& path, uint32_t dosTime) {
    // A failed ASSERT leaves this helper but not the calling test, which then runs on with the old
    // date-time.
    platform::FileHandle h;
    ASSERT_EQ(platform::RealFileSystem().Open(path, true, &h), 0) << path;
    ASSERT_EQ(platform::RealFileSystem().SetFileTime(h, dosTime), 0);
    platform::RealFileSystem().Close(h);
  }
  static uint32_t DosTime(int year, int month, int day, int hour, int minute, int second = 0) {
    return platform::PackDosDateTime(platform::DateTime{year, month, day, 0, hour, minute, second, 0});
  }

  // The entries of a list's index block, in order.
  static std::vector<AreaIndexEntry> Entries(int list = AreaListMessages) {
    // Reads the block through the record store, not the file, so a test can compare the two.
    // Record numbers start at 1, hence the k - 1 for the vector; an empty list reads nothing.
    const AreaList& a = *AreaListOf(list);
    std::vector<AreaIndexEntry> out(a.EntryCount);
    for (int32_t k = 1; k <= a.EntryCount; ++k)
      StoreReadRecord(a.IndexHandle, out[static_cast<size_t>(k - 1)].bytes.data(), k, AreaIndexEntry::Size);
    return out;
  }
  static board::Bytes EntryBytes(const std::vector<AreaIndexEntry>& entries) {
    board::Bytes out;
    for (const AreaIndexEntry& e : entries) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
  }
  static std::vector<std::string> Names(const std::vector<AreaIndexEntry>& entries) {
    std::vector<std::string> out;
    for (const AreaIndexEntry& e : entries) out.push_back(e.AreaName());
    return out;
  }

  // Searches the whole screen, so text from an earlier open still counts until the test clears the
  // screen.
  static bool PleaseWaitShown() { return platform::ConsoleScreen().Text().find("Please wait") != std::string::npos; }

  TempDir dir;
  // The clock and the file system are handed to the platform by address; they outlive its use
  // because TearDown runs before members are destroyed.
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
};

// An empty path means the default built from the name: Area("Zoo") gets C:\BBS\Zoo\. An area
// without a path therefore cannot be made here.
inline board::AreaSpec Area(const std::string& name, const std::string& path = {}, uint16_t mirror = 0,
                            uint32_t flags = 0) {
  board::AreaSpec a;
  a.name = name;
  a.messagePath = path.empty() ? "C:\\BBS\\" + name + "\\" : path;
  a.mirrorValue = mirror;
  a.mirrorSet = flags;
  return a;
}

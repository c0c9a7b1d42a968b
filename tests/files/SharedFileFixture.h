// Shared record files made byte by byte, and a fixture that gives each test a fresh file
// layer on an in-memory console, a virtual clock and a counting file system.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Text.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/SharedFile.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/Memory.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/TempDir.h"

// A 12-byte header, owner bytes up to dataOffset, then the records.
inline std::vector<uint8_t> RecordFileBytes(uint16_t recordSize, int32_t dataOffset, int32_t freeHead,
                                            const std::vector<std::vector<uint8_t>>& records, uint16_t firstWord = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(dataOffset, 12)), 0);
  PutU16(&bytes[0], firstWord);
  PutU16(&bytes[2], recordSize);
  PutI32(&bytes[4], dataOffset);
  PutI32(&bytes[8], freeHead);
  for (const auto& r : records) {
    std::vector<uint8_t> rec = r;
    rec.resize(recordSize, 0);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  return bytes;
}

// A record in use whose bytes all say which record it is.
inline std::vector<uint8_t> UsedRecord(uint16_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

// A free record linking to next.
inline std::vector<uint8_t> FreeRecord(uint16_t size, int32_t next) {
  std::vector<uint8_t> r(size, 0);
  r[0] = FreeRecordMark;
  PutI32(&r[2], next);
  return r;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SharedFileTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file layer alone.
    StartTestPlatform(&clock, &fs);
    DetectMultitasker();
    FileLayerInit();
    path = dir / "DATA.SL2";
    SharedResetState(file);
    AssignFile(file.File, path);
  }
  void TearDown() override {
    if (file.IsOpen) {
      try {
        SharedClose(file);
      } catch (const platform::ProgramExit&) {
      }
    }
    EndTestPlatform();
  }

  // Writes the file and opens it; the operation counts start from the open.
  void Open(const std::vector<uint8_t>& bytes) {
    WriteFileBytes(path, bytes);
    ASSERT_TRUE(SharedOpen(file));
    fs.ResetCounts();
  }

  // The screen as text, one line each row.
  std::string Screen() const { return platform::ConsoleScreen().Text(); }
  std::vector<uint8_t> OnDisk() const { return ReadFileBytes(path); }
  // count bytes of the file on disk from pos (fewer at its end).
  std::vector<uint8_t> OnDisk(size_t pos, size_t count) const {
    auto all = OnDisk();
    if (pos >= all.size()) return {};
    return std::vector<uint8_t>(all.begin() + pos, all.begin() + std::min(all.size(), pos + count));
  }
  int64_t Count(platform::FileOp op) const { return fs.Count(op); }

  TempDir dir;
  std::string path;
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
  SharedFile file;
};

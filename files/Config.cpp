#include "files/Config.h"

#include "common/Text.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "platform/Console.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/ProcessEnv.h"

ConfigRecord Config;
std::string ConfigDirectory;
ConfigPathRefusal ConfigRefusal = ConfigPathRefusal::None;

namespace {

constexpr int kNodeCountAt = 0x3B;
constexpr int kRevisionAt = 0x3D;
constexpr int kDataPathAt = 0x9B;
constexpr int kDelayMethodAt = 0x330;

platform::FileHandle g_configFile = platform::kNoHandle;

// Also reached from the size check, before this load has opened anything; CloseConfig then has
// nothing to do unless an earlier load left a handle.
[[noreturn]] void VersionMismatch() {
  platform::WriteLn("Version mismatch -- Please run CONFIG program");
  CloseConfig();
  platform::EndProgram(1);
}

// SLBBS fits when it needs no cut: at most 60 characters, or one more that is the
// separator the backslash would be added for anyway.
bool SlbbsFits(const std::string& slbbs) {
  if (slbbs.size() <= SlbbsMax) return true;
  return slbbs.size() == SlbbsMax + 1 && (slbbs.back() == '\\' || slbbs.back() == '/');
}

bool FindConfig(platform::FoundFile* found) {
  return platform::Fs().Find(ConfigDirectory + "CONFIG.SL2", found) == platform::kErrNone;
}

}  // namespace

int16_t ConfigRecord::NodeCount() const { return GetI16(&bytes[kNodeCountAt]); }
int16_t ConfigRecord::ConfigRevision() const { return GetI16(&bytes[kRevisionAt]); }
std::string ConfigRecord::DataPath() const { return ReadPString(&bytes[kDataPathAt], DataPathMax); }
size_t ConfigRecord::DataPathLength() const { return bytes[kDataPathAt]; }
uint8_t ConfigRecord::DelayMethodByte() const { return bytes[kDelayMethodAt]; }

void ConfigInit() {
  CloseConfig();
  ConfigDirectory.clear();
  ConfigRefusal = ConfigPathRefusal::None;
  Config.bytes.fill(0);
}

void AddTrailingBackslash(std::string& path) {
  // An empty path must stay empty, or it would turn from the current directory into the root. "C:"
  // is left alone for the same reason: "C:\" is another place.
  if (path.empty() || path.back() == ':' || path.back() == '\\') return;
  path += '\\';
}

bool LoadConfig() {
  ConfigRefusal = ConfigPathRefusal::None;
  AddTrailingBackslash(ConfigDirectory);
  platform::FoundFile found;
  bool present = FindConfig(&found);
  if (!present && ConfigDirectory.empty()) {
    const std::string slbbs = platform::GetEnv("SLBBS").value_or("");
    if (!SlbbsFits(slbbs)) {
      ConfigRefusal = ConfigPathRefusal::Slbbs;
      CloseConfig();
      return false;
    }
    ConfigDirectory = slbbs;
    AddTrailingBackslash(ConfigDirectory);
    present = FindConfig(&found);
  }
  if (!present) {
    CloseConfig();
    return false;
  }
  // The size decides before the file is opened: another layout is another program's.
  if (found.size != ConfigSize) VersionMismatch();

  platform::FileHandle h;
  if (platform::Fs().Open(ConfigDirectory + "CONFIG.SL2", DataFilesWritable, &h) != platform::kErrNone) {
    CloseConfig();
    return false;
  }
  g_configFile = h;

  ConfigRecord record;
  uint32_t done = 0;
  int code = platform::Fs().Read(h, 0, record.bytes.data(), ConfigSize, &done);
  if (code == platform::kErrNone && done != ConfigSize) code = platform::kErrReadPastEnd;
  if (code != platform::kErrNone)
    platform::RunTimeError(code, "reading " + platform::AbsolutePath(ConfigDirectory + "CONFIG.SL2"));
  // Every board file is named from the data path: one cut to its room would be another.
  if (record.ConfigRevision() >= ConfigMinRevision && record.DataPathLength() > DataPathMax) {
    ConfigRefusal = ConfigPathRefusal::DataPath;
    CloseConfig();
    return false;
  }
  Config = record;

  MultiNode = Config.NodeCount() > 1;
  DelayMethod = Config.DelayMethodByte();
  if (Config.ConfigRevision() < ConfigMinRevision) VersionMismatch();
  return true;
}

void CloseConfig() {
  if (g_configFile != platform::kNoHandle) {
    platform::Fs().Close(g_configFile);
    g_configFile = platform::kNoHandle;
  }
}

bool ConfigIsOpen() { return g_configFile != platform::kNoHandle; }

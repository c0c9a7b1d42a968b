// A board of chosen users for the operator program's last phases: the board builder writes
// it into a temporary directory, the modules start from a clean state on the in-memory
// console, a virtual clock and a counting file system, and the area checker reads the
// MAIL area back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/ProcessEnv.h"
#include "platform/Signals.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/ProgramAtMail.h"
#include "tests/support/TempDir.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/boardbuilder/BoardBuilder.h"

// The memory console that also keeps the screen as it stood at every key read: what the
// operator saw when pressing each key, screens the program has cleared since included.
class SnapshotConsole : public platform::MemoryConsole {
 public:
  uint8_t ReadByte() override {
    shots.push_back(platform::ConsoleScreen().Text());
    if (onKeyRead) onKeyRead(shots.back());
    return MemoryConsole::ReadByte();
  }
  // Called at every key read with the screen as it stands, before the key is taken.
  std::function<void(const std::string& screen)> onKeyRead;
  // The first screen seen at a key read that shows text; empty when none did.
  std::string ShotWith(const std::string& text) const {
    for (const std::string& s : shots)
      if (s.find(text) != std::string::npos) return s;
    return {};
  }
  std::vector<std::string> shots;
};

inline board::UserSpec BoardUser(const std::string& name, int16_t level, const std::string& security = "",
                                 const std::string& preference = "", bool deleted = false) {
  board::UserSpec u;
  u.name = name;
  u.accessLevel = level;
  u.security = board::Attributes(security);
  u.preference = board::Attributes(preference);
  u.deleted = deleted;
  return u;
}

inline ::testing::AssertionResult AreaOk(const areacheck::CheckResult& r) {
  if (r.Ok()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << r.name << ": " << r.ioError;
  for (const areacheck::Problem& p : r.problems) failure << "\n  " << p.text;
  return failure;
}

class BoardRunFixture : public ::testing::Test {
 protected:
  // Colours apart from each other and from the console's light grey.
  static constexpr int kNormal = 11, kInputFore = 15, kInputBack = 1, kTitle = 14, kPrompt = 10, kError = 12,
                       kHighlight = 13, kChoiceRest = 3;

  void SetUp() override {
    StartTestPlatform(&clock, &fs, false);
    auto console = std::make_unique<SnapshotConsole>();
    keys = console.get();
    platform::ConsoleStart(std::move(console));
    platform::SetEnvOverride("SLBBS", std::nullopt);
    // Every module from a clean state, whatever an earlier test left.
    ResetProgramModules();
  }
  void TearDown() override {
    ResetProgramModules();
    EndTestPlatform();
  }

  static board::ConfigSpec Colours() {
    board::ConfigSpec c;
    c.nodeCount = 2;  // every change under the region locks
    c.colorNormal = kNormal;
    c.colorInputFore = kInputFore;
    c.colorInputBack = kInputBack;
    c.colorTitle = kTitle;
    c.colorPrompt = kPrompt;
    c.colorError = kError;
    c.colorHighlight = kHighlight;
    c.colorChoiceRest = kChoiceRest;
    return c;
  }

  // The board in dir/BBS: CONFIG.SL2 there, found through SLBBS; the current directory
  // (letter file, QMX.TMP) is dir itself.
  void Build(board::BoardSpec plan) {
    plan.config = Colours();
    built = board::BuildBoard(BoardDir(), plan);
    platform::SetEnvOverride("SLBBS", BoardDir());
  }
  void Build(const std::vector<board::UserSpec>& users, int16_t maxLines = 100) {
    board::BoardSpec plan;
    plan.users = users;
    plan.userCount = 0;
    plan.areas = board::DefaultAreas();
    plan.areas[0].plan.maxLines = maxLines;
    Build(plan);
  }

  std::string BoardDir() const { return dir / "BBS"; }
  std::string MailDir() const { return BoardDir() + "/MSGS/MAIL"; }
  std::string MailFile(const char* ext) const { return MailDir() + "/MAIL" + ext; }

  areacheck::CheckResult CheckMail() const {
    areacheck::CheckOptions options;
    options.aliasPath = built.dataDir + "/ALIAS.SL2";
    return areacheck::CheckArea(MailDir(), "MAIL", options);
  }

  // Upper-cased names of the live users the run should reach, in record order.
  template <typename Pick>
  std::vector<std::string> MemberNames(Pick pick) const {
    std::vector<std::string> names;
    for (const board::UserSpec& u : built.users)
      if (!u.deleted && pick(u)) names.push_back(board::UpperAscii(u.name));
    return names;
  }
  // Who holds each letter of the area, in message order: one name a letter.
  static std::vector<std::string> Holders(const areacheck::CheckResult& r) {
    std::vector<std::string> names;
    for (const areacheck::Message& m : r.messages) {
      std::vector<std::string> h = r.LetterHolders(m.number);
      names.push_back(h.size() == 1 ? h[0] : "(" + std::to_string(h.size()) + " holders)");
    }
    return names;
  }

  TempDir dir;
  CurrentDir here{dir.path()};
  SnapshotConsole* keys = nullptr;
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
  board::BoardResult built;
};

// Shared set-up of the scripted mailer's tests: a built board, the program run in-process
// on a virtual clock and a counting file system, and the interactive program run with
// scripted keys on the same kind of board, for comparison.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/screens/Driver.h"
#include "app/send/SendJournal.h"
#include "app/send/SendRun.h"
#include "areas/AreaList.h"
#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/PostMessage.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/FaultFileSystem.h"
#include "platform/ProcessEnv.h"
#include "platform/Signals.h"
#include "tests/support/CurrentDir.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/ProgramModules.h"
#include "tests/support/TempDir.h"
#include "tools/areacheck/AreaCheck.h"
#include "tools/boardbuilder/BoardBuilder.h"

struct SendResult {
  int code = -1;
  std::string out;
  std::string err;
  // The lines written to standard error.
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// The criterion of a journal's start line that option names ("min-level").
inline JournalCriterion& Row(JournalStart& start, std::string_view option) {
  for (size_t i = 0; i < CriteriaTable.size(); ++i)
    if (option == CriteriaTable[i].Option) return start.Criteria[i];
  ADD_FAILURE() << "no criterion " << option;
  return start.Criteria[0];
}
inline const JournalCriterion& Row(const JournalStart& start, std::string_view option) {
  return Row(const_cast<JournalStart&>(start), option);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below dir, by path, with its bytes: what a run must leave as it was.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
  return files;
}

// The lines of one kind.
inline std::vector<JournalLine> LinesOf(const std::vector<JournalLine>& lines, JournalLineKind kind) {
  std::vector<JournalLine> out;
  for (const JournalLine& l : lines)
    if (l.Kind == kind) out.push_back(l);
  return out;
}

// The recipients the "sent" lines name, of one run (empty: of every run), in order.
inline std::vector<JournalRecipient> LoggedRecipients(const std::vector<JournalLine>& lines,
                                                      const std::string& run = {}) {
  std::vector<JournalRecipient> out;
  for (const JournalLine& l : lines)
    if (l.Kind == JournalLineKind::Sent && (run.empty() || l.Run == run))
      out.insert(out.end(), l.Recipients.begin(), l.Recipients.end());
  return out;
}

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestPlatform(&clock, &fs, false);
    ResetProgramModules();
    platform::SetEnvOverride("SLBBS", std::nullopt);
    std::filesystem::create_directory(dir / "run");
    cd = std::make_unique<CurrentDir>(dir / "run");
  }
  void TearDown() override {
    cd.reset();
    ResetProgramModules();
    EndTestPlatform();
  }

  // A board of generated users (every seventh one deleted) with the default areas and a
  // current area index, as a board that letterdrop has run on has.
  board::BoardResult Board(const std::string& name, int users = 40, int16_t maxLines = 100) {
    board::BoardSpec plan;
    plan.writeAreaIndex = true;
    plan.userCount = users;
    plan.deletedEvery = 7;
    plan.areas = board::DefaultAreas();
    plan.areas[0].plan.maxLines = maxLines;
    return board::BuildBoard(dir / name, plan);
  }

  SendResult Send(std::vector<std::string> args) {
    ResetProgramModules();
    SetBatchLimits(batch);
    std::ostringstream out, err;
    std::istringstream none;  // no test reads the test program's own standard input
    SendIo io;
    io.In = input ? input : &none;
    io.Out = &out;
    io.Err = &err;
    SendResult r;
    r.code = LetterdropSend(args, io);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // The interactive program from its start to its end, with keys for every screen.
  int Interactive(const board::BoardResult& b, const std::string& keys) {
    ResetProgramModules();
    SetBatchLimits(batch);
    platform::ConsoleStartMemory().PushKeys(keys);
    platform::SetEnvOverride("SLBBS", b.dir);
    int code = platform::RunProgram([] { DriverRun(0); });
    platform::SetEnvOverride("SLBBS", std::nullopt);
    return code;
  }

  areacheck::CheckResult Mail(const board::BoardResult& b) {
    std::string areaDir, aliases, error;
    EXPECT_TRUE(areacheck::FindAreaDirectory(b.dir, "MAIL", areaDir, aliases, error)) << error;
    areacheck::CheckOptions options;
    options.aliasPath = aliases;
    return areacheck::CheckArea(areaDir, "MAIL", options);
  }

  std::string MailDir(const board::BoardResult& b) { return b.areaDirs[0] + "/"; }

  std::istream* input = nullptr;  // standard input of the program
  BatchLimits batch;              // the bounds of the runs' batches
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
  TempDir dir;
  std::unique_ptr<CurrentDir> cd;
};

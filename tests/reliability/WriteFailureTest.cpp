// Write failures at every write of a mailing run, one run for each: a full disk (that
// write comes up short and every one after it fails), a write refused once, and access
// denied on every try. Each run ends with the WRITE report and exit code 2 (the scratch
// file QMX.TMP, which is no board file, with the run-time report and its error number),
// leaves the area with no damage beyond the batch in flight (the runs post in batches of
// kBatch letters, so that a failure finds letters of earlier batches on the file), and the
// next run, with the disk writable again, stores every letter.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "msgbase/PostMessage.h"
#include "tests/reliability/Damage.h"
#include "tests/reliability/InProcess.h"
#include "tests/reliability/SignalTrials.h"

namespace {

using platform::FileOp;

struct Fault {
  const char* name;
  bool diskFull;  // the disk fills in the middle of the write
  int code;       // else: the write fails with this code
  bool sticky;    // and so does every write after it
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

LiveBoardPlan Plan() {
  LiveBoardPlan plan;
  plan.users = 8;
  plan.letters = 20;
  return plan;
}

const char* kSubject = "Disk trouble";
constexpr int32_t kBatch = 3;

const char* const kFileNames[] = {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR", "SUBBOARD.SQX", "QMX.TMP"};

// The screen's rows run together, so that a line that ran on past its row reads whole.
std::string Unwrapped(const std::string& screen) {
  std::string flat;
  for (char c : screen)
    if (c != '\n') flat += c;
  return flat;
}

// The first of the files the program writes named after at in text; "" when none is.
std::string FileNamedAfter(const std::string& text, size_t at) {
  size_t best = std::string::npos;
  std::string name;
  for (const char* f : kFileNames) {
    size_t p = text.find(f, at);
    if (p < best) {
      best = p;
      name = f;
    }
  }
  return name;
}

// The file the WRITE report names; "" when no such report was given.
std::string ReportedFile(const std::string& screen, int code) {
  const std::string flat = Unwrapped(screen);
  size_t at = flat.find("WRITE Error " + std::to_string(code) + " on file ");
  return at == std::string::npos ? "" : FileNamedAfter(flat, at);
}

// The run-time report: its error number and the file it names; code -1 when there is none.
struct RunTimeReport {
  int code = -1;
  std::string file;
};
RunTimeReport RunTimeReportOf(const std::string& screen) {
  RunTimeReport r;
  size_t at = screen.find("Runtime error ");
  if (at == std::string::npos) return r;
  r.code = std::atoi(screen.c_str() + at + 14);
  r.file = FileNamedAfter(screen.substr(0, screen.find('\n', at)), at);
  return r;
}

class WriteFailureTest : public ::testing::TestWithParam<Fault> {};

TEST_P(WriteFailureTest, EveryWriteOfARunFailedInTurn) {
  const Fault& fault = GetParam();

  // A run with nothing failing: how many writes it makes, and the bytes before each one.
  std::vector<int64_t> before;
  {
    LiveBoard board(Plan());
    InProcessProgram program(board, board.RunDir("run"));
    SetBatchLimits(BatchLimits{kBatch, kBatchLimitsDefault.Micros});
    program.fs.onOp = [&](FileOp op, int64_t) {
      if (op == FileOp::Write) before.push_back(program.fs.BytesWritten());
    };
    ASSERT_EQ(program.RunDriver(MailingKeys("Sysop", kSubject)), 0);
    before.push_back(program.fs.BytesWritten());
  }
  const int writes = static_cast<int>(before.size()) - 1;
  ASSERT_GT(writes, 10);
  // Every write in the long form, about thirty spread over the run in the short one.
  const int step = LongForm() ? 1 : std::max(1, writes / 30);

  std::map<std::string, int> byFile;  // failed file -> runs
  std::map<Verdict, int> verdicts;    // what the checker found after the failed run
  std::map<std::string, int> shapes;  // findings -> runs
  std::map<int, int> exitCodes;
  int runs = 0, exitReports = 0;
  for (int n = 1; n <= writes; n += step) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
    LiveBoard board(Plan());
    const std::string runDir = board.RunDir("run");
    int code = 0;
    std::string screen;
    {
      InProcessProgram program(board, runDir);
      SetBatchLimits(BatchLimits{kBatch, kBatchLimitsDefault.Micros});
      if (fault.diskFull) {
        const size_t i = static_cast<size_t>(n - 1);
        program.fs.SetDiskSpace(before[i] + (before[i + 1] - before[i]) / 2);
      } else {
        program.fs.FailNth(FileOp::Write, n, fault.code, fault.sticky);
      }
      code = program.RunDriver(MailingKeys("Sysop", kSubject));
      screen = program.Screen();
    }
    ++runs;
    ++exitCodes[code];
    const int reported = fault.diskFull ? platform::kErrDiskWrite : fault.code;
    const std::string file = ReportedFile(screen, reported);
    if (!file.empty()) {
      ++byFile[file];
      EXPECT_EQ(code, 2) << screen;
      // The exit report names the code only when no later operation of the clean-up
      // (closing the files, writing their caches) has cleared it.
      if (screen.find("I/O Error Code = " + std::to_string(reported)) != std::string::npos) ++exitReports;
    } else {
      // A file that is no shared record file (the area index, the scratch file) gives the
      // run-time report and its error number as exit code.
      RunTimeReport report = RunTimeReportOf(screen);
      ++byFile[report.file + " (run-time report)"];
      EXPECT_EQ(report.code, reported) << screen;
      EXPECT_EQ(code, reported) << screen;
    }

    std::vector<std::string> beyond;
    std::vector<PostedLetter> flight;
    areacheck::CheckResult r = board.Check();
    Verdict v = JudgeAfterBatchStop(r, kBatch, &flight, &beyond);
    ++verdicts[v];
    EXPECT_TRUE(beyond.empty()) << Findings(r);
    std::set<std::string> seen;
    for (const auto& p : r.problems) seen.insert(Shape(p.text));
    for (const auto& p : r.warnings) seen.insert("warning: " + Shape(p.text));
    for (const std::string& s : seen) ++shapes[s];

    // The disk has room again: the next run stores a letter for every user.
    std::string next;
    {
      InProcessProgram program(board, runDir);
      EXPECT_EQ(program.RunDriver(MailingKeys("Sysop", "After the trouble")), 0) << program.Screen();
      next = program.Screen();
    }
    areacheck::CheckResult r2 = board.Check();
    EXPECT_EQ(RunRecipients(r2, "After the trouble"), LiveUserNames(board)) << next;
    beyond.clear();
    EXPECT_NE(JudgeLetters(r2, flight, &beyond), Verdict::Beyond) << Findings(r2);
  }

  std::cout << "[ write failure ] " << fault.name << ": " << runs << " runs of " << writes << " writes each\n";
  for (const auto& [file, n] : byFile) std::cout << "[ write failure ]   failed on " << file << ": " << n << " runs\n";
  for (const auto& [c, n] : exitCodes) std::cout << "[ write failure ]   exit code " << c << ": " << n << " runs\n";
  std::cout << "[ write failure ]   the exit report named the code in " << exitReports << " runs\n";
  for (const auto& [v, n] : verdicts)
    std::cout << "[ write failure ]   left behind: " << VerdictName(v) << ": " << n << " runs\n";
  for (const auto& [s, n] : shapes) std::cout << "[ write failure ]   finding in " << n << " runs: " << s << "\n";
}

// SUBBOARD.SQX is dated by its writing alone: a piece of it left by a full disk would be
// taken as current by every later start, which would then know only the areas in that
// piece. The program erases it instead, and the next start builds it again.
TEST(AreaIndexWriteTest, AFullDiskLeavesNoIndexFileThatLooksCurrent) {
  LiveBoardPlan plan = Plan();
  plan.areaIndex = false;
  LiveBoard board(plan);
  const std::string runDir = board.RunDir("run");
  const std::string index = board.built().dataDir + "/SUBBOARD.SQX";
  ASSERT_FALSE(std::filesystem::exists(index));
  {
    InProcessProgram program(board, runDir);
    program.fs.SetDiskSpace(20);  // the first write of the run is the index file's
    EXPECT_EQ(program.RunDriver(MailingKeys("Sysop", kSubject)), platform::kErrDiskWrite);
  }
  EXPECT_FALSE(std::filesystem::exists(index));
  {
    InProcessProgram program(board, runDir);
    EXPECT_EQ(program.RunDriver(MailingKeys("Sysop", kSubject)), 0);
  }
  EXPECT_EQ(std::filesystem::file_size(index), 16u * board.built().areas.size());
  EXPECT_EQ(RunRecipients(board.Check(), kSubject), LiveUserNames(board));
}

const Fault kFaults[] = {
    {"a full disk", true, 0, false},
    {"a write refused once (code 101)", false, platform::kErrDiskWrite, false},
    {"access denied on every try from then on (code 5)", false, platform::kErrAccessDenied, true},
};

INSTANTIATE_TEST_SUITE_P(Runs, WriteFailureTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace

// What a resumed letterdrop-send pays to learn who holds the letter (app/send/DeliveredLetters.h).
// The MAIL area's header file holds 1,000,000 headers, every one a letter of the run (the
// worst case: a run killed after its last letter but one), chained along the area, each
// naming the same stored text. Timed:
//   DeliveredLetters/Find     the header file read once under its lock, the run's headers kept
//                             (goal: 1,000,000 headers in under a second)
//   DeliveredLetters/Holds    then each of 100,000 users asked for: its header read again,
//                             its link, its text compared; the cost of a user the resume
//                             passes over, against some 50 us for a post
// The board is built once and grown by writing the headers in pieces of 64 KiB; a Find that
// does not keep every header, or a Holds that does not find the user, is an error.
#include "DeliveredLettersBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/send/DeliveredLetters.h"
#include "app/core/MailingLoop.h"
#include "common/Text.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"
#include "platform/Clock.h"
#include "platform/FaultFileSystem.h"
#include "platform/ProcessEnv.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/ProgramAtMail.h"
#include "tests/support/ProgramModules.h"
#include "tests/support/TempDir.h"
#include "tools/boardbuilder/BoardBuilder.h"

namespace {

TempDir& LettersWorkDir() {
  static TempDir dir;
  return dir;
}

const char* const kSender = "SYSOP";
const char* const kSubject = "Board news";

std::string UserName(int32_t n) { return "User " + std::to_string(n); }

struct LettersBoard {
  std::string dir;
  int32_t headers = 0;
  std::vector<uint8_t> stream;  // the letter's stored text
};

// The run's header as the resume makes it: the sender, the subject, a post time of its own.
MessageHeader RunHeader() {
  MessageHeader h;
  h.SetFromName(kSender);
  h.SetSubject(kSubject);
  const uint8_t time[2] = {6, 0}, date[3] = {26, 12, 22};
  h.SetPostTime(time);
  h.SetPostDate(date);
  return h;
}

void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
int32_t GetI32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// The letter's stored text, as a post in that area writes it.
std::vector<uint8_t> LetterStream() {
  auto text = std::make_unique<MessageText>();
  TextInit(*text);
  TextAppendLine(*text, "The board moves on Sunday.");
  TextAppendLine(*text, "");
  std::vector<uint8_t> stream = TextStreamOf(*text, 0);
  TextFree(text);
  return stream;
}

// The program started with MAIL open on the board, on a file system that counts.
struct OpenBoard {
  explicit OpenBoard(const std::string& dir) {
    StartTestPlatform(&clock, &files, true);
    ResetProgramModules();
    platform::SetEnvOverride("SLBBS", dir);
    opened = StartProgramAtMail();
  }
  ~OpenBoard() {
    ResetProgramModules();
    EndTestPlatform();
  }
  platform::VirtualClock clock;
  platform::FaultFileSystem files;
  bool opened = false;
};

// A board whose MAIL.HDR holds `headers` letters of the run and whose MAIL.MSG holds their
// one text at record 1; the status block names the chain's ends.
const LettersBoard& BoardWithLetters(int32_t headers) {
  static std::map<int32_t, LettersBoard> made;
  auto it = made.find(headers);
  if (it != made.end()) return it->second;
  LettersBoard b;
  b.dir = LettersWorkDir() / ("board-" + std::to_string(headers));
  b.headers = headers;
  board::BoardSpec plan;
  plan.userCount = 10;
  plan.config.nodeCount = 2;
  plan.writeAreaIndex = true;
  board::BoardResult built = board::BuildBoard(b.dir, plan);
  {
    OpenBoard program(b.dir);
    b.stream = LetterStream();
  }
  const std::vector<uint8_t>& stream = b.stream;
  const std::string mail = built.areaDirs[0] + "/MAIL";
  {
    std::vector<uint8_t> msg = board::ReadFileBytes(mail + ".MSG");
    const size_t at = static_cast<size_t>(GetI32(msg, 4));
    msg.resize(std::max(msg.size(), at + 256));
    std::fill(msg.begin() + static_cast<long>(at), msg.begin() + static_cast<long>(at) + 256, 0);
    msg[at] = 1;
    msg[at + 1] = static_cast<uint8_t>(stream.size());
    std::copy(stream.begin(), stream.end(), msg.begin() + static_cast<long>(at) + 2);
    std::ofstream(mail + ".MSG", std::ios::binary).write(reinterpret_cast<const char*>(msg.data()),
                                                        static_cast<std::streamsize>(msg.size()));
  }
  std::vector<uint8_t> hdr = board::ReadFileBytes(mail + ".HDR");
  const size_t data = static_cast<size_t>(GetI32(hdr, 4));
  hdr.resize(data);
  PutI32(hdr, 12 + AreaStatus::MessageCountOffset, headers);
  PutI32(hdr, 12 + AreaStatus::HighestNumberOffset, headers);
  PutI32(hdr, 12 + AreaStatus::FirstNumberOffset, 1);
  PutI32(hdr, 12 + AreaStatus::LastNumberOffset, headers);
  PutI32(hdr, 12 + AreaStatus::LastHeaderRecordOffset, headers);
  PutI32(hdr, 8, 0);  // no free record
  std::ofstream out(mail + ".HDR", std::ios::binary);
  out.write(reinterpret_cast<const char*>(hdr.data()), static_cast<std::streamsize>(hdr.size()));
  MessageHeader h = RunHeader();
  std::vector<uint8_t> piece;
  for (int32_t n = 1; n <= headers; ++n) {
    h.SetStatus(0);
    h.SetMessageNumber(n);
    h.SetToName(UserName(n));
    h.SetTextRecord(1);
    h.SetNextInArea(n < headers ? n + 1 : 0);
    h.SetNextInAreaRecord(n < headers ? n + 1 : 0);
    piece.insert(piece.end(), h.bytes.begin(), h.bytes.end());
    if (piece.size() >= 65536 || n == headers) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  return made.emplace(headers, b).first->second;
}

void FindBenchmark(benchmark::State& state, int32_t headers) {
  const LettersBoard& b = BoardWithLetters(headers);
  for (auto _ : state) {
    OpenBoard program(b.dir);
    if (!program.opened) {
      state.SkipWithError("MAIL did not open");
      break;
    }
    DeliveredLetters letters;
    program.files.ResetCounts();
    const auto start = std::chrono::steady_clock::now();
    const bool found = letters.Find(RunHeader());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!found || letters.Count() != static_cast<size_t>(headers)) {
      state.SkipWithError("not every header of the run was found");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["headers"] = headers;
    state.counters["headers_per_s"] = headers / seconds;
    state.counters["reads"] = static_cast<double>(program.files.Count(platform::FileOp::Read));
  }
}

void HoldsBenchmark(benchmark::State& state, int32_t headers, int32_t users) {
  const LettersBoard& b = BoardWithLetters(headers);
  const std::vector<uint8_t>& stream = b.stream;
  for (auto _ : state) {
    OpenBoard program(b.dir);
    DeliveredLetters letters;
    if (!program.opened || !letters.Find(RunHeader())) {
      state.SkipWithError("MAIL did not open");
      break;
    }
    program.files.ResetCounts();
    int32_t held = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t n = 1; n <= users; ++n) {
      const std::string name = UserName(n * (headers / users));
      held += letters.MayHold(name) && letters.Holds(name, stream) ? 1 : 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (held != users) {
      state.SkipWithError(("only " + std::to_string(held) + " users hold the letter").c_str());
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["users"] = users;
    state.counters["us_per_user"] = 1e6 * seconds / users;
    state.counters["reads_per_user"] = static_cast<double>(program.files.Count(platform::FileOp::Read)) / users;
  }
}

}  // namespace

void RegisterDeliveredLettersBenchmarks(bool smoke) {
  const int32_t headers = smoke ? 2000 : 1000000;
  const int32_t users = smoke ? 200 : 100000;
  benchmark::RegisterBenchmark(("DeliveredLetters/Find/" + std::to_string(headers)).c_str(), FindBenchmark, headers)
      ->UseManualTime()
      ->Iterations(smoke ? 1 : 5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("DeliveredLetters/Holds/" + std::to_string(users)).c_str(), HoldsBenchmark, headers,
                               users)
      ->UseManualTime()
      ->Iterations(smoke ? 1 : 3)
      ->Unit(benchmark::kMillisecond);
}

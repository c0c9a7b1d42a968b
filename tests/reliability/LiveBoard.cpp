/*
 * Builds a board in a temporary directory, finds its MAIL area and later judges that area with the
 * checker. The constructor turns the plan into the board and keeps MAIL's directory and alias file
 * for the later checks. RunDir gives a node or a run a working directory beside the board, and
 * AreaHolds turns a check into a test result whose failure message holds the findings or the
 * differing counts.
 */
#include "tests/reliability/LiveBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

bool LongForm() {
  const char* v = std::getenv("LETTERDROP_RELIABILITY");
  return v != nullptr && std::string(v) == "long";
}

int Scaled(int shortValue, int longValue) { return LongForm() ? longValue : shortValue; }

// The clock's count is cut to its low 32 bits; a variable that is set but holds no number gives
// seed 0.
uint32_t SuiteSeed() {
  if (const char* v = std::getenv("LETTERDROP_RELIABILITY_SEED"))
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::string LetterdropBinary() { return std::string(LETTERDROP_BINARY_DIR) + "/letterdrop"; }

const std::vector<std::string>& SysopLetter() {
  static const std::vector<std::string> lines = {
      "Dear user,",
      "",
      "The board moves to its new machine on Saturday night. Expect it to be down",
      "from midnight until about six in the morning; letters waiting for you stay.",
      "",
      "The Sysop",
  };
  return lines;
}

std::string MailingKeys(const std::string& sender, const std::string& subject) {
  // The Y has no Enter after it, unlike the three typed answers.
  return "\033LETTER.TXT\rY" + sender + "\r" + subject + "\r";
}

LiveBoard::LiveBoard(const LiveBoardPlan& plan) {
  board::BoardSpec b;
  b.userCount = plan.users;
  b.seed = plan.seed;
  b.deletedEvery = 11;
  b.aliasEvery = 5;
  b.mailLetters = plan.letters;
  b.config.nodeCount = plan.nodes;
  b.writeAreaIndex = plan.areaIndex;
  b.areas = board::DefaultAreas();
  b.areas[0].plan.compressText = plan.compress;
  board_ = board::BuildBoard(temp_ / "board", b);

  std::string error;
  if (!areacheck::FindAreaDirectory(board_.dir, "MAIL", mailDir_, aliasPath_, error))
    throw std::runtime_error("MAIL of the built board: " + error);

  for (const board::UserSpec& u : board_.users) recipients_.push_back(u.name);
  for (const board::AliasSpec& a : board_.aliases) recipients_.push_back(a.alias);
  // Deleted users were not filtered out above, and this last name keeps the list from ever being
  // empty.
  recipients_.push_back("Nobody Atall");
}

std::string LiveBoard::RunDir(const std::string& name) const {
  fs::path d = fs::path(temp_.path()) / name;
  fs::create_directories(d);
  // Opening truncates the file, so a second call with the same name writes the letter afresh
  // instead of adding to it.
  std::ofstream letter(d / "LETTER.TXT", std::ios::binary);
  for (const std::string& line : SysopLetter()) letter << line << "\r\n";
  return d.string();
}

areacheck::CheckResult LiveBoard::Check() const {
  areacheck::CheckOptions options;
  options.aliasPath = aliasPath_;
  return areacheck::CheckArea(mailDir_, "MAIL", options);
}

areacheck::CheckResult LiveBoard::CheckCopy(const std::string& dir) const {
  areacheck::CheckOptions options;
  // The aliases still come from the board itself, not from the directory with the copies.
  options.aliasPath = aliasPath_;
  return areacheck::CheckArea(dir, "MAIL", options);
}

std::string Findings(const areacheck::CheckResult& r) {
  std::ostringstream out;
  if (!r.ioError.empty()) out << "io: " << r.ioError << "\n";
  for (const areacheck::Problem& p : r.problems) out << p.text << "\n";
  for (const areacheck::Problem& p : r.warnings) out << "warning: " << p.text << "\n";
  return out.str();
}

::testing::AssertionResult AreaHolds(const areacheck::CheckResult& r, int64_t count) {
  if (!r.Ok() || !r.warnings.empty()) return ::testing::AssertionFailure() << Findings(r);
  // The headers found and the stored count must both match: 20 letters before and 4 posted need 24
  // in each.
  if (static_cast<int64_t>(r.messages.size()) != count || r.status.messageCount != count)
    return ::testing::AssertionFailure() << r.messages.size() << " headers, MessageCount " << r.status.messageCount
                                         << ", expected " << count;
  return ::testing::AssertionSuccess();
}

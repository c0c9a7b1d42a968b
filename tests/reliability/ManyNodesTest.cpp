// Many nodes at once: several node processes post into the same MAIL area through the
// region locks while letterdrop runs its mailing against the same board. Afterwards the
// area holds exactly what was posted, and every letter is whole and where it belongs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "app/screens/Driver.h"
#include "tests/reliability/LiveBoard.h"
#include "tests/reliability/PostingNode.h"
#include "tests/reliability/ProgramRun.h"
#include "tests/support/Tmux.h"

namespace {

using areacheck::CheckResult;
using areacheck::Message;

// Every node letter in the area has the text its node posted, no letter is there twice,
// and each node stored as many as it says it did.
::testing::AssertionResult NodeLettersHold(const CheckResult& r, const std::vector<NodeReport>& reports) {
  std::map<int, int> perNode;
  std::map<std::pair<int, int>, int> seen;
  for (const Message& m : r.messages) {
    int node = 0, i = 0;
    if (!ParseNodeSubject(m.subject, &node, &i)) continue;
    if (++seen[{node, i}] > 1) return ::testing::AssertionFailure() << m.subject << " is stored twice";
    if (m.lines != NodeLetter(node, i))
      return ::testing::AssertionFailure() << m.subject << " (message " << m.number << ") has another text";
    if (m.from != "Node " + std::to_string(node))
      return ::testing::AssertionFailure() << m.subject << " from " << m.from;
    ++perNode[node];
  }
  for (size_t n = 0; n < reports.size(); ++n) {
    int node = static_cast<int>(n) + 1;
    if (perNode[node] != reports[n].stored)
      return ::testing::AssertionFailure()
             << "node " << node << " stored " << reports[n].stored << " letters, the area holds " << perNode[node];
  }
  return ::testing::AssertionSuccess();
}

// The run's letters: one to every live user, each with the sysop's letter, its empty line
// and the banner line.
::testing::AssertionResult RunLettersHold(const CheckResult& r, const std::string& subject, int liveUsers) {
  std::vector<std::string> expected = SysopLetter();
  expected.push_back("");
  expected.push_back(BannerLine);
  std::map<std::string, int> to;
  for (const Message& m : r.messages) {
    if (m.subject != subject) continue;
    if (m.from != "SYSOP") return ::testing::AssertionFailure() << subject << " from " << m.from;
    if (m.lines != expected) return ::testing::AssertionFailure() << subject << " to " << m.to << " has another text";
    if (++to[m.to] > 1) return ::testing::AssertionFailure() << subject << " to " << m.to << " is stored twice";
  }
  if (static_cast<int>(to.size()) != liveUsers)
    return ::testing::AssertionFailure() << subject << ": " << to.size() << " letters for " << liveUsers << " users";
  return ::testing::AssertionSuccess();
}

int LiveUsers(const LiveBoard& board) {
  int n = 0;
  for (const board::UserSpec& u : board.built().users) n += u.deleted ? 0 : 1;
  return n;
}

// One mailing run in a tmux pane, as a sysop at a terminal makes it; its exit code.
int TerminalRun(const LiveBoard& board, const std::string& subject) {
  Tmux tmux;
  if (!tmux.Start(LetterdropBinary(), board.RunDir("tmux"), {{"SLBBS", board.dir()}})) return -1;
  if (!tmux.WaitForText("Press ESC or ^Z when Done")) return -2;
  tmux.SendKeys({"Escape"});
  if (!tmux.WaitForText("Enter the name and/or path")) return -3;
  tmux.SendText("LETTER.TXT");
  tmux.SendKeys({"Enter"});
  if (!tmux.WaitForText("Use this file?")) return -4;
  tmux.SendText("Y");
  if (!tmux.WaitForText("What name should these letters be addressed from?")) return -5;
  tmux.SendText("Sysop");
  tmux.SendKeys({"Enter"});
  if (!tmux.WaitForText("What do you want the subject")) return -6;
  tmux.SendText(subject);
  tmux.SendKeys({"Enter"});
  std::optional<int> code = tmux.WaitForExit(std::chrono::seconds(120));
  return code ? *code : -7;
}

}  // namespace

TEST(ManyNodesTest, NodesAndMailingRunsPostIntoOneAreaAtOnce) {
  const uint32_t seed = SuiteSeed();
  const int hardware = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  const int nodeCount = Scaled(4, std::max(8, hardware - 2));
  const int maxPosts = Scaled(400, 4000);
  const int preexisting = Scaled(30, 300);
  std::cout << "[ many nodes ] seed " << seed << ", " << nodeCount << " nodes\n";

  LiveBoardPlan boardPlan;
  boardPlan.users = Scaled(150, 600);
  boardPlan.letters = preexisting;
  boardPlan.nodes = static_cast<int16_t>(nodeCount + 1);
  LiveBoard board(boardPlan);

  std::vector<std::unique_ptr<PostingNode>> nodes;
  for (int n = 1; n <= nodeCount; ++n) {
    NodePlan plan;
    plan.node = n;
    plan.maxPosts = maxPosts;
    plan.minPauseMs = 2;
    plan.maxPauseMs = Scaled(12, 30);
    plan.seed = seed + static_cast<uint32_t>(n);
    plan.boardDir = board.dir();
    plan.workDir = board.RunDir("node" + std::to_string(n));
    plan.recipients = board.recipients();
    nodes.push_back(std::make_unique<PostingNode>(plan));
  }
  for (auto& node : nodes) {
    if (node->WaitReady()) continue;
    NodeReport why = node->Finish();
    FAIL() << "a node did not start: exit " << why.exitCode << ", screen " << why.reports;
  }
  for (auto& node : nodes) node->Go();

  // The sysop's runs, one after another while the nodes post: without a terminal, and in
  // the long form also at a terminal.
  std::vector<std::string> subjects;
  const int runs = Scaled(1, 3);
  for (int k = 1; k <= runs; ++k) {
    std::string subject = "Board move " + std::to_string(k);
    subjects.push_back(subject);
    if (k == 2 && Tmux::Available()) {
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(TerminalRun(board, subject), 0) << subject;
      std::cout << "[ many nodes ] " << subject << " (in a terminal): "
                << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
      continue;
    }
    ProgramRun run(LetterdropBinary(), board.RunDir("run" + std::to_string(k)), {{"SLBBS", board.dir()}},
                   MailingKeys("Sysop", subject));
    RunOutcome o = run.Wait(std::chrono::seconds(120));
    EXPECT_TRUE(o.exited && o.code == 0) << o.screen << o.errors;
    EXPECT_EQ(NotifiedCount(o.screen), LiveUsers(board)) << o.screen;
    std::cout << "[ many nodes ] " << subject << ": " << o.seconds << " s\n";
  }

  for (auto& node : nodes) node->Stop();
  std::vector<NodeReport> reports;
  int64_t stored = 0;
  for (auto& node : nodes) {
    reports.push_back(node->Finish());
    EXPECT_EQ(reports.back().exitCode, 0);
    // A node's lock waits are short; should one give up all the same its report says so,
    // and it stored nothing for that post.
    stored += reports.back().stored;
    std::cout << "[ many nodes ] node " << reports.size() << ": " << reports.back().stored << " stored, "
              << reports.back().refused << " refused " << reports.back().reports << "\n";
  }
  EXPECT_GT(stored, 0);

  CheckResult r = board.Check();
  EXPECT_TRUE(AreaHolds(r, preexisting + stored + static_cast<int64_t>(runs) * LiveUsers(board)));
  EXPECT_TRUE(NodeLettersHold(r, reports));
  for (const std::string& subject : subjects) EXPECT_TRUE(RunLettersHold(r, subject, LiveUsers(board)));
}

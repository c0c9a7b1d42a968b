// Another node of the board: a forked process that starts the program's modules as
// letterdrop does (configuration, user files, area list, message base on the real files and
// real region locks), opens MAIL and posts letters into it in a loop through PostMessage,
// as a board node posting its users' mail would.
//
// Its lock waits run on a clock that sleeps a fraction of the real pause, so that a node
// waiting for another one costs milliseconds; the locks themselves are the real ones.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct NodePlan {
  int node = 1;  // the letters come from "Node <n>"
  int maxPosts = 50;
  int minPauseMs = 2;  // between two posts
  int maxPauseMs = 12;
  int clockDivisor = 20;  // lock pauses last 1/20 of a real node's
  uint32_t seed = 1;      // recipients and letter lengths
  std::string boardDir;   // SLBBS
  std::string workDir;    // the current directory (the record store's scratch file)
  std::vector<std::string> recipients;
};

struct NodeReport {
  int stored = 0;   // posts that stored their letter
  int refused = 0;  // posts that stored nothing (a lock not had)
  int exitCode = -1;
  std::string reports;  // the file layer's report lines (LOCK ...), if any
};

// The letter a node posts as its i-th (from 1): subject and lines.
std::string NodeSubject(int node, int i);
std::vector<std::string> NodeLetter(int node, int i);
// node and i from a subject NodeSubject made; false for any other subject.
bool ParseNodeSubject(const std::string& subject, int* node, int* i);

class PostingNode {
 public:
  // Forks; the child starts the modules, opens MAIL and says it is ready.
  explicit PostingNode(const NodePlan& plan);
  ~PostingNode();  // kills a child still running
  PostingNode(const PostingNode&) = delete;
  PostingNode& operator=(const PostingNode&) = delete;

  // Waits until the child has opened the area; false when it did not (it ended).
  bool WaitReady();
  void Go();
  // Asks the child to stop after the post in progress.
  void Stop();
  // Waits for the child's end (Stop first unless it has maxPosts to do).
  NodeReport Finish();

 private:
  pid_t pid_ = -1;
  int control_ = -1;  // to the child: 'g' go, 's' stop
  int results_ = -1;  // from the child: lines
  std::string pending_;
  bool finished_ = false;
  NodeReport report_;

  bool ReadLine(std::string* line, int timeoutMs);
};

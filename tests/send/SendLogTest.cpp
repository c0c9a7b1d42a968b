// The run's log: only a plain file, refused before anything is posted when it is not; and
// every whole line of it a line that parses, whether the disk fills during the append, the
// run is killed in the middle of it, or the log ends in something else's fragment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include "tests/send/SendFixture.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when text is one JSON value and nothing else: what a JSON Lines reader asks of a
// line (strings, numbers, true, false, null, arrays and objects, blanks between them).
class JsonCheck {
 public:
  static bool OneObject(const std::string& text) {
    JsonCheck c{text};
    c.Blanks();
    if (c.Peek() != '{' || !c.Value()) return false;
    c.Blanks();
    return c.at_ == text.size();
  }

 private:
  explicit JsonCheck(const std::string& text) : s_(text) {}
  char Peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  void Blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
  }
  bool Take(char c) {
    Blanks();
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  bool String() {
    if (!Take('"')) return false;
    while (at_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        const char e = Peek();
        ++at_;
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++at_)
            if (!std::isxdigit(static_cast<unsigned char>(Peek()))) return false;
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos || e == '\0') {
          return false;
        }
      }
    }
    return false;
  }
  bool Number() {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    while (std::isdigit(static_cast<unsigned char>(Peek())) || Peek() == '.' || Peek() == 'e' || Peek() == 'E' ||
           Peek() == '+' || Peek() == '-')
      ++at_;
    return at_ > start && std::isdigit(static_cast<unsigned char>(s_[at_ - 1]));
  }
  bool Value() {
    Blanks();
    switch (Peek()) {
      case '{': return Members('}', true);
      case '[': return Members(']', false);
      case '"': return String();
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Number();
    }
  }
  bool Members(char close, bool named) {
    ++at_;
    if (Take(close)) return true;
    do {
      if (named && (!String() || !Take(':'))) return false;
      if (!Value()) return false;
    } while (Take(','));
    return Take(close);
  }
  const std::string& s_;
  size_t at_ = 0;
};

class SendLogTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    b = Board("b");
    WriteFile(dir / "run/letter.txt", "Hello\n");
  }
  SendResult Run() { return Send({"-b", b.dir, "--to", "sysop", "-l", "letter.txt", "-f", "a", "-s", "b", "--log", log}); }
  std::string Log() { return ReadFile(dir / "run/run.jsonl"); }

  board::BoardResult b;
  const std::string log = "run.jsonl";
};

TEST(SendLogJsonCheck, TellsALineThatParsesFromOneThatDoesNot) {
  for (const char* good : {"{}", R"({"a":[1,-2.5e3,true,false,null,{"b":"\u00e9\"\\"}],"c":[]})", " { \"a\" : 1 } "})
    EXPECT_TRUE(JsonCheck::OneObject(good)) << good;
  for (const char* bad : {"", "{", R"({"a":1}{"b":2})", R"({"a":1,})", R"({"a":"x)", "[1]", R"({"a":tru})",
                          R"({"time":"2026-12-22T12:00:00+01:00","program":"letterdrop-send 1.04","recipients":[{"us)"})
    EXPECT_FALSE(JsonCheck::OneObject(bad)) << bad;
}

// Whatever stands at the log's name when it is no plain file, the run ends before any board
// file is opened: nothing posted, the log's target untouched, one line and exit 65, so that a
// job retried on that code posts nothing twice.
TEST_F(SendLogTest, TheLogMustBeAPlainFile) {
  WriteFile(dir / "bashrc", "# keep me\n");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string name;
    std::string why;
  };
  const std::string link = dir / "run/link.jsonl";
  const Case cases[] = {
      {"a symbolic link to a file", [&] { std::filesystem::create_symlink(dir / "bashrc", link); }, link,
       "is a symbolic link"},
      {"a symbolic link to nothing", [&] { std::filesystem::create_symlink(dir / "run/new.jsonl", link); }, link,
       "is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(link.c_str(), 0644), 0); }, link, "is a FIFO"},
      {"a full device", [] {}, "/dev/full", "is a device"},
      {"a directory", [&] { std::filesystem::create_directory(link); }, link, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(link);
    c.make();
    const auto before = Snapshot(dir.path());
    fs.ResetCounts();
    SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "a", "-s", "b", "--log", c.name});
    EXPECT_EQ(r.code, SendExitInputFile);
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: cannot open the log file '" + c.name +
                                                     "' for appending: " + c.why + " (the log must be a plain file)"});
    EXPECT_EQ(fs.Count(platform::FileOp::Open), 2);  // the letter and the log, no board file
    EXPECT_EQ(fs.Count(platform::FileOp::Write), 0);
    EXPECT_TRUE(Snapshot(dir.path()) == before);
    EXPECT_FALSE(std::filesystem::exists(dir / "run/new.jsonl"));
  }
  EXPECT_EQ(ReadFile(dir / "bashrc"), "# keep me\n");
  EXPECT_EQ(Mail(b).messages.size(), 0u);
}

// The disk fills at every point of the append: the part written is cut back, under the
// log's lock, to the length before it, and the next run with room appends its line whole.
TEST_F(SendLogTest, AFullDiskLeavesTheLogAsItWas) {
  ASSERT_EQ(Run().code, SendExitDone);
  const std::string first = Log();
  const int64_t line = static_cast<int64_t>(first.size());
  for (int64_t space : {int64_t{0}, int64_t{1}, line / 2, line - 20}) {
    SCOPED_TRACE(space);
    fs.SetFileSpace(log, space);
    SendResult r = Run();
    fs.SetFileSpace(log, -1);
    // The letter went out before the log was written; the exit code says the log failed.
    EXPECT_EQ(r.code, SendExitInputFile);
    EXPECT_EQ(r.ErrLines().back(),
              "letterdrop-send: cannot write the log file 'run.jsonl': disk write error (the log is left as it was)");
    EXPECT_EQ(Log(), first);
  }
  ASSERT_EQ(Run().code, SendExitDone);
  const std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) EXPECT_TRUE(JsonCheck::OneObject(l)) << l;
  EXPECT_EQ(Mail(b).messages.size(), 6u);
}

// A log that ends in the middle of a line (a run killed in its append, a line added by
// hand without its end) gets a line end before this run's line, so neither is glued to the
// other; an empty log gets none.
TEST_F(SendLogTest, AnAppendStartsOnALineOfItsOwn) {
  struct Case {
    const char* what;
    std::string before;
    std::vector<std::string> keptLines;
  };
  const Case cases[] = {
      {"an empty log", "", {}},
      {"a log of whole lines", "{\"a\":1}\n", {"{\"a\":1}"}},
      {"a fragment at the end", "{\"a\":1}\n{\"time\":\"2026-12", {"{\"a\":1}", "{\"time\":\"2026-12"}},
      {"a line without its end", "{\"a\":1}", {"{\"a\":1}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "run/run.jsonl", c.before);
    ASSERT_EQ(Run().code, SendExitDone);
    const std::string after = Log();
    ASSERT_TRUE(after.starts_with(c.before));
    std::vector<std::string> lines = Lines(after);
    ASSERT_EQ(lines.size(), c.keptLines.size() + 1);
    EXPECT_TRUE(JsonCheck::OneObject(lines.back())) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, c.keptLines);
    EXPECT_TRUE(after.ends_with("}\n"));
  }
}

// The run is killed (SIGKILL, which nothing can catch) with part of its line written: the
// fragment stays, and the next run's line stands on a line of its own and parses.
TEST_F(SendLogTest, AKillInTheAppendCostsOnlyThatLine) {
  ASSERT_EQ(Run().code, SendExitDone);
  const std::string first = Log();
  const pid_t child = fork();
  if (child == 0) {
    fs.KillInWrite(log, 150);
    Run();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::string killed = Log();
  ASSERT_EQ(killed.size(), first.size() + 150);
  ASSERT_TRUE(killed.starts_with(first));

  ASSERT_EQ(Run().code, SendExitDone);
  const std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(JsonCheck::OneObject(lines[0]));
  EXPECT_EQ(lines[1], killed.substr(first.size()));
  EXPECT_FALSE(JsonCheck::OneObject(lines[1]));
  EXPECT_TRUE(JsonCheck::OneObject(lines[2])) << lines[2];
  // The killed run's letter was stored before its log line was begun.
  EXPECT_EQ(Mail(b).messages.size(), 3u);
}

}  // namespace

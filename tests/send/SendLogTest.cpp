// The run's journal: only a plain file, refused before anything is posted when it is not;
// and every whole line of it a line that parses, whether the disk fills during an append,
// the run is killed in the middle of one, the journal ends in something else's fragment, or
// the names and paths it records hold any bytes at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/Cp437.h"
#include "tests/send/SendFixture.h"
#include "tests/support/JsonReader.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when text is one JSON object and nothing else: what a JSON Lines reader asks of a
// line.
bool OneObject(const std::string& text) {
  JsonValue v;
  return ParseJson(text, &v, nullptr) && v.kind == JsonValue::Kind::Object;
}

class SendLogTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    b = Board("b");
    WriteFile(dir / "run/letter.txt", "Hello\n");
  }
  SendResult Run() {
    return Send({"-b", b.dir, "--to", "sysop", "-l", "letter.txt", "-f", "a", "-s", "b", "--log", log});
  }
  std::string Log() { return ReadFile(dir / "run/run.jsonl"); }

  board::BoardResult b;
  const std::string log = "run.jsonl";
};

TEST(SendLogJsonCheck, TellsALineThatParsesFromOneThatDoesNot) {
  for (const char* good : {"{}", R"({"a":[1,-2.5e3,true,false,null,{"b":"\u00e9\"\\"}],"c":[]})", " { \"a\" : 1 } "})
    EXPECT_TRUE(OneObject(good)) << good;
  for (const char* bad : {"", "{", R"({"a":1}{"b":2})", R"({"a":1,})", R"({"a":"x)", "[1]", R"({"a":tru})",
                          R"({"time":"2026-12-22T12:00:00+01:00","program":"letterdrop-send 1.04","recipients":[{"us)"})
    EXPECT_FALSE(OneObject(bad)) << bad;
}

// The reader the log tests parse with takes the standard's JSON and nothing looser, so a
// line it takes is one that any JSON reader takes.
TEST(SendLogJsonCheck, TakesTheStandardsJsonAndNothingLooser) {
  const char* taken[] = {
      R"({"a":[1,-0.5,2e3,true,false,null],"b":{}})",
      "\"\\u001f\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\"",
      " \t\r\n[\"caf\xC3\xA9\", \"\xF0\x9F\x98\x80\"] ",
      "\"\x7F\"",
  };
  for (const char* text : taken) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(ParseJson(text, &v, &error)) << text << ": " << error;
  }
  JsonValue v;
  std::string error;
  ASSERT_TRUE(ParseJson("\"\\u001f\\u00e9\\ud83d\\ude00\"", &v, &error));
  EXPECT_EQ(v.text, "\x1F\xC3\xA9\xF0\x9F\x98\x80");

  const char* refused[] = {
      "\"a\x1F\"",
      "\"a\nb\"",
      "\"\x01\"",
      "\"\\x41\"",
      "\"\\u12\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\xFF\"",
      "\"\xC3(\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xE2\x82\"",
      "[1,]",
      "{\"a\":1,}",
      "{a:1}",
      "01",
      "1.",
      "+1",
      "'a'",
      "[1] [2]",
      "",
      "tru",
      "\"a",
      "[1",
  };
  for (const char* text : refused) EXPECT_FALSE(ParseJson(text, &v, &error)) << text;
}

// Whatever stands at the log's name when it is no plain file, the run ends before any board
// file is opened: nothing posted, the log's target untouched, one line and exit 73, so that a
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
    EXPECT_EQ(r.code, ExitCannotCreate);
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

// The disk fills at each line of a run: the line is cut back, under the journal's lock, to
// the length before it. A start line that does not fit posts nothing (a run that is not in
// its journal could not be resumed); a later line that does not fit costs the journal that
// line and the ones after it, not the letters; and the next run with room appends whole.
TEST_F(SendLogTest, AFullDiskLeavesTheLogAsItWas) {
  ASSERT_EQ(Run().code, ExitDone);
  const std::string first = Log();
  const std::vector<std::string> firstLines = Lines(first);
  ASSERT_EQ(firstLines.size(), 3u);  // start, sent, end
  const int64_t start = static_cast<int64_t>(firstLines[0].size() + 1);
  const int64_t sent = static_cast<int64_t>(firstLines[1].size() + 1);
  const std::string failed =
      "letterdrop-send: cannot write the log file 'run.jsonl': disk write error (the log is left as it was)";
  struct Case {
    const char* what;
    int64_t space;
    size_t linesKept;  // of the run's three
    bool posted;
  };
  const Case cases[] = {
      {"no room at all", 0, 0, false},
      {"room for a byte", 1, 0, false},
      {"room for half the start line", start / 2, 0, false},
      {"room for the start line and half the sent line", start + sent / 2, 1, true},
      {"room for all but the end line", start + sent, 2, true},
  };
  size_t letters = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Log();
    fs.SetFileSpace(log, c.space);
    SendResult r = Run();
    fs.SetFileSpace(log, -1);
    EXPECT_EQ(r.code, ExitIoError);
    if (c.posted) {
      ++letters;
      // The letter went out; the exit code says the journal lacks lines.
      const std::vector<std::string> lines = r.ErrLines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), failed), 1) << r.err;
    } else {
      EXPECT_EQ(r.ErrLines().back(), failed + ": no letter sent");
    }
    EXPECT_EQ(Mail(b).messages.size(), letters);
    const std::string after = Log();
    ASSERT_TRUE(after.starts_with(before));
    const std::vector<std::string> added = Lines(after.substr(before.size()));
    EXPECT_EQ(added.size(), c.linesKept);
    for (const std::string& l : added) EXPECT_TRUE(OneObject(l)) << l;
  }
  ASSERT_EQ(Run().code, ExitDone);
  for (const std::string& l : Lines(Log())) EXPECT_TRUE(OneObject(l)) << l;
  EXPECT_EQ(LinesOf(JournalLines(dir / "run/run.jsonl"), JournalLineKind::End).size(), 2u);
  EXPECT_EQ(Mail(b).messages.size(), letters + 1);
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
    ASSERT_EQ(Run().code, ExitDone);
    const std::string after = Log();
    ASSERT_TRUE(after.starts_with(c.before));
    // The run's start, sent and end lines, each on a line of its own.
    std::vector<std::string> lines = Lines(after);
    ASSERT_EQ(lines.size(), c.keptLines.size() + 3);
    for (size_t i = c.keptLines.size(); i < lines.size(); ++i) EXPECT_TRUE(OneObject(lines[i])) << lines[i];
    lines.resize(c.keptLines.size());
    EXPECT_EQ(lines, c.keptLines);
    EXPECT_TRUE(after.ends_with("}\n"));
    std::filesystem::remove(dir / "run/run.jsonl");
  }
}

// The run is killed (SIGKILL, which nothing can catch) with part of its start line written:
// the fragment stays, nothing was posted (the letters wait for a whole start line), and the
// next run's lines stand on lines of their own and parse.
TEST_F(SendLogTest, AKillInTheAppendCostsOnlyThatLine) {
  ASSERT_EQ(Run().code, ExitDone);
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

  EXPECT_EQ(Mail(b).messages.size(), 1u);

  ASSERT_EQ(Run().code, ExitDone);
  const std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 7u);
  for (size_t i : {0u, 1u, 2u, 4u, 5u, 6u}) EXPECT_TRUE(OneObject(lines[i])) << lines[i];
  EXPECT_EQ(lines[3], killed.substr(first.size()));
  EXPECT_FALSE(OneObject(lines[3]));
  const std::vector<JournalLine> journal = JournalLines(dir / "run/run.jsonl");
  EXPECT_EQ(LinesOf(journal, JournalLineKind::Unreadable).size(), 1u);
  EXPECT_EQ(LinesOf(journal, JournalLineKind::Start).size(), 2u);
  EXPECT_EQ(Mail(b).messages.size(), 2u);
}

// Names and paths holding every control byte, DEL and bytes that are not UTF-8: each log
// line is still one strict JSON object, and what it says reads back as given (file names
// that are not UTF-8, and board text, as their code page 437 glyphs).
TEST_F(SendTest, TheLogIsStrictJsonWhateverTheNamesHold) {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += '\x7F';
  const board::BoardResult b = Board("b\x01\x1F\x7F");
  struct Case {
    const char* what;
    std::string letter, subject;
    std::string letterLogged, subjectLogged;
  } cases[] = {
      {"control bytes", "L" + controls + ".txt", "S" + controls, "L" + controls + ".txt",
       platform::Cp437ToUtf8("S" + controls)},
      {"not UTF-8", "L\xFF\xFE\xC3(\xE2\x82.txt", "S\xFF\xC3(", platform::Cp437ToUtf8("L\xFF\xFE\xC3(\xE2\x82.txt"),
       platform::Cp437ToUtf8("S\xFF\xC3(")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / ("run/" + c.letter), "Hello\n");
    SendResult r = Send({"-b", b.dir, "--to", b.users[1].name, "-l", c.letter, "-f", "sysop", "-s", c.subject, "-q",
                         "--log", "send.jsonl"});
    EXPECT_EQ(r.code, ExitDone) << r.err;
  }
  // Each run's start, sent and end lines.
  const std::vector<std::string> log = Lines(ReadFile(dir / "run/send.jsonl"));
  ASSERT_EQ(log.size(), 3 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    JsonValue start, sent, end;
    std::string error;
    ASSERT_TRUE(ParseJson(log[3 * i], &start, &error)) << error << "\n" << log[3 * i];
    ASSERT_TRUE(ParseJson(log[3 * i + 1], &sent, &error)) << error << "\n" << log[3 * i + 1];
    ASSERT_TRUE(ParseJson(log[3 * i + 2], &end, &error)) << error << "\n" << log[3 * i + 2];
    EXPECT_EQ(start.Get("letter").text, cases[i].letterLogged);
    EXPECT_EQ(start.Get("subject").text, cases[i].subjectLogged);
    EXPECT_EQ(start.Get("board").text, b.dir + "/");
    EXPECT_EQ(start.Get("config").text, b.dir + "/CONFIG.SL2");
    EXPECT_EQ(start.Get("mail_area").text, MailDir(b));
    EXPECT_EQ(end.Get("exit").number, ExitDone);
    ASSERT_EQ(sent.Get("recipients").items.size(), 1u);
    EXPECT_EQ(sent.Get("recipients").items[0].Get("name").text, platform::Cp437ToUtf8(b.users[1].name));
    // The journal's own reader reads the same back.
    EXPECT_EQ(JournalParseLine(log[3 * i]).Start.Subject, cases[i].subjectLogged);
    EXPECT_EQ(JournalParseLine(log[3 * i + 1]).Recipients.at(0).Name, platform::Cp437ToUtf8(b.users[1].name));
  }
}

// The "sent" lines come as the run goes, on the program's clock: at least once a second of
// posting, and at every gap, where the run leaves the locks free anyway; the last at the end.
TEST_F(SendLogTest, SentLinesComeOnceASecondAndAtEveryGap) {
  // Each lock taken costs 50 ms of the test's clock, and each letter is its own batch: some
  // 150 ms a letter.
  batch.Letters = 1;
  fs.onOp = [this](platform::FileOp op, int64_t) {
    if (op == platform::FileOp::Lock) clock.Advance(50);
  };
  struct Case {
    const char* what;
    std::vector<std::string> gaps;
  };
  for (const Case& c : {Case{"no gaps", {"--no-gaps"}}, Case{"a gap every 0.5 s", {"--gap-every", "0.5"}}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "run/run.jsonl");
    int gaps = 0;
    clock.onSleep = [&gaps, last = clock.ElapsedMs(), this](int64_t elapsed) mutable {
      if (elapsed - last > 500) ++gaps;
      last = elapsed;
    };
    std::vector<std::string> args = {"-b", b.dir, "-l", "letter.txt", "-f", "a", "-s", "b", "--log", log};
    args.insert(args.end(), c.gaps.begin(), c.gaps.end());
    ASSERT_EQ(Send(args).code, ExitDone);
    clock.onSleep = nullptr;
    const std::vector<JournalLine> sent = LinesOf(JournalLines(dir / "run/run.jsonl"), JournalLineKind::Sent);
    size_t recipients = 0;
    for (const JournalLine& l : sent) {
      // A second of posting holds 7 letters at most.
      EXPECT_LE(l.Recipients.size(), 7u);
      recipients += l.Recipients.size();
    }
    EXPECT_EQ(recipients, 35u);
    if (c.gaps[0] == "--no-gaps") {
      EXPECT_EQ(gaps, 0);
      EXPECT_GE(sent.size(), 5u);
    } else {
      EXPECT_GE(gaps, 3);
      EXPECT_TRUE(sent.size() == static_cast<size_t>(gaps) || sent.size() == static_cast<size_t>(gaps) + 1)
          << sent.size() << " lines, " << gaps << " gaps";
      for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_LE(sent[i].Recipients.size(), 4u);
    }
  }
  fs.onOp = nullptr;
}

}  // namespace

// The scripted mailer on built boards, against the interactive program and the area
// checker: who gets the letter, what the letter is, what the log says.
#include "app/send/SendRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>

#include "app/core/LetterText.h"
#include "app/core/LineFile.h"
#include "app/send/SendLetter.h"
#include "files/WriteBarrier.h"
#include "platform/Cp437.h"
#include "tests/send/SendFixture.h"
#include "tests/support/FileOpRecorder.h"

namespace {

const std::string kLetter =
    "Hello @USER@,\r\n"
    "\r\n"
    "The board moves to a new machine this weekend; expect it to be down from Saturday noon "
    "until Sunday evening, perhaps a little longer if the copies take their time.\r\n"
    "\\YEThanks\\NO for your patience.\r\n";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The letter as the interactive program stores it: QMX.TMP's lines (the real letter file
// screen rewrap), the empty line and the banner.
std::vector<std::string> StoredAsTheScreenWraps(const std::string& letterText, const std::string& runDir) {
  WriteFile(runDir + "/screen-letter.txt", letterText);
  LineFile letter;
  EXPECT_EQ(LineFileOpenRead(letter, runDir + "/screen-letter.txt"), 0);
  WrapLetterFile(letter);
  LineFileClose(letter);
  std::vector<std::string> lines = SplitLines(ReadFile(runDir + "/QMX.TMP"));
  lines.push_back("");
  lines.push_back(BannerLine);
  return lines;
}

std::vector<std::string> Recipients(const areacheck::CheckResult& area) {
  std::vector<std::string> names;
  for (const areacheck::Message& m : area.messages) names.push_back(m.to);
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- Who gets the letter

TEST_F(SendTest, DryRunListsExactlyWhomTheInteractiveRunNotifies) {
  board::BoardResult a = Board("a"), b = Board("b");
  WriteFile(dir / "run/LETTER.TXT", kLetter);
  // Levels 20 to 250, no security attribute B; then the letter, Yes, sender and subject.
  ASSERT_EQ(Interactive(a, "20\r250\r\rB\r\x1bLETTER.TXT\rYSYSOP\rBoard news\r"), 0);
  std::vector<std::string> notified = Recipients(Mail(a));

  std::filesystem::remove(dir / "run/QMX.TMP");
  const auto before = Snapshot(b.dir);
  fs.ResetCounts();
  SendResult r = Send({"-b", b.dir, "--dry-run", "--min-level", "20", "--max-level=250", "--exclude-security", "b",
                       "-l", "LETTER.TXT"});
  ASSERT_EQ(r.code, ExitDone) << r.err;

  // Standard output is the list alone; the count and the MAIL area go to standard error.
  std::vector<std::string> listed = Lines(r.out);
  ASSERT_FALSE(listed.empty());
  std::vector<std::string> names;
  for (const std::string& line : listed) {
    const size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
    ASSERT_NE(tab1, tab2) << line;
    names.push_back(line.substr(tab1 + 1, tab2 - tab1 - 1));
    const int level = std::stoi(line.substr(tab2 + 1));
    EXPECT_TRUE(level >= 20 && level <= 250) << line;
  }
  for (std::string& name : notified) name = platform::Cp437ToUtf8(name);  // listed as UTF-8
  EXPECT_EQ(names, notified);
  EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: " + std::to_string(notified.size()) +
                                                   " users match; MAIL area: " + MailDir(b)});
  // The criteria left some users out, so the comparison means something.
  EXPECT_GT(notified.size(), 3u);
  EXPECT_LT(notified.size(), 30u);

  // Nothing written, created, cut, erased or re-dated.
  for (platform::FileOp op : {platform::FileOp::Write, platform::FileOp::Create, platform::FileOp::Truncate,
                              platform::FileOp::Erase, platform::FileOp::SetTime, platform::FileOp::Commit})
    EXPECT_EQ(fs.Count(op), 0) << platform::FileOpName(op);
  EXPECT_TRUE(Snapshot(b.dir) == before);
  EXPECT_FALSE(std::filesystem::exists(dir / "run/QMX.TMP"));
}

TEST_F(SendTest, ToAndToListReachExactlyTheNamedUsers) {
  board::BoardResult b = Board("b");
  std::vector<board::UserSpec> live;
  std::string deleted;
  for (const board::UserSpec& u : b.users) {
    if (u.deleted)
      deleted = u.name;
    else
      live.push_back(u);
  }
  std::stable_sort(live.begin(), live.end(), [](auto& x, auto& y) { return x.accessLevel < y.accessLevel; });
  ASSERT_FALSE(deleted.empty());
  const board::UserSpec &u1 = live[0], &u2 = live[1], &u3 = live[2], &high = live.back();
  ASSERT_GT(high.accessLevel, u3.accessLevel);
  std::string lower = u1.name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });

  // Blank lines and comment lines name nobody.
  WriteFile(dir / "run/names.txt", "# the first three\n  " + u2.name + " \r\n\r\n" + u3.name + "\r\n  #" + u1.name +
                                       "\nNobody Here\n" + high.name + "\n" + deleted + "\n");
  WriteFile(dir / "run/letter.txt", kLetter);
  const std::vector<std::string> common = {"-b",   b.dir, "--max-level", std::to_string(u3.accessLevel),
                                           "--to", lower, "--to-list",   "names.txt"};

  std::vector<std::string> dry = common;
  dry.push_back("--dry-run");
  SendResult preview = Send(dry);
  EXPECT_EQ(preview.code, ExitUnknownName);
  EXPECT_EQ(Lines(preview.out).size(), 3u) << preview.out;

  // Each name that reaches nobody is reported, once, with why, by the dry run and by a real
  // run, which then posts nothing at all.
  const std::vector<std::string> missed = {"no user is named 'Nobody Here'",
                                           "'" + high.name + "' does not match the criteria: no letter for that user",
                                           "no user is named '" + deleted + "'"};
  std::vector<std::string> real = common;
  for (const char* a : {"-l", "letter.txt", "-f", "Sysop", "-s", "Test"}) real.push_back(a);
  const auto before = Snapshot(b.dir);
  SendResult refused = Send(real);
  EXPECT_EQ(refused.code, ExitUnknownName);
  EXPECT_TRUE(Snapshot(b.dir) == before);
  std::vector<std::string> expected;
  for (const std::string& m : missed) expected.push_back("letterdrop-send: " + m);
  expected.push_back(
      "letterdrop-send: no letter sent: every name must reach a user (--skip-unknown sends to the others)");
  EXPECT_EQ(refused.ErrLines(), expected);
  for (size_t i = 0; i < missed.size(); ++i)
    EXPECT_NE(std::find(preview.ErrLines().begin(), preview.ErrLines().end(), expected[i]), preview.ErrLines().end())
        << preview.err;

  // --skip-unknown sends to the others and warns; its dry run says so too.
  dry.push_back("--skip-unknown");
  SendResult skipPreview = Send(dry);
  EXPECT_EQ(skipPreview.code, ExitDone);
  EXPECT_EQ(skipPreview.ErrLines().at(0), "letterdrop-send: warning: " + missed[0] + " (skipped)");
  real.push_back("--skip-unknown");
  SendResult r = Send(real);
  EXPECT_EQ(r.code, ExitDone) << r.err;
  const std::set<std::string> reached = {u1.name, u2.name, u3.name};
  std::vector<std::string> got = Recipients(Mail(b));
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), reached);
  EXPECT_EQ(got.size(), 3u);
  const std::vector<std::string> lines = r.ErrLines();
  ASSERT_EQ(lines.size(), missed.size() + 1) << r.err;
  for (size_t i = 0; i < missed.size(); ++i)
    EXPECT_EQ(lines[i], "letterdrop-send: warning: " + missed[i] + " (skipped)");
  for (const std::string& line : Lines(preview.out)) {
    const size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
    if (tab1 != std::string::npos) {
      EXPECT_EQ(reached.count(line.substr(tab1 + 1, tab2 - tab1 - 1)), 1u) << line;
    }
  }
}

TEST_F(SendTest, AnEmptyNameListSendsNothing) {
  board::BoardResult b = Board("b");
  WriteFile(dir / "run/names.txt", "\r\n   \r\n");
  WriteFile(dir / "run/letter.txt", kLetter);
  const auto before = Snapshot(b.dir);
  SendResult r = Send({"-b", b.dir, "-T", "names.txt", "-l", "letter.txt", "-f", "X", "-s", "Y"});
  EXPECT_EQ(r.code, ExitBadData);
  EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: the name list names nobody: no letter sent"});
  EXPECT_TRUE(Snapshot(b.dir) == before);
}

// A USER.SL2 grown by a hole (or cut and grown again) holds records of zeros: users with no
// name. Each is scanned, as every record not marked free is, but neither program mails it.
TEST_F(SendTest, ARecordWithoutANameIsScannedButNeverMailed) {
  board::BoardResult a = Board("a", 6), b = Board("b", 6);
  for (const board::BoardResult* board : {&a, &b}) {
    const std::string users = board->dataDir + "/USER.SL2";
    const uint16_t recordSize = board::GetU16(board::ReadFileBytes(users), 2);
    std::filesystem::resize_file(users, std::filesystem::file_size(users) + 3u * recordSize);
  }
  WriteFile(dir / "run/LETTER.TXT", kLetter);
  ASSERT_EQ(Interactive(a, "\x1bLETTER.TXT\rY\rSYSOP\rBoard news\r"), 0);
  const std::vector<std::string> notified = Recipients(Mail(a));
  ASSERT_FALSE(notified.empty());
  for (const std::string& name : notified) EXPECT_NE(name, "");
  const std::string screen = platform::ConsoleScreen().Text();
  const std::string scanned = std::to_string(notified.size() + 3);
  EXPECT_NE(screen.find("        " + scanned + std::string(20 - scanned.size(), ' ') + std::to_string(notified.size())),
            std::string::npos)
      << screen;

  std::filesystem::remove(dir / "run/QMX.TMP");
  SendResult dry = Send({"-b", b.dir, "--dry-run"});
  ASSERT_EQ(dry.code, ExitDone) << dry.err;
  const std::vector<std::string> listed = Lines(dry.out);
  EXPECT_EQ(listed.size(), notified.size());
  for (const std::string& line : listed) EXPECT_NE(line.find('\t'), 0u) << line;
  EXPECT_NE(dry.err.find(std::to_string(notified.size()) + " users match"), std::string::npos) << dry.err;

  SendResult r = Send({"-b", b.dir, "-l", "LETTER.TXT", "-f", "SYSOP", "-s", "Board news"});
  ASSERT_EQ(r.code, ExitDone) << r.err;
  EXPECT_EQ(Recipients(Mail(b)), notified);
  EXPECT_NE(r.err.find(scanned + " users scanned, " + std::to_string(notified.size()) + " notified"), std::string::npos)
      << r.err;
}

// ---- What the letter is

// One letter, posted once by each program on boards built alike: with the same clock the
// message files are the same to the byte; with another clock only the dates, times and
// keys (and so the key index) differ.
TEST_F(SendTest, ALetterPostedByEitherProgramIsTheSame) {
  // UTF-8, a colour code, a word longer than a line, a macro left as it is without
  // --personalize, and more lines than the area's 12.
  std::string letter = "Grüße an alle, @USER@!\n" + std::string(90, 'x') + " tail\n\\RDred\\NO\n";
  for (int i = 1; i <= 12; ++i) letter += "line " + std::to_string(i) + "\n";
  WriteFile(dir / "run/LETTER.TXT", letter);

  for (bool sameClock : {true, false}) {
    SCOPED_TRACE(sameClock ? "same clock" : "an hour later");
    const std::string tag = sameClock ? "same" : "later";
    board::BoardResult a = Board("a-" + tag, 40, 12), b = Board("b-" + tag, 40, 12);
    // 02:40 for the interactive run; 02:40 or 03:40 for the scripted one.
    platform::VirtualClock first(platform::DateTime{2026, 12, 22, 2, 2, 40, 0, 0});
    platform::VirtualClock second(platform::DateTime{2026, 12, 22, 2, sameClock ? 2 : 3, 40, 0, 0});
    platform::SetClock(&first);
    // ESC keeps the default criteria; Enter after Yes answers the truncation warning.
    ASSERT_EQ(Interactive(a, "\x1bLETTER.TXT\rY\rSYSOP\rBoard news\r"), 0);
    platform::SetClock(&second);
    SendResult r = Send({"-b", b.dir, "-l", "LETTER.TXT", "-f", "sysop", "-s", "Board news", "-q"});
    platform::SetClock(&clock);
    ASSERT_EQ(r.code, ExitDone) << r.err;
    EXPECT_EQ(r.ErrLines(),
              std::vector<std::string>{"letterdrop-send: warning: the letter is more than 12 lines (the MAIL area's "
                                       "limit); it is cut there"});

    areacheck::CheckResult ca = Mail(a), cb = Mail(b);
    ASSERT_TRUE(ca.Ok() && cb.Ok());
    ASSERT_EQ(ca.messages.size(), cb.messages.size());
    ASSERT_GT(ca.messages.size(), 20u);
    EXPECT_EQ(ca.messages[0].lines.size(), 12u);
    EXPECT_EQ(ca.messages[0].lines[0],
              "Gr\x81\xE1"
              "e an alle, @USER@!");

    const std::string da = MailDir(a), db = MailDir(b);
    EXPECT_TRUE(ReadFile(da + "MAIL.MSG") == ReadFile(db + "MAIL.MSG"));
    EXPECT_TRUE(ReadFile(da + "MAIL.MBR") == ReadFile(db + "MAIL.MBR"));
    const std::string ha = ReadFile(da + "MAIL.HDR"), hb = ReadFile(db + "MAIL.HDR");
    ASSERT_GT(ha.size(), static_cast<size_t>(board::hdr::DataOffset));
    if (sameClock) {
      EXPECT_TRUE(ha == hb);
      continue;
    }
    ASSERT_EQ(ha.size(), hb.size());
    // Every header record alike once its key, key chain, thread keys and post time go.
    for (const areacheck::Message& m : ca.messages) {
      std::string x = ha.substr(board::hdr::DataOffset + (m.record - 1) * 256, 256);
      std::string y = hb.substr(board::hdr::DataOffset + (m.record - 1) * 256, 256);
      EXPECT_NE(x, y);
      for (auto [at, length] : {std::pair{5, 4}, {13, 4}, {122, 5}, {214, 8}}) {
        x.replace(at, length, length, '\0');
        y.replace(at, length, length, '\0');
      }
      EXPECT_EQ(x, y) << "record " << m.record;
    }
  }
}

// The durable mode changes when the writes reach the disk, never what they are, and so do
// the batches: both programs, with it and without, in batches of one letter, of a few and
// of the whole run, leave the same bytes, and with it every batch syncs the three area
// files at least once.
TEST_F(SendTest, TheDurableModeAndTheBatchesWriteTheSameBytesAndEveryBatchSyncs) {
  WriteFile(dir / "run/LETTER.TXT", "Board news.\nA second line.\n");
  struct Run {
    const char* name;
    bool interactive;
    const char* durable;  // LETTERDROP_DURABLE, or --durable when not null for letterdrop-send
    int32_t batchLetters;
  };
  const Run runs[] = {{"send", false, nullptr, 1},
                      {"send-durable", false, "1", 5},
                      {"screen", true, nullptr, kBatchLimitsDefault.Letters},
                      {"screen-durable", true, "1", 5},
                      {"screen-zero", true, "0", 7}};
  std::string first;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    board::BoardResult b = Board(run.name);
    platform::VirtualClock at(platform::DateTime{2026, 12, 22, 2, 2, 40, 0, 0});
    platform::SetClock(&at);
    fs.ResetCounts();
    batch.Letters = run.batchLetters;
    if (run.interactive) {
      if (run.durable) platform::SetEnvOverride("LETTERDROP_DURABLE", std::string(run.durable));
      ASSERT_EQ(Interactive(b, "\x1bLETTER.TXT\rYSYSOP\rBoard news\r"), 0);
      platform::SetEnvOverride("LETTERDROP_DURABLE", std::nullopt);
    } else {
      std::vector<std::string> args = {"-b", b.dir, "-l", "LETTER.TXT", "-f", "sysop", "-s", "Board news", "-q"};
      if (run.durable) args.push_back("--durable");
      SendResult r = Send(args);
      ASSERT_EQ(r.code, ExitDone) << r.err;
    }
    const int64_t syncs = fs.Count(platform::FileOp::Sync);
    platform::SetClock(&clock);
    areacheck::CheckResult c = Mail(b);
    ASSERT_TRUE(c.Ok());
    const int64_t letters = static_cast<int64_t>(c.messages.size());
    ASSERT_GT(letters, 20);
    const int64_t batches = (letters + run.batchLetters - 1) / run.batchLetters;
    if (run.durable != nullptr && std::string(run.durable) == "1") {
      EXPECT_GE(syncs, 3 * batches);
    } else {
      EXPECT_LE(syncs, 3);  // a finished run is forced to disk once at its end
    }
    const std::string files =
        ReadFile(MailDir(b) + "MAIL.HDR") + ReadFile(MailDir(b) + "MAIL.MSG") + ReadFile(MailDir(b) + "MAIL.MBR");
    if (first.empty()) first = files;
    EXPECT_TRUE(files == first);
  }
}

// What a plain run forces to the disk, in order: the area index it rebuilt as it writes it,
// then at the end the text file before the header file (a header on the disk never names
// text that is not), then the member file; both programs, to the end and stopped.
TEST_F(SendTest, ARunForcesTheIndexItWroteAndThenTheTextTheHeadersAndTheMembersToTheDisk) {
  WriteFile(dir / "run/LETTER.TXT", "Board news.\n");
  struct Run {
    const char* name;
    bool interactive;
    bool stopped;  // a stop after the second user
  };
  const Run runs[] = {{"send", false, false}, {"send-stopped", false, true}, {"screen", true, false}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    board::BoardResult b = Board(run.name);
    std::filesystem::remove(b.dataDir + "/SUBBOARD.SQX");  // rebuilt by the run
    FileOpRecorder recorder(fs);
    platform::SetFileSystem(&recorder);
    int reads = 0;
    fs.onOp = [&](platform::FileOp op, int64_t) {
      if (run.stopped && op == platform::FileOp::Read && TheArea.Batch && ++reads == 2) platform::RequestStop(SIGTERM);
    };
    if (run.interactive) {
      ASSERT_EQ(Interactive(b, "\x1bLETTER.TXT\rYSYSOP\rBoard news\r"), 0);
    } else {
      SendResult r = Send({"-b", b.dir, "-l", "LETTER.TXT", "-f", "sysop", "-s", "Board news", "-q"});
      ASSERT_EQ(r.code, run.stopped ? ExitStopped : ExitDone) << r.err;
    }
    fs.onOp = nullptr;
    platform::SetFileSystem(&fs);
    std::vector<std::string> synced;
    for (const FileOpRecorder::Op& op : recorder.ops)
      if (op.op == platform::FileOp::Sync) synced.push_back(std::filesystem::path(op.path).filename().string());
    const std::vector<std::string> expected = {"SUBBOARD.SQX", "MAIL.MSG", "MAIL.HDR", "MAIL.MBR"};
    EXPECT_EQ(synced, expected);
    EXPECT_TRUE(Mail(b).Ok());
  }
}

// LETTERDROP_DURABLE, read by both programs: 0/1, no/yes, false/true in any case; any
// other value is a warning and the default. letterdrop-send's own option wins over it.
TEST_F(SendTest, TheDurableModeFromTheEnvironmentAndTheCommandLine) {
  struct Case {
    const char* value;  // nullptr: not set
    const char* option;
    bool durable;
    bool warned;
  };
  const Case cases[] = {
      {nullptr, nullptr, DurableByDefault, false},
      {"1", nullptr, true, false},
      {"yes", nullptr, true, false},
      {"TRUE", nullptr, true, false},
      {"0", nullptr, false, false},
      {"No", nullptr, false, false},
      {"false", nullptr, false, false},
      {"maybe", nullptr, DurableByDefault, true},
      {"", nullptr, DurableByDefault, true},
      {"1", "--no-durable", false, false},
      {"0", "--durable", true, false},
      {"maybe", "--durable", true, false},
  };
  WriteFile(dir / "run/LETTER.TXT", "Board news.\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " " + (c.option ? c.option : ""));
    platform::SetEnvOverride("LETTERDROP_DURABLE", c.value ? std::optional<std::string>(c.value) : std::nullopt);
    std::string warning;
    if (!c.option) {
      EXPECT_EQ(DurableFromEnvironment(warning), c.durable);
      EXPECT_EQ(!warning.empty(), c.warned) << warning;
    }
    board::BoardResult b = Board("b");
    fs.ResetCounts();
    std::vector<std::string> args = {"-b", b.dir, "-l", "LETTER.TXT", "-f", "sysop", "-s", "Board news"};
    if (c.option) args.push_back(c.option);
    SendResult r = Send(args);
    ASSERT_EQ(r.code, ExitDone) << r.err;
    // Durable: every batch syncs; else only the end of the run does (and the area index).
    EXPECT_EQ(fs.Count(platform::FileOp::Sync) > 4, c.durable);
    const std::string line = "letterdrop-send: warning: LETTERDROP_DURABLE is '" + std::string(c.value ? c.value : "") +
                             "', not 0/1, no/yes or false/true: the durable mode is " +
                             (DurableByDefault ? "on" : "off") + ", the default";
    EXPECT_EQ(r.err.find(line) != std::string::npos, c.warned) << r.err;
    std::filesystem::remove_all(b.dir);
  }
  platform::SetEnvOverride("LETTERDROP_DURABLE", std::nullopt);
}

TEST_F(SendTest, PersonalizeGivesEachLetterItsOwnNameWrappedAsTheScreenWraps) {
  board::BoardResult b = Board("b");
  // The macro sits where the length of the name decides where the line breaks.
  const std::string letter =
      "Dear @USER@,\n"
      "we are glad to have you on the board, @FIRST@, and we hope that you will stay with us "
      "for many years.\n"
      "-- @FIRST@'s sysop\n";
  WriteFile(dir / "run/letter.txt", letter);
  SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "--personalize", "-q"});
  ASSERT_EQ(r.code, ExitDone) << r.err;

  areacheck::CheckResult area = Mail(b);
  ASSERT_TRUE(area.Ok());
  ASSERT_GT(area.messages.size(), 20u);
  std::set<std::string> secondLines;
  for (const areacheck::Message& m : area.messages) {
    SCOPED_TRACE(m.to);
    std::string personal = PersonalizeLine(letter, m.to);
    EXPECT_EQ(m.lines, StoredAsTheScreenWraps(personal, dir / "run"));
    EXPECT_EQ(m.lines[0], "Dear " + m.to + ",");
    secondLines.insert(m.lines[1]);
  }
  EXPECT_GT(secondLines.size(), 5u);
}

// Each letter is what wrapping its own text gives, whatever lines it shares with the last
// user's letter: lines without a placeholder before and after one, a leftover of a broken
// personal line running into a line without one, the area's limit cutting the letter.
TEST_F(SendTest, PersonalizeGivesEveryLetterWhatWrappingItsOwnTextGives) {
  const std::string longFixed(110, 'x');
  const std::string words = "and so on and so forth, a line that goes on and on past the end of the screen";
  struct Case {
    const char* what;
    std::string letter;
    int16_t maxLines;
  } cases[] = {
      {"fixed lines around a personal one", longFixed + " tail\nDear @USER@,\n" + words + "\nshort\n", 100},
      {"a leftover runs into a fixed line", words + " for @USER@ and @FIRST@ " + words + "\nshort\nend\n", 100},
      {"cut at the area's limit", "", 12},
  };
  for (int i = 0; i < 30; ++i) cases[2].letter += (i == 1 || i == 20 ? "Line for @FIRST@\n" : "Line\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board::BoardResult b = Board(std::string("b-") + c.what, 40, c.maxLines);
    WriteFile(dir / "run/letter.txt", c.letter);
    SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "--personalize", "-q"});
    ASSERT_EQ(r.code, ExitDone) << r.err;
    areacheck::CheckResult area = Mail(b);
    ASSERT_TRUE(area.Ok());
    ASSERT_GT(area.messages.size(), 20u);
    for (const areacheck::Message& m : area.messages) {
      SCOPED_TRACE(m.to);
      std::vector<std::string> expected = StoredAsTheScreenWraps(PersonalizeLine(c.letter, m.to), dir / "run");
      // The lines that fit the area's limit, then the empty line and the banner.
      const size_t room = static_cast<size_t>(c.maxLines - 2);
      if (expected.size() - 2 > room) expected.erase(expected.begin() + static_cast<long>(room), expected.end() - 2);
      EXPECT_EQ(m.lines, expected);
    }
  }
}

// A letter without placeholders gives every user the same letter: --personalize stores
// exactly what a run without it stores.
TEST_F(SendTest, PersonalizeWithoutPlaceholdersStoresWhatAPlainRunStores) {
  const std::string letter = std::string(300, 'y') + "\nA line with an @ and @USER but no placeholder.\n";
  WriteFile(dir / "run/letter.txt", letter);
  std::string files[2];
  for (int personalize = 0; personalize < 2; ++personalize) {
    board::BoardResult b = Board(personalize ? "personal" : "plain");
    std::vector<std::string> args = {"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "-q"};
    if (personalize) args.push_back("--personalize");
    SendResult r = Send(args);
    ASSERT_EQ(r.code, ExitDone) << r.err;
    ASSERT_TRUE(Mail(b).Ok());
    files[personalize] =
        ReadFile(MailDir(b) + "MAIL.HDR") + ReadFile(MailDir(b) + "MAIL.MSG") + ReadFile(MailDir(b) + "MAIL.MBR");
  }
  EXPECT_TRUE(files[0] == files[1]);
}

// ---- The log

TEST_F(SendTest, TheLogMatchesTheArea) {
  board::BoardResult b = Board("b");
  WriteFile(dir / "run/letter.txt", kLetter);
  const std::vector<std::string> expected = StoredAsTheScreenWraps(kLetter, dir / "run");
  std::vector<std::string> args = {"-b", b.dir,        "-l",    "letter.txt", "-f",          "sysop",
                                   "-s", "News \"1\"", "--log", "send.jsonl", "--min-level", "100"};
  SendResult r1 = Send(args);
  ASSERT_EQ(r1.code, ExitDone) << r1.err;
  args.back() = "0";
  SendResult r2 = Send(args);
  ASSERT_EQ(r2.code, ExitDone) << r2.err;

  // Each run: its start line, its recipients in its "sent" lines, its end line.
  const std::vector<JournalLine> journal = JournalLines(dir / "run/send.jsonl");
  EXPECT_TRUE(LinesOf(journal, JournalLineKind::Unreadable).empty());
  const std::vector<JournalLine> starts = LinesOf(journal, JournalLineKind::Start);
  const std::vector<JournalLine> ends = LinesOf(journal, JournalLineKind::End);
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NE(ReadFile(dir / "run/send.jsonl").find(R"("sender":"SYSOP","subject":"News \"1\"")"), std::string::npos);
  areacheck::CheckResult area = Mail(b);
  ASSERT_TRUE(area.Ok());
  size_t logged = 0;
  for (size_t i = 0; i < 2; ++i) {
    const JournalStart& start = starts[i].Start;
    const JournalEnd& end = ends[i].End;
    EXPECT_EQ(start.Sender, "SYSOP");
    EXPECT_EQ(start.Subject, "News \"1\"");
    EXPECT_EQ(end.Run, start.Run);
    EXPECT_TRUE(end.Stopped.empty());
    EXPECT_EQ(end.Exit, ExitDone);
    const std::vector<JournalRecipient> recipients = LoggedRecipients(journal, start.Run);
    ASSERT_FALSE(recipients.empty());
    EXPECT_EQ(end.Notified, static_cast<int64_t>(recipients.size()));
    for (const JournalRecipient& p : recipients) {
      const areacheck::Message* m = area.FindMessage(p.Number);
      ASSERT_NE(m, nullptr) << p.Number;
      EXPECT_EQ(platform::Cp437ToUtf8(m->to), p.Name);  // the journal holds UTF-8
      EXPECT_EQ(m->record, p.Record);
      EXPECT_EQ(m->lines, expected);
      EXPECT_FALSE(m->letterOf.empty());
      // The logged user record is the recipient's.
      EXPECT_EQ(b.users.at(static_cast<size_t>(p.User - 1)).name, m->to);
    }
    logged += recipients.size();
  }
  EXPECT_EQ(logged, area.messages.size());
  EXPECT_EQ(Row(starts[0].Start, "min-level").Level, 100);
  EXPECT_EQ(Row(starts[0].Start, "max-level").Level, 255);
  EXPECT_NE(starts[0].Start.Run, starts[1].Start.Run);
}

// ---- Stopping and the file layer's reports

class SendStopTest : public SendTest, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
    SendTest::TearDown();
  }
};

// The signal arrives in the middle of the first post: that letter is stored whole, the
// run stops before the next user, and the log says so.
TEST_P(SendStopTest, ASignalFinishesThePostAndStops) {
  const int sig = GetParam();
  board::BoardResult b = Board("b");
  WriteFile(dir / "run/letter.txt", kLetter);
  platform::InstallStopSignalHandlers();
  bool raised = false;
  fs.onOp = [&](platform::FileOp op, int64_t) {
    if (op == platform::FileOp::Write && TheArea.HeaderFile.LockDepth > 0 && !raised) {
      raised = true;
      std::raise(sig);
    }
  };
  SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "--log", "send.jsonl"});
  fs.onOp = nullptr;
  EXPECT_EQ(r.code, ExitStopped);
  const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
  EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"letterdrop-send: stopped by " + name +
                                                   " after user record 1 of 40: 1 user scanned, 1 notified"});
  areacheck::CheckResult area = Mail(b);
  EXPECT_TRUE(area.Ok());
  ASSERT_EQ(area.messages.size(), 1u);
  const std::vector<JournalLine> log = JournalLines(dir / "run/send.jsonl");
  const std::vector<JournalLine> ends = LinesOf(log, JournalLineKind::End);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].End.Stopped, name);
  EXPECT_EQ(ends[0].End.Exit, ExitStopped);
  ASSERT_EQ(LoggedRecipients(log).size(), 1u);
  EXPECT_EQ(LoggedRecipients(log)[0].Number, area.messages[0].number);
}

INSTANTIATE_TEST_SUITE_P(Signals, SendStopTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// Another node holds the header file's lock through every try: the file layer's report
// reaches standard error as a line, nothing is stored, and the log records the failure.
TEST_F(SendTest, ALockReportReachesStandardErrorAsALine) {
  board::BoardSpec plan;
  plan.userCount = 10;
  plan.config.nodeCount = 2;
  board::BoardResult b = board::BuildBoard(dir / "b", plan);
  WriteFile(dir / "run/letter.txt", kLetter);
  platform::FileHandle other = platform::kNoHandle;
  ASSERT_EQ(platform::RealFileSystem().Open(MailDir(b) + "MAIL.HDR", true, &other), 0);
  ASSERT_EQ(platform::RealFileSystem().Lock(other, true, 0, 12), 0);
  const auto before = Snapshot(MailDir(b));

  SendResult r = Send(
      {"-b", b.dir, "--to", b.users[1].name, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "--log", "send.jsonl"});
  platform::RealFileSystem().Close(other);
  EXPECT_EQ(r.code, ExitUnavailable);
  const std::vector<std::string> lines = r.ErrLines();
  ASSERT_EQ(lines.size(), 4u) << r.err;
  // The board had no area index yet: the one line the rebuild writes comes first.
  EXPECT_EQ(lines[0], "letterdrop-send: Please wait");
  EXPECT_TRUE(lines[1].starts_with("letterdrop-send: LOCK Error 33 on file ") && lines[1].ends_with("MAIL.HDR"))
      << lines[1];
  EXPECT_EQ(lines[2], "letterdrop-send: 10 users scanned, 0 notified; MAIL area: " + MailDir(b));
  EXPECT_EQ(lines[3], "letterdrop-send: 1 letter could not be stored: the MAIL area's files stayed locked");
  EXPECT_TRUE(Snapshot(MailDir(b)) == before);
  const std::vector<JournalLine> log = JournalLines(dir / "run/send.jsonl");
  ASSERT_EQ(LoggedRecipients(log).size(), 1u);
  EXPECT_EQ(LoggedRecipients(log)[0].Record, 0);
  EXPECT_EQ(LoggedRecipients(log)[0].Number, 0);
}

// A read that fails for good ends the run through the file layer (access denied after its
// retries: exit code 77); the letters of the batches stored before it are in the log, and
// those of the batch it cut short are not.
TEST_F(SendTest, AFileLayerStopStillLeavesItsLogLine) {
  board::BoardResult b = Board("b");
  WriteFile(dir / "run/letter.txt", kLetter);
  batch.Letters = 3;
  int posts = 0;
  fs.onOp = [&](platform::FileOp op, int64_t n) {
    if (op == platform::FileOp::Write && TheArea.HeaderFile.LockDepth > 0 && posts == 0) {
      posts = 1;
      fs.FailNth(platform::FileOp::Read, static_cast<int>(fs.Count(platform::FileOp::Read)) + 40, 5, true);
    }
    (void)n;
  };
  SendResult r = Send({"-b", b.dir, "-l", "letter.txt", "-f", "sysop", "-s", "Hi", "--log", "send.jsonl"});
  fs.onOp = nullptr;
  fs.FailNth(platform::FileOp::Read, 0, 0);
  EXPECT_EQ(r.code, ExitNoPermission) << r.err;
  EXPECT_NE(r.err.find("READ Error 5 on file"), std::string::npos) << r.err;
  const std::vector<JournalLine> log = JournalLines(dir / "run/send.jsonl");
  const std::vector<JournalLine> ends = LinesOf(log, JournalLineKind::End);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].End.Exit, ExitNoPermission);
  const auto logged = LoggedRecipients(log);
  EXPECT_FALSE(logged.empty());
  EXPECT_EQ(logged.size() % 3, 0u);  // whole batches only
  // Each letter in the journal is on the board under its number and record.
  const areacheck::CheckResult area = Mail(b);
  for (const auto& l : logged) {
    const areacheck::Message* m = area.FindMessage(l.Number);
    ASSERT_NE(m, nullptr) << l.Number;
    EXPECT_EQ(m->record, l.Record);
  }
}

}  // namespace

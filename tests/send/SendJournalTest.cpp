// The journal's module on its own: the lines it writes, to the byte; what its reader makes
// of them and of whatever else a journal may hold; the runs it finds; the first difference
// a resume names; and when the "sent" lines go out, on the test's clock.
#include "app/send/SendJournal.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/FaultFileSystem.h"
#include "tests/send/SendFixture.h"

namespace {

// A complete start record that the tests copy and then change. ResumeOf, Program, SkipUnknown and
// Personalize are left at their defaults, and the exact text expected in TheLinesHoldTheRun rests
// on those defaults: a null resume_of, the program's name and two false flags. A changed value
// here must be changed in that text and in the messages of TheFirstDifferenceIsNamed too.
JournalStart SampleStart() {
  JournalStart s;
  s.Run = "20261222T021200-0badcafe";
  s.Time = "2026-12-22T02:12:00+01:00";
  s.Config = "/srv/bbs/CONFIG.SL2";
  s.Board = "/srv/bbs/";
  s.MailArea = "/srv/msgs/mail/";
  // The rows go by position: lowest level, highest level, then the letters for require-security,
  // exclude-security, require-preference and exclude-preference. A level row leaves its letters
  // empty and a letter row leaves its level 0, so swapping two rows changes the meaning without
  // any compile error.
  s.Criteria = JournalCriteria{{{20, ""}, {255, ""}, {0, "AC"}, {0, ""}, {0, ""}, {0, "X"}}};
  s.To = {"ANN"};
  s.ToCount = 1;
  // Nothing derives the count and the digest from To, so all three are set together. The digest is
  // taken over the names in upper case, sorted, without repeats, each followed by a line feed;
  // here that is "ANN\n".
  s.ToDigest = JournalNamesDigest({"ANN"});
  s.Sender = "SYSOP";
  s.Subject = "News";
  s.PostDate = "2026-12-22";
  s.PostTime = "02:12";
  s.Letter = "news.txt";
  s.LetterDigest = std::string(64, 'a');
  return s;
}

// ---- JSON text

TEST(SendJournal, JsonStrings) {
  // The second argument tells how the bytes are to be read: true takes them as code page 437 and
  // converts them to UTF-8, false takes them as UTF-8 already. So byte 81 below becomes C3 BC, the
  // u with two dots, while the C3 A9 of the file name passes through.
  EXPECT_EQ(JsonString("say \"hi\"\\", true), R"("say \"hi\"\\")");
  EXPECT_EQ(JsonString("\x81"
                       "ber",
                       true),
            "\"\xC3\xBC"
            "ber\"");
  EXPECT_EQ(JsonString("caf\xC3\xA9.txt", false), "\"caf\xC3\xA9.txt\"");  // a UTF-8 file name stays
  // A line feed inside a value has to be escaped, because the journal holds one record a line and
  // a raw one would split the record in two.
  EXPECT_EQ(JsonString("a\nb", true), R"("a\u000ab")");
  // E9 followed by a full stop is no valid UTF-8 sequence, so the whole name is read as code page
  // 437, where E9 is the Greek capital theta, CE 98 in UTF-8.
  EXPECT_EQ(JournalFileText("caf\xE9.txt"), "caf\xCE\x98.txt");  // not UTF-8: code page 437
}

TEST(SendJournal, IsoTimeCarriesTheOffset) {
  // The values run year, month, day, then a 4 that does not show in the text, then hour 7, minute
  // 8, second 9. Leaving out that fourth value would shift the time by one field.
  const platform::DateTime t{2026, 3, 5, 4, 7, 8, 9, 0};
  EXPECT_EQ(IsoTime(t, 60), "2026-03-05T07:08:09+01:00");
  EXPECT_EQ(IsoTime(t, 0), "2026-03-05T07:08:09+00:00");
  // The sign belongs to the whole offset, and hours and minutes come from its size: 570 minutes
  // give 9 hours and 30 minutes, written -09:30.
  EXPECT_EQ(IsoTime(t, -(9 * 60 + 30)), "2026-03-05T07:08:09-09:30");
  EXPECT_EQ(IsoTime(t, 5 * 60 + 45), "2026-03-05T07:08:09+05:45");
  const std::string id = JournalRunId(t);
  // Eight digits of date, a T, six digits of time and a hyphen make 16 characters; eight
  // lower-case hex digits follow, which gives the 24 checked next.
  EXPECT_EQ(id.substr(0, 16), "20260305T070809-");
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 16), std::string::npos) << id;
}

// ---- The lines written

TEST(SendJournal, TheLinesHoldTheRun) {
  // The comparison is to the byte, so the order of the keys and the lack of spaces count as well.
  // An empty ResumeOf is written as null, not as an empty string.
  EXPECT_EQ(JournalStartLine(SampleStart()),
            R"({"type":"start","run":"20261222T021200-0badcafe","resume_of":null,"time":"2026-12-22T02:12:00+01:00",)"
            R"("program":"letterdrop-send 1.04","config":"/srv/bbs/CONFIG.SL2","board":"/srv/bbs/",)"
            R"("mail_area":"/srv/msgs/mail/","criteria":{"min_level":20,"max_level":255,"require_security":"AC",)"
            R"("exclude_security":"","require_preference":"","exclude_preference":"X"},"to":["ANN"],"to_count":1,)"
            R"("to_sha256":")" +
                JournalNamesDigest({"ANN"}) +
                R"(","skip_unknown":false,"sender":"SYSOP","subject":"News","post_date":"2026-12-22",)"
                R"("post_time":"02:12","letter":"news.txt","letter_sha256":")" +
                std::string(64, 'a') + R"(","personalize":false})");
  // BOB's number and record are both 0: this is how the line shows a recipient whose letter was
  // not stored. The run totals tell stored from not stored by it.
  EXPECT_EQ(JournalSentLine("R", {{3, "ANN", 17, 4}, {5, "BOB", 0, 0}}),
            R"({"type":"sent","run":"R","recipients":[{"user":3,"name":"ANN","number":17,"record":4},)"
            R"({"user":5,"name":"BOB","number":0,"record":0}]})");
  JournalEnd e;
  e.Run = "R";
  e.Time = "2026-12-22T02:13:00+01:00";
  e.Scanned = 5;
  e.Matched = 2;
  e.Notified = 1;
  e.NotStored = 1;
  e.Exit = 69;
  e.GaveUp = "the MAIL area's files stayed locked for 3 letters in a row";
  EXPECT_EQ(JournalEndLine(e),
            R"({"type":"end","run":"R","time":"2026-12-22T02:13:00+01:00","scanned":5,"matched":2,"notified":1,)"
            R"("held_already":0,"not_stored":1,"stopped":null,)"
            R"("gave_up":"the MAIL area's files stayed locked for 3 letters in a row","exit":69})");
  // Beyond JournalNamesListed names the line holds their count and digest only.
  JournalStart many = SampleStart();
  // Only the count is raised, and To still holds its one name. The count alone thus decides that
  // the list is written as null; the expected 101 means that up to 100 names are listed.
  many.ToCount = JournalNamesListed + 1;
  EXPECT_NE(JournalStartLine(many).find(R"("to":null,"to_count":101,)"), std::string::npos);
}

// What the reader gives back is what was written, whatever the text holds.
TEST(SendJournal, TheReaderGivesBackWhatWasWritten) {
  JournalStart s = SampleStart();
  s.ResumeOf = "20261221T000000-00000001";
  // Board text is turned from code page 437 into UTF-8 before it goes into the record. The record
  // therefore holds what the reader will return, and the two can be compared directly.
  s.Sender = JournalBoardText("\x81\xE1 \"Q\" \\");
  s.Subject = JournalBoardText("tab\there, bell\x07, CR\r");
  s.Letter = JournalFileText("/home/s\xC3\xBCsi/new line\n.txt");
  s.To = {JournalBoardText("\x8E" "SA"), "Bob"};
  s.ToCount = 2;
  s.SkipUnknown = true;
  s.Personalize = true;
  const JournalLine start = JournalParseLine(JournalStartLine(s));
  ASSERT_EQ(start.Kind, JournalLineKind::Start);
  EXPECT_EQ(start.Run, s.Run);
  const JournalStart& r = start.Start;
  // Pointers to the fields are paired, the one read back with the one written, so that a single
  // loop compares all the plain strings. A new string field of JournalStart is not checked until
  // it is added to this list.
  for (auto [got, want] : {std::pair{&r.Run, &s.Run}, {&r.ResumeOf, &s.ResumeOf}, {&r.Time, &s.Time},
                           {&r.Program, &s.Program}, {&r.Config, &s.Config}, {&r.Board, &s.Board},
                           {&r.MailArea, &s.MailArea}, {&r.ToDigest, &s.ToDigest}, {&r.Sender, &s.Sender},
                           {&r.Subject, &s.Subject}, {&r.PostDate, &s.PostDate}, {&r.PostTime, &s.PostTime},
                           {&r.Letter, &s.Letter}, {&r.LetterDigest, &s.LetterDigest}})
    EXPECT_EQ(*got, *want);
  EXPECT_EQ(r.To, s.To);
  EXPECT_EQ(r.ToCount, 2);
  EXPECT_TRUE(r.SkipUnknown && r.Personalize);
  // An empty string means that no difference was found, so a record that went through the file
  // must still count as the same run.
  EXPECT_EQ(JournalFirstDifference(r, s), "");

  // The two ends of what a recipient may hold: the largest signed 32-bit number, and an empty name
  // with number and record 0. Neither may be refused or altered.
  const std::vector<JournalRecipient> people = {{1, JournalBoardText("\x80\x9A"), 2147483647, 1}, {9, "", 0, 0}};
  const JournalLine sent = JournalParseLine(JournalSentLine("R", people));
  ASSERT_EQ(sent.Kind, JournalLineKind::Sent);
  EXPECT_EQ(sent.Run, "R");
  ASSERT_EQ(sent.Recipients.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent.Recipients[i].User, people[i].User);
    EXPECT_EQ(sent.Recipients[i].Name, people[i].Name);
    EXPECT_EQ(sent.Recipients[i].Number, people[i].Number);
    EXPECT_EQ(sent.Recipients[i].Record, people[i].Record);
  }

  JournalEnd e;
  e.Run = "R";
  e.Time = "T";
  e.Scanned = 40;
  e.HeldAlready = 7;
  e.Stopped = "SIGTERM";
  e.Exit = 70;
  const JournalLine end = JournalParseLine(JournalEndLine(e));
  ASSERT_EQ(end.Kind, JournalLineKind::End);
  EXPECT_EQ(end.End.Scanned, 40);
  EXPECT_EQ(end.End.HeldAlready, 7);
  EXPECT_EQ(end.End.Stopped, "SIGTERM");
  // The end line holds null for a reason that is not set, and the reader turns null back into an
  // empty string.
  EXPECT_EQ(end.End.GaveUp, "");
  EXPECT_EQ(end.End.Exit, 70);
}

// Whatever a journal holds besides its runs' lines is told apart, and nothing stops the
// reader: a fragment, zeros, a line of another program, escapes that are no JSON, a
// nesting as deep as the line is long.
TEST(SendJournal, LinesThatAreNoRunsAreToldApart) {
  const std::string start = JournalStartLine(SampleStart());
  std::string noSender = start;
  // The 8 is the length of "sender" with its quotes, and the 14 below that of "min_level":20. If
  // the start line ever lost either text, find would return npos and replace would throw, so the
  // case cannot quietly test an unchanged line.
  noSender.replace(noSender.find("\"sender\""), 8, "\"sendor\"");
  std::string textLevel = start;
  textLevel.replace(textLevel.find("\"min_level\":20"), 14, "\"min_level\":\"20\"");
  struct Case {
    const char* what;
    std::string line;
    JournalLineKind kind;
  };
  // Other is for a well-formed object whose type is missing or is none of the three known ones.
  // Unreadable is for text that is no single JSON object, and for a known type with a field
  // missing, of the wrong kind or out of range. The record number 4294967296 is 2 to the 32nd: cut
  // to 32 bits it would become 0, which marks a letter not stored. The deep nestings would exhaust
  // the stack of a parser that recursed without a limit.
  const Case cases[] = {
      {"a line of the old log", R"({"time":"2026-12-22T02:12:00+01:00","recipients":[]})", JournalLineKind::Other},
      {"a type of no run", R"({"type":"rotate"})", JournalLineKind::Other},
      {"an empty object", "{}", JournalLineKind::Other},
      {"a fragment of a start line", start.substr(0, start.size() / 2), JournalLineKind::Unreadable},
      {"zeros a power cut left", std::string(300, '\0'), JournalLineKind::Unreadable},
      {"a start line without its sender", noSender, JournalLineKind::Unreadable},
      {"a level given as text", textLevel, JournalLineKind::Unreadable},
      {"an array", "[1,2]", JournalLineKind::Unreadable},
      {"two objects", "{}{}", JournalLineKind::Unreadable},
      {"a trailing comma", R"({"type":"end",})", JournalLineKind::Unreadable},
      {"a raw control byte", "{\"type\":\"se\x01nt\"}", JournalLineKind::Unreadable},
      {"a bad escape", R"({"type":"\q"})", JournalLineKind::Unreadable},
      {"a lone surrogate", R"({"type":"\udc00"})", JournalLineKind::Unreadable},
      {"a byte that is not UTF-8", "{\"type\":\"sent\",\"run\":\"R\xFF\",\"recipients\":[]}", JournalLineKind::Unreadable},
      {"an overlong form", "{\"type\":\"sent\",\"run\":\"\xC0\xAF\",\"recipients\":[]}", JournalLineKind::Unreadable},
      {"a number of 30 digits in a sent line",
       R"({"type":"sent","run":"R","recipients":[{"user":123456789012345678901234567890,"name":"A","number":1,"record":1}]})",
       JournalLineKind::Unreadable},
      {"a record number beyond 32 bits",
       R"({"type":"sent","run":"R","recipients":[{"user":1,"name":"A","number":1,"record":4294967296}]})",
       JournalLineKind::Unreadable},
      {"a fraction", R"({"type":"end","run":"R","time":"T","scanned":1.5,"matched":0,"notified":0,)"
                     R"("held_already":0,"not_stored":0,"stopped":null,"gave_up":null,"exit":0})",
       JournalLineKind::Unreadable},
      {"a nesting 100,000 deep", std::string(100000, '[') + std::string(100000, ']'), JournalLineKind::Unreadable},
      {"an object nested 100,000 deep", std::string(50000, '{') , JournalLineKind::Unreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(JournalParseLine(c.line).Kind, c.kind) << c.what;
  // Escapes that are JSON read back as their characters, a surrogate pair as one.
  const JournalLine other = JournalParseLine(R"({"type":"sent","run":"\u0041\/\ud83d\ude00\n","recipients":[]})");
  ASSERT_EQ(other.Kind, JournalLineKind::Sent);
  EXPECT_EQ(other.Run, "A/\xF0\x9F\x98\x80\n");
}

class JournalFileTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetFileSystem(&fs); }
  // The file system is a member of the fixture, so the global pointer to it has to be cleared
  // here, before the fixture is destroyed.
  void TearDown() override { platform::SetFileSystem(nullptr); }
  // Short reads are switched on only around the reading and set back to 0, which means no limit,
  // so that one pass does not affect the next.
  std::vector<JournalLine> Read(const std::string& text, uint32_t shortReads) {
    WriteFile(path, text);
    fs.SetShortReads(shortReads);
    std::vector<JournalLine> lines = JournalLines(path);
    fs.SetShortReads(0);
    return lines;
  }
  platform::FaultFileSystem fs;
  TempDir dir;
  // Members are initialised in the order they are declared, so path must stay below dir.
  const std::string path = dir / "journal.jsonl";
};

// Lines longer than a read, reads shorter than a line, a last line without its end, blank
// lines and CR LF: each line comes whole, once, in order.
TEST_F(JournalFileTest, TheReaderTakesLinesWhateverTheReads) {
  std::vector<JournalRecipient> many;
  for (int32_t i = 1; i <= 20000; ++i) many.push_back({i, "User number " + std::to_string(i), i, i});
  const std::string big = JournalSentLine("R", many);  // some 1.4 MB: more than a read
  // This guards the premise of the test: with more than 1,048,576 bytes, the line takes over 16
  // reads even at 65,536 bytes each.
  ASSERT_GT(big.size(), 1u << 20);
  const std::string start = JournalStartLine(SampleStart());
  JournalEnd end;
  end.Run = "R";
  // Seven pieces end in a line feed or at the end of the file, but only four count as lines: the
  // start line without its CR, the big sent line, the fragment and the end line. The empty lines
  // and the one of three spaces are skipped, not reported as unreadable.
  const std::string text = start + "\r\n\n   \n" + big + "\n" + "{\"a\":\n" + JournalEndLine(end);
  for (uint32_t shortReads : {0u, 7u, 65536u}) {
    SCOPED_TRACE(shortReads);
    const std::vector<JournalLine> lines = Read(text, shortReads);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Kind, JournalLineKind::Start);
    ASSERT_EQ(lines[1].Kind, JournalLineKind::Sent);
    EXPECT_EQ(lines[1].Recipients.size(), 20000u);
    EXPECT_EQ(lines[1].Recipients.back().Name, "User number 20000");
    EXPECT_EQ(lines[2].Kind, JournalLineKind::Unreadable);
    EXPECT_EQ(lines[3].Kind, JournalLineKind::End);
  }
  EXPECT_TRUE(Read("", 0).empty());
  EXPECT_TRUE(Read("\n\n", 0).empty());
}

// A read that fails ends the reading with its code; a journal that is no plain file is not
// opened.
TEST_F(JournalFileTest, AFailedReadAndAFileOfAnotherKind) {
  WriteFile(path, JournalStartLine(SampleStart()) + "\n");
  platform::FileHandle h = platform::kNoHandle;
  ASSERT_EQ(JournalOpenRead(path, &h), 0);
  // FailNth counts reads from the start of the file system's life, so the next one is the count so
  // far plus one. The journal has to be open before that count is taken.
  fs.FailNth(platform::FileOp::Read, static_cast<int>(fs.Count(platform::FileOp::Read)) + 1, 30);
  JournalRuns runs;
  EXPECT_EQ(JournalReadRuns(h, runs), 30);
  // JournalReadRuns leaves the handle open, after a failure too; closing it is up to the caller.
  platform::Fs().Close(h);
  std::filesystem::create_symlink(path, dir / "link.jsonl");
  // The link is refused although it points to the plain journal just read, and so is a directory.
  // Both give the same code.
  EXPECT_EQ(JournalOpenRead(dir / "link.jsonl", &h), platform::kErrAccessDenied);
  EXPECT_EQ(JournalOpenRead(dir.path(), &h), platform::kErrAccessDenied);
}

// The runs of a journal: which ended, which a resume took on, which are left to resume,
// and what their lines name, whatever else lies between.
TEST_F(JournalFileTest, TheRunsOfAJournal) {
  auto start = [](const std::string& run, const std::string& resumeOf) {
    JournalStart s = SampleStart();
    s.Run = run;
    s.ResumeOf = resumeOf;
    return JournalStartLine(s) + "\n";
  };
  auto end = [](const std::string& run, int exit) {
    JournalEnd e;
    e.Run = run;
    e.Exit = exit;
    return JournalEndLine(e) + "\n";
  };
  // Recipients that were stored get numbers from 1 up, refused ones get 0 for number and record. A
  // refused one counts in Recipients but not in Stored.
  auto sent = [](const std::string& run, int stored, int refused) {
    std::vector<JournalRecipient> r;
    for (int i = 0; i < stored; ++i) r.push_back({i + 1, "N", i + 1, i + 1});
    for (int i = 0; i < refused; ++i) r.push_back({i + 1, "N", 0, 0});
    return JournalSentLine(run, r) + "\n";
  };
  // Each run shows one way to finish or not to. The sent line of "nobody" has no start line and is
  // an orphan; the last line breaks off in the middle and is unreadable, so it adds nothing to
  // "killed".
  const std::string text = "{\"an\":\"older line\"}\n" + start("done", "") + sent("done", 3, 0) + end("done", 0) +
                           start("killed", "") + sent("killed", 2, 0) + sent("killed", 1, 1) +
                           start("stopped", "") + sent("stopped", 1, 0) + end("stopped", 70) + sent("nobody", 1, 0) +
                           start("resumed", "") + start("resumer", "resumed") + end("resumer", 0) +
                           start("gave-up", "") + end("gave-up", 69) + "{\"type\":\"sent\",\"run\":\"killed\",\"rec";
  WriteFile(path, text);
  const JournalRuns runs = RunsOf(path);
  struct Want {
    const char* run;
    bool ended, unfinished;
    int64_t recipients, stored;
    const char* resumedBy;
  };
  // A run is unfinished if it has no end line or ended with an exit code other than 0, unless a
  // later run resumed it. So "resumed" is not unfinished although it never ended. For "killed" the
  // two sent lines give 2 + 2 = 4 recipients, of which 2 + 1 = 3 were stored.
  const Want want[] = {{"done", true, false, 3, 3, ""},    {"killed", false, true, 4, 3, ""},
                       {"stopped", true, true, 1, 1, ""},  {"resumed", false, false, 0, 0, "resumer"},
                       {"resumer", true, false, 0, 0, ""}, {"gave-up", true, true, 0, 0, ""}};
  ASSERT_EQ(runs.Runs.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const JournalRun& r = runs.Runs[i];
    SCOPED_TRACE(want[i].run);
    EXPECT_EQ(r.Start.Run, want[i].run);
    EXPECT_EQ(r.Ended, want[i].ended);
    EXPECT_EQ(r.Unfinished(), want[i].unfinished);
    EXPECT_EQ(r.Recipients, want[i].recipients);
    EXPECT_EQ(r.Stored, want[i].stored);
    EXPECT_EQ(r.ResumedBy, want[i].resumedBy);
  }
  EXPECT_EQ(runs.Other, 1);
  EXPECT_EQ(runs.Orphans, 1);
  EXPECT_EQ(runs.Unreadable, 1);
  // Find gives a pointer to the element in Runs itself, not to a copy, so it is good only as long
  // as Runs is left unchanged.
  EXPECT_EQ(runs.Find("stopped"), &runs.Runs[2]);
  EXPECT_EQ(runs.Find("nobody"), nullptr);
}

// ---- Digests and differences

TEST(SendJournal, TheDigests) {
  // FIPS 180-2's examples.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  Sha256 million;
  // 1000 is no multiple of the 64-byte block: 40 bytes are left over after the first call, so most
  // calls begin inside a block and the buffered rest has to be carried along correctly.
  for (int i = 0; i < 1000; ++i) million.Update(std::string(1000, 'a'));
  EXPECT_EQ(million.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Lengths at the padding's edges.
  for (size_t n : {55u, 56u, 63u, 64u, 65u}) {
    Sha256 pieces;
    const std::string text(n, 'x');
    // The padding takes one byte and the length eight, so 55 bytes just fill one block and 56 need
    // a second. Splitting at a third, 18 and 37 bytes for 55, also checks that the digest does not
    // depend on the pieces.
    pieces.Update(text.substr(0, n / 3));
    pieces.Update(text.substr(n / 3));
    EXPECT_EQ(pieces.HexDigest(), Sha256Hex(text)) << n;
  }

  JournalLetterDigest letter;
  letter.Line("Hello");
  letter.Line("");
  letter.Line("\xFE banner");
  // Each line is hashed with a CR after it, so the empty line still counts as a lone CR. The byte
  // FE goes in as it is, without conversion to UTF-8.
  EXPECT_EQ(letter.Hex(), Sha256Hex("Hello\r\r\xFE banner\r"));
  // The names: case, order and repeats do not count; other names do.
  EXPECT_EQ(JournalNamesDigest({"bob", "Ann", "BOB"}), Sha256Hex("ANN\nBOB\n"));
  EXPECT_NE(JournalNamesDigest({"Ann"}), JournalNamesDigest({"Anne"}));
}

TEST(SendJournal, TheFirstDifferenceIsNamed) {
  const JournalStart run = SampleStart();
  struct Case {
    std::function<void(JournalStart&)> change;
    std::string said;
  };
  const Case cases[] = {
      {[](JournalStart& s) { s.Board = "/srv/other/"; }, "the board: '/srv/bbs/' in the run, '/srv/other/' now"},
      {[](JournalStart& s) { s.MailArea = "/m/"; }, "the MAIL area: '/srv/msgs/mail/' in the run, '/m/' now"},
      {[](JournalStart& s) { Row(s, "min-level").Level = 30; }, "--min-level: 20 in the run, 30 now"},
      {[](JournalStart& s) { Row(s, "max-level").Level = 99; }, "--max-level: 255 in the run, 99 now"},
      {[](JournalStart& s) { Row(s, "require-security").Letters = ""; }, "--require-security: AC in the run, none now"},
      {[](JournalStart& s) { Row(s, "exclude-security").Letters = "B"; }, "--exclude-security: none in the run, B now"},
      {[](JournalStart& s) { Row(s, "require-preference").Letters = "D"; }, "--require-preference: none in the run, D now"},
      {[](JournalStart& s) { Row(s, "exclude-preference").Letters = ""; }, "--exclude-preference: X in the run, none now"},
      {[](JournalStart& s) {
         // A count of 0 is what makes the message say "none now". In the next case the count stays
         // 1 and only the digest changes, which gives "other names now"; To itself is the same in
         // both, so the digest decides and not the list.
         s.ToCount = 0;
         s.ToDigest = "";
       },
       "--to and --to-list: 1 name in the run, none now"},
      {[](JournalStart& s) { s.ToDigest = JournalNamesDigest({"BOB"}); },
       "--to and --to-list: 1 name in the run, other names now"},
      {[](JournalStart& s) { s.SkipUnknown = true; }, "--skip-unknown: not given in the run, given now"},
      {[](JournalStart& s) { s.Sender = "ADMIN"; }, "--from: 'SYSOP' in the run, 'ADMIN' now"},
      {[](JournalStart& s) { s.Subject = "news"; }, "--subject: 'News' in the run, 'news' now"},
      {[](JournalStart& s) { s.Personalize = true; }, "--personalize: not given in the run, given now"},
      {[](JournalStart& s) { s.LetterDigest = std::string(64, 'b'); },
       "--letter: the letter as stored is not the run's (SHA-256 aaaaaaaaaaaa... in the run, bbbbbbbbbbbb... now)"},
      // What a resume need not repeat: another name for the letter file, another time.
      {[](JournalStart& s) {
         // The letter is compared by its digest, not by its file name, so a renamed copy with the
         // same text can still be used for a resume.
         s.Letter = "copy.txt";
         s.Time = "later";
         s.Run = "another";
       },
       ""},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy, so one change alone accounts for the message. The run's
    // record goes first in the call, today's second; swapped, "in the run" and "now" would trade
    // values.
    JournalStart now = run;
    c.change(now);
    EXPECT_EQ(JournalFirstDifference(run, now), c.said);
  }
  // The first in that order: the board before the letter.
  JournalStart both = run;
  both.Board = "/b/";
  both.LetterDigest = "";
  EXPECT_TRUE(JournalFirstDifference(run, both).starts_with("the board"));
}

TEST(SendJournal, ThePostStampReadsBack) {
  JournalStart s;
  s.PostDate = JournalPostDate(2026, 1, 9);
  s.PostTime = JournalPostTime(6, 5);
  EXPECT_EQ(s.PostDate, "2026-01-09");
  EXPECT_EQ(s.PostTime, "06:05");
  JournalPostStamp stamp;
  ASSERT_TRUE(JournalReadPostStamp(s, stamp));
  EXPECT_EQ(stamp.Year, 2026);
  EXPECT_EQ(stamp.Month, 1);
  EXPECT_EQ(stamp.Day, 9);
  EXPECT_EQ(stamp.Hour, 6);
  EXPECT_EQ(stamp.Minute, 5);
  // The fields have a fixed width and a range: month 13 and hour 24 are out of range, a one-digit
  // month or hour is too short, and the x is no digit. Apart from the empty pair, each case has
  // one bad half beside a good one, so both halves are seen to be checked.
  for (auto [date, time] : {std::pair{"2026-13-01", "06:05"}, {"2026-1-09", "06:05"}, {"2026-01-09", "24:00"},
                            {"2026-01-09", "6:05"}, {"", ""}, {"2026-01-0x", "06:05"}}) {
    s.PostDate = date;
    s.PostTime = time;
    EXPECT_FALSE(JournalReadPostStamp(s, stamp)) << date << " " << time;
  }
}

// ---- Appending, and the "sent" lines as the run goes

class JournalWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still unless a test advances it, so the number of lines written does not depend
    // on the speed of the machine.
    platform::SetClock(&clock);
    platform::SetFileSystem(&fs);
  }
  void TearDown() override {
    platform::SetFileSystem(nullptr);
    platform::SetClock(nullptr);
  }
  platform::VirtualClock clock;
  platform::FaultFileSystem fs;
  TempDir dir;
  const std::string path = dir / "journal.jsonl";
};

// At least once a second while letters go out, every JournalSentMax recipients, at a gap
// (a flush) and at the end; never more recipients waiting than that, however fast the run.
TEST_F(JournalWriterTest, SentLinesComeOnceASecondAndStaySmall) {
  JournalWriter w;
  ASSERT_EQ(JournalOpen(w, path), 0);
  ASSERT_TRUE(JournalWriteStart(w, SampleStart()).Ok());
  EXPECT_EQ(fs.Count(platform::FileOp::Sync), 1);  // the start line is on the disk
  // 0.1 s a letter for 25 letters: a line after 1 s of them (18 ticks), and another.
  int32_t n = 0;
  for (; n < 25; ++n) {
    // Ten steps of 100 ms make up the second, so the 10th and the 20th letter each cause a line
    // and the last five stay in Waiting.
    clock.Advance(100);
    ASSERT_TRUE(JournalNoteSent(w, {n + 1, "U", n + 1, n + 1}).Ok());
  }
  std::vector<JournalLine> lines = JournalLines(path);
  // The start line and two sent lines. They are read while the writer is still open, so a line has
  // to be in the file as soon as it is written.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].Recipients.size(), 10u);
  EXPECT_EQ(lines[2].Recipients.size(), 10u);
  EXPECT_EQ(w.Waiting.size(), 5u);
  // A gap writes what waits at once.
  ASSERT_TRUE(JournalFlushSent(w).Ok());
  EXPECT_TRUE(w.Waiting.empty());
  // A run as fast as the clock allows: lines of JournalSentMax.
  for (int32_t i = 0; i < 2500; ++i) {
    // The clock does not move in this loop, so only the count can cause a line. Values in braces
    // are evaluated from left to right, so ++n takes effect before the two later uses of n.
    ASSERT_TRUE(JournalNoteSent(w, {++n, "U", n, n}).Ok());
    // The bound is strict because the call that brings Waiting up to JournalSentMax writes the
    // line and empties it before it returns.
    EXPECT_LT(w.Waiting.size(), JournalSentMax);
  }
  JournalEnd end;
  end.Run = w.Run;
  // The end line must come last, so the recipients still waiting are written first. 2500 letters
  // make two full lines of 1000 and this rest of 500.
  ASSERT_TRUE(JournalWriteEnd(w, end, true).Ok());
  JournalClose(w);
  lines = JournalLines(path);
  // One start line, then sent lines of 10, 10, 5, 1000, 1000 and 500, then the end line.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3].Recipients.size(), 5u);
  EXPECT_EQ(lines[4].Recipients.size(), JournalSentMax);
  EXPECT_EQ(lines[5].Recipients.size(), JournalSentMax);
  EXPECT_EQ(lines[6].Recipients.size(), 500u);
  EXPECT_EQ(lines[7].Kind, JournalLineKind::End);
  // 25 + 2500 = 2525 recipients. The users were numbered without gaps, so the loop below also
  // finds one that was lost, repeated or out of order.
  EXPECT_EQ(LoggedRecipients(lines).size(), static_cast<size_t>(n));
  for (size_t i = 0; i < LoggedRecipients(lines).size(); ++i)
    EXPECT_EQ(LoggedRecipients(lines)[i].User, static_cast<int32_t>(i + 1));
}

// A "sent" line that cannot be written is cut back and its recipients are dropped and
// counted, so that a full disk costs the journal lines, never the run its memory; the next
// line that fits goes in whole after what was there.
TEST_F(JournalWriterTest, AFailedSentLineIsCutBackAndItsRecipientsCounted) {
  JournalWriter w;
  ASSERT_EQ(JournalOpen(w, path), 0);
  ASSERT_TRUE(JournalWriteStart(w, SampleStart()).Ok());
  const std::string before = ReadFile(path);
  // Twenty bytes cannot hold even the shortest sent line, so the write has to fail partway. The -1
  // further down lifts the limit again.
  fs.SetFileSpace(path, 20);
  // Three recipients are far below JournalSentMax and the clock stands still, so these calls only
  // collect; the first attempt to write is the flush.
  for (int32_t i = 1; i <= 3; ++i) JournalNoteSent(w, {i, "U", i, i});
  const JournalAppendOutcome failed = JournalFlushSent(w);
  EXPECT_EQ(failed.Code, platform::kErrDiskWrite);
  // Code tells why the write failed, CutBack how the cutting back went; 0 means that it succeeded.
  // Only then may the text say that the log is as it was.
  EXPECT_EQ(failed.CutBack, 0);
  EXPECT_EQ(JournalFailureText(failed), "disk write error (the log is left as it was)");
  EXPECT_EQ(w.Unwritten, 3);
  EXPECT_TRUE(w.Waiting.empty());
  EXPECT_EQ(ReadFile(path), before);
  fs.SetFileSpace(path, -1);
  JournalNoteSent(w, {4, "U", 4, 4});
  ASSERT_TRUE(JournalFlushSent(w).Ok());
  JournalClose(w);
  const std::vector<JournalLine> lines = JournalLines(path);
  // The start line and the line for user 4. The three dropped recipients are not tried again;
  // Unwritten is the only trace of them.
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(LoggedRecipients(lines).size(), 1u);
  EXPECT_EQ(LoggedRecipients(lines)[0].User, 4);
}

}  // namespace

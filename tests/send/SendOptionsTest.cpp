/*
 * Feeds argument lists to ParseSendOptions and checks either the SendOptions it fills or the one
 * line of error text it gives. Input that must be accepted goes through Parsed, which itself
 * expects success and hands back the options; input that must be refused stands in a table and
 * calls the parser directly. With puts the arguments under test behind a set that already names a
 * letter, a sender and a subject, so that a case fails for its own reason and not for a missing
 * one.
 */
#include "app/send/SendOptions.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// Without any one of these pairs the parser answers "no letter", "no sender" or "no subject",
// unless the run is a dry one.
const Args kNeeded = {"-l", "letter.txt", "-f", "sysop", "-s", "News"};

// The extras go last: an option among them can then be left without its value, as {"--log"} is,
// and a "--" ends the options only for what follows it.
Args With(Args extra) {
  Args args = kNeeded;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A refusal is recorded with the parser's own text but does not end the test, so the caller then
// checks options that may be only partly filled.
SendOptions Parsed(const Args& args) {
  SendOptions o;
  std::string error;
  EXPECT_TRUE(ParseSendOptions(args, o, error)) << error;
  return o;
}

TEST(SendOptions, TheUsualGnuForms) {
  // One argument list mixes the forms: a value joined by "=", joined to its letter (-fsysop) or
  // standing next; a long name cut short (--subj); and flags run together, where -pnq sets
  // Personalize, DryRun and Quiet. -t and --to add to one list, in the order given.
  SendOptions o = Parsed({"--letter=news.txt",
                          "-fsysop",
                          "--subj",
                          "Board news",
                          "-pnq",
                          "--board",
                          "/srv/bbs",
                          "-t",
                          "Ann",
                          "--to=Bob",
                          "-T",
                          "list.txt",
                          "--min-level",
                          "$10",
                          "--max-level=200",
                          "--require-security",
                          "a,c",
                          "--exclude-pref",
                          "all",
                          "--"});
  EXPECT_EQ(o.LetterFile, "news.txt");
  EXPECT_EQ(o.Sender, "SYSOP");
  EXPECT_EQ(o.Subject, "Board news");
  EXPECT_TRUE(o.Personalize && o.DryRun && o.Quiet);
  EXPECT_EQ(o.Board, "/srv/bbs");
  EXPECT_EQ(o.To, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(o.ToLists, std::vector<std::string>{"list.txt"});
  // A "$" marks a hexadecimal level: $10 is 16.
  EXPECT_EQ(o.Criteria.MinLevel, 16);
  EXPECT_EQ(o.Criteria.MaxLevel, 200);
  // Attribute letters are taken in either case and with commas between them; "a,c" comes back as
  // "AC".
  EXPECT_EQ(SetToLetters(o.Criteria.RequireSecurity), "AC");
  EXPECT_EQ(SetToLetters(o.Criteria.ExcludePreference), "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(SetToLetters(o.Criteria.ExcludeSecurity), "");
  EXPECT_FALSE(o.Resume);
  // "--res" is enough to mean --resume, while "--re" is refused below as ambiguous, since
  // --require-security begins with it too.
  EXPECT_TRUE(Parsed(With({"--log", "run.jsonl", "--res"})).Resume);
}

TEST(SendOptions, SenderAndSubjectAreCutAndTurnedToBoardText) {
  // The limits count bytes of board text, after the conversion: "ü" is two bytes in UTF-8 but the
  // single byte 0x81 here, so the 25 kept reach the D of "SEND". Cut before the conversion, the
  // name would lose that letter.
  SendOptions o = Parsed({"-l", "x", "--from", "Jürgen the very long sender name", "-s",
                          "a subject that is much longer than forty characters"});
  EXPECT_EQ(o.Sender, "J\x81RGEN THE VERY LONG SEND");  // upper-cased as typed on the screen: ASCII only
  EXPECT_EQ(o.Sender.size(), 25u);
  EXPECT_EQ(o.Subject, "a subject that is much longer than forty");
  // A text that is not UTF-8 is taken as code page 437 bytes.
  EXPECT_EQ(BoardText("\x81"
                      "ber"),
            "\x81"
            "ber");
  EXPECT_EQ(BoardText("\xE2\x82\xAC"), "?");  // the euro sign has no form in code page 437
  // Criteria left alone keep the screen's defaults.
  EXPECT_EQ(o.Criteria.MinLevel, 0);
  EXPECT_EQ(o.Criteria.MaxLevel, 255);
  EXPECT_FALSE(o.DryRun);
  // Neither given: the environment and the default decide when the run starts.
  EXPECT_EQ(o.Durable, std::nullopt);
  // "Not given" and "given as false" are different answers, which is why the field is an optional
  // and not a plain bool.
  EXPECT_EQ(Parsed(With({"--durable"})).Durable, std::optional<bool>(true));
  EXPECT_EQ(Parsed(With({"--no-durable"})).Durable, std::optional<bool>(false));
  EXPECT_EQ(Parsed(With({"--durable", "--no-durable"})).Durable, std::optional<bool>(false));  // the last one
  EXPECT_EQ(Parsed(With({"--no-durable", "--durable"})).Durable, std::optional<bool>(true));
}

TEST(SendOptions, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(Parsed({"--help"}).Help);
  EXPECT_TRUE(Parsed({"-V"}).Version);
  // The tools' one table of exit codes.
  EXPECT_NE(SendHelpText().find(ExitCodeTableText()), std::string::npos);
}

TEST(SendOptions, BadUsageIsOneClearLine) {
  struct Case {
    Args args;
    const char* error;
  };
  // The cases built without With also fix which error wins: "--letter=" is blamed for its empty
  // value although sender and subject are missing as well. The two bounds are compared whichever
  // comes first, as --max-level=9 before --min-level=10 shows.
  const Case cases[] = {
      {With({"--min-level", "300"}), "--min-level needs a level from 0 to 255, not '300'"},
      {With({"--max-level=-1"}), "--max-level needs a level from 0 to 255, not '-1'"},
      {With({"--min-level", "ten"}), "--min-level needs a level from 0 to 255, not 'ten'"},
      {With({"--require-security", "AY"}), "--require-security needs attribute letters A to X or ALL, not 'AY'"},
      {With({"--exclude-security", "A1"}), "--exclude-security needs attribute letters A to X or ALL, not 'A1'"},
      {With({"--bogus"}), "unknown option '--bogus'"},
      {With({"-x"}), "unknown option '-x'"},
      {With({"--re", "A"}), "option '--re' is ambiguous"},
      {With({"--dry-run=yes"}), "option '--dry-run' takes no value"},
      {With({"--log"}), "option '--log' needs a value"},
      {With({"stray"}), "unexpected argument 'stray' (every value goes with its option)"},
      {With({"--", "-p"}), "unexpected argument '-p' (every value goes with its option)"},
      {With({"--to", "  "}), "--to needs a user name"},
      {With({"--dry-run", "--log", "run.jsonl"}), "--log cannot be used with --dry-run: a dry run writes nothing"},
      {With({"--resume"}), "--resume needs --log FILE, the journal of the run to continue"},
      {With({"--resume=yes", "--log", "run.jsonl"}), "option '--resume' takes no value"},
      {{"--dry-run", "--resume", "--log", "run.jsonl"}, "--log cannot be used with --dry-run: a dry run writes nothing"},
      {With({"--min-level", "200", "--max-level", "100"}), "--min-level 200 is above --max-level 100: no user could match"},
      {{"--dry-run", "--max-level=9", "--min-level=10"}, "--min-level 10 is above --max-level 9: no user could match"},
      {{"-f", "a", "-s", "b"}, "no letter: give --letter FILE"},
      {{"-l", "x", "-s", "b"}, "no sender: give --from NAME"},
      {{"-l", "x", "-f", "a"}, "no subject: give --subject TEXT (--subject '' for none)"},
      {{"--letter="}, "--letter needs a file name"},
  };
  for (const Case& c : cases) {
    SendOptions o;
    std::string error;
    EXPECT_FALSE(ParseSendOptions(c.args, o, error)) << c.error;
    // The whole text is compared, so a change of wording in the parser must be made here too.
    EXPECT_EQ(error, c.error);
  }
  // A dry run needs neither letter, sender nor subject; an empty subject is allowed.
  Parsed({"--dry-run"});
  // One level for both bounds is a range of one; --allow-empty is off unless given.
  EXPECT_EQ(Parsed(With({"--min-level", "20", "--max-level", "20"})).Criteria.MinLevel, 20);
  EXPECT_FALSE(Parsed(kNeeded).AllowEmpty);
  EXPECT_TRUE(Parsed(With({"--allow-empty"})).AllowEmpty);
  // An empty subject that was given differs from none at all: the same list without -s is refused
  // above.
  EXPECT_EQ(Parsed({"-l", "x", "-f", "a", "-s", ""}).Subject, "");
}

}  // namespace

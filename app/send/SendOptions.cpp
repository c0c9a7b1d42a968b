/*
 * Turns the argument list into one checked SendOptions, and holds the help and version texts. A
 * compile-time table joins the program's own options with one row for each mail criterion.
 * ParseSendOptions hands that table to the shared command-line parser, whose callback stores each
 * value through Apply. Only when every option has been taken does CheckTogether judge the
 * combination, because its rules depend on the final values and not on the order typed. The parse
 * works on a local SendOptions that replaces the caller's at the very end, so a failure leaves the
 * caller's options as they were.
 */
#include "app/send/SendOptions.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <string_view>

#include "common/CommandLine.h"
#include "common/ExitCodes.h"
#include "common/Text.h"
#include "platform/Cp437.h"

namespace {

// Apply switches on these. Every criterion shares the one value Criterion and is told apart by its
// table row. A new value needs a row in kOwnOptions and a case in Apply: without the case, the
// option would reach the closing "return true" there and be accepted with no effect.
enum class Opt {
  Letter,
  From,
  Subject,
  Board,
  Criterion,
  To,
  ToList,
  Personalize,
  DryRun,
  Log,
  Resume,
  Quiet,
  Help,
  Version,
  Durable,
  NoDurable,
  SkipUnknown,
  AllowEmpty,
  NoGaps,
  GapEvery,
  GapTicks,
  Sync,
};

// One row of the table the command-line parser searches. When takesValue is false the option is a
// plain switch, and Apply ignores the value for it.
struct OptionEntry {
  const char* longName = nullptr;
  char shortName = 0;  // 0: none
  bool takesValue = false;
  Opt opt = Opt::Help;
  // Null in the rows of kOwnOptions. SetCriterion dereferences it without a test, so a row with
  // Opt::Criterion must have it set.
  const Criterion* criterion = nullptr;  // the row of an Opt::Criterion
};

// Long names may be shortened to an unambiguous prefix, so a new name here can break a short form
// that scripts already use: "--d", for example, fits both dry-run and durable.
constexpr OptionEntry kOwnOptions[] = {
    {"letter", 'l', true, Opt::Letter},
    {"from", 'f', true, Opt::From},
    {"subject", 's', true, Opt::Subject},
    {"board", 'b', true, Opt::Board},
    {"to", 't', true, Opt::To},
    {"to-list", 'T', true, Opt::ToList},
    {"personalize", 'p', false, Opt::Personalize},
    {"dry-run", 'n', false, Opt::DryRun},
    {"log", 0, true, Opt::Log},
    {"resume", 0, false, Opt::Resume},
    {"quiet", 'q', false, Opt::Quiet},
    {"no-gaps", 0, false, Opt::NoGaps},
    {"gap-every", 0, true, Opt::GapEvery},
    {"gap-ticks", 0, true, Opt::GapTicks},
    {"sync", 0, true, Opt::Sync},
    {"help", 'h', false, Opt::Help},
    {"version", 'V', false, Opt::Version},
    {"skip-unknown", 0, false, Opt::SkipUnknown},
    {"allow-empty", 0, false, Opt::AllowEmpty},
    {"durable", 0, false, Opt::Durable},
    {"no-durable", 0, false, Opt::NoDurable},
};

// The program's own options and one for each criterion, each taking its value.
constexpr auto kOptions = [] {
  // The size is the sum of both tables, so a row added to either one is picked up without a change
  // here. The whole array is built at compile time.
  std::array<OptionEntry, std::size(kOwnOptions) + CriteriaTable.size()> all{};
  size_t n = 0;
  for (const OptionEntry& o : kOwnOptions) all[n++] = o;
  // Criteria get no short name and always take a value. The row keeps a pointer into
  // CriteriaTable, not a copy, so parsing, error text and help all work from the same entry.
  for (const Criterion& c : CriteriaTable) all[n++] = OptionEntry{c.Option, 0, true, Opt::Criterion, &c};
  return all;
}();

// Parses the value by the rule of the option's own criterion and stores it in criteria. The error
// text knows two kinds: whatever is not a Level is described as attribute letters, so a third kind
// would need its own wording here and in CriteriaHelp.
bool SetCriterion(const OptionEntry& o, const std::string& value, MailCriteria& criteria, std::string& error) {
  if (!ParseCriterion(*o.criterion, value, criteria)) {
    error = OptionShown(o) + (o.criterion->Kind == CriterionKind::Level ? " needs a level from 0 to 255"
                                                                         : " needs attribute letters A to X or ALL") +
            ", not '" + value + "'";
    return false;
  }
  return true;
}

// A whole number from lo to hi, digits only.
bool ParseWhole(const std::string& text, long lo, long hi, long& out) {
  // The limit of nine digits comes before std::stol, so the conversion cannot overflow even a
  // 32-bit long, and the digit test means it cannot throw. Signs, blanks and an empty text are
  // refused. Leading zeros count as digits: "010" gives 10, but a ten-character "0000000010" is
  // refused.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stol(text);
  // By now out is written even when the number lies outside the range, so callers may use it only
  // after a true result.
  return out >= lo && out <= hi;
}

// Seconds as "5", "5.2" or "0.5": tenths at most, from 0.5 to 3600, in clock ticks.
bool ParseSecondsAsTicks(const std::string& text, int32_t& ticks) {
  // With no dot, find returns npos and the substr below takes the whole text, so "5" and "5.2"
  // share one path.
  const size_t dot = text.find('.');
  long whole = 0, tenths = 0;
  // Digits are needed on both sides of a dot: ".5" fails here on its empty whole part, and "5."
  // fails on the next line.
  if (!ParseWhole(text.substr(0, dot), 0, 3600, whole)) return false;
  if (dot != std::string::npos && !ParseWhole(text.substr(dot + 1), 0, 9, tenths)) return false;
  // Exactly one digit may follow the dot. The range check alone would let "5.05" through, since
  // "05" reads as 5, and it would then count as 5.5 seconds.
  if (dot != std::string::npos && text.size() - dot != 2) return false;
  // Working in whole tenths keeps the limits exact: "0.5" gives 5 and passes, "0.4" gives 4 and
  // fails, and "3600.1" gives 36001 and fails although its whole part was in range.
  const long tenthsOfSeconds = whole * 10 + tenths;
  if (tenthsOfSeconds < 5 || tenthsOfSeconds > 36000) return false;
  // There are about 18.2 ticks in a second, and adding 0.5 before the cast rounds to the nearest
  // tick. "5.2" is 52 tenths, about 94.67 ticks, stored as 95; "0.5" is about 9.1, stored as 9.
  // The longest value, 3600 seconds, gives 65543 ticks, more than 16 bits can hold.
  ticks = static_cast<int32_t>(static_cast<double>(tenthsOfSeconds) * 1193180.0 / 65536.0 / 10.0 + 0.5);
  return true;
}

// Stores one option in s, or returns false with the reason in error. An option given again
// replaces its earlier value, except --to and --to-list, which add to their lists. Rules that
// involve more than one option belong in CheckTogether, since the others may not have been seen
// yet.
bool Apply(SendOptions& s, const OptionEntry& o, const std::string& value, std::string& error) {
  switch (o.opt) {
    case Opt::Letter:
      if (value.empty()) {
        error = "--letter needs a file name";
        return false;
      }
      s.LetterFile = value;
      s.LetterGiven = true;
      return true;
    case Opt::From: {
      // The conversion comes before the length test because the field is counted in code page 437
      // bytes. A letter that takes two bytes in UTF-8 must count once, and a cut made earlier
      // could split it.
      std::string sender = BoardText(value);
      UpperAscii(sender);
      // Assigned on each --from, not just set when too long, so a shorter name given later clears
      // the mark left by an earlier one. A name of 27 characters keeps its first 25 and sets the
      // mark.
      s.SenderCut = sender.size() > SenderMax;
      if (s.SenderCut) sender.resize(SenderMax);
      s.Sender = sender;
      s.SenderGiven = true;
      return true;
    }
    case Opt::Subject: {
      std::string subject = BoardText(value);
      s.SubjectCut = subject.size() > SubjectMax;
      if (s.SubjectCut) subject.resize(SubjectMax);
      s.Subject = subject;
      // An empty subject is a valid choice, so whether the option was given needs a flag of its
      // own; CheckTogether tests this flag and not the text.
      s.SubjectGiven = true;
      return true;
    }
    case Opt::Board:
      // An empty Board means the default search for the directory, so an explicit empty value,
      // such as an unset shell variable, is refused rather than taken as that default.
      if (value.empty()) {
        error = "--board needs the directory that holds CONFIG.SL2";
        return false;
      }
      s.Board = value;
      return true;
    case Opt::Criterion: return SetCriterion(o, value, s.Criteria, error);
    case Opt::To: {
      std::string name = BoardText(value);
      // Trimming comes before the empty test, so a name made of blanks alone is refused too.
      // ReadNames prepares the lines of a list file in the same way, so a name means the same from
      // either source.
      TrimBlanks(name);
      if (name.empty()) {
        error = "--to needs a user name";
        return false;
      }
      s.To.push_back(name);
      return true;
    }
    case Opt::ToList:
      if (value.empty()) {
        error = "--to-list needs a file name";
        return false;
      }
      s.ToLists.push_back(value);
      return true;
    case Opt::Log:
      // An empty LogFile stands for "no journal" in the checks of --resume and --dry-run, so an
      // empty value must not be stored as if a file had been named.
      if (value.empty()) {
        error = "--log needs a file name";
        return false;
      }
      s.LogFile = value;
      return true;
    case Opt::Resume: s.Resume = true; return true;
    case Opt::Personalize: s.Personalize = true; return true;
    case Opt::DryRun: s.DryRun = true; return true;
    case Opt::Quiet: s.Quiet = true; return true;
    // Only the switch is turned off. The values from --gap-every and --gap-ticks stay in the plan,
    // whichever order the options come in, and they are still checked.
    case Opt::NoGaps: s.Gaps.On = false; return true;
    case Opt::GapEvery:
      // EveryTicks is written only when the value is good, so a refused one leaves the default in
      // place.
      if (!ParseSecondsAsTicks(value, s.Gaps.EveryTicks)) {
        error = "--gap-every needs seconds from 0.5 to 3600 (tenths at most), not '" + value + "'";
        return false;
      }
      return true;
    case Opt::GapTicks: {
      long ticks = 0;
      // The lower limit is above the 9 ticks a waiting node pauses between tries, so that a gap is
      // long enough for a try to fall within it.
      if (!ParseWhole(value, kGapTicksMin, kGapTicksMax, ticks)) {
        error = "--gap-ticks needs " + std::to_string(kGapTicksMin) + " to " + std::to_string(kGapTicksMax) +
                " clock ticks (a node pauses 9 between tries), not '" + value + "'";
        return false;
      }
      // The cast to 16 bits loses nothing, because the range check above has already bounded the
      // value.
      s.Gaps.GapTicks = static_cast<int16_t>(ticks);
      return true;
    }
    case Opt::Sync:
      if (value != "end" && value != "none") {
        error = "--sync needs 'end' or 'none', not '" + value + "'";
        return false;
      }
      // Only the two exact lower-case words get this far, so anything that is not "end" is "none".
      s.SyncAtEnd = value == "end";
      return true;
    case Opt::Help: s.Help = true; return true;
    case Opt::Version: s.Version = true; return true;
    case Opt::SkipUnknown: s.SkipUnknown = true; return true;
    case Opt::AllowEmpty: s.AllowEmpty = true; return true;
    // Durable has three states. It stays unset unless one of the two options is given, which
    // leaves the choice to LETTERDROP_DURABLE; --no-durable stores an explicit false, which is not
    // the same as unset.
    case Opt::Durable: s.Durable = true; return true;
    case Opt::NoDurable: s.Durable = false; return true;
  }
  return true;
}

// What the options say together, once each has been taken on its own.
bool CheckTogether(const SendOptions& s, std::string& error) {
  const MailCriteria& c = s.Criteria;
  // Equal levels are fine and select that single level. With --min-level 50 and --max-level 20 the
  // range is empty, which is reported as a mistake here rather than as a run that matched nobody.
  if (c.MinLevel > c.MaxLevel) {
    error = "--min-level " + std::to_string(c.MinLevel) + " is above --max-level " + std::to_string(c.MaxLevel) +
            ": no user could match";
    return false;
  }
  // Standard input can be read once: by the letter or by one name list.
  const auto fromStdin = std::count(s.ToLists.begin(), s.ToLists.end(), LetterFromStandardInput) +
                         (s.LetterGiven && s.LetterFile == LetterFromStandardInput ? 1 : 0);
  // "-l - -T names.txt" counts 1 and passes; "-l - -T -" and "-T - -T -" both count 2. A second
  // reader would find the stream already used up.
  if (fromStdin > 1) {
    error = "standard input ('-') can be read only once: by --letter or by one --to-list";
    return false;
  }
  // Tested ahead of the dry-run branch, so --resume can never go with --dry-run: without --log it
  // fails here, and with --log it fails below.
  if (s.Resume && s.LogFile.empty()) {
    error = "--resume needs --log FILE, the journal of the run to continue";
    return false;
  }
  // A dry run posts nothing, so it returns before the letter, sender and subject are asked for.
  // The checks above still apply to it.
  if (s.DryRun) {
    if (!s.LogFile.empty()) {
      error = "--log cannot be used with --dry-run: a dry run writes nothing";
      return false;
    }
    return true;
  }
  if (!s.LetterGiven)
    error = "no letter: give --letter FILE";
  else if (!s.SenderGiven)
    error = "no sender: give --from NAME";
  else if (!s.SubjectGiven)
    error = "no subject: give --subject TEXT (--subject '' for none)";
  // The result is read from error itself, so error has to be empty on entry; text left over from
  // before would make a good command line fail.
  return error.empty();
}

}  // namespace

// Plain ASCII is the same in both encodings and is returned untouched. Otherwise the text is tried
// as UTF-8: the two bytes C3 A9 become the single byte 82, while a lone byte 82 is not valid UTF-8
// and is kept as typed. Names, sender and subject all pass through here before they are measured
// or compared.
std::string BoardText(const std::string& typed) {
  bool beyondAscii = false;
  for (char c : typed)
    if (static_cast<uint8_t>(c) >= 0x80) beyondAscii = true;
  std::string out;
  // What the conversion wrote to out is used only when it reports success; otherwise the original
  // bytes are returned, not a partly converted text.
  if (beyondAscii && platform::Utf8ToCp437(typed, &out)) return out;
  return typed;
}

bool ParseSendOptions(const std::vector<std::string>& args, SendOptions& options, std::string& error) {
  SendOptions s;
  // Called for an argument that belongs to no option. There are no positional arguments, so it
  // always refuses, which also catches an unquoted value: in --subject Board news, "news" ends up
  // here.
  auto operand = [](const std::string& arg, std::string& why) {
    why = "unexpected argument '" + arg + "' (every value goes with its option)";
    return false;
  };
  auto apply = [&s](const OptionEntry& o, const std::string& value, std::string& why) {
    return Apply(s, o, value, why);
  };
  if (!ParseCommandLine(args, kOptions, operand, apply, error)) return false;
  // Help and version requests skip the combined check, so "--help" alone is not answered with "no
  // letter". Unknown options and bad values are still refused, as they fail in the parse above.
  if (!s.Help && !s.Version && !CheckTogether(s, error)) return false;
  options = std::move(s);
  return true;
}

std::string SendVersionText() { return "letterdrop-send (Letterdrop) 1.04\n"; }

namespace {

// The help's lines for the criteria, one an option, its text from column 30 and wrapped
// there within 80 columns, as the rest of the help.
std::string CriteriaHelp() {
  // The text column is counted from zero: 29 characters come before the text, which therefore
  // starts in column 30.
  constexpr size_t kTextColumn = 29, kWidth = 80;
  std::string lines;
  for (const Criterion& c : CriteriaTable) {
    std::string line = std::string("      --") + c.Option + (c.Kind == CriterionKind::Level ? " N" : " L");
    // Pads the option to the text column but always leaves at least one blank. "      --min-level
    // N" is 19 characters and is filled up to 29; an option already 29 or longer gets one blank,
    // and its text starts further right.
    line.resize(std::max(line.size() + 1, kTextColumn), ' ');
    bool first = true;
    std::string_view help = c.Help;
    while (!help.empty()) {
      const size_t end = help.find(' ');
      const std::string_view word = help.substr(0, end);
      // The 1 is the blank before the word. At 75 characters a word of 4 still fits, making
      // exactly 80, while one of 5 would make 81 and moves to the next line. The first word on a
      // line is never moved, so a word too long for the width gets a line of its own instead of
      // leaving an empty one behind.
      if (!first && line.size() + 1 + word.size() > kWidth) {
        lines += line + "\n";
        line.assign(kTextColumn, ' ');
        first = true;
      }
      if (!first) line += ' ';
      line.append(word);
      first = false;
      // Drops the word and the blank after it. The last word has no blank, so the rest is dropped
      // whole; end + 1 would wrap round to 0 there and the loop would never finish.
      help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
    }
    // Writes the line still being filled. A criterion with no help text skips the loop and is
    // listed here by its option alone.
    lines += line + "\n";
  }
  return lines;
}

}  // namespace

// Fixed text with two generated parts put in: the criteria lines and the exit code table. The
// limits and defaults in the fixed text are typed by hand, such as 25 and 40 characters for
// SenderMax and SubjectMax, so a changed constant needs a change here too. Inside the raw strings
// a closing parenthesis directly followed by a double quote would end the literal, so the help
// must not contain that pair.
std::string SendHelpText() {
  return R"(Usage: letterdrop-send [OPTION]... --letter FILE --from NAME --subject TEXT
       letterdrop-send --dry-run [OPTION]...

Sends one letter to every user of the board who matches the criteria, as private
mail in the board's MAIL area, exactly as the interactive letterdrop does: the
same matching, the same letter (rewrapped to 76 columns, cut to the area's
MaxLines, with an empty line and the banner at the end), the same header for the
whole run and the same locks, so it can run while the board is live.

Board:
  -b, --board DIR            the directory that holds CONFIG.SL2 (default: the
                             current directory, then the one named by SLBBS)

Who gets the letter (defaults: every user of level 0 to 255):
)" + CriteriaHelp() + R"(                             L is letters A to X (as on the criteria screen)
                             or ALL
  -t, --to NAME              only the user of that name (letters folded, as
                             the board compares names); may be given many
                             times
  -T, --to-list FILE         only the users named in FILE, one name a line
                             (blank lines and lines starting with # are
                             skipped); FILE may be a pipe or a FIFO
                             (<(command)), and '-' reads standard input
                             With --to or --to-list a user must be named and
                             match the criteria. Every name is looked up
                             before the first letter: a name that reaches
                             nobody is reported and nothing is posted (exit
                             code 68)
      --skip-unknown         post to the names that reach a user all the
                             same, with a warning for each one that does not
                             (exit code 0)

The letter:
  -l, --letter FILE          the letter: plain text, code page 437 or UTF-8;
                             FILE may be a pipe or a FIFO (<(command)), and
                             '-' reads standard input (not with --to-list -).
                             Only as much is read as the MAIL area's line
                             limit can use (16 MiB at most)
  -f, --from NAME            sender name (upper-cased, cut to 25 characters)
  -s, --subject TEXT         subject (cut to 40 characters)
  -p, --personalize          in each letter, @USER@ becomes the recipient's
                             name and @FIRST@ the first word of it, before
                             the letter is wrapped
      --allow-empty          post a letter with no printable character all
                             the same (the letters hold just the banner);
                             without it such a letter is refused before
                             anything is posted (exit code 65)

Running:
  -n, --dry-run              list the matching users on standard output
                             (record number, name and level, separated by
                             tabs), nothing else; their count and the MAIL
                             area's directory go to standard error. Every
                             board file is opened for reading only and
                             nothing is written, so it works on a board you
                             may only read
      --log FILE             keep the run's journal in FILE, JSON lines
                             appended as it goes: a "start" line before the
                             first letter (the board, the criteria, sender,
                             subject, the letters' post date and time, the
                             letter's SHA-256), "sent" lines naming each
                             recipient's user record, name, message number
                             and header record (0: not stored) at least once
                             a second, at every gap and at the end, and an
                             "end" line with the counts and the exit code.
                             Each line is written whole under a lock on the
                             whole file, so runs may share one journal; one
                             that cannot be written whole is cut back. FILE
                             must be a plain file (not a symbolic link, FIFO
                             or device): checked before any board file is
                             opened (exit code 73)
      --resume               with --log: continue the journal's unfinished
                             run of this board (no end line, or one that says
                             it did not finish) whose criteria, names,
                             sender, subject and letter are these: the letter
                             goes only to matching users who do not hold it
                             yet, as the MAIL area's headers tell, with the
                             run's post date and time. One whose options
                             differ is refused, naming the first difference
                             (exit code 64); with no unfinished run it says
                             so (not with -q) and posts nothing (exit code 0)
  -q, --quiet                nothing at all on a good run: no progress,
                             summary or warning line, no "Please wait".
                             Errors, the file layer's LOCK reports, letters
                             not stored, a letter cut to the area's line
                             limit, a damaged ALIAS.SL2, a run that matches
                             no user and a stop are still written
      --durable              survive a power cut: the letters are forced to
                             disk batch by batch as they are stored, in an
                             order that leaves every letter outside the batch
                             being stored whole whenever the power goes;
                             about twice the time. Without this option or
                             --no-durable, LETTERDROP_DURABLE decides (0/1,
                             no/yes, false/true), else it is off
      --no-durable           the default mode: the letters reach the disk
                             when the system writes them back (and at the
                             run's end, see --sync)
      --no-gaps              post without pauses: for a board with no other
                             node running. By default, after each 5.2 s of
                             posting the run leaves every lock of the MAIL
                             area free for 10 clock ticks (0.55 s), so that
                             other nodes, which try a held lock again every
                             9 ticks, get in within 6 s; it costs the run
                             about 10 %
      --gap-every SECONDS    posting between two gaps (default 5.2; 0.5 to
                             3600): longer makes the run faster and other
                             nodes wait longer
      --gap-ticks N          length of a gap in clock ticks of 1/18.2 s
                             (default 10; 10 to 182): longer lets more nodes
                             in one after another
      --sync=end|none        end (the default): when the run ends or is
                             stopped, each file of the MAIL area it wrote is
                             forced to the disk once (fdatasync), so that the
                             letters survive a power loss, and what the posts
                             will not change again is started for the disk as
                             the run goes, between posts, so that the end
                             waits less; none: left to the system to write
                             when it likes
  -h, --help                 this text
  -V, --version              the version

Errors are one line each on standard error, naming the file and the reason
("access denied", "no such file", "is a directory", ...). The summary line names
the MAIL area's directory, as the board's files give it; when it lies outside
the --board directory a warning says so (a copied board still names the
original's directories).

Warnings (one line each on standard error, none with -q; posting goes on):
  - the sender name or the subject was longer than its field and is cut
  - the letter has no printable character, and --allow-empty was given: the
    letters hold just the banner
  - the letter holds NUL or another control byte (below 32, but for the tab and
    the ESC of ANSI colours), which the board's readers cannot show
  - the letter is longer than 16 MiB: the rest is not read
  - the letter is longer than the MAIL area's line limit: it is cut there (also
    with -q)

A hang-up, SIGTERM or Ctrl+C (SIGINT) lets the letter being stored finish, then
stops the run and reports the counts so far; one that comes while a letter waits
for another node's lock ends the wait at once, and that letter is not stored.
One that comes before the first letter (the name list or the letter read, also
while a pipe is waited on, the names looked up) ends the run there, with nothing
posted. The region locks are taken even when CONFIG.SL2 says the board has one
node: another run may meet this one. When 3 letters in a row are refused because
the MAIL area stayed locked (about 23 s of waiting each), the run gives up.

)" + ExitCodeTableText() +
         R"(
Examples:
  letterdrop-send -b /srv/bbs --min-level 20 --dry-run
  letterdrop-send -b /srv/bbs --to SYSOP -l news.txt -f SYSOP -s "Board news"
  letterdrop-send -b /srv/bbs -p -l news.txt -f SYSOP -s News --log run.jsonl
  letterdrop-send -b /srv/bbs -p -l news.txt -f SYSOP -s News --log run.jsonl \
      --resume       (after a crash: only to those who lack it, to nobody twice)
  fortune | letterdrop-send -b /srv/bbs -l - -f SYSOP -s "A thought" -q
  letterdrop-send -b /srv/bbs -T <(cut -f2 vip.tsv) -l news.txt -f SYSOP -s Hi
)";
}

#include "app/screens/MailingRun.h"

#include "app/core/PostGaps.h"
#include "app/core/Startup.h"
#include "app/screens/FieldEditors.h"
#include "common/Text.h"
#include "files/Config.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/PostMessage.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/Signals.h"

namespace {

constexpr int kCountersRow = 3;
constexpr int kScannedColumn = 9;
constexpr int kNotifiedColumn = 29;

void Blanks(int count) { platform::Write(std::string(static_cast<size_t>(count), ' ')); }

std::string AskField(int row, int width, int maxLen, bool upperCase) {
  platform::TextColor(Config.ColorInputFore());
  platform::TextBackground(Config.ColorInputBack());
  platform::GotoXY(1, row);
  Blanks(width);
  platform::GotoXY(2, row);
  return EditTextField(maxLen, upperCase);
}

// Why the run stopped early, on row 6, then the same clean-up for every way.
[[noreturn]] void Interrupt(const char* line, std::unique_ptr<MessageText>& text) {
  platform::GotoXY(1, 6);
  platform::TextColor(Config.ColorError());
  platform::WriteLn(line);
  // Seen at once, before the letters posted so far (the batch in flight included) are
  // stored and forced to the disk.
  platform::ConsoleFlush();
  EndBatch();
  SyncArea();
  TextFree(text);
  CloseBoardFiles();
  platform::EndProgram(0);
}

void ShowCounters(const MailingCounts& counts) {
  platform::TextColor(Config.ColorPrompt());
  platform::GotoXY(kScannedColumn, kCountersRow);
  platform::WriteNumber(counts.Scanned);
  platform::GotoXY(kNotifiedColumn, kCountersRow);
  platform::WriteNumber(counts.Notified);
}

}  // namespace

const char* StopRequestLine() {
  return platform::TerminalGone() ? "Hang-up received, Process Interrupted"
                                  : "Termination requested, Process Interrupted";
}

namespace {

// What the interactive run does in the loop over the users: ESC or a stop request ends
// the program, never in the middle of a batch; each matching user gets the letter, posted
// in batches; the gaps come between batches; the counters show every record read.
struct RunSteps {
  const MailCriteria& criteria;
  std::unique_ptr<MessageText>& text;
  MessageHeader& header;
  MailingCounts& counts;

  bool Stop() {
    if (platform::KeyPressed() && platform::ReadChar() == 27) Interrupt("ESC Pressed, Process Interrupted", text);
    if (platform::StopRequested()) Interrupt(StopRequestLine(), text);
    return false;
  }

  bool Visit(int32_t, const UserRecord& user) {
    if (UserMatches(criteria, user)) {
      header.SetToName(user.UserName());
      // Only a letter that was stored counts: a post whose lock could not be had
      // leaves nothing behind and notifies nobody.
      if (PostInBatch(*text, header) != 0)
        ++counts.Notified;
      else if (platform::StopRequested())
        Interrupt(StopRequestLine(), text);  // the stop ended the lock wait: nothing was stored
    }
    ++counts.Scanned;
    return true;
  }

  void Next(int32_t) {
    // The gaps come between batches, with every lock free.
    if (EndBatchWhenDue()) {
      bool escDuringGap = false;
      GapAfterPost([&] {
        if (platform::KeyPressed() && platform::ReadChar() == 27) escDuringGap = true;
        return escDuringGap || platform::StopRequested();
      });
      if (escDuringGap) Interrupt("ESC Pressed, Process Interrupted", text);
    }
    ShowCounters(counts);
  }
};

}  // namespace

MailingCounts RunMailing(const MailCriteria& criteria, std::unique_ptr<MessageText>& text) {
  platform::ClrScr();
  platform::GotoXY(1, 2);
  platform::TextColor(Config.ColorNormal());
  platform::WriteLn("What name should these letters be addressed from?");
  std::string sender = AskField(3, 27, 25, true);
  platform::TextBackground(0);
  platform::TextColor(Config.ColorNormal());
  platform::WriteLn();
  platform::WriteLn();
  platform::WriteLn("What do you want the subject of these letters to be?");
  std::string subject = AskField(6, 42, 40, false);

  // One header for the whole run: every letter carries the run's date and time.
  platform::TextBackground(0);
  platform::ClrScr();
  MessageHeader header = MailingHeader(sender, subject);

  platform::GotoXY(1, 5);
  platform::TextColor(Config.ColorError());
  platform::WriteLn("Press ESC to Halt");
  // ESC halts the run even while the terminal is too small to show it.
  platform::ConsoleTakeUnseenKeys(true);
  platform::TextColor(Config.ColorNormal());
  platform::WriteLn();
  platform::GotoXY(1, 2);
  platform::Write("Users Scanned:      Notifications:");
  platform::TextColor(Config.ColorPrompt());
  platform::GotoXY(1, 3);
  platform::Write("        0                   0");

  MailingCounts counts;
  GapsStart(GapPlan{});
  SetAreaWritebackAhead(true);  // the run ends with SyncArea
  RunSteps steps{criteria, text, header, counts};
  ForEachUser(steps);

  // What the summary line reports is on the disk.
  EndBatch();
  SyncArea();
  platform::ConsoleTakeUnseenKeys(false);
  platform::GotoXY(1, 7);
  platform::TextColor(Config.ColorNormal());
  platform::Write("A total of ");
  platform::TextColor(Config.ColorPrompt());
  platform::WriteNumber(counts.Notified);
  platform::TextColor(Config.ColorNormal());
  platform::Write(" users were notified!");
  return counts;
}

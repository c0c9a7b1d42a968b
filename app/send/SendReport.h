// letterdrop-send's lines on standard error: errors, warnings, the file layer's reports and
// the progress line, and the texts they are made of.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/LineConsole.h"
#include "platform/ShownText.h"

inline constexpr const char* kProgramPrefix = "letterdrop-send: ";

// Every line the program writes to standard error goes through here, so that a progress
// line drawn in place is cleared before any other line is written, and so that no byte of
// a path or a name (from the board's files, the command line, the file layer's reports)
// reaches the terminal as a control character: the line is shown through ShownName. Board
// text comes into a line already shown (ShownBoardText), as the UTF-8 of its glyphs.
class Report {
 public:
  Report(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

  // The console's lines come here too; an unfinished one goes first, to keep the order.
  void SetConsole(platform::LineConsole* console) { console_ = console; }
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // A line the program's modules wrote on the console. Under -q the area list's "Please
  // wait" (an index being rebuilt is no news to cron) is dropped; the file layer's reports
  // are kept.
  void ConsoleLine(std::string_view text) {
    static constexpr std::string_view kPleaseWait = "Please wait";
    if (quiet_ && text.starts_with(kPleaseWait)) {
      text.remove_prefix(kPleaseWait.size());
      if (text.find_first_not_of(' ') == std::string_view::npos) return;
      text.remove_prefix(text.find_first_not_of(' '));
    }
    Line(text);
  }

  void Line(std::string_view text) {
    FlushConsole();
    EndProgress();
    err_ << kProgramPrefix << platform::ShownName(text) << '\n';
    err_.flush();
  }
  void Progress(const std::string& text) {
    if (!terminal_) return;
    err_ << '\r' << text << "\x1b[K";
    err_.flush();
    shown_ = true;
  }
  void EndProgress() {
    if (!shown_) return;
    err_ << "\r\x1b[K";
    err_.flush();
    shown_ = false;
  }
  bool Terminal() const { return terminal_; }
  // What the console holds of an unfinished line ("Please wait" while the area index is
  // rebuilt) goes out now, as a line of its own, so nothing written later joins it.
  void FlushConsole() {
    if (console_) console_->FlushLine();
  }

 private:
  std::ostream& err_;
  bool terminal_;
  bool quiet_ = false;
  bool shown_ = false;
  platform::LineConsole* console_ = nullptr;
};

// A DOS error code in words, with its number where the words alone do not tell it.
std::string DosErrorText(int code);

// "user 1200 of 4000, 300 notified, 850 users/s, about 3 s left" (the rate and the time
// left only once some time has passed).
std::string ProgressLine(int32_t record, int32_t total, int32_t counted, bool dryRun, double seconds);

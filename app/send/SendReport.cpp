/*
 * Builds the texts for file errors and the progress line; writing them out is left to the callers,
 * through Report.
 */
#include "app/send/SendReport.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"

std::string DosErrorText(int code) {
  if (code == platform::kErrReadPastEnd) return platform::ErrorText(code) + " (error 100)";
  return platform::ErrorText(code);
}

namespace {

// Rounds to whole seconds before choosing the units, so 59.6 gives "1 min 0 s"; from an hour up
// the seconds are dropped, 3725 giving "1 h 2 min".
std::string Duration(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

}  // namespace

std::string ProgressLine(int32_t record, int32_t total, int32_t counted, bool dryRun, double seconds) {
  std::string line = "user " + std::to_string(record) + " of " + std::to_string(total) + ", " +
                     std::to_string(counted) + (dryRun ? " matching" : " notified");
  // A record above 0 keeps the rate above 0, which the time left is divided by.
  if (seconds >= 1.0 && record > 0) {
    const double rate = record / seconds;
    line += ", " + std::to_string(static_cast<long>(rate + 0.5)) + " users/s";
    const double left = (total - record) / rate;
    if (left >= 0.5) line += ", about " + Duration(left) + " left";
  }
  return line;
}

// ld-checkarea --journal: the runs of a letterdrop-send journal against the area they
// posted into. The journal is read through letterdrop-send's own reader (app/send/SendJournal.h);
// the area is the checker's copy, so what the board holds is read without the program's
// readers.
//
// A user holds a run's letter when a live message of the area is addressed to the user's
// name, from the run's sender, with its subject, post date and time, linked where the
// board's readers find it (in a member's letter chain; in the area chain when no member has
// the name) and, for a run without --personalize, with the run's letter as its text (its
// lines' digest is the start line's letter_sha256). A run and the runs that resume it are
// one mailing: their letters carry the first run's post date and time.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/send/SendJournal.h"
#include "tools/areacheck/AreaCheck.h"

namespace areacheck {

struct JournalRunReport {
  JournalRun run;
  bool thisArea = false;   // its MAIL area is the one checked
  size_t mailing = 0;      // index of the run that began its mailing
  int64_t listed = 0;      // recipients its "sent" lines name
  int64_t holding = 0;     // of them, those who hold the letter
  int64_t storedGone = 0;  // named as stored (a message number) but holding no letter
};

// One mailing: its first run and what the board holds of it.
struct JournalMailing {
  size_t first = 0;           // index into runs
  int64_t holders = 0;        // users who hold its letter
  int64_t twice = 0;          // ... more than once
  int64_t notListed = 0;      // ... whom none of its runs' "sent" lines name (a lost tail)
};

struct JournalReport {
  std::string path;
  std::vector<JournalRunReport> runs;
  std::vector<JournalMailing> mailings;
  int64_t unreadable = 0, other = 0, orphans = 0;
  // A user holds a letter twice, or a recipient named as stored holds none.
  bool Doubtful() const;
};

// Reads the journal at path and counts, for each run of the area that result checked (in
// dir), the holders of its letter. False with error when the journal cannot be read, and
// the tools' exit code for why in *exitCode (common/ExitCodes.h: 66 nothing there or no
// plain file, 77 permission denied, 74 an I/O error).
bool CheckJournal(const CheckResult& result, const std::string& dir, const std::string& path, JournalReport& out,
                  std::string& error, int* exitCode = nullptr);

// One line per run, one per mailing, then a line of totals; through platform::ShownName.
void PrintJournalReport(std::ostream& out, const JournalReport& report);

}  // namespace areacheck

// A journal file read back whole, as the tests look at it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/send/SendJournal.h"
#include "platform/Files.h"

// Every line, in order (Unreadable ones included); none when the file does not open.
inline std::vector<JournalLine> JournalLines(const std::string& path) {
  std::vector<JournalLine> lines;
  platform::FileHandle h = platform::kNoHandle;
  if (JournalOpenRead(path, &h) != platform::kErrNone) return lines;
  JournalReader reader(h);
  for (JournalLine line; reader.Next(line);) lines.push_back(std::move(line));
  platform::Fs().Close(h);
  return lines;
}

// The runs of a journal; none when the file does not open.
inline JournalRuns RunsOf(const std::string& path) {
  JournalRuns runs;
  platform::FileHandle h = platform::kNoHandle;
  if (JournalOpenRead(path, &h) != platform::kErrNone) return runs;
  JournalReadRuns(h, runs);
  platform::Fs().Close(h);
  return runs;
}

// Every reader of a board file as a fuzz target: the body of a libFuzzer entry as a plain
// function (fuzz/main/FuzzMain.cpp makes one executable of each; the test suite runs
// them over their seeds and mutations of them), with its seeds made by the board builder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/targets/FuzzBoard.h"

namespace fuzz {

struct FuzzTarget {
  const char* name;  // the executable is fuzz_<name>, the seeds fuzz/corpus/<name>/
  const char* covers;
  size_t parts;  // files the input is split into (SplitInput); 1: the input is the file
  int (*run)(const uint8_t* data, size_t size);
  std::vector<Bytes> (*seeds)();
};

const std::vector<FuzzTarget>& FuzzTargets();
const FuzzTarget* FindFuzzTarget(const std::string& name);

// CONFIG.SL2 as the whole input: LoadConfig and the settings it derives.
int FuzzConfig(const uint8_t* data, size_t size);
std::vector<Bytes> ConfigSeeds();

// USER.SL2 and ALIAS.SL2 (two parts): OpenUserFiles, every user record as the mailing
// run reads them, FindAlias with a few names.
int FuzzUserFiles(const uint8_t* data, size_t size);
std::vector<Bytes> UserFileSeeds();

// One keyed-index file of any record size: the tree search with a key at the member
// tree's place, and allocation of records from the file's free chain under its lock, as
// a post takes them from the header and text files.
int FuzzKeyedIndex(const uint8_t* data, size_t size);
std::vector<Bytes> KeyedIndexSeeds();

// SUBBOARD.SL2 and SUBBOARD.SQX (after a part of options): AreaListOpen, rebuilding or
// loading the index, AreaFind with exact names, beginnings and pieces, AreaUpdateEntry,
// and the close that writes the index back.
int FuzzAreaList(const uint8_t* data, size_t size);
std::vector<Bytes> AreaListSeeds();

// The MAIL area's three files and ALIAS.SL2 (after a part of options), in a sound board
// around them: OpenArea, then PostMessage to members, to an alias, to nobody and to no
// name, as the mailing run posts.
int FuzzAreaFiles(const uint8_t* data, size_t size);
std::vector<Bytes> AreaFilesSeeds();

// The same four files through the area checker (ld-checkarea): every walk it makes, its
// report as text and as JSON, and the program's own ExpandLine on every stored line.
// Seeds: those of areafiles.
int FuzzAreaCheck(const uint8_t* data, size_t size);

// The operator's letter file: WrapLetterFile into QMX.TMP, then the preview of it.
int FuzzLetterFile(const uint8_t* data, size_t size);
std::vector<Bytes> LetterFileSeeds();

// letterdrop-send's journal: its reader over every line and the runs it finds, and each
// line of a run it reads written again by the writer and read back the same.
int FuzzJournal(const uint8_t* data, size_t size);
std::vector<Bytes> JournalSeeds();

}  // namespace fuzz

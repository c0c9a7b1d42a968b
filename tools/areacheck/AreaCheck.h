// The area checker: reads an area's three message files (NAME.HDR, NAME.MSG, NAME.MBR) byte
// by byte and checks every link the board and the program keep in them, then hands back the
// messages with their decoded text and every member's letter chain.
//
// It shares no code with the program's readers and writers: the record layouts below are
// written out again here, so that a mistake in the program shows up as a problem instead of
// being read back the same wrong way.
//
// Every walk (free chains, area chain, bucket chains, text chains, member tree, letter
// chains) marks what it visits and stops at the first record seen twice, so a damaged file
// gives problems, never a hang.
//
// The copy keeps of each header and member record only the bytes the checks read; beside it
// the checker keeps small marks for each record (bits, a byte, a record number), never a
// structure per message: an area of any size is checked in less memory than its files take.
// A message's fields, text and letter chain are read from the copy again when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/areacheck/AreaRead.h"

namespace areacheck {

// What a problem is about; tests look for the kind, people read the text.
enum class ProblemKind {
  FileHeader,   // RecordSize, DataOffset, file length
  FreeChain,    // the free chain: bounds, loops, records not marked free
  FreeInUse,    // a free record that a live structure still uses
  Field,        // a field out of its range: a counted string too long, a number not positive
  Status,       // the area status block against the headers
  AreaChain,    // FirstNumber .. LastNumber along NextInArea / PrevInArea
  NumberIndex,  // the bucket chains by MessageNumber
  KeyIndex,     // the bucket chains by MessageKey
  Duplicate,    // a message number, message key or member name used twice
  Text,         // a message's chain of text blocks and its lines
  MemberTree,   // the member file's name tree
  LetterChain,  // a member's chain of letters
  Unused,       // a record that is neither free nor used by anything (warnings only)
};

const char* ProblemKindName(ProblemKind kind);

struct Problem {
  ProblemKind kind = ProblemKind::FileHeader;
  std::string file;    // "HDR", "MSG", "MBR" or "ALIAS"
  int32_t record = 0;  // record number in that file, 0 when about the file as a whole
  std::string text;    // one line, naming the record
};

struct Message {
  int32_t record = 0;                    // header record
  int32_t number = 0;                    // MessageNumber
  int32_t key = 0;                       // MessageKey
  std::string from, to, subject;         // raw bytes (code page 437)
  uint8_t hour = 0, minute = 0;          // PostTime
  uint8_t year = 0, month = 0, day = 0;  // PostDate, year modulo 100
  int32_t prevInArea = 0, nextInArea = 0, nextInAreaRecord = 0;
  int32_t prevLetter = 0, nextLetter = 0, nextLetterRecord = 0;
  int32_t textRecord = 0;
  std::vector<int32_t> blocks;           // text records along the chain, as far as it held
  size_t lineCount = 0;                  // lines in that text
  std::vector<std::string> storedLines;  // the lines as stored (each without its byte 13)
  std::vector<std::string> lines;        // the lines as read back (decoded when compressed)
  std::string letterOf;                  // name of the member whose letter chain holds it; empty when none
};

// A line longer than this (always a problem: a line holds at most 255 bytes) is kept, and
// shown, cut to this many bytes.
inline constexpr size_t LineKeptMax = 64 * 1024;

struct Member {
  int32_t record = 0;
  std::string name;  // MemberName as stored
  int32_t firstLetter = 0, lastLetter = 0, lastLetterRecord = 0;
  bool inTree = false;           // reached from the tree's root
  std::vector<int32_t> letters;  // message numbers along the chain, as far as it held
};

struct AreaStatusFields {
  int16_t maxLines = 0;
  bool compressText = false;
  bool mailAreaFlag = false;
  int32_t messageCount = 0, highestNumber = 0, firstNumber = 0, lastNumber = 0;
  int32_t lastHeaderRecord = 0;
};

struct FileCounts {
  int32_t records = 0;  // whole records in the file
  int32_t free = 0;     // in the free chain
};

struct AreaCounts {
  int64_t messages = 0, textBlocks = 0, members = 0, letters = 0;  // letters: chained to members
};

// The copy of an area's files and what the checks learnt of each record.
class AreaCopy;

struct CheckResult {
  std::string name;  // the area name as given
  std::string hdrPath, msgPath, mbrPath, aliasPath;
  std::string ioError;  // a file that could not be read; nothing is checked then
  ReadFailure ioFailure = ReadFailure::None;  // and why
  std::vector<Problem> problems;  // in the order found, the first CheckOptions::maxProblems
  std::vector<Problem> warnings;  // odd but harmless to the board: unreachable records etc.
  int64_t problemsLeftOut = 0, warningsLeftOut = 0;  // found past maxProblems: counted only
  AreaStatusFields status;
  FileCounts hdr, msg, mbr;
  AreaCounts counts;
  // Filled when CheckOptions::keepRecords is set (the default); ForEachMessage and
  // ForEachMember read the same from the copy either way.
  std::vector<Message> messages;  // live headers, by number (then record)
  // Live headers that the number index does not reach, so that the board never finds them
  // (reported once each, and no message of the area for any other check), by record.
  std::vector<Message> orphans;
  std::vector<Member> members;    // live member records, by record
  std::shared_ptr<const AreaCopy> copy;  // none after an ioError

  int64_t ProblemCount() const { return static_cast<int64_t>(problems.size()) + problemsLeftOut; }
  int64_t WarningCount() const { return static_cast<int64_t>(warnings.size()) + warningsLeftOut; }
  bool Ok() const { return ioError.empty() && ProblemCount() == 0; }
  const Message* FindMessage(int32_t number) const;
  const Member* FindMember(const std::string& name) const;  // by MemberName, exact
  // Names of the members whose letter chains hold the message of that number.
  std::vector<std::string> LetterHolders(int32_t number) const;

  // Every live message in the order of messages, read from the copy one at a time: all but
  // storedLines and lines, which ForEachLine reads.
  void ForEachMessage(const std::function<void(const Message&)>& fn) const;
  // The lines of that message as read back (decoded when compressed), one at a time.
  void ForEachLine(const Message& message, const std::function<void(const std::string&)>& fn) const;
  // Every live member in the order of members, read from the copy one at a time.
  void ForEachMember(const std::function<void(const Member&)>& fn) const;
};

// How stored lines are read back.
enum class DecodeMode {
  Auto,    // decoded when the area's CompressText is set, else taken as stored
  Always,  // decoded in every area (messages written while the area compressed)
  Never,   // shown as stored
};

struct CheckOptions {
  // ALIAS.SL2 of the board: letters chained to a member under an alias are then checked
  // against the alias's user. Empty: such letters give a warning only.
  std::string aliasPath;
  DecodeMode decode = DecodeMode::Auto;
  // Read the three files under the posting nodes' locks (see AreaRead.h); false reads
  // them as they are, which a post in progress may leave half made.
  bool lock = true;
  // How many problems are kept, and as many warnings; those found after them are counted.
  size_t maxProblems = SIZE_MAX;
  // Fill CheckResult::messages and members, every message with its lines. Without it a
  // result takes hardly more memory than the copy of the files.
  bool keepRecords = true;
};

// Checks dir/NAME.HDR, NAME.MSG and NAME.MBR (a file name that does not exist as spelled is
// matched without regard to case, as DOS does): reads them into memory, under their locks
// unless options.lock is false, then checks the copy. A file that cannot be read, or a
// lock not had, is an ioError.
CheckResult CheckArea(const std::string& dir, const std::string& name, const CheckOptions& options = {});

// The board's own way to an area's files: boardDir/CONFIG.SL2 gives DataPath, whose
// SUBBOARD.SL2 gives the area's MessagePath. Both are found by the platform's resolver, as
// the program finds them: DOS paths (C:\MSGS\MAIL\) with backslashes as '/' and a drive X:
// as the directory in the environment variable LETTERDROP_DRIVE_X, relative paths from the
// current directory, names matched without regard to case. On success dir is the area's
// directory and aliasPath DataPath's ALIAS.SL2 (empty when there is none); otherwise false
// with error set, and failure when given.
bool FindAreaDirectory(const std::string& boardDir, const std::string& name, std::string& dir, std::string& aliasPath,
                       std::string& error, ReadFailure* failure = nullptr);

}  // namespace areacheck

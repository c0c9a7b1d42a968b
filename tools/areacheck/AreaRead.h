// Reading the files the area checker looks at, whole and with bounds: plain files only (a
// directory, a device or a FIFO is refused before it is opened, so nothing can block or
// run without end), at most 2 GB (the board's positions are 32-bit), and never more than
// the length the file had when it was opened, so a file that grows while it is read still
// ends.
//
// A live area is read under the region locks the posting nodes take, on each file's
// 12-byte header, in their order (header file, text file, member file) and for no longer
// than the reading takes: a post is then either wholly in the copy or not at all, and the
// checks run on the copy after the locks are gone.
//
// Of each record the copy may keep only the bytes its reader uses (RecordKeep): a header
// record's 256 bytes hold fields the checker never reads, and the header file is the largest
// of the three.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace areacheck {

using Bytes = std::vector<uint8_t>;

inline constexpr int64_t AreaFileMax = 0x7FFFFFFF;

// Why a file could not be read, which the checker's exit code tells apart.
enum class ReadFailure {
  None,
  NotOpened,   // nothing at the name, or no plain file there (a directory, a device)
  Denied,      // permission denied
  Fault,       // an I/O error: the open or a read failed on a file that is there
  Locked,      // another node held its lock through every try, or the file system cannot lock
  NotOfLayout  // no board file can be what it is: larger than 2 GB, or of another layout
};

// The whole of a plain file. False with error ("cannot read PATH: is a directory", ...)
// and, when failure is given, why.
bool ReadPlainFile(const std::string& path, Bytes& out, std::string& error, ReadFailure* failure = nullptr);

// Which bytes of each record a copy keeps: ranges [from, to) within a record, in order. A
// file whose 12-byte header gives another RecordSize, or a DataOffset below firstRecord or
// past the file's end, is kept whole: its records cannot be read by the layout anyway.
struct RecordKeep {
  uint16_t recordSize = 0;  // 0: the file is kept whole
  int32_t firstRecord = 0;
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
};

// A file as copied: whole, or its bytes before DataOffset followed by the kept bytes of each
// whole record, stride bytes a record (the bytes of a last record cut short are not kept).
struct FileCopy {
  Bytes bytes;
  int64_t length = 0;   // the file's length, as far as it was read
  uint32_t stride = 0;  // 0: bytes is the whole file
};

struct AreaFileKeep {
  RecordKeep hdr, msg, mbr;
};

struct AreaFileBytes {
  FileCopy hdr, msg, mbr;
};

// How long a lock held by a node is waited for: as long as the board's programs wait
// (46 tries 9 ticks apart, about 23 seconds), but tried on every tick, since a mailing
// run lets its locks go only for moments between its posts.
inline constexpr int AreaLockPauseTicks = 1;
inline constexpr int AreaLockTries = 46 * 9;

// The area's three files; with lock, under their header locks as described above, each
// record kept as keep says. False with error (and failure, when given) when a file cannot be
// read or a lock is not had after every try.
bool ReadAreaFiles(const std::string& hdrPath, const std::string& msgPath, const std::string& mbrPath, bool lock,
                   const AreaFileKeep& keep, AreaFileBytes& out, std::string& error, ReadFailure* failure = nullptr);

}  // namespace areacheck

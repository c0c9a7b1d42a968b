// Text files as the operator's letter and the scratch file QMX.TMP are read and written:
// CR LF, a lone LF and a lone CR each end a line, and a Ctrl+Z byte ends the file, as
// DOS editors left it. Lines are written with CR LF. (The area's .MSG file, which the
// message base calls its LineFile, and a message's lines, MessageText, are other things.)
//
// A failure after the file is open (a read, a write, the close) is not something the
// program can go on from: it ends the program with the system's error number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

inline constexpr uint8_t kEndOfFileMark = 0x1A;  // Ctrl+Z

struct LineFile {
  platform::FileHandle Handle = platform::kNoHandle;
  std::string Name;
  bool Writing = false;
  int64_t Position = 0;         // file position of the next transfer
  std::vector<uint8_t> Buffer;  // bytes read ahead, or waiting to be written
  size_t Next = 0;              // next byte of Buffer to hand out when reading
  bool Ended = false;           // the end of the file or its Ctrl+Z has been met
  // Called between two pieces read once a stop (hang-up, termination) has been requested,
  // so that a large letter is not read to its end first; it ends the program.
  std::function<void()> OnStopRequest;
  // Where the bytes come from when they cannot be read at a position (a pipe, a FIFO,
  // standard input): each call reads on from the last, up to count bytes, and answers the
  // DOS code; *done 0 at the end, or at a stop while it waited. Empty: read at Position.
  std::function<int(uint8_t* buffer, uint32_t count, uint32_t* done)> Source;

  LineFile() = default;
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  ~LineFile();  // a file left open on the way out is closed, errors ignored
};

// Opens an existing file for reading from its start; answers the DOS code (0: open).
int LineFileOpenRead(LineFile& f, const std::string& name);
// Opens a pipe or a FIFO for reading as it comes (platform::FileSystem::OpenPipe): a
// stream, which a stop requested while it is waited on ends. Answers the DOS code.
int LineFileOpenPipe(LineFile& f, const std::string& name);
// Creates the file new, as a scratch file only this user may open, for writing and then
// reading back through the same handle (LineFileRewind): a plain file of that name is
// removed first; a symbolic link, FIFO, device or directory there ends the program with
// the run-time error that names it.
void LineFileCreate(LineFile& f, const std::string& name);
// Back to the start of the file, for reading; a file being written is flushed first and
// read from then on.
void LineFileRewind(LineFile& f);
// Flushes what is waiting to be written and closes. Harmless on a closed file.
void LineFileClose(LineFile& f);

// The next bytes of the file as they are (no Ctrl+Z looked for), at most count: 0 at the
// end, or at a stop while a stream was waited on. Not mixed with the reads below.
uint32_t LineFileReadPiece(LineFile& f, uint8_t* buffer, uint32_t count);

// The next byte before the end of the file, or -1 there (a Ctrl+Z counts as the end).
int LineFileReadByte(LineFile& f);
// True when no byte is left before the end of the file.
bool LineFileAtEnd(LineFile& f);
// The next line without its line end, its first maxLen bytes kept and the rest skipped;
// empty at the end of the file.
std::string LineFileReadLine(LineFile& f, size_t maxLen);

// The line and CR LF.
void LineFileWriteLine(LineFile& f, std::string_view line);

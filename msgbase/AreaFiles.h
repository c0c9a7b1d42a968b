// The message files of one area: NAME.HDR (status block, two bucket tables, one header per
// message), NAME.MSG (message texts as chains of 250-byte pieces) and NAME.MBR (member
// records in a name tree). The board's other nodes read and write the same files at the
// same time, so these layouts are the board's own and every change is made under the
// files' locks, always taken header, text, member and released in the reverse order.
//
// The records are in AreaRecords.h, what an open area holds in OpenArea.h. Sections of
// AreaFiles.cpp: module state and start; open and close; the status block; locking the
// three files; headers; writing a message text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files/SharedFile.h"
#include "msgbase/AreaRecords.h"
#include "msgbase/MessageText.h"
#include "msgbase/OpenArea.h"

inline constexpr size_t AreaNameMax = 8;

// Selection bits of OpenArea.
inline constexpr int SelectHeaderFile = 1;
inline constexpr int SelectTextFile = 2;
inline constexpr int SelectMemberFile = 4;
inline constexpr int SelectAllFiles = 7;

// Write-behind cache sizes of the outer lock of a post, and of WriteText on its own.
inline constexpr int16_t MemberCacheSlots = 6;
inline constexpr int16_t WriteTextCacheSlots = 25;

// The one open area, TheArea, and everything it holds: OpenArea.h. Every call of this
// module works on it: one area is open at a time.

// Module start, before anything is opened: the three files closed, the generator for the
// random part of message keys seeded from the time of day of the clock in use, and the
// exit handler (closes the area, releases the lookup caches) put on the exit chain.
void MessageBaseStart();
// Tests: closes the area, releases the lookup caches and forgets that an area was ever
// opened, without touching the exit chain.
void MessageBaseReset();
// The exit handler.
void MessageBaseShutdown();

// A pseudo-random number from 0 to 127, for the low bits of a message key.
uint8_t MessageKeyRandom();

// Opens the area's files that selection names (1 header, 2 text, 4 member) in its
// MessagePath from the area list, under the name exactly as spelled. True when every
// selected file opened; once one fails, the ones after it are named but not opened.
// With the header file selected the area is closed first, and on success the name is
// kept, the status loaded and its mirror values handed to the area list. A file whose
// record layout is not the one these files have (record sizes 256, 256, 128, records
// after the tables) counts as not opened, with LastFileError 100.
bool OpenArea(const std::string& name, int selection);
// The last OpenArea found the area's MessagePath longer than the room its field keeps: a
// cut one could name another area's directory, so it is refused and nothing is opened.
extern bool AreaPathTooLong;
// The same in a given directory, for callers that found it themselves (and tests).
bool OpenAreaIn(const std::string& messagePath, const std::string& name, int selection);
// Closes whichever files are open (dropping a lock still held, cached records written
// in the area's order: a batch hold between two letters is released as UnlockArea
// releases it) and forgets everything else the area held (ForgetOpenArea).
void CloseArea();
// Forces what this node wrote to the area's files since they were opened (or since the
// last call) to the disk: fdatasync of each file written, once, the text file first, then
// the header file, then the member file (a letter's text is on the disk before a header
// that names it can be). 0, or the first failure.
int SyncArea();
// For a run that ends with SyncArea: after each outermost UnlockArea, with every lock
// released, the area's files start what they will not change again for the disk
// (SharedStartWriteback), so that the sync at the end has little left to wait for. Off at
// the module's start and reset.
void SetAreaWritebackAhead(bool on);

// Reads the status block and sets DerivedFlag from the words at 99, 101 and 103.
void LoadStatus();
// Writes the status block now when the header file is not locked (taking the lock around
// the write, as every change is made under it), else marks it for the outermost release.
void SaveStatus();

// Locks header, text and member file in that order (n cache slots for the first
// two, 6 for the member file); the outermost lock reloads the status. On a failure what
// was taken is released again and the answer is false.
bool LockArea(int16_t slots);
// LockArea for a batch of letters under one hold (see OpenAreaState::Batch): caches of up to
// BatchCacheSlots slots each, and the whole of both bucket tables read with the status.
bool LockAreaForBatch();
inline constexpr int16_t BatchCacheSlots = 16384;
// Releases member, text, header; the outermost release writes what the hold deferred in
// the area's order (the text, the headers, the member records) and a dirty status block
// last, before the header file's records and lock.
void UnlockArea();
// Writes what the hold in place has deferred in the three files, in the area's order,
// keeping the locks (nothing after a failed write).
void WriteAreaHold();

void ReadHeader(MessageHeader& buffer, int32_t record);
void WriteHeader(const MessageHeader& buffer, int32_t record);

// Writes the text's lines (each compressed when compress is not 0, each ended by byte 13)
// as a chain of 250-byte blocks. The first block's record, or 0 when nothing was written
// (no lines, or the text file's lock could not be taken). The text is not changed.
int32_t WriteText(const MessageText& text, uint8_t compress);
// The bytes WriteText writes for the text, in their order along the chain.
std::vector<uint8_t> TextStreamOf(const MessageText& text, uint8_t compress);
// The stored text of the message whose chain of blocks starts at record first: the used
// bytes of each block in turn, until the chain ends or more than max bytes are read. False
// when the chain leaves the file, comes back on itself, or holds a block that is free or
// is no text block: then it is no text this program wrote whole.
bool ReadTextStream(int32_t first, size_t max, std::vector<uint8_t>& out);

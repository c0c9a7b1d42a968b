// The two hash indexes of an area's header file: a message is found by its number (kind 0)
// or by its key (kind 1). Each kind has 1024 bucket heads in the file; a key k belongs to
// bucket k mod 1024, whose chain runs through the headers' link field of that kind with
// keys strictly decreasing from the head. A key occurs once per kind in the whole area.
//
// Beside the file, a lookup cache per kind remembers where a key was last seen. It is
// private to this node and may be stale after other nodes have changed the area, so
// every hit is checked against the record read.
//
// Everything here works on TheArea's header file and expects the caller to hold its lock
// (LockArea): bucket heads are read and written straight in the file, headers through
// the file's record cache.
#pragma once

#include <cstdint>
#include <vector>

#include "msgbase/AreaFiles.h"

enum HeaderKeyKind : int { KindNumber = 0, KindKey = 1 };

inline constexpr int32_t LookupCacheEntries = 127;
// A table is made only when more heap than this is free.
inline constexpr int64_t LookupCacheMemoryNeed = 14336;

// The header's key of that kind (MessageNumber, MessageKey) and its chain link
// (NextByNumber, NextByKey).
int32_t HeaderKey(const MessageHeader& h, int kind);
void SetHeaderKey(MessageHeader& h, int kind, int32_t key);
int32_t HeaderLink(const MessageHeader& h, int kind);
void SetHeaderLink(MessageHeader& h, int kind, int32_t record);

// Bucket head i of the kind; 0 for an index outside 0..1023.
int32_t BucketHead(int kind, int32_t i);
// Writes bucket head i; nothing for an index outside 0..1023.
void SetBucketHead(int kind, int32_t i, int32_t record);

// The record of the header whose key of that kind is key, read into buffer; 0 when there
// is none (buffer then unspecified). hint is a record where it is expected, or 0. A free
// record is never the answer. A chain that loops or names a record outside the file ends
// the search as not found.
int32_t FindHeader(MessageHeader& buffer, int kind, int32_t key, int32_t hint);

// Enters header, stored at record, into its bucket chain of that kind, setting its link
// and writing it (and the header before it in the chain). False when the key is already
// in the chain: nothing is written then. A chain that loops or names a record outside the
// file is a damaged file: the READ report with code 100, and the program ends.
bool InsertInChain(MessageHeader& header, int kind, int32_t record);

// Enters a new header into both indexes; record 0 allocates a header record (Status 0).
// A number already taken is raised, a key already taken lowered, until each is unique;
// the header on disk ends with both links, the final number and the final key.
int32_t LinkHeader(MessageHeader& header, int32_t record);

// Where key was last seen, or 0 (also when the kind's table is absent).
int32_t CacheLookup(int kind, int32_t key);
// Remembers record under both keys of the header.
void CacheStore(const MessageHeader& header, int32_t record);

// The caches' life (TheArea.LookupCaches): made on the first open of an area in the run
// (kind 1 first, each only when more than 14336 bytes are free), cleared by CloseArea,
// released by the exit handler.
void LookupCachesCreate();
void LookupCachesClear();
void LookupCachesRelease();
bool LookupCachePresent(int kind);

// What this node has learned of the two indexes, kept from one lock hold of the header file
// to the next for as long as no other node changes the area in between: the bucket heads
// and the headers read or written along the chains (key, record, link), and the keys of
// each kind known to be taken, as intervals. With it an insertion starts at the header it
// goes after, and LinkHeader passes over the keys already taken in one step, so a mailing
// run whose letters all share one date and time costs about one search a post instead of
// one for every letter posted before. It holds only what a walk of the chains would find,
// so every number, key and byte written is the walk's own.
//
// Another node may still change a chain in place (re-date a message, rebuild the index)
// without touching the status block or a file's header. So the place an insertion takes
// from memory is checked against the header it reads anyway to link the new one after (a
// bucket head from memory, with no header to show it, is read again): on any difference
// the memory is forgotten and that kind's insertion starts again from the drawn number or
// key, walking the chains as the file says.
//
// When the memory is trusted is decided in one place (HeaderIndex.cpp, with the area's
// fingerprint): only inside a hold begun by LockArea, and kept from one hold to the next
// only while the area is as this node left it. Insertions outside such a hold walk the
// chains as the file says and leave nothing behind.
//
// LockArea's outermost lock, with the three files' headers held: the hold begins, and what
// was learned is forgotten unless the area is as this node left it.
void IndexMemoryBeginHold();
// UnlockArea's outermost release, before anything deferred is written: the hold ends and
// the area's fingerprint, as the release will leave it, is taken.
void IndexMemoryEndHold();
// Everything learned, and the fingerprint, forgotten; a hold goes on. (CloseArea forgets
// it all with the rest of the open area, ForgetOpenArea.)
void IndexMemoryForget();

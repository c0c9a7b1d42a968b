// Finding an area of an open list by its short name ("MAIL"): the sorted index first,
// letters folded, then the first area whose name begins with the name, then the first
// whose name contains it. The record found stays in one shared buffer, which also serves
// as a one-entry cache for the next lookup of the same name.
#pragma once

#include <cstdint>
#include <string>

#include "areas/AreaList.h"
#include "common/AttributeSet.h"

// The record last found. Valid until the next AreaFind that reads a record: a caller
// copies what it needs before looking up another area.
extern SubboardRecord AreaRecordBuffer;
// The list number of the record in AreaRecordBuffer (0: the cache is empty), and the
// index position of its entry.
extern int CachedKind;
extern uint16_t CachedPosition;

void AreaLookupEmptyCache();

// Binary search of the list's index under CompareNoCase: the position (from 1) of an
// entry whose AreaName equals name, 0 when there is none.
uint16_t IndexFind(int list, const std::string& name);

// The area's record, read into AreaRecordBuffer, or nullptr. The same name as the cached
// record (exactly, case counts) is answered without reading anything.
const SubboardRecord* AreaFind(int list, const std::string& name);

// Called with the first six bytes of an area's status block (a 16-bit value and an
// attribute set) each time the message base has read them: the area's entry of list 1
// takes them, and a changed entry makes the index file be written at close.
void AreaUpdateEntry(const std::string& name, uint16_t value, const AttributeSet& flags);

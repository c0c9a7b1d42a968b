// Boards for the benchmarks: a copy whose files are written 64 KiB at a time, as a board
// grown by posting is. A file the board builder wrote in one large write sits in large
// page-cache folios, where every small write costs three times as much.
#pragma once

#include <string>

void CopyInSmallWrites(const std::string& from, const std::string& to);

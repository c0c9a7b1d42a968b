// The three standard descriptors at start. A program started with one of them closed
// (`2>&-` in a script, a daemon that closed its descriptors) would otherwise open its next
// file as that descriptor, and its reports written there would land in a board file, or
// its "standard input" be read from one.
#pragma once

namespace platform {

// Each of descriptors 0, 1 and 2 that is closed is opened on /dev/null (read and write),
// so that no file the program opens later can become one of them. Where /dev/null itself
// cannot be opened, the root directory is opened read-only in its place: a descriptor
// that every read and write refuses. Called first thing in every program's main.
void FillClosedStandardDescriptors();

}  // namespace platform

// Outcome codes in words, for the lines a sysop reads after the number: what the file
// layer's DOS codes and the run-time's input/output codes mean, and why a file named on a
// command line or in a board file could not be opened.
#pragma once

#include <string>

namespace platform {

// "access denied", "no such file", "disk write error", ...; "error N" for a code with no
// words of its own.
std::string ErrorText(int code);

// What stands at name when it is neither a plain file nor nothing: "is a directory", "not
// a plain file" (a device, a FIFO), "a loop of symbolic links"; else empty.
std::string NotAPlainFileText(const std::string& name);

// Why name could not be opened with that code, looking at what stands at the name: what
// NotAPlainFileText says, else the code's own words.
std::string OpenErrorText(const std::string& name, int code);

// What stands at name when it is no plain file, looked at without following a link: "is a
// symbolic link", "is a directory", "is a FIFO", "is a device", "is a socket"; empty for a
// plain file or when nothing is there.
std::string NotPlainFileText(const std::string& name);

// True when a pipe or a FIFO stands at name, a link followed (the /dev/fd/63 of "<(cmd)" is
// a link to a pipe).
bool NamesPipe(const std::string& name);

// What stands at name when it is no directory, as the end of a sentence about the name:
// "does not exist", "is a file, not a directory", "is not a directory" (a device, a FIFO),
// "is a loop of symbolic links"; empty for a directory.
std::string NoDirectoryText(const std::string& name);

}  // namespace platform

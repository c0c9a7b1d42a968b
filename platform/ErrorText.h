// Outcome codes in words, for the lines a sysop reads after the number: what the file
// layer's DOS codes and the run-time's input/output codes mean, and why a file named on a
// command line or in a board file could not be opened.
#pragma once

#include <string>

namespace platform {

// "access denied", "no such file", "disk write error", ...; "error N" for a code with no
// words of its own.
std::string ErrorText(int code);

// Why name could not be opened with that code, looking at what stands at the name: "is a
// directory" and "not a plain file" (a device, a FIFO) before the code's own words.
std::string OpenErrorText(const std::string& name, int code);

// What stands at name when it is no plain file, a link not followed: "is a symbolic
// link", "is a directory" or "not a plain file" (a FIFO, a device); empty when a plain
// file or nothing stands there. Why a file to be created new was refused.
std::string NotPlainFileText(const std::string& name);

// The name as a full Linux path: resolved as the file layer resolves it, and a relative
// one taken from the current directory, so a report says where the file was looked for.
std::string AbsolutePath(const std::string& name);

// True when path lies in directory dir or below it, both taken as full paths with every
// symbolic link and "." or ".." followed (the parts that do not exist yet as written).
bool PathIsWithin(const std::string& path, const std::string& dir);

}  // namespace platform

// The command line of ld-mkboard: GNU-style options as letterdrop-send takes them (long
// ones with "--name value" or "--name=value", any unambiguous prefix of a long name, short
// ones bundled, "--" ending the options), and the one board directory anywhere among them.
#pragma once

#include <string>
#include <vector>

#include "tools/boardbuilder/BoardBuilder.h"

namespace board {

// Exit codes of ld-mkboard.
inline constexpr int MkboardExitDone = 0;
inline constexpr int MkboardExitNotWritten = 1;  // refused (a board is there) or a write failed
inline constexpr int MkboardExitUsage = 2;

struct BoardOptions {
  BoardSpec plan;
  std::string dir;
  bool quiet = false;
  bool force = false;  // write over a board already in dir
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. False with a one-line error (without the
// program's name) when an option is unknown, lacks its value or has a bad one, or the
// board directory is missing or given twice.
bool ParseBoardOptions(const std::vector<std::string>& args, BoardOptions& options, std::string& error);

// True when dir holds a CONFIG.SL2, its name in any case (as the board would find it).
bool HoldsBoard(const std::string& dir);

std::string BoardHelpText();
std::string BoardVersionText();

}  // namespace board

// The command line of ld-mkboard: GNU-style options as letterdrop-send takes them (long
// ones with "--name value" or "--name=value", any unambiguous prefix of a long name, short
// ones bundled, "--" ending the options), and the one board directory anywhere among them.
#pragma once

#include <string>
#include <vector>

#include "tools/boardbuilder/BoardBuilder.h"

namespace board {

// Its exit codes are the command-line tools' table (common/ExitCodes.h).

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

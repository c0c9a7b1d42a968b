// ld-mkboard: writes a demo or test board for letterdrop.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/boardbuilder/BoardBuilder.h"
#include "tools/boardbuilder/BoardOptions.h"

namespace {

// Reports a usage error and returns the exit code for main to pass on, so the caller writes
// "return Fail(...)".
int Fail(const std::string& message) {
  std::cerr << "ld-mkboard: " << message << "\nTry 'ld-mkboard --help'.\n";
  return board::MkboardExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  board::BoardOptions options;
  std::string error;
  if (!board::ParseBoardOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) return Fail(error);
  // Help and version come before anything touches the disk, as dir may still be empty here. With
  // both given, help wins.
  if (options.help) {
    std::cout << board::BoardHelpText();
    return board::MkboardExitDone;
  }
  if (options.version) {
    std::cout << board::BoardVersionText();
    return board::MkboardExitDone;
  }
  const board::BoardSpec& plan = options.plan;
  const std::string& dir = options.dir;
  const int messages = plan.mailLetters;
  const bool quiet = options.quiet;
  // A board's CONFIG.SL2 there means its users and letters would be replaced.
  if (!options.force && board::HoldsBoard(dir)) {
    std::cerr << "ld-mkboard: " << dir << " already holds a board (CONFIG.SL2); nothing was written."
              << "\nGive --force to write a new board over it.\n";
    return board::MkboardExitNotWritten;
  }

  // Exceptions from the build become exit code 1, the same code as the refusal above; wrong usage
  // has its own code, 2.
  try {
    board::BoardResult b = board::BuildBoard(dir, plan);
    if (!quiet) {
      // Counted from the users that were built, not worked out from the --deleted interval.
      int deleted = 0;
      for (const auto& u : b.users) deleted += u.deleted ? 1 : 0;
      std::cout << "Board written to " << b.dir << "\n"
                << "  " << b.configPath << "  (NodeCount " << plan.config.nodeCount << ", DataPath " << b.dataPath
                << ")\n"
                << "  " << b.dataDir << "/USER.SL2  " << b.users.size() << " users (" << deleted << " deleted, "
                << plan.userFile.freeRecords << " free records)\n"
                << "  " << b.dataDir << "/ALIAS.SL2  " << b.aliases.size() << " aliases\n"
                << "  " << b.dataDir << "/SUBBOARD.SL2  " << b.areas.size() << " areas"
                << (plan.writeAreaIndex ? " (with SUBBOARD.SQX)" : "") << "\n";
      // areaDirs is read with the index of areas, so the two lists must run in step. The letter
      // count is shown for the first area alone, and only when letters were asked for.
      for (size_t i = 0; i < b.areas.size(); ++i)
        std::cout << "  " << b.areaDirs[i] << "/" << b.areas[i].name << ".HDR/.MSG/.MBR  path "
                  << b.areas[i].messagePath
                  << (i == 0 && messages > 0 ? "  " + std::to_string(messages) + " letters" : "") << "\n";
      // With a drive variable the hint reads "cd DIR && NAME=VALUE letterdrop"; without one the
      // prefix is empty and the command stands alone.
      std::string drive = b.driveVariable.empty() ? "" : b.driveVariable + "=" + b.driveValue + " ";
      std::cout << "Start it with: cd " << b.dir << " && " << drive << "letterdrop\n";
    }
  } catch (const std::exception& e) {
    // Errors go to cerr and are printed even with --quiet, which silences just the summary.
    std::cerr << "ld-mkboard: " << e.what() << "\n";
    return board::MkboardExitNotWritten;
  }
  return board::MkboardExitDone;
}

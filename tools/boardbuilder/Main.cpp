// ld-mkboard: writes a demo or test board for letterdrop.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/ShownText.h"
#include "platform/StandardDescriptors.h"
#include "tools/boardbuilder/BoardBuilder.h"
#include "tools/boardbuilder/BoardOptions.h"

namespace {

// A line of the program's own: the paths and names in it shown with no control byte, so a
// name given on the command line cannot send the terminal a command.
void Say(std::ostream& out, const std::string& line) { out << platform::ShownName(line) << "\n"; }

int Fail(const std::string& message) {
  Say(std::cerr, "ld-mkboard: " + message);
  std::cerr << "Try 'ld-mkboard --help'.\n";
  return board::MkboardExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  platform::FillClosedStandardDescriptors();
  board::BoardOptions options;
  std::string error;
  if (!board::ParseBoardOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) return Fail(error);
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
    Say(std::cerr, "ld-mkboard: " + dir + " already holds a board (CONFIG.SL2); nothing was written.");
    std::cerr << "Give --force to write a new board over it.\n";
    return board::MkboardExitNotWritten;
  }

  try {
    board::BoardResult b = board::BuildBoard(dir, plan);
    if (!quiet) {
      int deleted = 0;
      for (const auto& u : b.users) deleted += u.deleted ? 1 : 0;
      auto n = [](size_t v) { return std::to_string(v); };
      Say(std::cout, "Board written to " + b.dir);
      Say(std::cout, "  " + b.configPath + "  (NodeCount " + std::to_string(plan.config.nodeCount) + ", DataPath " +
                         b.dataPath + ")");
      Say(std::cout, "  " + b.dataDir + "/USER.SL2  " + n(b.users.size()) + " users (" + std::to_string(deleted) +
                         " deleted, " + std::to_string(plan.userFile.freeRecords) + " free records)");
      Say(std::cout, "  " + b.dataDir + "/ALIAS.SL2  " + n(b.aliases.size()) + " aliases");
      Say(std::cout, "  " + b.dataDir + "/SUBBOARD.SL2  " + n(b.areas.size()) + " areas" +
                         (plan.writeAreaIndex ? " (with SUBBOARD.SQX)" : ""));
      for (size_t i = 0; i < b.areas.size(); ++i)
        Say(std::cout, "  " + b.areaDirs[i] + "/" + b.areas[i].name + ".HDR/.MSG/.MBR  path " +
                           b.areas[i].messagePath +
                           (i == 0 && messages > 0 ? "  " + std::to_string(messages) + " letters" : ""));
      std::string drive = b.driveVariable.empty() ? "" : b.driveVariable + "=" + b.driveValue + " ";
      Say(std::cout, "Start it with: cd " + b.dir + " && " + drive + "letterdrop");
    }
  } catch (const std::exception& e) {
    Say(std::cerr, std::string("ld-mkboard: ") + e.what());
    return board::MkboardExitNotWritten;
  }
  return board::MkboardExitDone;
}

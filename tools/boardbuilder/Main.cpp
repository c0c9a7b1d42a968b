// ld-mkboard: writes a demo or test board for letterdrop.
#include <cerrno>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "common/ExitCodes.h"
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
  return ExitUsage;
}

// The code for a file or directory of the board that could not be made or written.
int ExitCodeOf(const board::BoardFileError& e) {
  if (e.err == EACCES || e.err == EPERM) return ExitNoPermission;
  if (e.written || e.err == ENOSPC || e.err == EDQUOT || e.err == EIO) return ExitIoError;
  return ExitCannotCreate;
}

}  // namespace

int main(int argc, char** argv) {
  platform::FillClosedStandardDescriptors();
  board::BoardOptions options;
  std::string error;
  if (!board::ParseBoardOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) return Fail(error);
  if (options.help) {
    std::cout << board::BoardHelpText();
    return ExitDone;
  }
  if (options.version) {
    std::cout << board::BoardVersionText();
    return ExitDone;
  }
  const board::BoardSpec& plan = options.plan;
  const std::string& dir = options.dir;
  const int messages = plan.mailLetters;
  const bool quiet = options.quiet;
  // A board's CONFIG.SL2 there means its users and letters would be replaced.
  if (!options.force && board::HoldsBoard(dir)) {
    Say(std::cerr, "ld-mkboard: " + dir + " already holds a board (CONFIG.SL2); nothing was written.");
    std::cerr << "Give --force to write a new board over it.\n";
    return ExitCannotCreate;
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
  } catch (const board::BoardFileError& e) {
    Say(std::cerr, std::string("ld-mkboard: ") + e.what());
    return ExitCodeOf(e);
  } catch (const std::exception& e) {
    // A directory the board's files cannot name (a path too long for its field).
    Say(std::cerr, std::string("ld-mkboard: ") + e.what());
    return ExitCannotCreate;
  }
  return ExitDone;
}

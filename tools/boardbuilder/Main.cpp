// ld-mkboard: writes a demo or test board for letterdrop.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "tools/boardbuilder/BoardBuilder.h"

namespace {

const char* const Usage =
    "Usage: ld-mkboard DIR [options]\n"
    "\n"
    "Writes a complete board into DIR (created when missing):\n"
    "  DIR/CONFIG.SL2                      the board configuration\n"
    "  DIR/DATA/USER.SL2, ALIAS.SL2        users and their aliases\n"
    "  DIR/DATA/SUBBOARD.SL2               message areas MAIL, GENERAL, SYSOP\n"
    "  DIR/MSGS/<AREA>/<AREA>.HDR .MSG .MBR  each area's message files\n"
    "Existing files of those names are overwritten.\n"
    "\n"
    "Options:\n"
    "  --users N        number of users (default 40; the first is \"Sysop\")\n"
    "  --deleted N      make every N-th user a deleted record (default 0: none)\n"
    "  --aliases N      give every N-th user an alias (default 5; 0: none)\n"
    "  --free N         append N free records to USER.SL2 (default 0)\n"
    "  --messages N     put N letters to random users into MAIL (default 0)\n"
    "  --multinode N    NodeCount in CONFIG.SL2 (default 1; 2 or more turns locking on)\n"
    "  --delay-method N DelayMethod in CONFIG.SL2 (default 0)\n"
    "  --dos-paths      store DOS paths (C:\\DATA\\ ...) instead of Linux ones;\n"
    "                   run letterdrop with LETTERDROP_DRIVE_C=DIR\n"
    "  --drive X        drive letter for --dos-paths (default C)\n"
    "  --index          also write DATA/SUBBOARD.SQX (letterdrop writes it itself otherwise)\n"
    "  --seed S         seed for names, levels and attributes (default 1)\n"
    "  --quiet          print nothing but errors\n"
    "  --help           this text\n"
    "\n"
    "Then: cd DIR && letterdrop   (or SLBBS=DIR letterdrop from anywhere;\n"
    "      with --dos-paths also set LETTERDROP_DRIVE_C=DIR)\n";

bool ParseNumber(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

int Fail(const std::string& message) {
  std::cerr << "ld-mkboard: " << message << "\nTry 'ld-mkboard --help'.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  board::BoardSpec plan;
  std::string dir;
  int messages = 0;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto number = [&](long min, long max, long& out) -> bool {
      if (i + 1 >= argc) return false;
      return ParseNumber(argv[++i], min, max, out);
    };
    long v = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage;
      return 0;
    } else if (arg == "--users") {
      if (!number(0, 1000000, v)) return Fail("--users needs a number from 0 to 1000000");
      plan.userCount = static_cast<int>(v);
    } else if (arg == "--deleted") {
      if (!number(0, 1000000, v)) return Fail("--deleted needs a number of 0 or more");
      plan.deletedEvery = static_cast<int>(v);
    } else if (arg == "--aliases") {
      if (!number(0, 1000000, v)) return Fail("--aliases needs a number of 0 or more");
      plan.aliasEvery = static_cast<int>(v);
    } else if (arg == "--free") {
      if (!number(0, 1000000, v)) return Fail("--free needs a number of 0 or more");
      plan.userFile.freeRecords = static_cast<int>(v);
    } else if (arg == "--messages") {
      if (!number(0, 100000, v)) return Fail("--messages needs a number from 0 to 100000");
      messages = static_cast<int>(v);
    } else if (arg == "--multinode") {
      if (!number(0, 32767, v)) return Fail("--multinode needs a node count");
      plan.config.nodeCount = static_cast<int16_t>(v);
    } else if (arg == "--delay-method") {
      if (!number(0, 255, v)) return Fail("--delay-method needs a number from 0 to 255");
      plan.config.delayMethod = static_cast<uint8_t>(v);
    } else if (arg == "--dos-paths") {
      plan.dosPaths = true;
    } else if (arg == "--drive") {
      if (i + 1 >= argc || std::string(argv[i + 1]).size() != 1 ||
          !std::isalpha(static_cast<unsigned char>(argv[i + 1][0])))
        return Fail("--drive needs one letter");
      plan.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[++i][0])));
    } else if (arg == "--index") {
      plan.writeAreaIndex = true;
    } else if (arg == "--seed") {
      if (!number(0, 2147483647L, v)) return Fail("--seed needs a number");
      plan.seed = static_cast<uint32_t>(v);
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (dir.empty()) {
      dir = arg;
    } else {
      return Fail("only one board directory may be given");
    }
  }
  if (dir.empty()) return Fail("no board directory given");

  try {
    plan.mailLetters = messages;
    board::BoardResult b = board::BuildBoard(dir, plan);
    if (!quiet) {
      int deleted = 0;
      for (const auto& u : b.users) deleted += u.deleted ? 1 : 0;
      std::cout << "Board written to " << b.dir << "\n"
                << "  " << b.configPath << "  (NodeCount " << plan.config.nodeCount
                << ", DataPath " << b.dataPath << ")\n"
                << "  " << b.dataDir << "/USER.SL2  " << b.users.size() << " users ("
                << deleted << " deleted, " << plan.userFile.freeRecords << " free records)\n"
                << "  " << b.dataDir << "/ALIAS.SL2  " << b.aliases.size() << " aliases\n"
                << "  " << b.dataDir << "/SUBBOARD.SL2  " << b.areas.size() << " areas"
                << (plan.writeAreaIndex ? " (with SUBBOARD.SQX)" : "") << "\n";
      for (size_t i = 0; i < b.areas.size(); ++i)
        std::cout << "  " << b.areaDirs[i] << "/" << b.areas[i].name << ".HDR/.MSG/.MBR  path "
                  << b.areas[i].messagePath
                  << (i == 0 && messages > 0 ? "  " + std::to_string(messages) + " letters" : "")
                  << "\n";
      std::string drive =
          b.driveVariable.empty() ? "" : b.driveVariable + "=" + b.driveValue + " ";
      std::cout << "Start it with: cd " << b.dir << " && " << drive << "letterdrop\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "ld-mkboard: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

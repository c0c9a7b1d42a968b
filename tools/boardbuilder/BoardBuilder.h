// A whole board in one call: CONFIG.SL2, the data directory with USER.SL2, ALIAS.SL2 and
// SUBBOARD.SL2, and each area's .HDR/.MSG/.MBR. What the tests' fixtures and ld-mkboard use.
//
// Layout on disk, under the board directory DIR:
//   DIR/CONFIG.SL2
//   DIR/DATA/USER.SL2, ALIAS.SL2, SUBBOARD.SL2 (and SUBBOARD.SQX when asked for)
//   DIR/MSGS/<AREA>/<AREA>.HDR, .MSG, .MBR
// With DOS paths the stored paths read C:\DATA\ and C:\MSGS\<AREA>\ and the program finds
// them with LETTERDROP_DRIVE_C=DIR; otherwise the stored paths are DIR's absolute Linux paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/boardbuilder/BoardBytes.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace board {

struct BoardArea {
  AreaSpec plan;                         // messagePath/directory are filled in by BuildBoard when left empty
  bool allUsersMembers = true;           // every live user gets a member record
  std::vector<MemberSpec> extraMembers;  // members that are not users (or all, if above false)
  AreaFileOptions files;
};

struct BoardSpec {
  // Users: taken as given when not empty; otherwise userCount users are generated from seed.
  std::vector<UserSpec> users;
  int userCount = 40;
  uint32_t seed = 1;
  int deletedEvery = 0;  // generated users: every n-th one is deleted (0: none)
  int aliasEvery = 5;    // generated users: every n-th one has an alias (0: none)
  int mailLetters = 0;   // letters from "Sysop" to users, put into the first area (MakeLetters)

  // Areas: the default list is MAIL (a mail area) and a couple of others.
  std::vector<BoardArea> areas;

  bool dosPaths = false;
  char drive = 'C';

  ConfigSpec config;  // dataPath is filled in by BuildBoard
  UserFileOptions userFile;
  TreeFileOptions aliasFile;
  SubboardFileOptions subboardFile;
  bool writeAreaIndex = false;  // also write SUBBOARD.SQX, as the program would
};

struct BoardResult {
  std::string dir;  // the board directory (holds CONFIG.SL2)
  std::string configPath;
  std::string dataDir;        // the data directory on this machine
  std::string dataPath;       // DataPath as stored in CONFIG.SL2
  std::string driveVariable;  // "LETTERDROP_DRIVE_C" with DOS paths, else empty
  std::string driveValue;     // its value (dir), else empty
  std::vector<UserSpec> users;
  std::vector<AliasSpec> aliases;
  std::vector<AreaSpec> areas;        // with their paths filled in
  std::vector<std::string> areaDirs;  // where each area's files lie on this machine
};

// The default areas: MAIL (mail area, every user a member), GENERAL and SYSOP.
std::vector<BoardArea> DefaultAreas();

// Deterministic demo users: varied names, levels 10..255 and attribute letters.
// Names are unique, also under upper-casing, for any count up to a few hundred thousand.
std::vector<UserSpec> MakeUsers(int count, uint32_t seed, int deletedEvery, int aliasEvery);

// count letters from "Sysop" to users picked by seed (deleted ones included, as a board may
// hold letters to users deleted since), dated one a day and minute apart.
std::vector<MessageSpec> MakeLetters(int count, const std::vector<UserSpec>& users, uint32_t seed);

// Writes the whole board into dir (created when missing). Throws std::runtime_error when a
// file cannot be written.
BoardResult BuildBoard(const std::string& dir, const BoardSpec& plan = {});

}  // namespace board

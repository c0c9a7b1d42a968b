/*
 * Builds a complete message board on disk from a plan, inventing users and letters where the plan
 * asks for them. BuildBoard makes the directories first, then writes the configuration, the users,
 * the aliases, each area's files and last the list of areas. The user list feeds most of the rest:
 * aliases, area members and the letters' addressees are all taken from it. What was made is
 * gathered in the result, and later steps read it from there, so their order matters.
 */
#include "tools/boardbuilder/BoardBuilder.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace board {

namespace {

// dir and the directories above it that are missing; one line with the path and the
// reason when they cannot be made.
void MakeDirectories(const std::filesystem::path& dir) {
  std::error_code ec;
  // The overload with an error code does not throw, so a failure reaches the caller as a
  // BoardFileError with the path in it. A directory that already exists is no error.
  std::filesystem::create_directories(dir, ec);
  if (!ec) return;
  const std::string why = ec.value() == ENOENT ? "no such file or directory" : ErrorWords(ec.value());
  throw BoardFileError("cannot create the directory " + dir.string() + ": " + why, ec.value());
}

const char* const FirstNames[] = {
    "John",    "Mary",  "Robert",  "Linda", "Michael", "Barbara", "William", "Susan",  "David",  "Karen",
    "Richard", "Nancy", "Joseph",  "Lisa",  "Thomas",  "Betty",   "Mark",    "Sandra", "Paul",   "Ashley",
    "Steven",  "Donna", "Andrew",  "Carol", "Kevin",   "Ruth",    "Brian",   "Sharon", "George", "Laura",
    "Edward",  "Amy",   "Ren\x82", "Zoe",   "Hans",    "Ingrid",  "Pedro",   "Yuki",   "Ali",    "Olga",
};
const char* const LastNames[] = {
    "Smith",    "Johnson", "Williams", "Brown",    "Jones",    "Garcia", "Miller", "Davis",   "Wilson",  "Anderson",
    "Taylor",   "Thomas",  "Moore",    "Martin",   "Jackson",  "White",  "Harris", "Clark",   "Lewis",   "Walker",
    "Hall",     "Young",   "King",     "Wright",   "Scott",    "Green",  "Baker",  "Adams",   "Nelson",  "Carter",
    "Mitchell", "Roberts", "Turner",   "Phillips", "Campbell", "Parker", "Evans",  "Edwards", "Collins", "Stewart",
    "Morris",   "Rogers",  "Reed",     "Cook",     "Bell",     "Murphy", "Bailey", "Cooper",  "O'Brien", "van Dyke",
};
const char* const Nicks[] = {"NightOwl", "Zapper",  "ByteRider", "Modem Man", "Phreak",
                             "Doc",      "Captain", "Wizard",    "Ghost",     "Sparky"};

// Taken from the tables, so a name can be added without other changes, but the users made from a
// given seed then differ.
constexpr int FirstCount = sizeof(FirstNames) / sizeof(FirstNames[0]);
constexpr int LastCount = sizeof(LastNames) / sizeof(LastNames[0]);
constexpr int NickCount = sizeof(Nicks) / sizeof(Nicks[0]);

// Unsigned arithmetic wraps at 32 bits, so a seed gives the same sequence on every machine. Next
// returns 15 bits, 0 to 32767.
struct Rng {
  uint32_t state;
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  }
};

std::string WithSlash(std::string p, char sep) {
  if (p.empty() || p.back() != sep) p.push_back(sep);
  return p;
}

// A directory of the board: below the board directory no link is followed into another
// place; one a plan puts elsewhere is made as named.
void MakeBoardDirectory(const std::filesystem::path& root, const std::filesystem::path& dir) {
  // Compares the paths as text, without looking at the disk. With the root /b, /b/MSGS/MAIL
  // becomes MSGS/MAIL and is inside; /x becomes ../x and is outside.
  const std::filesystem::path rel = dir.lexically_normal().lexically_relative(root.lexically_normal());
  if (!rel.empty() && *rel.begin() != "..")
    MakeDirectoriesBelow(root.string(), dir.string());
  else
    MakeDirectories(dir);
}

}  // namespace

std::vector<BoardArea> DefaultAreas() {
  std::vector<BoardArea> areas(3);
  // The mail area has to stay first, since BuildBoard puts the generated letters into the first
  // area.
  areas[0].plan.name = "MAIL";
  areas[0].plan.mailArea = true;
  areas[0].plan.maxLines = 200;
  areas[1].plan.name = "GENERAL";
  areas[1].plan.maxLines = 100;
  areas[1].plan.compressText = true;
  areas[2].plan.name = "SYSOP";
  areas[2].plan.maxLines = 50;
  areas[2].allUsersMembers = false;
  return areas;
}

std::vector<UserSpec> MakeUsers(int count, uint32_t seed, int deletedEvery, int aliasEvery) {
  std::vector<UserSpec> users;
  // A negative count makes no users; without the max it would turn into a huge size.
  users.reserve(static_cast<size_t>(std::max(0, count)));
  Rng rng{seed * 2654435761u + 1};
  static const int16_t Levels[] = {10, 10, 10, 20, 20, 30, 50, 100, 200, 255};
  for (int i = 0; i < count; ++i) {
    // (first, last, group) is a bijection of i, so every name is distinct; the rotations by
    // seed only change which names come first.
    int first = static_cast<int>((static_cast<uint32_t>(i) + seed) % FirstCount);
    int last = static_cast<int>((static_cast<uint32_t>(i / FirstCount) + seed * 3) % LastCount);
    // With seed 1, user 40 is first name 1 and last name 4, "Mary Jones". User 2040 has the same
    // pair but group 1, so it becomes "Mary Jones 2".
    int group = i / (FirstCount * LastCount);
    UserSpec u;
    u.name = std::string(FirstNames[first]) + " " + LastNames[last];
    if (group > 0) u.name += " " + std::to_string(group + 1);
    if (i % 17 == 3) u.name = UpperAscii(u.name);  // some boards keep names upper case
    u.accessLevel = Levels[rng.Next() % 10];
    for (int flag = 1; flag <= 24; ++flag) {
      // Both draws are made for each flag whatever they give, so a user takes 49 numbers in all
      // and the choice of aliases or deleted users does not shift the levels and flags of later
      // ones. Bit 0 stays clear.
      if (rng.Next() % 4 == 0) u.security |= 1u << flag;
      if (rng.Next() % 3 == 0) u.preference |= 1u << flag;
    }
    // The user's number keeps aliases apart when the nicknames repeat: with every 5th user, index
    // 4 gets "NightOwl 5" and index 54 "NightOwl 55".
    if (aliasEvery > 0 && i % aliasEvery == aliasEvery - 1)
      u.alias = std::string(Nicks[(i / aliasEvery) % NickCount]) + " " + std::to_string(i + 1);
    if (deletedEvery > 0 && i % deletedEvery == deletedEvery - 1) u.deleted = true;
    users.push_back(std::move(u));
  }
  if (!users.empty()) {
    // The first user is the sysop, as on a freshly set-up board.
    users[0].name = "Sysop";
    users[0].accessLevel = 255;
    users[0].security = Attributes("ABCDEFGHIJKLMNOPQRSTUVWX");
    // Undoes the deletion that a deletedEvery of 1 would bring, so the sysop is live.
    users[0].deleted = false;
  }
  return users;
}

std::vector<MessageSpec> MakeLetters(int count, const std::vector<UserSpec>& users, uint32_t seed) {
  std::vector<MessageSpec> letters;
  // Also keeps the remainder below from dividing by zero.
  if (users.empty()) return letters;
  Rng rng{seed * 2246822519u + 7};
  for (int m = 0; m < count; ++m) {
    // Two draws make a 30-bit number, which fits 32 bits; a single one could not reach past the
    // first 32768 users.
    const UserSpec& to = users[(rng.Next() * 32768u + rng.Next()) % users.size()];
    MessageSpec msg;
    msg.from = "Sysop";
    msg.to = to.name;
    msg.subject = "Welcome letter " + std::to_string(m + 1);
    msg.lines = {"Hello " + to.name + ",", "", "Welcome to the board.", "", "The Sysop"};
    // Stops at 28 so that the day exists in every month. Letter index 30 gets day 3, 06:30.
    msg.day = static_cast<uint8_t>(1 + m % 28);
    msg.hour = static_cast<uint8_t>(m % 24);
    msg.minute = static_cast<uint8_t>(m % 60);
    letters.push_back(std::move(msg));
  }
  return letters;
}

BoardResult BuildBoard(const std::string& dir, const BoardSpec& plan) {
  namespace fs = std::filesystem;
  BoardResult result;
  // Made absolute so that the paths stored in the board's files do not depend on the current
  // directory.
  fs::path root = fs::absolute(dir);
  MakeDirectories(root);
  result.dir = root.string();

  fs::path dataDir = root / "DATA";
  MakeBoardDirectory(root, dataDir);
  result.dataDir = dataDir.string();
  std::string drive(1, plan.drive);
  if (plan.dosPaths) {
    result.dataPath = drive + ":\\DATA\\";
    result.driveVariable = "LETTERDROP_DRIVE_" + drive;
    result.driveValue = root.string();
  } else {
    result.dataPath = WithSlash(dataDir.string(), '/');
  }

  // Every directory before any file, so that a link among them leaves the board as it was.
  std::vector<BoardArea> areas = plan.areas.empty() ? DefaultAreas() : plan.areas;
  // Works on a copy, as the plan is const. The stored path and the directory on this machine are
  // filled in separately, and each is kept when the plan gives it.
  for (BoardArea& a : areas) {
    fs::path areaDir = root / "MSGS" / a.plan.name;
    if (a.plan.messagePath.empty())
      a.plan.messagePath = plan.dosPaths ? drive + ":\\MSGS\\" + a.plan.name + "\\" : WithSlash(areaDir.string(), '/');
    if (a.plan.directory.empty()) a.plan.directory = areaDir.string();
    MakeBoardDirectory(root, a.plan.directory);
  }

  ConfigSpec config = plan.config;
  // Replaces any dataPath in the plan's configuration.
  config.dataPath = result.dataPath;
  result.configPath = (root / "CONFIG.SL2").string();
  // Every file is written new: whatever stands at its name, a link planted there
  // included, is replaced, never written through.
  WriteNewFile(result.configPath, BuildConfig(config));

  result.users =
      plan.users.empty() ? MakeUsers(plan.userCount, plan.seed, plan.deletedEvery, plan.aliasEvery) : plan.users;
  WriteNewFile((dataDir / "USER.SL2").string(), BuildUserFile(result.users, plan.userFile));

  for (const UserSpec& u : result.users)
    if (!u.alias.empty() && !u.deleted) result.aliases.push_back({u.alias, u.name});
  WriteNewFile((dataDir / "ALIAS.SL2").string(), BuildAliasFile(result.aliases, plan.aliasFile));

  // Has to come before the areas are written below. The letters follow the messages the plan
  // already has for that area.
  if (plan.mailLetters > 0 && !areas.empty()) {
    std::vector<MessageSpec> letters = MakeLetters(plan.mailLetters, result.users, plan.seed);
    std::vector<MessageSpec>& into = areas[0].files.messages;
    into.insert(into.end(), letters.begin(), letters.end());
  }
  std::vector<MemberSpec> userMembers;
  for (const UserSpec& u : result.users)
    if (!u.deleted) userMembers.push_back({u.name});
  for (BoardArea& a : areas) {
    std::vector<MemberSpec> members = a.allUsersMembers ? userMembers : std::vector<MemberSpec>{};
    members.insert(members.end(), a.extraMembers.begin(), a.extraMembers.end());
    AreaFileOptions files = a.files;
    // An area that brings its own aliases keeps them; the others get the board's.
    if (files.aliases.empty()) files.aliases = result.aliases;
    WriteAreaFiles(a.plan.directory, a.plan, members, files, WriteNewFile);
    result.areas.push_back(a.plan);
    result.areaDirs.push_back(a.plan.directory);
  }

  // Built after the loop that fills result.areas. The index is made from these same bytes, so it
  // matches the file just written.
  Bytes list = BuildSubboardFile(result.areas, plan.subboardFile);
  WriteNewFile((dataDir / "SUBBOARD.SL2").string(), list);
  if (plan.writeAreaIndex) WriteNewFile((dataDir / "SUBBOARD.SQX").string(), BuildAreaIndex(list));
  return result;
}

}  // namespace board

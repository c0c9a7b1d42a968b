#include <algorithm>
#include <array>

#include "app/core/MailCriteria.h"
#include "files/UserFile.h"
#include "fuzz/targets/FuzzTargets.h"
#include "tools/boardbuilder/BoardBuilder.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace fuzz {
namespace {

const std::vector<board::AliasSpec> kAliases = {
    {"Moonbeam", "Ann Archer"}, {"Bob", "Robert Stone"}, {"ZED", "Zed Zulu"},
    {"alpha", "Al Pha"},        {"Kilroy", "Sysop"},     {"\x80\xFF", "Hi Byte"},
};

// Names the mailing run could be posting to: aliases of the seeds, one that differs in
// case only, an empty one and one longer than an alias holds.
const std::vector<std::string> kNames = {"Moonbeam", "bob",   "ZED", "", "Kilroy Was Here And There Too!",
                                         "\x80\xFF", "Nobody"};

// The file's record n by its own header, as the board builder reads it; empty when the
// record does not lie wholly in the file.
Bytes WholeRecord(const Bytes& file, int32_t n) { return file.size() < 12 ? Bytes{} : board::RecordOf(file, n); }

bool SameBytes(const Bytes& record, const std::array<uint8_t, kRecordBufferSize>& buffer) {
  return record.size() <= buffer.size() && std::equal(record.begin(), record.end(), buffer.begin());
}

// What the mailing run must decide for a record, from its bytes by the board builder's
// own layout: live, named, a level in range and the flags asked for.
bool ShouldMatch(const UserRecord& u, int16_t minLevel, uint32_t requireSecurity, uint32_t excludePreference) {
  const Bytes r(u.bytes.begin(), u.bytes.end());
  const int16_t level = board::GetI16(r, board::user::AccessLevel);
  return r[board::user::Status] != board::FreeRecordMark && r[board::user::UserName] != 0 && level >= minLevel &&
         level <= 255 && (board::GetAttributes(r, board::user::SecurityFlags) & requireSecurity) == requireSecurity &&
         (board::GetAttributes(r, board::user::PreferenceFlags) & excludePreference) == 0;
}

// Every user record as the mailing run reads and matches it: each whole record is read as
// the file holds it, the last one included, and matched as its bytes say.
void ReadEveryUser(const Bytes& file) {
  UserRecord u;
  int32_t n = 1;
  for (; !UserFileAtEnd(); ++n) {
    ReadUserRecord(n, u);
    const Bytes whole = WholeRecord(file, n);
    if (!whole.empty() && !SameBytes(whole, u.bytes)) Finding("user record " + std::to_string(n) + " read wrong");
    MailCriteria criteria;
    criteria.MinLevel = 20;
    criteria.RequireSecurity = LettersToSet("A");
    criteria.ExcludePreference = LettersToSet("X");
    const bool some = UserMatches(criteria, u), every = UserMatches(MailCriteria{}, u);
    if (some != ShouldMatch(u, 20, board::Attributes("A"), board::Attributes("X")) || every != ShouldMatch(u, 0, 0, 0))
      Finding("user record " + std::to_string(n) + " matched wrong");
    if (some || every) Consume(u.UserName());
  }
  if (!WholeRecord(file, n).empty()) Finding("the users end before user record " + std::to_string(n));
}

// The alias a sound, ordered tree holds under name (cut to an alias's 25 characters): its
// record, or 0 when it holds none; -1 when the tree is not sound and ordered, so that a
// search may rightly miss.
int32_t AliasInTree(const Bytes& file, const std::string& name) {
  std::vector<int32_t> inOrder;
  if (file.size() < 12 || !board::WalkTree(file, inOrder)) return -1;
  const std::string key = name.substr(0, 25);
  std::string previous;
  int32_t found = 0;
  for (size_t i = 0; i < inOrder.size(); ++i) {
    const Bytes r = WholeRecord(file, inOrder[i]);
    if (r.size() < board::alias::Alias + 26) return -1;
    const std::string alias(r.begin() + board::alias::Alias + 1,
                            r.begin() + board::alias::Alias + 1 + std::min<uint8_t>(r[board::alias::Alias], 25));
    if (i > 0 && !(previous < alias)) return -1;
    if (alias == key) found = inOrder[i];
    previous = alias;
  }
  return found;
}

// Every alias found is the one asked for, read as the file holds it; in a sound tree each
// one there is found.
void LookUpAliases(const Bytes& file) {
  std::vector<std::string> names = kNames;
  // The first node's own alias, so that searches in a mutated tree still find something.
  if (AliasFile.IsOpen && SharedRecordCount(AliasFile) >= 1) {
    AliasRecord first;
    ReadAliasRecord(1, first);
    names.push_back(first.Alias());
  }
  for (const std::string& name : names) {
    AliasRecord found;
    const int32_t n = FindAlias(name, found);
    if (n != 0) {
      if (found.Alias() != name.substr(0, 25)) Finding("FindAlias(\"" + name + "\") found another alias");
      const Bytes whole = WholeRecord(file, n);
      if (!whole.empty() && !SameBytes(whole, found.bytes))
        Finding("alias record " + std::to_string(n) + " read wrong");
      Consume(found.UserName());
      Consume(found.Alias());
    }
    const int32_t there = AliasFile.IsOpen ? AliasInTree(file, name) : -1;
    if (there >= 0 && n != there) Finding("FindAlias(\"" + name + "\") missed the alias the tree holds");
  }
}

}  // namespace

int FuzzUserFiles(const uint8_t* data, size_t size) {
  FuzzBoard board;
  auto parts = SplitInput(data, size, 2);
  board.WriteFile("USER.SL2", parts[0]);
  board.WriteFile("ALIAS.SL2", parts[1]);
  board.UseConfig();
  board.Run([&] {
    if (!OpenUserFiles()) return;
    LookUpAliases(parts[1].value_or(Bytes{}));
    ReadEveryUser(parts[0].value_or(Bytes{}));
  });
  return 0;
}

std::vector<Bytes> UserFileSeeds() {
  std::vector<Bytes> seeds;
  std::vector<board::UserSpec> users = board::MakeUsers(6, 3, 4, 2);

  board::TreeFileOptions balanced;
  seeds.push_back(JoinParts({board::BuildUserFile(users), board::BuildAliasFile(kAliases, balanced)}));

  board::UserFileOptions smallest;
  smallest.recordSize = 208;
  smallest.freeRecords = 2;
  smallest.chainDeleted = true;
  board::TreeFileOptions list;
  list.shape = board::TreeShape::InsertionOrder;
  list.holes = {2};
  list.freeRecords = 1;
  seeds.push_back(JoinParts({board::BuildUserFile(users, smallest), board::BuildAliasFile(kAliases, list)}));

  board::UserFileOptions largest;
  largest.recordSize = 256;
  largest.dataOffset = 40;
  largest.filler = 0xFF;
  board::TreeFileOptions wide;
  wide.recordSize = 256;
  wide.keyCountAdjust = 5;
  seeds.push_back(JoinParts({board::BuildUserFile(users, largest), board::BuildAliasFile(kAliases, wide)}));

  // No alias index at all, and a user file of its header only.
  seeds.push_back(JoinParts({board::BuildUserFile(users), std::nullopt}));
  seeds.push_back(JoinParts({board::BuildUserFile({}), board::BuildAliasFile({})}));
  return seeds;
}

}  // namespace fuzz

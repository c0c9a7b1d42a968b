#include "app/MailingRun.h"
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

void ReadEveryUser() {
  UserRecord u;
  for (int32_t n = 1; !UserFileAtEnd(); ++n) {
    ReadUserRecord(n, u);
    // What the mailing run asks of each record.
    MailCriteria criteria;
    criteria.MinLevel = 20;
    criteria.RequireSecurity = LettersToSet("A");
    criteria.ExcludePreference = LettersToSet("X");
    if (UserMatches(criteria, u) || UserMatches(MailCriteria{}, u)) Consume(u.UserName());
  }
}

void LookUpAliases() {
  std::vector<std::string> names = kNames;
  // The first node's own alias, so that searches in a mutated tree still find something.
  if (AliasFile.IsOpen && SharedRecordCount(AliasFile) >= 1) {
    AliasRecord first;
    ReadAliasRecord(1, first);
    names.push_back(first.Alias());
  }
  for (const std::string& name : names) {
    AliasRecord found;
    if (FindAlias(name, found) != 0) {
      Consume(found.UserName());
      Consume(found.Alias());
    }
  }
}

}  // namespace

int FuzzUserFiles(const uint8_t* data, size_t size) {
  FuzzBoard board;
  auto parts = SplitInput(data, size, 2);
  board.WriteFile("USER.SL2", parts[0]);
  board.WriteFile("ALIAS.SL2", parts[1]);
  board.UseConfig();
  board.Run([] {
    if (!OpenUserFiles()) return;
    LookUpAliases();
    ReadEveryUser();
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/Text.h"
#include "files/KeyedIndex.h"
#include "files/SharedFile.h"
#include "fuzz/targets/FuzzTargets.h"
#include "platform/Files.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace fuzz {
namespace {

constexpr size_t kKeyOffset = 17;  // where the member and area trees keep their names
constexpr size_t kKeyMax = 25;
constexpr int kAllocations = 3;

CompareResult CompareNamesAt17(const uint8_t* key, const uint8_t* node) {
  int c = ReadPString(key + kKeyOffset, kKeyMax).compare(ReadPString(node + kKeyOffset, kKeyMax));
  return c < 0 ? KeyLess : c > 0 ? KeyGreater : KeyEqual;
}

const std::vector<std::string> kNames = {"SYSOP", "ANN ARCHER", "ZED ZULU", "", "MAIL", "\xFF"};

void SearchTree(SharedFile& f) {
  std::vector<std::string> names = kNames;
  if (SharedRecordCount(f) >= 1) {
    std::vector<uint8_t> first(std::max<size_t>(f.RecordSize, kNodeBufferMin), 0);
    SharedReadRecord(f, 1, first.data());
    names.push_back(ReadPString(&first[kKeyOffset], kKeyMax));
  }
  for (const std::string& name : names) {
    // Room for a whole record: a match copies the node into the key.
    std::vector<uint8_t> key(std::max<size_t>(f.RecordSize, kNodeBufferMin), 0);
    WritePString(&key[kKeyOffset], kKeyMax, name);
    TreeSearchResult r = TreeSearch(f, key, CompareNamesAt17);
    Consume(r.FoundRecord + r.ParentRecord + r.Outcome);
  }
}

// What a post does to the header and text files: records from the free chain, each
// written whole, under the file's lock with a record cache.
void AllocateRecords(SharedFile& f) {
  if (!SharedBeginUpdate(f, 15)) return;
  std::vector<uint8_t> record(f.RecordSize, 0);
  std::vector<int32_t> given;
  for (int i = 0; i < kAllocations; ++i) {
    int32_t r = SharedAllocateRecord(f);
    // A record handed out twice in one hold of the lock would be written over.
    if (std::find(given.begin(), given.end(), r) != given.end()) {
      std::fprintf(stderr, "record %d allocated twice\n", static_cast<int>(r));
      std::abort();
    }
    given.push_back(r);
    PutI32(record.data() + 1, SharedNextRecordNumber(f));
    SharedWriteRecord(f, r, record.data());
    std::vector<uint8_t> back(f.RecordSize, 0);
    SharedReadRecord(f, r, back.data());
  }
  SharedEndUpdate(f);
}

}  // namespace

int FuzzKeyedIndex(const uint8_t* data, size_t size) {
  FuzzBoard board;
  board.WriteFile("TREE.SL2", Bytes(data, data + size));
  board.UseConfig();
  SharedFile f;
  SharedResetState(f);
  AssignFile(f.File, board.PathOf("TREE.SL2"));
  board.Run([&f] {
    if (!SharedOpen(f)) return;
    Consume(IndexKeyCount(f));
    SearchTree(f);
    AllocateRecords(f);
  });
  // As an owner's exit handler would after a clean stop; the close may stop again.
  board.Run([&f] { SharedClose(f); });
  if (f.File.Handle != platform::kNoHandle) platform::Fs().Close(f.File.Handle);
  return 0;
}

std::vector<Bytes> KeyedIndexSeeds() {
  std::vector<Bytes> seeds;
  board::AreaSpec mail;
  mail.name = "MAIL";
  mail.mailArea = true;
  std::vector<board::MemberSpec> members = {{"SYSOP"}, {"ANN ARCHER"}, {"ZED ZULU"}, {"BOB"}, {"MOONBEAM"}};
  board::AreaFileOptions options;
  options.memberFreeRecords = 2;
  options.headerFreeRecords = 1;
  board::MessageSpec letter;
  letter.from = "Sysop";
  letter.to = "Ann Archer";
  letter.subject = "Hello";
  letter.lines = {"One line", "and another"};
  options.messages = {letter, letter};
  board::AreaFileImages files = board::BuildAreaFiles(mail, members, options);
  seeds.push_back(files.mbr);
  seeds.push_back(files.hdr);
  seeds.push_back(files.msg);

  board::AreaFileOptions listShaped;
  listShaped.memberShape = board::TreeShape::InsertionOrder;
  seeds.push_back(board::BuildAreaFiles(mail, members, listShaped).mbr);

  std::vector<board::AreaSpec> areas(3);
  areas[0].name = "MAIL";
  areas[1].name = "GENERAL";
  areas[2].name = "SYSOP";
  for (auto& a : areas) a.messagePath = "C:\\MSGS\\" + a.name + "\\";
  seeds.push_back(board::BuildSubboardFile(areas));

  // The smallest records the layer accepts: the free mark and its link only.
  board::TreeFileOptions tiny;
  tiny.recordSize = 6;
  tiny.freeRecords = 3;
  seeds.push_back(board::BuildAliasFile({}, tiny));
  return seeds;
}

}  // namespace fuzz

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "areas/AreaList.h"
#include "areas/AreaLookup.h"
#include "fuzz/targets/FuzzTargets.h"
#include "tools/boardbuilder/BoardBytes.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace fuzz {
namespace {

// The first part: how the run goes (a byte of these), a 16-bit mirror value for
// AreaUpdateEntry, then pokes into the list and index files.
enum : uint8_t {
  IndexOlder = 1,   // SUBBOARD.SQX older than the list: rebuilt
  IndexNewer = 2,   // newer: loaded (the same time also loads)
  UpdateEntry = 4,  // the message base reports a status block: the index is written at close
  ReopenList = 8,   // open the list again, which loads what the close wrote
};

// Exact names, other cases, beginnings, pieces and nothing at all.
const std::vector<std::string> kNames = {"MAIL", "mail", "MA", "AIL", "", "GENERAL", "SYSOPS", "\x80", "ZZZZZZZZZ"};

Bytes FileBytes(const FuzzBoard& board, const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(board.PathOf(name), ec) ? board::ReadFileBytes(board.PathOf(name)) : Bytes{};
}

// The index block as it stands: EntryCount entries of 16 bytes.
Bytes IndexBlock(const AreaList& a) {
  Bytes block(static_cast<size_t>(a.EntryCount) * AreaIndexEntry::Size);
  for (int32_t k = 1; k <= a.EntryCount; ++k)
    StoreReadRecord(a.IndexHandle, &block[static_cast<size_t>(k - 1) * AreaIndexEntry::Size], k, AreaIndexEntry::Size);
  return block;
}

// After an open, the index in memory is what the index file holds: loaded from it, or
// rebuilt and written to it.
void CheckIndexFile(const FuzzBoard& board) {
  const AreaList* a = AreaListOf(AreaListMessages);
  if (a->IndexHandle == 0) return;
  const Bytes block = IndexBlock(*a);
  const Bytes file = FileBytes(board, "SUBBOARD.SQX");
  if (file.size() < block.size() || !std::equal(block.begin(), block.end(), file.begin()))
    Finding("the index in memory is not what SUBBOARD.SQX holds");
}

// An index rebuilt from a sound tree holds the tree's areas in name order, as many as the
// list's key count allows, each entry made from its record (the board builder's walk and
// entries, the name's length cut to the 8 places it has).
void CheckRebuilt(const Bytes& list) {
  std::vector<int32_t> order;
  const AreaList* a = AreaListOf(AreaListMessages);
  if (a->IndexHandle == 0 || list.size() < 24 || !board::WalkTree(list, order)) return;
  Bytes expected = board::BuildAreaIndex(list);
  for (size_t at = 2; at < expected.size(); at += AreaIndexEntry::Size)
    expected[at] = std::min<uint8_t>(expected[at], AreaIndexEntry::AreaNameMax);
  const size_t entries = std::min<size_t>(order.size(), static_cast<uint16_t>(board::IndexKeyCount(list)));
  expected.resize(entries * AreaIndexEntry::Size);
  if (IndexBlock(*a) != expected) Finding("the index rebuilt from a sound tree is not the tree's");
}

// Exact names, other cases, beginnings, pieces and nothing at all. What is found is an
// area of that name (letters folded), or one whose name holds it, read as the list file
// holds its record.
void FindAreas(const Bytes& list) {
  std::vector<std::string> names = kNames;
  const AreaList* a = AreaListOf(AreaListMessages);
  if (a && a->EntryCount > 0) {
    AreaIndexEntry e;
    StoreReadRecord(a->IndexHandle, e.bytes.data(), a->EntryCount, AreaIndexEntry::Size);
    names.push_back(e.AreaName());
  }
  for (const std::string& name : names) {
    const SubboardRecord* r = AreaFind(AreaListMessages, name);
    if (!r) continue;
    AreaIndexEntry e;
    StoreReadRecord(a->IndexHandle, e.bytes.data(), CachedPosition, AreaIndexEntry::Size);
    const std::string entryName = e.AreaName();
    if (r->AreaName() != name && board::UpperAscii(entryName) != board::UpperAscii(name) &&
        entryName.find(name) == std::string::npos)
      Finding("AreaFind(\"" + name + "\") found " + entryName);
    Bytes record = list.size() < 12 ? Bytes{} : board::RecordOf(list, e.RecordNumber());
    if (!record.empty()) {
      record.resize(SubboardRecordMax, 0);
      if (!std::equal(record.begin(), record.end(), r->bytes.begin()))
        Finding("AreaFind(\"" + name + "\") read record " + std::to_string(e.RecordNumber()) + " wrong");
    }
    Consume(r->AreaName());
    Consume(r->MessagePath());
    Consume(r->MirrorByte());
  }
}

}  // namespace

int FuzzAreaList(const uint8_t* data, size_t size) {
  FuzzBoard board;
  auto parts = SplitInput(data, size, 3);
  const uint8_t options = parts[0] && !parts[0]->empty() ? (*parts[0])[0] : 0;
  const uint16_t mirror = parts[0] && parts[0]->size() >= 3 ? board::GetU16(*parts[0], 1) : 0;
  if (parts[0] && parts[0]->size() > 3) ApplyPokes(parts[0]->data() + 3, parts[0]->size() - 3, {&parts[1], &parts[2]});
  board.WriteFile("SUBBOARD.SL2", parts[1]);
  board.WriteFile("SUBBOARD.SQX", parts[2]);
  if (parts[1] && parts[2]) {
    // Set from the list's own time, so that "the same time" is exactly that.
    const int seconds = options & IndexOlder ? -10 : options & IndexNewer ? 10 : 0;
    std::error_code ec;
    auto listTime = std::filesystem::last_write_time(board.PathOf("SUBBOARD.SL2"), ec);
    if (!ec)
      std::filesystem::last_write_time(board.PathOf("SUBBOARD.SQX"), listTime + std::chrono::seconds(seconds), ec);
  }
  board.UseConfig();
  AreaListReset();
  const Bytes list = parts[1].value_or(Bytes{});
  board.Run([&] {
    if (!AreaListOpen(AreaListMessages)) return;
    CheckIndexFile(board);
    if (!parts[2]) CheckRebuilt(list);
    FindAreas(list);
    if (options & UpdateEntry) {
      AttributeSet flags;
      flags.bytes = {static_cast<uint8_t>(mirror), 1, 2, 3};
      AreaUpdateEntry("MAIL", mirror, flags);
      AreaUpdateEntry("general", static_cast<uint16_t>(mirror + 300), flags);
    }
    if (options & ReopenList) {
      // A changed index is written whole at the close.
      const AreaList* a = AreaListOf(AreaListMessages);
      const bool changed = a->IndexChanged;
      const Bytes block = a->IndexHandle != 0 ? IndexBlock(*a) : Bytes{};
      AreaListClose(AreaListMessages);
      if (changed && FileBytes(board, "SUBBOARD.SQX") != block)
        Finding("the index written at the close is not the index");
      if (!AreaListOpen(AreaListMessages)) return;
      CheckIndexFile(board);
      FindAreas(list);
    }
  });
  return 0;
}

std::vector<Bytes> AreaListSeeds() {
  std::vector<board::AreaSpec> areas;
  for (const char* name : {"MAIL", "GENERAL", "SYSOP", "MAGIC", "ZMAIL", "LOCAL", "NET"}) {
    board::AreaSpec a;
    a.name = name;
    a.messagePath = std::string("C:\\MSGS\\") + name + "\\";
    a.mirrorValue = static_cast<uint16_t>(a.name.size());
    a.mirrorSet = 0x0102;
    areas.push_back(a);
  }
  auto option = [](uint8_t o) { return Bytes{o, 7, 0}; };
  std::vector<Bytes> seeds;

  board::SubboardFileOptions plain;
  Bytes list = board::BuildSubboardFile(areas, plain);
  seeds.push_back(JoinParts({option(0), list, std::nullopt}));
  seeds.push_back(JoinParts({option(IndexNewer | UpdateEntry | ReopenList), list, board::BuildAreaIndex(list)}));
  seeds.push_back(JoinParts({option(IndexOlder | ReopenList), list, board::BuildAreaIndex(list)}));

  board::SubboardFileOptions odd;
  odd.recordSize = 160;
  odd.shape = board::TreeShape::InsertionOrder;
  odd.holes = {3};
  odd.freeRecords = 2;
  odd.keyCountAdjust = -2;
  Bytes oddList = board::BuildSubboardFile(areas, odd);
  seeds.push_back(JoinParts({option(UpdateEntry), oddList, std::nullopt}));
  seeds.push_back(JoinParts({option(IndexNewer), oddList, board::BuildAreaIndex(list)}));

  board::SubboardFileOptions smallest;
  smallest.recordSize = 114;
  smallest.keyCountAdjust = 3;
  seeds.push_back(
      JoinParts({option(UpdateEntry | ReopenList), board::BuildSubboardFile(areas, smallest), Bytes(37, 0)}));
  seeds.push_back(JoinParts({option(0), board::BuildSubboardFile({}, plain), Bytes{}}));

  // A tree whose links loop and leave the file, and an index naming records that are not
  // there.
  Bytes damaged = option(IndexOlder | ReopenList);
  for (const Bytes& p : {Poke(0, 2, board::TreeLeftOffset, PokeZero, 1), Poke(0, 5, board::TreeRightOffset, Poke1024),
                         Poke(0, 0, 12, PokeZero, 6)})
    damaged.insert(damaged.end(), p.begin(), p.end());
  seeds.push_back(JoinParts({damaged, list, std::nullopt}));
  Bytes wrongIndex = option(IndexNewer);
  for (const Bytes& p : {Poke(1, 0, 16, PokeMax16u), Poke(1, 0, 2 + 16 * 2, PokeMin32)})
    wrongIndex.insert(wrongIndex.end(), p.begin(), p.end());
  seeds.push_back(JoinParts({wrongIndex, list, board::BuildAreaIndex(list)}));
  return seeds;
}

}  // namespace fuzz

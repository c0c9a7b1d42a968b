#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/core/Startup.h"
#include "areas/AreaList.h"
#include "files/UserFile.h"
#include "fuzz/targets/FuzzTargets.h"
#include "msgbase/AreaFiles.h"
#include "msgbase/CompressLine.h"
#include "msgbase/HeaderIndex.h"
#include "msgbase/MemberFile.h"
#include "msgbase/MessageText.h"
#include "msgbase/PostMessage.h"
#include "tools/boardbuilder/BoardBuilder.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace fuzz {
namespace {

// The recipients of the posts: members by name in other letter case, an alias that only
// the alias index knows, nobody, and no name at all.
const std::vector<std::string> kRecipients = {"Ann Archer", "Moonbeam", "zed zulu", "", "Nobody"};

const std::vector<board::AliasSpec> kAliases = {{"Moonbeam", "Ann Archer"}, {"Kilroy", "Sysop"}};
const std::vector<board::MemberSpec> kMembers = {{"SYSOP"}, {"ANN ARCHER"}, {"ZED ZULU"}, {"BOB"}};

// The area list and user files around the area, sound: their own targets damage them.
void WriteSurroundings(const FuzzBoard& board, const std::optional<Bytes>& aliasFile) {
  board::AreaSpec mail;
  mail.name = "MAIL";
  mail.messagePath = board.Dir() + "/";
  board.WriteFile("SUBBOARD.SL2", board::BuildSubboardFile({mail}));
  board.WriteFile("USER.SL2", board::BuildUserFile({}));
  board.WriteFile("ALIAS.SL2", aliasFile);
}

void Post(int32_t extraLines) {
  auto text = std::make_unique<MessageText>();
  TextInit(*text);
  TextAppendLine(*text, "Dear member,");
  TextAppendLine(*text, std::string(255, 'x'));  // crosses a block boundary
  for (int32_t i = 0; i < extraLines; ++i) TextAppendLine(*text, "aaaa  eeee the the line " + std::to_string(i));
  TextAppendLine(*text, "");
  TextAppendLine(*text, BannerLine);

  std::vector<std::string> recipients = kRecipients;
  if (TheArea.MemberFile.IsOpen && SharedRecordCount(TheArea.MemberFile) >= 1) {
    MemberRecord first;
    ReadMember(first, 1);
    recipients.push_back(first.MemberName());
  }
  MessageHeader header;
  header.SetFromName("Sysop");
  header.SetSubject("Hostile files");
  const uint8_t time[2] = {12, 34}, date[3] = {26, 12, 22};
  header.SetPostTime(time);
  header.SetPostDate(date);
  std::vector<int32_t> stored;
  for (const std::string& to : recipients) {
    header.SetToName(to);
    const int32_t record = PostMessage(*text, header);
    // Two letters in one header record: the first one is lost.
    if (record != 0 && std::find(stored.begin(), stored.end(), record) != stored.end()) {
      std::fprintf(stderr, "header record %d given to two letters\n", static_cast<int>(record));
      std::abort();
    }
    stored.push_back(record);
  }
  TextFree(text);
}

}  // namespace

int FuzzAreaFiles(const uint8_t* data, size_t size) {
  FuzzBoard board;
  auto parts = SplitInput(data, size, 5);
  // The options: the letter's extra lines, then pokes into the four files.
  const Bytes options = parts[0].value_or(Bytes{});
  const int32_t extraLines = options.empty() ? 0 : options[0] % 16;
  if (options.size() > 1)
    ApplyPokes(options.data() + 1, options.size() - 1, {&parts[1], &parts[2], &parts[3], &parts[4]});
  board.WriteFile("MAIL.HDR", parts[1]);
  board.WriteFile("MAIL.MSG", parts[2]);
  board.WriteFile("MAIL.MBR", parts[3]);
  WriteSurroundings(board, parts[4]);
  board.UseConfig();
  // The driver's order of starts, after the modules the board has started.
  MessageBaseReset();
  MessageBaseStart();
  AreaListReset();
  board.Run([&] {
    if (!OpenUserFiles() || !AreaListOpen(AreaListMessages)) return;
    if (!OpenArea("MAIL", SelectAllFiles)) return;
    Consume(TheArea.Status.MaxLines());
    Post(extraLines);
  });
  return 0;
}

std::vector<Bytes> AreaFilesSeeds() {
  board::AreaSpec mail;
  mail.name = "MAIL";
  mail.mailArea = true;
  std::vector<Bytes> seeds;
  auto seed = [&](uint8_t lines, const board::AreaSpec& area, const board::AreaFileOptions& options,
                  std::optional<Bytes> aliases, const std::vector<Bytes>& pokes = {}) {
    board::AreaFileImages files = board::BuildAreaFiles(area, kMembers, options);
    Bytes head{lines};
    for (const Bytes& p : pokes) head.insert(head.end(), p.begin(), p.end());
    seeds.push_back(JoinParts({head, files.hdr, files.msg, files.mbr, std::move(aliases)}));
  };
  enum : uint8_t { Hdr, Msg, Mbr };
  const uint8_t status = board::status::FileOffset;
  const Bytes aliasFile = board::BuildAliasFile(kAliases);

  board::AreaFileOptions empty;
  seed(0, mail, empty, aliasFile);

  board::AreaFileOptions letters;
  letters.messages = board::MakeLetters(12, board::MakeUsers(4, 1, 0, 0), 5);
  for (auto& m : letters.messages) m.to = m.to == "Sysop" ? "Ann Archer" : m.to;
  letters.aliases = kAliases;
  letters.headerFreeRecords = 2;
  letters.textFreeRecords = 3;
  letters.memberFreeRecords = 1;
  seed(3, mail, letters, aliasFile);

  board::AreaSpec packed = mail;
  packed.compressText = true;
  packed.derivedWords[2] = 1;
  board::AreaFileOptions late = letters;
  late.firstNumber = 2000;
  late.memberShape = board::TreeShape::InsertionOrder;
  seed(15, packed, late, std::nullopt);

  // Lines stored as the program stores them where the area compresses: code bytes for
  // letter pairs and triples, runs and folded spaces, for every reader to undo alike.
  board::AreaFileOptions coded = letters;
  for (auto& m : coded.messages) {
    m.lines.push_back("Thinking of you and the others ========== here, there and everywhere.");
    for (std::string& line : m.lines) CompressLine(line);
  }
  seed(4, packed, coded, aliasFile);

  board::AreaSpec plainArea = mail;
  plainArea.mailArea = false;
  seed(1, plainArea, letters, aliasFile);

  // Damage of the kinds the readers must stand: numbers near the top, a hint and a chain
  // end that name the wrong header, headers that link to themselves, a text chain that
  // points outside its file, a member tree with another root and a free chain through a
  // header in use.
  seed(2, mail, letters, aliasFile,
       {Poke(Hdr, 0, status + board::status::HighestNumber, PokeMax32, -7),
        Poke(Hdr, 0, status + board::status::LastHeaderRecord, PokeZero, 7)});
  seed(2, mail, letters, aliasFile,
       {Poke(Hdr, 3, board::header::NextByNumber, PokeZero, 3), Poke(Hdr, 2, board::header::NextByKey, PokeZero, 2),
        Poke(Msg, 1, board::block::NextBlock, Poke1024)});
  // A status block that counts the messages wrong, and one that ends the area chain at
  // the wrong message.
  seed(2, mail, letters, aliasFile, {Poke(Hdr, 0, status + board::status::MessageCount, PokeZero, 7)});
  seed(2, mail, letters, aliasFile, {Poke(Hdr, 0, status + board::status::LastNumber, PokeZero, 1)});
  seed(0, mail, letters, aliasFile,
       {Poke(Mbr, 2, board::member::LastLetter, Poke256), Poke(Mbr, 2, board::member::LastLetterRecord, PokeZero, -1),
        Poke(Mbr, 0, 12, PokeZero, 3), Poke(Hdr, 0, 8, PokeZero, 5)});
  return seeds;
}

}  // namespace fuzz

#include "app/Driver.h"
#include "areas/AreaList.h"
#include "files/UserFile.h"
#include "fuzz/targets/FuzzTargets.h"
#include "msgbase/AreaFiles.h"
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
  for (const std::string& to : recipients) {
    header.SetToName(to);
    Consume(PostMessage(*text, header));
  }
  TextFree(text);
}

}  // namespace

int FuzzAreaFiles(const uint8_t* data, size_t size) {
  FuzzBoard board;
  auto parts = SplitInput(data, size, 5);
  const int32_t extraLines = parts[0] && !parts[0]->empty() ? (*parts[0])[0] % 16 : 0;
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
    if (!OpenArea("MAIL", TheArea, SelectAllFiles)) return;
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
                  std::optional<Bytes> aliases) {
    board::AreaFileImages files = board::BuildAreaFiles(area, kMembers, options);
    seeds.push_back(JoinParts({Bytes{lines}, files.hdr, files.msg, files.mbr, std::move(aliases)}));
  };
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

  board::AreaSpec plainArea = mail;
  plainArea.mailArea = false;
  seed(1, plainArea, letters, aliasFile);
  return seeds;
}

}  // namespace fuzz

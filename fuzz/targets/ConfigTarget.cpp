/*
 * Feeds the whole input to the configuration loader as CONFIG.SL2 and holds the outcome against
 * what the file's size and revision call for. FuzzConfig notes in two flags how far the reader
 * got, since a loader that ends the program leaves the lambda through an exception that Run
 * swallows. When the load succeeds, CheckLoaded compares the globals it set with the raw bytes.
 * ConfigSeeds supplies files on both sides of each acceptance rule.
 */
#include <algorithm>
#include <utility>

#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "fuzz/targets/FuzzTargets.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace fuzz {
namespace {

// What a loaded configuration must say, read from the file's bytes by the board
// builder's own layout.
void CheckLoaded(const Bytes& file) {
  namespace at = board::config;
  // Finding aborts, so the fixed offsets below are read only from a file as large as Config.bytes.
  if (file.size() != Config.bytes.size()) Finding("a configuration of another size was taken");
  if (!std::equal(file.begin(), file.end(), Config.bytes.begin()))
    Finding("the configuration in memory is not the file's bytes");
  if (MultiNode != (board::GetI16(file, at::NodeCount) > 1)) Finding("MultiNode does not follow NodeCount");
  if (DelayMethod != file[at::DelayMethod]) Finding("DelayMethod is not the file's");
  // The length byte comes from the input and may claim up to 255, so it is cut to DataPathMax
  // before it bounds the slice.
  const size_t length = std::min<size_t>(file[at::DataPath], at::DataPathMax);
  if (Config.DataPath() != std::string(file.begin() + at::DataPath + 1, file.begin() + at::DataPath + 1 + length))
    Finding("DataPath is not the file's");
  const std::pair<uint8_t, size_t> colors[] = {
      {Config.ColorNormal(), at::ColorNormal},       {Config.ColorInputFore(), at::ColorInputFore},
      {Config.ColorInputBack(), at::ColorInputBack}, {Config.ColorTitle(), at::ColorTitle},
      {Config.ColorPrompt(), at::ColorPrompt},       {Config.ColorError(), at::ColorError},
      {Config.ColorHighlight(), at::ColorHighlight}, {Config.ColorChoiceRest(), at::ColorChoiceRest},
  };
  for (const auto& [color, offset] : colors)
    if (color != file[offset]) Finding("a colour is not the file's");
}

}  // namespace

int FuzzConfig(const uint8_t* data, size_t size) {
  FuzzBoard board;
  const Bytes file(data, data + size);
  board.WriteFile("CONFIG.SL2", file);
  // Both stay false when LoadConfig ends the run; answered alone becomes true when it returns
  // false.
  bool loaded = false, answered = false;
  board.Run([&] {
    loaded = LoadConfig();
    answered = true;
    if (!loaded) return;
    CheckLoaded(file);
    std::string path = Config.DataPath();
    AddTrailingBackslash(path);
    Consume(path);
    Consume(Config.ColorNormal() + Config.ColorInputFore() + Config.ColorInputBack() + Config.ColorTitle() +
            Config.ColorPrompt() + Config.ColorError() + Config.ColorHighlight() + Config.ColorChoiceRest());
    // A timed pause on whatever clock the file chose returns: the clock is virtual.
    DelayTicks(9);
  });
  // A file of the configuration's size from revision 200 on is taken; any other is
  // another program's and ends the run with the version mismatch.
  const bool ours = file.size() == board::ConfigSize && board::GetI16(file, board::config::ConfigRevision) >= 200;
  if (ours && !loaded) Finding("a configuration of the right size and revision was not taken");
  // Returning false is a finding too: a file that is not ours has to end the run inside
  // LoadConfig, before answered is set.
  if (!ours && answered) Finding("a configuration of another size or an older revision was taken");
  return 0;
}

std::vector<Bytes> ConfigSeeds() {
  std::vector<Bytes> seeds;
  board::ConfigSpec plain;
  plain.dataPath = "C:\\SLBBS\\DATA\\";
  seeds.push_back(board::BuildConfig(plain));

  // Four nodes make MultiNode true, where CheckLoaded's test is NodeCount > 1.
  board::ConfigSpec multi = plain;
  multi.nodeCount = 4;
  multi.revision = 250;
  multi.delayMethod = 1;
  multi.filler = 0xFF;
  seeds.push_back(board::BuildConfig(multi));

  // One below the lowest revision taken, 200.
  board::ConfigSpec old = plain;
  old.revision = 199;
  seeds.push_back(board::BuildConfig(old));

  // The path has no backslash at its end, so AddTrailingBackslash meets the case the plain seed
  // does not give it.
  board::ConfigSpec longPath = plain;
  longPath.dataPath = std::string(79, 'D');
  longPath.delayMethod = 7;
  seeds.push_back(board::BuildConfig(longPath));

  board::ConfigSpec shorter = plain;
  shorter.fileSize = board::ConfigSize - 1;
  seeds.push_back(board::BuildConfig(shorter));
  return seeds;
}

}  // namespace fuzz

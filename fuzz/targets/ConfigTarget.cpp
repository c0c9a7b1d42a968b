/*
 * Writes the whole input as CONFIG.SL2, loads it and reads back the settings that came out of it.
 * It never calls UseConfig, which would fill Config without a load, so LoadConfig itself is what
 * gets tested. When the load is refused the run ends there, and none of the settings are read.
 */
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "fuzz/targets/FuzzTargets.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace fuzz {

int FuzzConfig(const uint8_t* data, size_t size) {
  FuzzBoard board;
  board.WriteFile("CONFIG.SL2", Bytes(data, data + size));
  board.Run([] {
    if (!LoadConfig()) return;
    std::string path = Config.DataPath();
    AddTrailingBackslash(path);
    Consume(path);
    Consume(MultiNode);
    Consume(DelayMethod);
    Consume(Config.ColorNormal() + Config.ColorInputFore() + Config.ColorInputBack() + Config.ColorTitle() +
            Config.ColorPrompt() + Config.ColorError() + Config.ColorHighlight() + Config.ColorChoiceRest());
    // A timed pause on whatever clock the file chose returns: the clock is virtual.
    DelayTicks(9);
  });
  return 0;
}

std::vector<Bytes> ConfigSeeds() {
  std::vector<Bytes> seeds;
  board::ConfigSpec plain;
  plain.dataPath = "C:\\SLBBS\\DATA\\";
  seeds.push_back(board::BuildConfig(plain));

  board::ConfigSpec multi = plain;
  multi.nodeCount = 4;
  multi.revision = 250;
  multi.delayMethod = 1;
  multi.filler = 0xFF;
  seeds.push_back(board::BuildConfig(multi));

  board::ConfigSpec old = plain;
  old.revision = 199;
  seeds.push_back(board::BuildConfig(old));

  // Unlike the plain path this one has no backslash at its end, and 7 is a delay method no other
  // seed names.
  board::ConfigSpec longPath = plain;
  longPath.dataPath = std::string(79, 'D');
  longPath.delayMethod = 7;
  seeds.push_back(board::BuildConfig(longPath));

  // One byte short of a full image, so the load meets a file that ends early.
  board::ConfigSpec shorter = plain;
  shorter.fileSize = board::ConfigSize - 1;
  seeds.push_back(board::BuildConfig(shorter));
  return seeds;
}

}  // namespace fuzz

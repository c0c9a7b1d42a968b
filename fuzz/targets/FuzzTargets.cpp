/*
 * Ties each fuzz target's name to its body, its seed maker and the number of files its input is
 * cut into, and finds an entry by name. Two targets, areafiles and areacheck, share one seed
 * maker.
 */
#include "fuzz/targets/FuzzTargets.h"

namespace fuzz {

const std::vector<FuzzTarget>& FuzzTargets() {
  // Built on the first call and kept until the program ends, so the pointers FindFuzzTarget gives
  // out stay valid.
  static const std::vector<FuzzTarget> targets = {
      {"config", "CONFIG.SL2: LoadConfig and the settings it derives", 1, FuzzConfig, ConfigSeeds},
      {"userfiles", "USER.SL2 and ALIAS.SL2: OpenUserFiles, every ReadUserRecord, FindAlias", 2, FuzzUserFiles,
       UserFileSeeds},
      {"keyedindex", "any keyed-index file: TreeSearch, and allocation from its free chain under the lock", 1,
       FuzzKeyedIndex, KeyedIndexSeeds},
      {"arealist", "SUBBOARD.SL2 and SUBBOARD.SQX: AreaListOpen, AreaFind, AreaUpdateEntry, the index written back", 3,
       FuzzAreaList, AreaListSeeds},
      {"areafiles", "MAIL.HDR, MAIL.MSG, MAIL.MBR and ALIAS.SL2: OpenArea and PostMessage to several recipients", 5,
       FuzzAreaFiles, AreaFilesSeeds},
      {"areacheck", "MAIL.HDR, MAIL.MSG, MAIL.MBR and ALIAS.SL2: the area checker's walks and report, ExpandLine", 5,
       FuzzAreaCheck, AreaFilesSeeds},
      {"letterfile", "the letter file: WrapLetterFile into QMX.TMP and its preview", 1, FuzzLetterFile,
       LetterFileSeeds},
      {"journal", "letterdrop-send's journal: its reader, the runs, each line written again and read back", 1,
       FuzzJournal, JournalSeeds},
  };
  return targets;
}

// Compares whole names, case included; null when no entry has that name.
const FuzzTarget* FindFuzzTarget(const std::string& name) {
  for (const FuzzTarget& t : FuzzTargets())
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace fuzz

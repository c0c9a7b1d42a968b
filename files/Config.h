// The board's configuration: CONFIG.SL2, one 6858-byte record, found in the current
// directory or in the directory named by SLBBS, and held open (shared) for the whole run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int ConfigSize = 6858;
inline constexpr int ConfigMinRevision = 200;

struct ConfigRecord {
  std::array<uint8_t, ConfigSize> bytes{};

  int16_t NodeCount() const;
  int16_t ConfigRevision() const;
  std::string DataPath() const;  // as stored, with its own trailing backslash
  size_t DataPathLength() const;  // as its length byte says, which may exceed its room
  uint8_t DelayMethodByte() const;
  uint8_t ColorNormal() const { return bytes[0x863]; }
  uint8_t ColorInputFore() const { return bytes[0x864]; }
  uint8_t ColorInputBack() const { return bytes[0x865]; }
  uint8_t ColorTitle() const { return bytes[0x868]; }
  uint8_t ColorPrompt() const { return bytes[0x86A]; }
  uint8_t ColorError() const { return bytes[0x86B]; }
  uint8_t ColorHighlight() const { return bytes[0x86C]; }
  uint8_t ColorChoiceRest() const { return bytes[0x86D]; }
};

extern ConfigRecord Config;

// A path that does not fit the room the program keeps for it is refused, never cut: a cut
// SLBBS or data path can name another board's directory (node12 cut to node1). What the
// last LoadConfig refused, for its callers' error screens and lines.
inline constexpr size_t SlbbsMax = 60;     // characters of SLBBS, not counting a separator at its end
inline constexpr size_t DataPathMax = 79;  // the room of DataPath in CONFIG.SL2
enum class ConfigPathRefusal { None, Slbbs, DataPath };
extern ConfigPathRefusal ConfigRefusal;
// Where CONFIG.SL2 was found; empty means the current directory. Never cut: an SLBBS of
// 60 characters keeps the backslash added to it.
extern std::string ConfigDirectory;

void ConfigInit();
// False, with ConfigRefusal saying why when it was a path too long, when the record was
// not read.
bool LoadConfig();
void CloseConfig();
bool ConfigIsOpen();
void AddTrailingBackslash(std::string& path);

// The board's configuration: CONFIG.SL2, one 6858-byte record, found in the current
// directory or in the directory named by SLBBS, and held open (shared) for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr int ConfigSize = 6858;
inline constexpr int ConfigMinRevision = 200;

struct ConfigRecord {
  std::array<uint8_t, ConfigSize> bytes{};

  int16_t NodeCount() const;
  int16_t ConfigRevision() const;
  std::string DataPath() const;  // as stored, with its own trailing backslash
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
// Where CONFIG.SL2 was found; empty means the current directory. Not cut to 60
// characters once its backslash is added, so a 60-character SLBBS keeps it.
extern std::string ConfigDirectory;

void ConfigInit();
bool LoadConfig();
void CloseConfig();
bool ConfigIsOpen();
void AddTrailingBackslash(std::string& path);

/*
 * Feeds each script item to the console in order: text as it stands, -71 as extended key 71, 13 as
 * a one-character string.
 */
#include "tests/support/KeyScript.h"

#include <string>

void PushScript(platform::MemoryConsole& keys, const Script& script) {
  for (const ScriptItem& item : script) {
    if (const auto* text = std::get_if<std::string_view>(&item)) {
      keys.PushKeys(*text);
    } else {
      const int code = std::get<int>(item);
      if (code <= 0)
        keys.PushExtended(static_cast<uint8_t>(-code));
      else
        keys.PushKeys(std::string(1, static_cast<char>(code)));
    }
  }
}

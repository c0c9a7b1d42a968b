#include "app/core/Startup.h"

#include <optional>

#include "common/Text.h"
#include "files/WriteBarrier.h"
#include "platform/ProcessEnv.h"

bool DurableFromEnvironment(std::string& warning) {
  warning.clear();
  const std::optional<std::string> value = platform::GetEnv("LETTERDROP_DURABLE");
  if (!value) return DurableByDefault;
  std::string word = *value;
  UpperAscii(word);
  if (word == "1" || word == "YES" || word == "TRUE") return true;
  if (word == "0" || word == "NO" || word == "FALSE") return false;
  warning = "LETTERDROP_DURABLE is '" + *value + "', not 0/1, no/yes or false/true: the durable mode is " +
            (DurableByDefault ? "on" : "off") + ", the default";
  return DurableByDefault;
}

void CloseBoardFiles() {
  CloseArea();
  CloseConfig();
  CloseUserFiles();
}

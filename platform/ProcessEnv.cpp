/*
 * Looks a name up in an override table before asking the process, so an override of nullopt hides
 * a variable that is really set.
 */
#include "platform/ProcessEnv.h"

#include <cstdlib>
#include <map>

namespace platform {
namespace {
std::map<std::string, std::optional<std::string>>& Overrides() {
  // Built on first use, so static initializers elsewhere can call in.
  static std::map<std::string, std::optional<std::string>> overrides;
  return overrides;
}
}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  auto& o = Overrides();
  if (auto it = o.find(name); it != o.end()) return it->second;
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void SetEnvOverride(const std::string& name, std::optional<std::string> value) { Overrides()[name] = std::move(value); }

void ClearEnvOverrides() { Overrides().clear(); }

}  // namespace platform

// The process environment's variables, with overrides that tests set instead of the process environment.
#pragma once

#include <optional>
#include <string>

namespace platform {

std::optional<std::string> GetEnv(const std::string& name);
void SetEnvOverride(const std::string& name, std::optional<std::string> value);  // nullopt: unset
void ClearEnvOverrides();

}  // namespace platform

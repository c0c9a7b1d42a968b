// Scripted keys for the in-memory console, written as the program counts key codes:
// text for ordinary keys, a negative number for an extended key (its scan code negated),
// a positive number for one character code.
//
//   PushScript(keys, {"xba", KeyHome, 'Q', KeyEnter});
#pragma once

#include <initializer_list>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Console.h"

using ScriptItem = std::variant<std::string_view, int>;
using Script = std::vector<ScriptItem>;

void PushScript(platform::MemoryConsole& keys, const Script& script);

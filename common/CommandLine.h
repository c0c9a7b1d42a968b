// GNU-style command lines over a table of options, as letterdrop-send and the tools take
// them: long options as "--name value" or "--name=value", any unambiguous prefix of a long
// name, short ones bundled ("-qn"), a short one's value attached ("-lLETTER.TXT") or the
// next argument, and "--" ending the options.
//
// The table is an array (built-in or std::array) of any struct with longName (const char*),
// shortName (char, 0: none) and takesValue (bool); the program keeps what else it needs
// beside them.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

template <typename Option>
std::string OptionShown(const Option& o) {
  return std::string("--") + o.longName;
}

// The option a long name stands for: the exact name, or the one name it begins.
template <typename Table>
auto FindLongOption(const Table& table, const std::string& name, std::string& error) -> decltype(&*std::begin(table)) {
  decltype(&*std::begin(table)) found = nullptr;
  int prefixes = 0;
  for (const auto& o : table) {
    std::string_view full = o.longName;
    if (full == name) return &o;
    if (!name.empty() && full.starts_with(name)) {
      found = &o;
      ++prefixes;
    }
  }
  if (prefixes == 1) return found;
  error = prefixes == 0 ? "unknown option '--" + name + "'" : "option '--" + name + "' is ambiguous";
  return nullptr;
}

// Hands every option to apply(option, value, error) and every other argument to
// operand(arg, error), in their order; false with a one-line error at the first that is
// refused, by this parser or by either of them.
template <typename Table, typename Operand, typename Apply>
bool ParseCommandLine(const std::vector<std::string>& args, const Table& table, Operand operand, Apply apply,
                      std::string& error) {
  using Option = std::remove_cvref_t<decltype(*std::begin(table))>;
  error.clear();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!operand(arg, error)) return false;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // The value of an option that takes one and has none attached: the next argument.
    auto nextValue = [&](const Option& o, std::string& value) {
      if (i + 1 >= args.size()) {
        error = "option '" + OptionShown(o) + "' needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    if (arg.starts_with("--")) {
      std::string name = arg.substr(2);
      std::string value;
      size_t eq = name.find('=');
      bool attached = eq != std::string::npos;
      if (attached) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      const Option* o = FindLongOption(table, name, error);
      if (!o) return false;
      if (!o->takesValue && attached) {
        error = "option '" + OptionShown(*o) + "' takes no value";
        return false;
      }
      if (o->takesValue && !attached && !nextValue(*o, value)) return false;
      if (!apply(*o, value, error)) return false;
      continue;
    }
    for (size_t k = 1; k < arg.size(); ++k) {
      const Option* o = nullptr;
      for (const Option& s : table)
        if (s.shortName == arg[k]) o = &s;
      if (!o) {
        error = std::string("unknown option '-") + arg[k] + "'";
        return false;
      }
      std::string value;
      if (o->takesValue) {
        if (k + 1 < arg.size())
          value = arg.substr(k + 1);
        else if (!nextValue(*o, value))
          return false;
        if (!apply(*o, value, error)) return false;
        break;  // the rest of the argument was its value
      }
      if (!apply(*o, value, error)) return false;
    }
  }
  return true;
}

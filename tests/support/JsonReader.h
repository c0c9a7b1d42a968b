// A strict reader of JSON text, for the tests of what the programs write as JSON: it takes
// only what the standard allows, so a control byte left raw in a string, a bad escape,
// bytes that are not UTF-8, a trailing comma or anything after the value is refused, with
// the offset where.
//
//   JsonValue v;
//   std::string error;
//   ASSERT_TRUE(ParseJson(line, &v, &error)) << error;
//   EXPECT_EQ(v.Get("letter").text, "news.txt");
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's characters as UTF-8, escapes undone
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in the order written

  // The member of that name (the first one), or a null value when there is none.
  const JsonValue& Get(const std::string& name) const;
};

// One JSON value, with nothing but white space around it.
bool ParseJson(std::string_view text, JsonValue* out, std::string* error);

/*
 * A recursive descent parser over a string_view, with at_ as the one read position that the
 * methods share and move forward. Value looks at the first byte and hands over to the method for
 * that kind, and Object and Array call Value again for what they hold. A method that returns false
 * has put its reason in error_ through Fail, and its callers just pass the false up. Document adds
 * the check that nothing follows the value and builds the message with the offset.
 */
#include "tests/support/JsonReader.h"

#include <cstdint>
#include <cstdlib>

#include "platform/Cp437.h"

namespace {

// The outermost value has depth 0, so a value inside 64 containers is still read and one inside 65
// is refused; this bounds the recursion on the stack.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool Document(JsonValue* out, std::string* error) {
    bool ok = Value(out, 0);
    if (ok) {
      Space();
      if (at_ != s_.size()) ok = Fail("text after the value");
    }
    if (!ok && error) *error = error_ + " at offset " + std::to_string(errorAt_);
    return ok;
  }

 private:
  bool Fail(const std::string& what) {
    // The first failure wins, with the position where it was met.
    if (error_.empty()) {
      error_ = what;
      errorAt_ = at_;
    }
    return false;
  }
  bool More() const { return at_ < s_.size(); }
  uint8_t Peek() const { return static_cast<uint8_t>(s_[at_]); }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Literal(std::string_view word) {
    // Near the end substr gives a shorter piece, so "tru" simply fails to match. What follows the
    // word is left to the caller: "truex" passes here and is refused at the 'x'.
    if (s_.substr(at_, word.size()) != word) return Fail("not a value");
    at_ += word.size();
    return true;
  }

  bool Value(JsonValue* v, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deep");
    Space();
    if (!More()) return Fail("the text ends where a value should be");
    switch (Peek()) {
      case '{': return Object(v, depth);
      case '[': return Array(v, depth);
      case '"': v->kind = JsonValue::Kind::String; return String(&v->text);
      case 't':
        v->kind = JsonValue::Kind::Bool;
        v->boolean = true;
        return Literal("true");
      case 'f':
        v->kind = JsonValue::Kind::Bool;
        v->boolean = false;
        return Literal("false");
      case 'n': v->kind = JsonValue::Kind::Null; return Literal("null");
      default: v->kind = JsonValue::Kind::Number; return Number(&v->number);
    }
  }

  bool Object(JsonValue* v, int depth) {
    v->kind = JsonValue::Kind::Object;
    ++at_;
    Space();
    if (More() && Peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Space();
      // After a comma the loop comes back here and wants a name, which is how {"a":1,} is refused
      // at its '}'.
      if (!More() || Peek() != '"') return Fail("a member name must be a string");
      std::string name;
      if (!String(&name)) return false;
      Space();
      if (!More() || Peek() != ':') return Fail("':' expected");
      ++at_;
      JsonValue member;
      if (!Value(&member, depth + 1)) return false;
      v->members.emplace_back(std::move(name), std::move(member));
      Space();
      if (More() && Peek() == ',') {
        ++at_;
        continue;
      }
      if (More() && Peek() == '}') {
        ++at_;
        return true;
      }
      return Fail("',' or '}' expected");
    }
  }

  bool Array(JsonValue* v, int depth) {
    v->kind = JsonValue::Kind::Array;
    ++at_;
    Space();
    if (More() && Peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      JsonValue item;
      // After a comma a value must follow, so in [1,] the ']' reaches Number and is refused there.
      if (!Value(&item, depth + 1)) return false;
      v->items.push_back(std::move(item));
      Space();
      if (More() && Peek() == ',') {
        ++at_;
        continue;
      }
      if (More() && Peek() == ']') {
        ++at_;
        return true;
      }
      return Fail("',' or ']' expected");
    }
  }

  bool Digits() {
    const size_t from = at_;
    while (More() && Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > from;
  }

  bool Number(double* out) {
    const size_t from = at_;
    if (More() && Peek() == '-') ++at_;
    // A leading zero stands alone: "01" is read as 0, and the caller then refuses the '1' left
    // over.
    if (More() && Peek() == '0') {
      ++at_;
    } else if (!More() || Peek() < '1' || Peek() > '9' || !Digits()) {
      return Fail("not a value");
    }
    if (More() && Peek() == '.') {
      ++at_;
      if (!Digits()) return Fail("digits expected after '.'");
    }
    if (More() && (Peek() == 'e' || Peek() == 'E')) {
      ++at_;
      if (More() && (Peek() == '+' || Peek() == '-')) ++at_;
      if (!Digits()) return Fail("digits expected in the exponent");
    }
    *out = std::strtod(std::string(s_.substr(from, at_ - from)).c_str(), nullptr);
    return true;
  }

  bool Hex4(uint32_t* out) {
    *out = 0;
    // Each digit shifts the earlier ones up by four bits: 00e9 gives 0xE9.
    for (int i = 0; i < 4; ++i, ++at_) {
      if (!More()) return Fail("\\u needs four hex digits");
      const uint8_t h = Peek();
      uint32_t d;
      if (h >= '0' && h <= '9')
        d = h - '0';
      else if (h >= 'a' && h <= 'f')
        d = h - 'a' + 10u;
      else if (h >= 'A' && h <= 'F')
        d = h - 'A' + 10u;
      else
        return Fail("\\u needs four hex digits");
      *out = *out << 4 | d;
    }
    return true;
  }

  bool Escape(std::string* out) {
    ++at_;  // the backslash
    if (!More()) return Fail("the text ends inside an escape");
    const uint8_t e = Peek();
    ++at_;
    switch (e) {
      case '"': *out += '"'; return true;
      case '\\': *out += '\\'; return true;
      case '/': *out += '/'; return true;
      case 'b': *out += '\b'; return true;
      case 'f': *out += '\f'; return true;
      case 'n': *out += '\n'; return true;
      case 'r': *out += '\r'; return true;
      case 't': *out += '\t'; return true;
      case 'u': break;
      // Steps back so that the offset reported is that of the letter after the backslash.
      default: --at_; return Fail("no such escape");
    }
    uint32_t c;
    if (!Hex4(&c)) return false;
    if (c >= 0xDC00 && c <= 0xDFFF) return Fail("a low surrogate without its high one");
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t low;
      if (s_.substr(at_, 2) != "\\u") return Fail("a high surrogate without its low one");
      at_ += 2;
      if (!Hex4(&low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fail("a high surrogate without its low one");
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    platform::AppendUtf8(*out, c);
    return true;
  }

  // One UTF-8 character of the text as it stands, shortest form, no surrogates.
  bool Utf8(std::string* out) {
    const uint8_t lead = Peek();
    size_t length;
    uint32_t c, least;
    // C0 and C1 could only begin a form longer than needed, and leads above F4 only characters
    // beyond 10FFFF, so neither range is taken.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07u, least = 0x10000;
    } else {
      return Fail("not UTF-8");
    }
    if (s_.size() - at_ < length) return Fail("not UTF-8");
    for (size_t i = 1; i < length; ++i) {
      const uint8_t b = static_cast<uint8_t>(s_[at_ + i]);
      if ((b & 0xC0) != 0x80) return Fail("not UTF-8");
      c = c << 6 | (b & 0x3Fu);
    }
    // The bytes E0 80 80 are formed like a character but give 0, below the 0x800 that three bytes
    // are for; ED A0 80 gives D800, a surrogate.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return Fail("not UTF-8");
    out->append(s_.substr(at_, length));
    at_ += length;
    return true;
  }

  bool String(std::string* out) {
    ++at_;  // the opening quote
    for (;;) {
      if (!More()) return Fail("the text ends inside a string");
      const uint8_t b = Peek();
      if (b == '"') {
        ++at_;
        return true;
      }
      // Only bytes below 0x20 are refused; 0x7F goes through as an ordinary character.
      if (b < 0x20) return Fail("a control character left raw in a string");
      if (b == '\\') {
        if (!Escape(out)) return false;
      } else if (b >= 0x80) {
        if (!Utf8(out)) return false;
      } else {
        *out += static_cast<char>(b);
        ++at_;
      }
    }
  }

  std::string_view s_;
  size_t at_ = 0;
  std::string error_;
  size_t errorAt_ = 0;
};

}  // namespace

const JsonValue& JsonValue::Get(const std::string& name) const {
  // Static, so the reference stays valid after the return, and a lookup through a missing member,
  // as in Get("a").Get("b"), ends in a null value too.
  static const JsonValue kNone;
  for (const auto& [key, value] : members)
    if (key == name) return value;
  return kNone;
}

// The old contents of out are dropped first; after a failure it may hold the part read so far. The
// error is written only on failure, and may be a null pointer.
bool ParseJson(std::string_view text, JsonValue* out, std::string* error) {
  *out = JsonValue{};
  return Reader(text).Document(out, error);
}

// SHA-256 (FIPS 180-4): a digest that names a text without holding it, so that a run's
// letter and its list of names can be told apart from another's by 64 hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The digest of everything given, as 64 lower-case hex digits. The object is spent.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes given
};

// The digest of bytes in one call.
std::string Sha256Hex(std::string_view bytes);

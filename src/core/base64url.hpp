#pragma once
// Base64 with the URL-safe alphabet ('A'-'Z', 'a'-'z', '0'-'9', '-', '_') and
// no padding. Decoding is strict, so every byte string has exactly one text:
// any '=' fails, a last character whose unused low bits are not zero fails,
// and a length that leaves a single character over fails. Any other length
// decodes. Fault descriptions give the kind and offset only and never quote
// the input, which may be a secret.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace qel {

struct Base64Error {
  enum class Kind : std::uint8_t {
    InvalidCharacter,  // a byte outside the alphabet, at `offset`
    Padding,           // an '=' at `offset`
    TrailingBits,      // the last character, at `offset`, has non-zero unused bits
    InvalidLength,     // `offset` is the text's length, which leaves one character over
  };
  Kind kind{};
  std::size_t offset = 0;

  // E.g. "invalid character at offset 5"; never contains input characters.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Decodes the whole text, untrimmed; reports the first fault from the left.
[[nodiscard]] Expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text);

}  // namespace qel

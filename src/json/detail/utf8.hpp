#pragma once
// Internal UTF-8 helpers shared by the facility's .cpp files (and by core's text checks).

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::json::detail {

// Length of the well-formed UTF-8 sequence starting at `at` (before `end`),
// or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] inline std::size_t utf8_sequence_length(const unsigned char* at, const unsigned char* end) noexcept {
  const unsigned char c = *at;
  const auto cont = [&](std::ptrdiff_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < end - at && at[k] >= lo && at[k] <= hi;
  };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Well-formed UTF-8 throughout (see utf8_sequence_length).
[[nodiscard]] bool valid_utf8(std::string_view s) noexcept;

// Decodes the character at s[i] and advances i past it; false (i advanced by
// one byte) when the bytes there are not well-formed UTF-8.
[[nodiscard]] bool decode_utf8(std::string_view s, std::size_t& i, char32_t& c) noexcept;

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace qel::json::detail

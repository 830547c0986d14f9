#pragma once
// Text helpers shared by the validated value types and the HTTP layer: UTF-8
// decoding, the Unicode White_Space trim and ASCII case and visibility.
// Lengths everywhere are counted in UTF-8 bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// One decoded character: its code point and its length in bytes. A byte that
// does not start a well-formed UTF-8 sequence (overlong forms, surrogates and
// values above U+10FFFF included) decodes as U+FFFD of length 1, valid false.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t size = 0;
  bool valid = false;
};

// Decodes the character at the front of `text`. `text` must not be empty.
[[nodiscard]] Utf8Char decode_utf8(std::string_view text) noexcept;

// True for the code points with the Unicode White_Space property: U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
[[nodiscard]] bool is_white_space(char32_t code_point) noexcept;

// `text` without the White_Space characters at both ends; inner ones stay.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// `text` without the White_Space characters at its start.
[[nodiscard]] std::string_view trim_leading_white_space(std::string_view text) noexcept;

// True when trimming leaves nothing (the empty text included).
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

// True when every byte of `text` belongs to a well-formed UTF-8 character.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// `text` with every byte that does not start a well-formed character replaced
// by U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string to_utf8_lossy(std::string_view text);

// `text` with 'A' to 'Z' in lower case; every other byte unchanged.
[[nodiscard]] std::string lower_ascii(std::string_view text);

// True when every byte is visible ASCII (0x20 to 0x7E) or a tab: what an HTTP
// header value may hold.
[[nodiscard]] bool is_visible_ascii_or_tab(std::string_view text) noexcept;

}  // namespace qel

// UTF-8 checks shared by the reader and the debug forms.

#include <cstdint>
#include <cstring>

#include "json/detail/utf8.hpp"

namespace qel::json::detail {

// An empty text is valid. While eight or more bytes remain, a word whose bytes all have a clear
// high bit is skipped as ASCII; otherwise one sequence is measured by utf8_sequence_length, and a
// length of 0 rejects the text.
bool valid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      // memcpy reads the word without an alignment requirement, and the mask tests every byte's
      // high bit, so byte order does not matter.
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = utf8_sequence_length(s + i, s + n);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// On an invalid sequence `i` moves on by one byte and false is returned, so a caller can keep
// scanning from the next byte.
bool decode_utf8(std::string_view text, std::size_t& i, char32_t& c) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = utf8_sequence_length(s + i, s + text.size());
  switch (len) {
    case 1: c = s[i]; break;
    // Example: bytes C3 A9 give (0x03 << 6) | 0x29 = U+00E9.
    case 2: c = (char32_t{s[i]} & 0x1F) << 6 | (s[i + 1] & 0x3F); break;
    case 3: c = (char32_t{s[i]} & 0x0F) << 12 | (char32_t{s[i + 1]} & 0x3F) << 6 | (s[i + 2] & 0x3F); break;
    case 4:
      c = (char32_t{s[i]} & 0x07) << 18 | (char32_t{s[i + 1]} & 0x3F) << 12 | (char32_t{s[i + 2]} & 0x3F) << 6 |
          (s[i + 3] & 0x3F);
      break;
    default: ++i; return false;
  }
  i += len;
  return true;
}

// The byte count follows the code point range, so U+00E9 becomes C3 A9, the inverse of
// decode_utf8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace qel::json::detail

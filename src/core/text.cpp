/*
 * Implements the shared text helpers on top of the single UTF-8 decoder from the JSON layer, which
 * decode_utf8 wraps into Utf8Char. The trims, the blank check and the lossy conversion step
 * through text one decoded character at a time. Trimming from the back needs last_char_start to
 * find where the final character begins. The ASCII helpers work byte by byte without decoding.
 */
#include "core/text.hpp"

#include <algorithm>

#include "json/detail/utf8.hpp"  // the one UTF-8 decoder, shared with the JSON reader

namespace qel {
namespace {

// Its size of 1 makes every caller step past a bad byte by exactly one byte.
constexpr Utf8Char kInvalid{U'\uFFFD', 1, false};

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0U) == 0x80U; }

// Start of the last character of a non-empty text: up to three continuation
// bytes are stepped over; a sequence that does not decode to exactly the
// remaining bytes counts as its final byte alone.
std::size_t last_char_start(std::string_view text) noexcept {
  const std::size_t end = text.size();
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  const Utf8Char decoded = decode_utf8(text.substr(start));
  // Trace for 'a' followed by a lone continuation byte: the loop steps back to 0, and 'a' decodes
  // to size 1. Since 0 + 1 is not the length 2, the stray byte alone counts as the last character.
  if (decoded.valid && start + decoded.size == end) return start;
  return end - 1;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text) noexcept {
  std::size_t size = 0;
  char32_t code_point = 0;
  if (!json::detail::decode_utf8(text, size, code_point)) return kInvalid;
  return {code_point, size, true};
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are matched as a range rather than as separate cases.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_leading_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    // An invalid byte stops trimming just as a non-space character does.
    if (!c.valid || !is_white_space(c.code_point)) break;
    text.remove_prefix(c.size);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  text = trim_leading_white_space(text);
  while (!text.empty()) {
    const std::size_t start = last_char_start(text);
    const Utf8Char c = decode_utf8(text.substr(start));
    if (!c.valid || !is_white_space(c.code_point)) break;
    // Drops the whole final character, however many bytes it spans.
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

bool is_valid_utf8(std::string_view text) noexcept { return json::detail::valid_utf8(text); }

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (c.valid) {
      out.append(text.substr(0, c.size));
    } else {
      // Each invalid byte gets one replacement and the loop advances one byte, so the output can
      // outgrow the reserved size.
      out.append("\xEF\xBF\xBD");
    }
    text.remove_prefix(c.size);
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_visible_ascii_or_tab(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

}  // namespace qel

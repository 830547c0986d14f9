#include "core/text.hpp"

namespace qel {
namespace {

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
  if (decoded.valid && start + decoded.size == end) return start;
  return end - 1;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80U) return {first, 1, true};

  std::size_t size = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((first & 0xE0U) == 0xC0U) {
    size = 2;
    value = first & 0x1FU;
    minimum = 0x80;
  } else if ((first & 0xF0U) == 0xE0U) {
    size = 3;
    value = first & 0x0FU;
    minimum = 0x800;
  } else if ((first & 0xF8U) == 0xF0U) {
    size = 4;
    value = first & 0x07U;
    minimum = 0x10000;
  } else {
    return kInvalid;
  }
  if (text.size() < size) return kInvalid;
  for (std::size_t i = 1; i < size; ++i) {
    if (!is_continuation(byte(i))) return kInvalid;
    value = (value << 6) | (byte(i) & 0x3FU);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kInvalid;
  return {value, size, true};
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (!c.valid || !is_white_space(c.code_point)) break;
    text.remove_prefix(c.size);
  }
  while (!text.empty()) {
    const std::size_t start = last_char_start(text);
    const Utf8Char c = decode_utf8(text.substr(start));
    if (!c.valid || !is_white_space(c.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (!c.valid) return false;
    text.remove_prefix(c.size);
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (c.valid) {
      out.append(text.substr(0, c.size));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    text.remove_prefix(c.size);
  }
  return out;
}

}  // namespace qel

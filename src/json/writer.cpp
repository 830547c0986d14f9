// Compact JSON string writing.

#include "json/writer.hpp"

#include <array>

namespace qel::json {
namespace {

// 0: written as is; 'u': \u00XX; otherwise the letter after the backslash.
constexpr std::array<char, 256> kEscape = [] {
  // A zero-filled table: any byte not set below, including every byte from 0x80 up, is copied raw.
  // All bytes below 0x20 start as 'u', and five of them are then overwritten with their short
  // letter.
  std::array<char, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[static_cast<std::size_t>(i)] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char e = kEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    // Flushes the run of plain bytes since the last escape, then moves start past this byte. For
    // "a\nb" that appends "a", then "\\n", and the final append adds "b".
    out.append(text.data() + start, i - start);
    start = i + 1;
    out += '\\';
    out += e;
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(text[i]);
      out += "00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

}  // namespace qel::json

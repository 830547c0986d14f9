/*
 * Builds the quoted form one UTF-8 character at a time: decode_utf8 reads the next character from
 * the front of the remaining text, one escape branch or a verbatim copy writes it, and its size is
 * dropped before the next round.
 */
#include "core/detail/quote.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace qel::detail {

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  char hex[16];
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (!c.valid) {
      // A byte that starts no well-formed character is written from the raw front byte, since no
      // code point was decoded for it.
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text.front())));
      out.append(hex);
    } else if (c.code_point == U'"' || c.code_point == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c.code_point));
    } else if (c.code_point == 0) {
      out.append("\\0");
    } else if (c.code_point == U'\t') {
      out.append("\\t");
    } else if (c.code_point == U'\n') {
      out.append("\\n");
    } else if (c.code_point == U'\r') {
      out.append("\\r");
    } else if (c.code_point < 0x20 || c.code_point == 0x7F || (c.code_point >= 0x80 && c.code_point < 0xA0)) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c.code_point));
      out.append(hex);
    } else {
      out.append(text.substr(0, c.size));
    }
    text.remove_prefix(c.size);
  }
  out.push_back('"');
  return out;
}

}  // namespace qel::detail

// The debug text form.

#include "json/debug.hpp"

#include <algorithm>

#include "json/detail/unicode_tables.hpp"
#include "json/detail/utf8.hpp"

namespace qel::json {
namespace {

// The table must be sorted by `first`; upper_bound finds the first range starting above `c`, so
// only the range before it can hold `c`. A `c` below every range gives `it == table` and false.
bool in_ranges(const detail::CodeRange* table, std::size_t size, char32_t c) noexcept {
  const auto* end = table + size;
  const auto* it = std::upper_bound(table, end, c, [](char32_t v, const detail::CodeRange& r) { return v < r.first; });
  return it != table && c <= (it - 1)->last;
}

void unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned digit = (c >> shift) & 0xF;
    if (digit == 0 && !started && shift != 0) continue;
    started = true;
    out += kHex[digit];
  }
  out += '}';
}

}  // namespace

bool is_printable(char32_t c) noexcept {
  // In ASCII only 0x20 through 0x7E count as printable; the control characters and DEL do not.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return !in_ranges(detail::kNotPrintable, detail::kNotPrintableSize, c);
}

bool is_grapheme_extend(char32_t c) noexcept {
  return c > 0x2FF && in_ranges(detail::kCombining, detail::kCombiningSize, c);
}

void debug_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {  // the common case
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    const std::size_t start = i;
    char32_t c = 0;
    // A sequence that does not decode is written as the replacement character, and the loop goes
    // on.
    if (!detail::decode_utf8(text, i, c)) {
      out += "\\u{fffd}";
      continue;
    }
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      default: break;
    }
    if (is_grapheme_extend(c) || !is_printable(c)) {
      unicode_escape(out, c);
    } else {
      // A printable character is copied from its original bytes, so multi-byte UTF-8 stays as it
      // came.
      out.append(text.data() + start, i - start);
    }
  }
  out += '"';
}

void debug_duration(std::string& out, std::uint64_t secs, std::uint32_t nanos) {
  struct Unit {
    std::uint32_t nanos;
    int digits;  // fraction digits below the unit
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"},
      {1'000'000, 6, "ms"},
      {1'000, 3, "\u00b5s"},
      {1, 0, "ns"},
  };
  const Unit* unit = &kUnits[0];
  // With no whole seconds, this steps down to the largest unit not above `nanos`. For example,
  // 250000000 gives ms and 250ms. It stops at ns, so zero gives "0ns".
  if (secs == 0) {
    while (unit->nanos > 1 && nanos < unit->nanos) ++unit;
  }
  // Whole units: the seconds, or the nanoseconds in the smaller unit.
  if (unit->nanos == 1'000'000'000) {
    debug_unsigned(out, secs);
  } else {
    debug_unsigned(out, nanos / unit->nanos);
  }
  std::uint32_t rest = unit->nanos == 1'000'000'000 ? nanos : nanos % unit->nanos;
  if (rest != 0) {
    // The remainder is padded to the unit's digit count, then trailing zeros are dropped. For 1s
    // plus 1000ns, "000001000" becomes "000001", giving 1.000001s.
    std::string fraction(static_cast<std::size_t>(unit->digits), '0');
    for (int i = unit->digits - 1; i >= 0; --i) {
      fraction[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += unit->name;
}

// `up` starts true, so the first letter is capitalised. Separators are dropped, and a run of them
// acts as one. Only ASCII lower-case letters are raised.
std::string camel_name(std::string_view wire) {
  std::string out;
  bool up = true;
  for (char c : wire) {
    if (c == '_' || c == '-') {
      up = true;
      continue;
    }
    if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += c;
    up = false;
  }
  return out;
}

}  // namespace qel::json

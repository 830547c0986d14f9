#pragma once
// Debug-form primitives: the one-line structural rendering of values.
//
// The typed renderer (debug_string, record.hpp) writes records as
// `Name { field: value, .. }`, wrappers as `Name(value)`, enumeration variants
// by name, optional values as None / Some(..), lists as [a, b]; these are the
// leaf forms it uses.

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::json {

// A double-quoted text. Printable characters are written as they are, except
// `"` and `\`, which get a backslash; NUL, tab, line feed and carriage return
// are \0 \t \n \r; every other character that is not printable, and every
// combining mark above U+02FF, is written as \u{hex} (lower-case, no leading
// zeros). A byte that is not UTF-8 is written as \u{fffd}.
void debug_text(std::string& out, std::string_view text);
void debug_unsigned(std::string& out, std::uint64_t n);
void debug_signed(std::string& out, std::int64_t n);
// Decimal between 1e-4 and 1e16 with at least one fraction digit (1.0), else
// exponent form (1e16, 1.5e-5); shortest round-trip digits.
void debug_float(std::string& out, double f);
inline void debug_bool(std::string& out, bool b) { out += b ? "true" : "false"; }
// A span of time as a decimal number and a unit: "s" from one second up, else
// "ms" from one millisecond, else "µs" from one microsecond, else "ns". The
// part below the unit follows a '.' with its trailing zeros dropped, and no
// '.' when it is zero: 1.5s, 250ms, 1.000001s, 0ns. `nanos` is below 1e9.
void debug_duration(std::string& out, std::uint64_t secs, std::uint32_t nanos);

// The debug name of an enumeration value that has none of its own: the wire
// name's words (split at '_' and '-') capitalised and joined: "pending_ack" ->
// "PendingAck", "add-details" -> "AddDetails".
[[nodiscard]] std::string camel_name(std::string_view wire);

// Classification used by debug_text, exposed for tests.
[[nodiscard]] bool is_printable(char32_t c) noexcept;
[[nodiscard]] bool is_grapheme_extend(char32_t c) noexcept;

}  // namespace qel::json

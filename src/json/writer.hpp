#pragma once
// Compact JSON writing primitives. The typed writer (to_json, record.hpp)
// is built from these.

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::json {

// A JSON string: `"` and `\` escaped with a backslash, \b \f \n \r \t, other
// control characters as lower-case \u00XX, everything else as raw UTF-8.
void write_string(std::string& out, std::string_view text);
void write_unsigned(std::string& out, std::uint64_t n);
void write_signed(std::string& out, std::int64_t n);
// Shortest round-trip digits; integral values keep ".0" (100.0); exponent form
// from 1e16 up and below 1e-5 (1e16, 1.5e-7); -0.0 stays "-0.0". A value that
// is not finite is written as null.
void write_float(std::string& out, double f);
inline void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void write_null(std::string& out) { out += "null"; }

}  // namespace qel::json

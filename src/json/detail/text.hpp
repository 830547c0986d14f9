#pragma once
// Internal helpers shared by the facility's .cpp files and templates.

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::json::detail {

// A float as the error texts show it: every digit of the shortest round-trip
// form written out, never an exponent, no fraction part when there is none
// (1.5, 3, 100000000000000000000, 0.0000001, -0). Unlike the writer's form.
void float_display(std::string& out, double f);

// The wire name's words (split at '_' and '-') capitalised and joined:
// "pending_ack" -> "PendingAck", "add-details" -> "AddDetails".
[[nodiscard]] std::string camel_name(std::string_view wire);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool valid_utf8(std::string_view s) noexcept;

// Decodes the character at s[i] and advances i past it; false (i advanced by
// one byte) when the bytes there are not well-formed UTF-8.
[[nodiscard]] bool decode_utf8(std::string_view s, std::size_t& i, char32_t& c) noexcept;

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace qel::json::detail

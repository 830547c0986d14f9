#pragma once
// Debug forms of values that have no type of their own here but occur as
// fields of later records. Each appends its one-line form, unquoted; a record
// uses one through a codec (record.hpp `.codec<C>()`) or a json_debug.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qel {

// A decimal number and a unit: "s" from one second up, else "ms" from one
// millisecond, else "µs" from one microsecond, else "ns". The part below the
// unit follows a '.' with its trailing zeros dropped, and no '.' when it is
// zero: 1.5s, 250ms, 1.000001s, 0ns. A negative duration gets a '-' before
// the form of its magnitude.
void debug_duration(std::string& out, std::chrono::nanoseconds duration);

// An IP socket address: `ip` of 4 bytes renders as dotted decimal, of 16
// bytes as an IPv6 address in square brackets (lower-case hexadecimal, the
// first longest run of two or more zero groups written "::", an IPv4-mapped
// address as ::ffff:a.b.c.d); then ':' and the port. 127.0.0.1:8080,
// [::1]:8080. Also the address's usual text form. Any other length of `ip`
// renders as the port alone after ':'.
void debug_socket_address(std::string& out, std::span<const std::uint8_t> ip, std::uint16_t port);

// An address already in text form and a port, framed as above: the text in
// square brackets when it is an IPv6 address (holds a ':'), then ':' and the
// port. The text is taken as it is written: 127.0.0.1:8080, [0:0::1]:8080.
void debug_socket_address_text(std::string& out, std::string_view ip, std::uint16_t port);

}  // namespace qel

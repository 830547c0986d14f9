/*
 * Builds one-line debug text for durations and socket addresses. The IPv4 and IPv6 helpers write
 * the address text, and debug_socket_address hands that text to debug_socket_address_text, which
 * adds brackets and the port. debug_duration splits a signed count into a sign, whole seconds and
 * the remaining nanoseconds for json::debug_duration.
 */
#include "core/debug_forms.hpp"

#include <array>
#include <cstddef>

#include "json/debug.hpp"

namespace qel {
namespace {

void append_decimal(std::string& out, std::uint64_t n) { out += std::to_string(n); }

void append_ipv4(std::string& out, std::span<const std::uint8_t> ip) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) out += '.';
    append_decimal(out, ip[i]);
  }
}

void append_hex_group(std::string& out, std::uint16_t group) {
  constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  // Leading zero digits are skipped, but the last digit always prints: 0x0db8 gives "db8" and 0
  // gives "0".
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (group >> shift) & 0xF;
    if (digit == 0 && !started && shift > 0) continue;
    started = true;
    out += kDigits[digit];
  }
}

void append_ipv6(std::string& out, std::span<const std::uint8_t> ip) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((ip[2 * i] << 8) | ip[2 * i + 1]);
  }
  // Five zero groups followed by 0xffff mark an IPv4-mapped address, which prints its last four
  // bytes in dotted form.
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                      groups[5] == 0xFFFF;
  if (mapped) {
    out += "::ffff:";
    append_ipv4(out, ip.subspan(12, 4));
    return;
  }
  // The first longest run of zero groups, if it is at least two long.
  std::size_t best_start = 0;
  std::size_t best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict > keeps the first run on a tie. In 2001:db8:0:0:1:0:0:1 both runs have length
    // two, and the output is 2001:db8::1:0:0:1.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0" rather than compressed.
  if (best_len < 2) best_len = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (best_len && i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // No ':' is added right after the "::". Thus ::1, which has seven zero groups, prints as "::1"
    // rather than ":::1", and all-zero prints as "::".
    if (i && !(best_len && i == best_start + best_len)) out += ':';
    append_hex_group(out, groups[i]);
  }
}

}  // namespace

void debug_duration(std::string& out, std::chrono::nanoseconds duration) {
  std::uint64_t nanos = 0;
  if (duration.count() < 0) {
    out += '-';
    // Negating in unsigned arithmetic gives the magnitude even for the most negative count, whose
    // positive value does not fit in int64.
    nanos = static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(duration.count());
  } else {
    nanos = static_cast<std::uint64_t>(duration.count());
  }
  json::debug_duration(out, nanos / 1'000'000'000, static_cast<std::uint32_t>(nanos % 1'000'000'000));
}

void debug_socket_address(std::string& out, std::span<const std::uint8_t> ip, std::uint16_t port) {
  std::string text;
  if (ip.size() == 4) {
    append_ipv4(text, ip);
  } else if (ip.size() == 16) {
    append_ipv6(text, ip);
  }
  // Any other length leaves text empty, so only ':' and the port are written.
  debug_socket_address_text(out, text, port);
}

void debug_socket_address_text(std::string& out, std::string_view ip, std::uint16_t port) {
  const bool v6 = ip.find(':') != std::string_view::npos;
  if (v6) out += '[';
  out += ip;
  if (v6) out += ']';
  out += ':';
  append_decimal(out, port);
}

}  // namespace qel

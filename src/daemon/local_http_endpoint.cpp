/*
 * Parses and classifies endpoint socket address text: a bracketed IPv6 or a plain IPv4 address,
 * then ':' and a decimal port. The IPv4 and IPv6 parsers only validate the text and yield bytes.
 * The parsed address keeps the text as written. is_loopback parses that text again and compares
 * bytes, so "::0001" and "::1" both count as loopback.
 */
#include "daemon/local_http_endpoint.hpp"

#include <array>

#include "core/debug_forms.hpp"

namespace qel::daemon {
namespace {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Returning -1 for a non-hex character lets parse_ipv6 reject the whole piece.
  return -1;
}

// Four decimal octets of one to three digits, without leading zeros.
std::optional<Ipv4Bytes> parse_ipv4(std::string_view text) {
  Ipv4Bytes out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && is_digit(text[digits])) {
      // Rejects a fourth digit, and any digit after a leading '0' ("01", "0255"); a lone "0" still
      // passes.
      if (digits == 3 || (digits == 1 && text[0] == '0')) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    // Checked after the loop, so "256" is read in full before it fails; three digits cap value at
    // 999, so it cannot overflow.
    if (digits == 0 || value > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

// Up to eight groups of one to four hex digits separated by ':', one "::"
// standing for at least one zero group, and optionally a dotted IPv4 address
// in place of the last two groups.
std::optional<Ipv6Bytes> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> head{};
  std::array<std::uint16_t, 8> tail{};
  std::size_t heads = 0;
  std::size_t tails = 0;
  bool gap = false;
  // push refuses a ninth group; groups before the "::" go to head, groups after it go to tail.
  const auto push = [&](std::uint16_t group) {
    if (heads + tails == 8) return false;
    (gap ? tail[tails++] : head[heads++]) = group;
    return true;
  };
  if (text.starts_with("::")) {
    gap = true;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      const auto v4 = parse_ipv4(piece);
      if (!v4 || !push(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1])) ||
          !push(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]))) {
        return std::nullopt;
      }
      break;
    }
    // An empty piece rejects forms like ":::" and a leading single ':' such as ":1::".
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned group = 0;
    for (char c : piece) {
      const int digit = hex_value(c);
      if (digit < 0) return std::nullopt;
      group = group * 16 + static_cast<unsigned>(digit);
    }
    if (!push(static_cast<std::uint16_t>(group))) return std::nullopt;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon);
    if (text.starts_with("::")) {
      // A second "::" is ambiguous about how many zeros each one stands for, so it is refused.
      if (gap) return std::nullopt;
      gap = true;
      text.remove_prefix(2);
    } else {
      text.remove_prefix(1);
      if (text.empty()) return std::nullopt;  // a single trailing ':'
    }
  }
  // With a gap, at least one zero group must remain, so at most seven groups may be written;
  // without a gap, exactly eight are needed.
  if (gap ? heads + tails > 7 : heads != 8) return std::nullopt;
  Ipv6Bytes out{};
  const auto put = [&](std::size_t at, std::uint16_t group) {
    out[2 * at] = static_cast<std::uint8_t>(group >> 8);
    out[2 * at + 1] = static_cast<std::uint8_t>(group & 0xff);
  };
  for (std::size_t i = 0; i < heads; ++i) put(i, head[i]);
  // Tail groups are right-aligned and the slots between stay zero, so "1::2" puts 1 in group 0 and
  // 2 in group 7.
  for (std::size_t i = 0; i < tails; ++i) put(8 - tails + i, tail[i]);
  return out;
}

// Decimal digits (leading zeros allowed) up to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so "65536" fails on its last digit and value never grows past
    // 655359.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool is_v6_text(std::string_view ip) { return ip.find(':') != std::string_view::npos; }

}  // namespace

std::string socket_address_text(const SocketAddress& address) {
  std::string out;
  debug_socket_address_text(out, address.ip, address.port);
  return out;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  std::string_view ip;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // The ']' must be followed directly by ':'; "[::1]8080" and "[::1]" both fail, and the size
    // check comes before the index.
    if (close == std::string_view::npos || close + 1 == text.size() || text[close + 1] != ':') return std::nullopt;
    ip = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (!parse_ipv6(ip)) return std::nullopt;
  } else {
    // Splits at the first ':'; an unbracketed IPv6 address such as "::1:80" leaves an empty or
    // undotted ip, so parse_ipv4 fails.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    ip = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!parse_ipv4(ip)) return std::nullopt;
  }
  const auto number = parse_port(port);
  if (!number) return std::nullopt;
  return SocketAddress{std::string(ip), *number};
}

bool is_loopback(const SocketAddress& address) {
  // Any ':' marks IPv6 text, which parse_socket_address stores without its brackets.
  if (is_v6_text(address.ip)) {
    const auto bytes = parse_ipv6(address.ip);
    constexpr Ipv6Bytes kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes && *bytes == kLoopback;
  }
  const auto bytes = parse_ipv4(address.ip);
  return bytes && (*bytes)[0] == 127;
}

}  // namespace qel::daemon

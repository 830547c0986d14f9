#pragma once
// Where and how to reach the daemon: the endpoint that its endpoint record
// names, and the reader that produces it. The transport calls the reader
// afresh for every attempt and every probe, so a daemon that restarts, moves
// or rotates its capability is followed from the next attempt on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/http_runtime_error.hpp"
#include "json/codec.hpp"

namespace qel::daemon {

// A daemon instance, the 128-bit value of its ULID; the key of the client cache.
struct DaemonInstanceId {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const DaemonInstanceId&, const DaemonInstanceId&) = default;
};

// A socket address: an IPv4 address in dotted form or an IPv6 address
// (without brackets), and a port.
struct SocketAddress {
  std::string ip;
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// "127.0.0.1:8080", or "[::1]:8080" for an IPv6 address.
[[nodiscard]] std::string socket_address_text(const SocketAddress& address);

// The text form above read back: an IPv4 address of four decimal octets
// (no leading zeros), or an IPv6 address in square brackets (groups of up to
// four hex digits, one "::" at most, a dotted IPv4 tail allowed, no zone),
// then ':' and a decimal port up to 65535. Nothing is trimmed. The address
// keeps the text as written.
[[nodiscard]] std::optional<SocketAddress> parse_socket_address(std::string_view text);

// The text of every socket address that fails to parse.
inline constexpr std::string_view kInvalidSocketAddressText = "invalid socket address syntax";

// Loopback: an IPv4 address in 127.0.0.0/8, or the IPv6 address ::1 itself
// (an IPv4-mapped form such as ::ffff:127.0.0.1 is not). An address that does
// not parse is not loopback.
[[nodiscard]] bool is_loopback(const SocketAddress& address);

// The endpoint to use for one attempt. capability_text is the capability's
// 43-character base64url form, the value of the capability header; it is a
// secret and is never logged.
struct LocalHttpEndpoint {
  SocketAddress address;
  std::string capability_text;
  DaemonInstanceId daemon_instance_id;
};

// Reads and checks the endpoint record at the given path (and the owner
// record beside it). An absent record is ConnectFailed; every other problem
// Local. Called from any thread, possibly from several at once.
using EndpointRecordReader = std::function<HttpResult<LocalHttpEndpoint>(const std::filesystem::path& record_path)>;

}  // namespace qel::daemon

// In JSON the text form as a string; another JSON type is refused as not a
// "socket address". The debug form is the text, unquoted.
template <>
struct qel::json::Codec<qel::daemon::SocketAddress> {
  static bool read(Reader& r, daemon::SocketAddress& out) {
    std::string_view text;
    if (!r.read_string(text, "socket address")) return false;
    auto parsed = daemon::parse_socket_address(text);
    if (!parsed) return r.fail(std::string(daemon::kInvalidSocketAddressText));
    out = std::move(*parsed);
    return true;
  }
  static bool read(const BufferedValue& v, daemon::SocketAddress& out, Error& e) {
    if (v.kind() != BufferedValue::Kind::String) {
      e = Error{invalid_type(found_of(v), "socket address"), std::nullopt};
      return false;
    }
    auto parsed = daemon::parse_socket_address(v.as_string());
    if (!parsed) {
      e = Error{std::string(daemon::kInvalidSocketAddressText), std::nullopt};
      return false;
    }
    out = std::move(*parsed);
    return true;
  }
  static void write(std::string& out, const daemon::SocketAddress& v) {
    write_string(out, daemon::socket_address_text(v));
  }
  static void debug(std::string& out, const daemon::SocketAddress& v) { out += daemon::socket_address_text(v); }
};

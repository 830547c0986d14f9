#pragma once
// Where and how to reach the daemon: the endpoint that its endpoint record
// names, and the reader that produces it. The transport calls the reader
// afresh for every attempt and every probe, so a daemon that restarts, moves
// or rotates its capability is followed from the next attempt on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "daemon/http_runtime_error.hpp"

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

#pragma once
// RadizReceiverLease: the daemon's record of one radiz receiver's lease, the
// reply to a receiver lookup. Only read.
//
// JSON form: an object (keys matched exactly, unknown keys skipped, a
// repeated key refused, the first five required) or an array of the six
// values in this order, the last of which may be left off ("struct
// RadizReceiverLease with 6 elements"):
//   endpoint           "127.0.0.1:4100" or "[::1]:4100"; text that does not
//                      parse is refused, another JSON type as not a "socket address"
//   capability         43 characters of unpadded base64url
//   owner_generation   ULID text
//   registered_at, last_seen_at, unreachable_since
//                      RFC 3339 text; unreachable_since null, absent or left
//                      off the array is none
//
// The capability is a secret: the debug form shows it as
// LocalCapability([REDACTED]), and nothing here writes or logs it.
//
// A lookup reply is read as std::optional<RadizReceiverLease>: the body null
// (blanks around it allowed) is no lease, any other body is one lease.

#include <optional>

#include "core/capability.hpp"
#include "core/names.hpp"
#include "daemon/local_http_endpoint.hpp"
#include "json/record.hpp"

namespace qel::daemon {

struct RadizReceiverLease {
  SocketAddress endpoint;
  LocalCapability capability;
  OwnerGeneration owner_generation;
  IsoTimestamp registered_at;
  IsoTimestamp last_seen_at;
  std::optional<IsoTimestamp> unreachable_since;
  friend bool operator==(const RadizReceiverLease&, const RadizReceiverLease&) = default;
};

constexpr auto describe_json(json::tag<RadizReceiverLease>) {
  using L = RadizReceiverLease;
  return json::record<L>("RadizReceiverLease", json::field("endpoint", &L::endpoint),
                         json::field("capability", &L::capability),
                         json::field("owner_generation", &L::owner_generation),
                         json::field("registered_at", &L::registered_at),
                         json::field("last_seen_at", &L::last_seen_at),
                         json::field("unreachable_since", &L::unreachable_since).defaulted());
}

}  // namespace qel::daemon

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::daemon::RadizReceiverLease)

#pragma once
// The route table and the encoder that turns a DaemonRequest into the HTTP
// request the daemon expects: method, path, header lines and body. The
// encoder knows nothing of addresses, connections or capabilities; the
// transport adds those.
//
// Bodies: the compact JSON of the payload (requests.hpp, control_requests.hpp);
// RuntimeReload sends the four bytes "null"; Search sends no body and carries
// its payload as unpadded base64url JSON in the query, "?request=<text>".
// Header lines: "Content-Type: application/json" first, for every kind
// (bodiless Search and the GET routes included), then each extra header as
// "<name>: <value>" in the order given.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/request_encoder.hpp"
#include "daemon/request_kind.hpp"
#include "daemon/shared_http.hpp"

namespace qel::daemon {

// One row of the route table. route_id is the daemon's own number for the
// route; the client neither sends nor reads it.
struct DaemonRoute {
  std::string_view method;
  std::string_view path;
  std::uint64_t route_id = 0;
};

// Indexed by DaemonRequestKind.
inline constexpr std::array<DaemonRoute, kDaemonRequestKindCount> kDaemonRoutes = {{
#define QEL_DAEMON_REQUEST_KIND(kind, method, path, route_id, reply_label) {method, path, route_id},
#include "daemon/request_kinds.def"
#undef QEL_DAEMON_REQUEST_KIND
}};

[[nodiscard]] constexpr const DaemonRoute& daemon_route(DaemonRequestKind kind) noexcept {
  return kDaemonRoutes[index_of(kind)];
}

// An extra header: name and value.
struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// The encoded request. Fails only when a path in the payload (a home,
// current, file or template directory) is not valid UTF-8:
// QEL_SERIALIZATION_FAILED, "json error: path contains invalid UTF-8
// characters", no cause; nothing partial is returned.
[[nodiscard]] Result<SharedHttpRequest> encode_daemon_request(const DaemonRequest& request,
                                                              std::span<const HeaderField> extra_headers);

// The encoder one transport execution calls with its request id: the request
// encoded with the one extra header "X-QEL-Request-Id: <id>". It refers to
// `request`, which must outlive it.
[[nodiscard]] RequestEncoder daemon_request_encoder(const DaemonRequest& request);

}  // namespace qel::daemon

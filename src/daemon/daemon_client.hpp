#pragma once
// The entry points through which the radiz runtime reaches the daemon client:
// where the daemon's endpoint record lives (refusing a socket override), and
// the check of the requested local transport (loopback TCP is the only
// transport there is), and the blocking runner that carries one request
// through a transport from synchronous code.

#include <filesystem>
#include <memory>

#include "core/error.hpp"
#include "daemon/daemon_transport.hpp"
#include "platform/environment.hpp"

namespace qel::daemon {

// {profile}/.qel/daemon/local-http.json; "QEL_HOME" plays no part. Reads no
// file. Errors: "QEL_DAEMON_SOCKET" set and not empty (any content),
// QEL_SOCKET_OVERRIDE_FORBIDDEN "QEL_DAEMON_SOCKET cannot override the host
// singleton endpoint"; no profile folder, the error of daemon_runtime_paths; a
// path that is empty or not valid UTF-8, QEL_MESSAGE_VALIDATION_FAILED "daemon
// local IPC endpoint must not be empty" / "... must be valid UTF-8 at the QEL
// boundary".
[[nodiscard]] Result<std::filesystem::path> local_http_endpoint_record_path(const platform::Environment& env);

// "QEL_LOCAL_TRANSPORT" unset (or not valid UTF-8), empty, or exactly "tcp"
// passes, and a DEBUG event "selected daemon local transport" (target
// "qel_daemon_client::local_transport", fields transport "tcp" and
// local_transport_override "unset", "explicitly_empty" or "explicit") is
// emitted. Any other value: QEL_MESSAGE_VALIDATION_FAILED "QEL_LOCAL_TRANSPORT
// must be `tcp` on this platform; received `{value}`".
[[nodiscard]] Result<void> check_local_transport_override(const platform::Environment& env);

// Carries one request through the transport and blocks the calling thread
// until it is answered or fails; safe from any thread. The time it may take
// is bounded by the transport's request budget. A daemon error reply comes
// back as the Error variant; transport and decoding errors pass unchanged.
[[nodiscard]] Result<DaemonResponse> call_daemon_blocking(std::shared_ptr<const DaemonTransport> transport,
                                                          DaemonRequest request);

// Code 50, "transport returned an unexpected response for `<label>`: " and
// the response's debug form, the recovery line, no cause.
[[nodiscard]] QelError unexpected_response_error(std::string_view label, DaemonResponse response);

}  // namespace qel::daemon

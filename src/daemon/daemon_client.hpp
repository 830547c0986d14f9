#pragma once
// The entry points through which the radiz runtime reaches the daemon client:
// where the daemon's endpoint record lives (refusing a socket override), and
// the check of the requested local transport. Loopback TCP is the only
// transport there is.
//
// The blocking runner that carries one daemon request through a transport
// from synchronous code (call_daemon_blocking) joins these once the daemon
// request and response types exist; a transport for it is made with
// new_loopback_http_transport (loopback_transport.hpp) from the path below.

#include <filesystem>

#include "core/error.hpp"
#include "platform/environment.hpp"

namespace qel::daemon {

// {profile}/.qel/daemon/local-http.json; "QEL_HOME" plays no part. Reads no
// file. Errors: "QEL_DAEMON_SOCKET" set and not empty (any content), code 15
// "QEL_DAEMON_SOCKET cannot override the host singleton endpoint"; no profile
// folder, the error of daemon_runtime_paths; a path that is empty or not
// valid UTF-8, code 50 "daemon local IPC endpoint must not be empty" / "...
// must be valid UTF-8 at the QEL boundary".
[[nodiscard]] Result<std::filesystem::path> local_http_endpoint_record_path(const platform::Environment& env);

// "QEL_LOCAL_TRANSPORT" unset (or not valid UTF-8), empty, or exactly "tcp"
// passes, and a DEBUG event "selected daemon local transport" (target
// "qel_daemon_client::local_transport", fields transport "tcp" and
// local_transport_override "unset", "explicitly_empty" or "explicit") is
// emitted. Any other value: code 50 "QEL_LOCAL_TRANSPORT must be `tcp` on
// this platform; received `{value}`".
[[nodiscard]] Result<void> check_local_transport_override(const platform::Environment& env);

}  // namespace qel::daemon

// The debug form of DaemonResponse, instantiated once.

#include "daemon/daemon_response.hpp"

QEL_JSON_INSTANTIATE_DEBUG_ENTRY_POINT(::qel::daemon::DaemonResponse)

#pragma once
// The session's daemon transport and the label of its kind.

#include <chrono>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "daemon/daemon_transport.hpp"
#include "platform/environment.hpp"

namespace qel::session {

// The request budget of a session's transport: 3 s 250 ms.
inline constexpr std::chrono::nanoseconds kSessionRequestBudget =
    std::chrono::seconds(3) + std::chrono::milliseconds(250);

inline constexpr std::string_view kTcpLoopbackLabel = "tcp_loopback";

// A loopback transport over the daemon's endpoint record (its path from the
// profile folder); the errors of the record path and of the transport's
// construction pass unchanged. Reads no file and opens no connection.
[[nodiscard]] Result<std::shared_ptr<const daemon::DaemonTransport>> connect_loopback_client(
    const platform::Environment& env);

// "tcp_loopback" when the local transport override allows it, else the
// override's error (QEL_MESSAGE_VALIDATION_FAILED).
[[nodiscard]] Result<std::string_view> local_transport_label(const platform::Environment& env);

}  // namespace qel::session

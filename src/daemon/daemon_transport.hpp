#pragma once
// DaemonTransport: the one interface through which every daemon request goes.
// A transport is immutable and shared by counted reference (a session and its
// lease client hold the same one); calls from several threads may overlap.
// The loopback HTTP implementation is LoopbackDaemonTransport
// (loopback_daemon_transport.hpp); callers that only send need this header.

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/error.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/daemon_response.hpp"

namespace qel::daemon {

class DaemonTransport {
 public:
  virtual ~DaemonTransport() = default;

  // Carries one request to the daemon and returns its decoded reply. A daemon
  // error reply is the Error variant, not a failure of the call.
  [[nodiscard]] virtual Result<DaemonResponse> send(DaemonTransportRequest request) const = 0;
};

// A LoopbackDaemonTransport over new_loopback_http_transport (same checks and
// errors), reading the endpoint record at the given path.
[[nodiscard]] Result<std::shared_ptr<const DaemonTransport>> new_loopback_daemon_transport(
    std::filesystem::path endpoint_record_path, std::chrono::nanoseconds request_budget);

}  // namespace qel::daemon

#pragma once
// DaemonTransport: the one interface through which every daemon request goes,
// and its loopback HTTP implementation. A transport is immutable and shared
// by counted reference (a session and its lease client hold the same one);
// calls from several threads may overlap.

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/error.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/daemon_response.hpp"
#include "daemon/loopback_transport.hpp"

namespace qel::daemon {

class DaemonTransport {
 public:
  virtual ~DaemonTransport() = default;

  // Carries one request to the daemon and returns its decoded reply. A daemon
  // error reply is the Error variant, not a failure of the call.
  [[nodiscard]] virtual Result<DaemonResponse> send(DaemonTransportRequest request) const = 0;
};

// The request goes back to its DaemonRequest form, is encoded with the
// execution's request id, runs within the transport's budget (probe and one
// retry included) and its reply is decoded by the request's kind.
class LoopbackDaemonTransport final : public DaemonTransport {
 public:
  explicit LoopbackDaemonTransport(std::shared_ptr<const LoopbackHttpTransport> http);

  [[nodiscard]] Result<DaemonResponse> send(DaemonTransportRequest request) const override;

  [[nodiscard]] const LoopbackHttpTransport& http() const noexcept { return *http_; }

 private:
  std::shared_ptr<const LoopbackHttpTransport> http_;
};

// A loopback daemon transport over new_loopback_http_transport (same checks
// and errors), reading the endpoint record at the given path.
[[nodiscard]] Result<std::shared_ptr<const DaemonTransport>> new_loopback_daemon_transport(
    std::filesystem::path endpoint_record_path, std::chrono::nanoseconds request_budget);

}  // namespace qel::daemon

#pragma once
// LoopbackDaemonTransport: the DaemonTransport over loopback HTTP. It turns a
// request into its encoded HTTP form, has the LoopbackHttpTransport carry it
// within the budget (probe and one retry included), and decodes the reply by
// the request's kind.

#include <memory>

#include "daemon/daemon_transport.hpp"
#include "daemon/loopback_transport.hpp"

namespace qel::daemon {

// The request goes back to its DaemonRequest form, is encoded with the
// execution's request id, runs within the transport's budget and its reply
// is decoded by the request's kind.
class LoopbackDaemonTransport final : public DaemonTransport {
 public:
  explicit LoopbackDaemonTransport(std::shared_ptr<const LoopbackHttpTransport> http);

  [[nodiscard]] Result<DaemonResponse> send(DaemonTransportRequest request) const override;

  [[nodiscard]] const LoopbackHttpTransport& http() const noexcept { return *http_; }

 private:
  std::shared_ptr<const LoopbackHttpTransport> http_;
};

}  // namespace qel::daemon

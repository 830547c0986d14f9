/*
 * Adapts DaemonTransport to loopback HTTP. Each send rebuilds the DaemonRequest and passes its
 * encoder to the shared LoopbackHttpTransport. The reply is then decoded against what that request
 * expects.
 */
#include "daemon/loopback_daemon_transport.hpp"

#include <utility>

#include "daemon/reply_decoding.hpp"
#include "daemon/request_encoding.hpp"

namespace qel::daemon {

LoopbackDaemonTransport::LoopbackDaemonTransport(std::shared_ptr<const LoopbackHttpTransport> http)
    : http_(std::move(http)) {}

Result<DaemonResponse> LoopbackDaemonTransport::send(DaemonTransportRequest request) const {
  const DaemonRequest daemon_request = from_transport_request(std::move(request));
  // The expected kind and acknowledgement flag are fixed before sending. The decoder captures them
  // by reference, which is valid because execute calls the decoder before it returns.
  const ExpectedReply expected{daemon_request.kind(), acknowledges_message(daemon_request)};
  return http_->execute(daemon_request_encoder(daemon_request), [&expected](SharedHttpResponse&& reply) {
    return decode_daemon_response(expected, reply);
  });
}

Result<std::shared_ptr<const DaemonTransport>> new_loopback_daemon_transport(std::filesystem::path endpoint_record_path,
                                                                             std::chrono::nanoseconds request_budget) {
  QEL_ASSIGN_OR_RETURN(std::shared_ptr<const LoopbackHttpTransport> http,
                       new_loopback_http_transport(std::move(endpoint_record_path), request_budget));
  return std::shared_ptr<const DaemonTransport>(std::make_shared<LoopbackDaemonTransport>(std::move(http)));
}

}  // namespace qel::daemon

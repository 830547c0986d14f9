/*
 * Each operation wraps its request in a DaemonRequest variant and passes it to call_daemon, which
 * sends it through the transport and returns a daemon Error reply as the error. expect_reply then
 * checks that the reply is the variant belonging to the operation and moves its payload out; a
 * reply of another kind becomes the unexpected-response error carrying the operation's label. No
 * state is shared between calls.
 */
#include "session/session_operations.hpp"

#include <string>
#include <utility>
#include <variant>

#include "daemon/daemon_client.hpp"

namespace qel::session {
namespace {

using daemon::DaemonRequest;
using daemon::DaemonResponse;

// The payload of the reply variant Kind, or the wrong-reply error.
template <class Kind>
Result<Kind> expect_reply(std::string_view label, Result<DaemonResponse> reply) {
  // A transport failure or daemon error reply returns here unchanged.
  QEL_ASSIGN_OR_RETURN(DaemonResponse response, std::move(reply));
  if (auto* wanted = std::get_if<Kind>(&response.value)) return std::move(*wanted);
  // The whole response is handed over so the error can show its debug form.
  return daemon::unexpected_response_error(label, std::move(response));
}

}  // namespace

Result<DaemonResponse> call_daemon(DaemonRequest request, const daemon::DaemonTransport& transport) {
  QEL_ASSIGN_OR_RETURN(DaemonResponse response, transport.send(daemon::into_transport_request(std::move(request))));
  // Only the Error variant is unwrapped here; every other kind is left for expect_reply to check.
  if (auto* error = std::get_if<DaemonResponse::Error>(&response.value)) return std::move(error->payload);
  return response;
}

Result<daemon::SendReply> write_operation(daemon::SendRequest request,
                                          std::shared_ptr<const daemon::DaemonTransport> transport) {
  // This owned reference keeps the transport alive for the whole call, even if
  // refresh_session_client replaces the session's client meanwhile.
  const std::shared_ptr<const daemon::DaemonTransport> held = std::move(transport);
  QEL_ASSIGN_OR_RETURN(
      auto sent, expect_reply<DaemonResponse::Send>(
                     kWriteOperationLabel, call_daemon(DaemonRequest{DaemonRequest::Send{std::move(request)}}, *held)));
  return std::move(sent.payload);
}

Result<wire::ReadOutcome> read_operation(DaemonRequest receive_request, const daemon::DaemonTransport& transport) {
  QEL_ASSIGN_OR_RETURN(auto received, expect_reply<DaemonResponse::Receive>(
                                          kReadOperationLabel, call_daemon(std::move(receive_request), transport)));
  return std::move(received.payload).take();
}

Result<wire::ListOutcome> list_operation(daemon::ListRequest request, const daemon::DaemonTransport& transport) {
  QEL_ASSIGN_OR_RETURN(auto listed,
                       expect_reply<DaemonResponse::List>(
                           kListOperationLabel, call_daemon(DaemonRequest{DaemonRequest::List{std::move(request)}},
                                                            transport)));
  return std::move(listed.payload);
}

}  // namespace qel::session

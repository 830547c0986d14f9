/*
 * Implements the daemon-backed lease client and the bounded runner for lease calls. Each
 * DaemonLeaseClient method packs its arguments into the request alternative for its route and
 * passes it to call_lease_route, which makes one blocking daemon call and sorts the reply.
 * run_lease_call runs any such call through call_on_helper and turns each way the wait can end
 * into a Result with a message that carries the label.
 */
#include "radiz/lease_client.hpp"

#include <string>
#include <utility>
#include <variant>

#include "core/debug_forms.hpp"
#include "daemon/daemon_client.hpp"
#include "radiz/helper_call.hpp"

namespace qel::radiz {
namespace {

// One lease request through the transport; only the reply `Expected` is success.
template <class Expected>
Result<void> call_lease_route(const std::shared_ptr<const daemon::DaemonTransport>& transport,
                              daemon::DaemonRequest request, std::string_view reply_label) {
  // A transport failure returns here, before any reply is looked at.
  QEL_ASSIGN_OR_RETURN(daemon::DaemonResponse response, daemon::call_daemon_blocking(transport, std::move(request)));
  // Only the alternative named by Expected counts as success; a success reply of another route,
  // such as a refresh reply to a register request, falls through to the unexpected-response error.
  if (std::holds_alternative<Expected>(response.value)) return {};
  // A daemon error reply is returned as its own payload, unchanged.
  if (auto* error = std::get_if<daemon::DaemonResponse::Error>(&response.value)) return std::move(error->payload);
  return daemon::unexpected_response_error(reply_label, std::move(response));
}

}  // namespace

DaemonLeaseClient::DaemonLeaseClient(std::shared_ptr<const daemon::DaemonTransport> transport)
    : transport_(std::move(transport)) {}

Result<void> DaemonLeaseClient::register_radiz_receiver(TeamName team, AgentName agent, daemon::SocketAddress endpoint,
                                                        LocalCapability capability,
                                                        OwnerGeneration owner_generation) const {
  using Request = daemon::DaemonRequest::RadizReceiverRegister;
  Request request{daemon::RadizReceiverRegisterRequest{std::move(team), std::move(agent), std::move(endpoint),
                                                       std::move(capability), std::move(owner_generation)}};
  return call_lease_route<daemon::DaemonResponse::RadizReceiverRegister>(
      transport_, daemon::DaemonRequest{std::move(request)}, "radiz receiver register");
}

Result<void> DaemonLeaseClient::refresh_radiz_receiver(TeamName team, AgentName agent,
                                                       OwnerGeneration owner_generation) const {
  using Request = daemon::DaemonRequest::RadizReceiverRefresh;
  Request request{daemon::RadizReceiverLeaseRequest{std::move(team), std::move(agent), std::move(owner_generation)}};
  return call_lease_route<daemon::DaemonResponse::RadizReceiverRefresh>(
      transport_, daemon::DaemonRequest{std::move(request)}, "radiz receiver refresh");
}

Result<void> DaemonLeaseClient::unregister_radiz_receiver(TeamName team, AgentName agent,
                                                          OwnerGeneration owner_generation) const {
  using Request = daemon::DaemonRequest::RadizReceiverUnregister;
  Request request{daemon::RadizReceiverLeaseRequest{std::move(team), std::move(agent), std::move(owner_generation)}};
  return call_lease_route<daemon::DaemonResponse::RadizReceiverUnregister>(
      transport_, daemon::DaemonRequest{std::move(request)}, "radiz receiver unregister");
}

Result<void> run_lease_call(std::string_view label, std::function<Result<void>()> call) {
  // The call is moved into the helper, which may outlive this wait, so anything it captures must
  // stay valid on its own after a timeout.
  auto outcome = call_on_helper<Result<void>>({std::string(kLeaseCallThreadName), kLeaseCallWait, std::move(call)});
  // The message starts as "radiz " plus the label, so "lease_refresh" gives "radiz lease_refresh",
  // which each case below extends.
  std::string text = "radiz ";
  text += label;
  switch (outcome.end) {
    case HelperWaitEnd::Returned: return std::move(*outcome.value);
    case HelperWaitEnd::NotSpawned:
      return QelError::make(QelErrorCode::DaemonUnavailable, "failed to spawn " + text + " helper");
    case HelperWaitEnd::TimedOut:
      text += " exceeded the ";
      // debug_duration appends the length of kLeaseCallWait, so the message shows the same limit
      // the wait used.
      debug_duration(text, kLeaseCallWait);
      text += " bounded deadline";
      return QelError::make(QelErrorCode::WaitTimeout, text);
    // An exception in the call and a helper that ended otherwise are reported the same way, both
    // as DaemonUnavailable.
    case HelperWaitEnd::Failed:
    case HelperWaitEnd::Disconnected:
      return QelError::make(QelErrorCode::DaemonUnavailable, text + " helper disconnected before returning a result");
  }
  // This line is reached only if outcome.end holds a value outside the five enumerators that the
  // switch handles.
  return QelError::make(QelErrorCode::InternalError, text);
}

}  // namespace qel::radiz

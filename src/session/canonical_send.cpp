// The canonical send: the host's arguments checked and turned into one Send
// request, run on the session's client.
#include "session/canonical_send.hpp"

#include <utility>

#include "core/caller_context.hpp"
#include "daemon/query_builders.hpp"

namespace qel::session {

// Every check runs before the request is built, so a failing argument never reaches the client.
// `arguments` is taken by value so its body can be moved into the request.
Result<daemon::SendReply> canonical_send(RadizSession& session, SendArguments arguments,
                                         const platform::Environment& env) {
  // Only the case where both are absent fails; an acknowledged id without `to` is accepted.
  if (!arguments.to && !arguments.acknowledges_message_id) {
    return QelError::make(QelErrorCode::MessageValidationFailed,
                          "QEL send requires either a destination or acknowledges_message_id");
  }
  QEL_ASSIGN_OR_RETURN(auto dirs, resolve_request_dirs(env));
  const AgentAddress& caller = session.caller;
  QEL_ASSIGN_OR_RETURN(TeamName team, caller_team(caller));
  std::optional<QelMessageId> acknowledged;
  if (arguments.acknowledges_message_id) {
    auto parsed = parse_message_id(*arguments.acknowledges_message_id);
    // A malformed id is reported with the parser's error text after the prefix, always under
    // MessageValidationFailed.
    if (!parsed.ok()) {
      return QelError::make(QelErrorCode::MessageValidationFailed,
                            "invalid acknowledges_message_id: " + std::string(text(parsed.error())));
    }
    acknowledged = *parsed;
  }
  const std::string destination = arguments.to ? *arguments.to : format_agent_address(caller);
  QEL_ASSIGN_OR_RETURN(
      daemon::SendRequest request,
      daemon::build_send_request(std::move(dirs.first), std::move(dirs.second), caller.agent().text(), destination,
                                 team.text(),
                                 daemon::MessageSource{daemon::MessageSource::Inline{std::move(arguments.body)}},
                                 std::nullopt, arguments.requires_ack, std::nullopt, false));
  // Each optional addition consumes the request and returns a new one, so `request` is reassigned
  // each time. The additions apply in the order chat id, activity context, then acknowledgement.
  if (caller.chat_id()) request = daemon::send_request_with_caller_chat_id(std::move(request), caller.chat_id());
  if (auto context = caller_context_from_env(env, caller.agent(), team)) {
    request = daemon::send_request_with_activity_observation(std::move(request), std::move(context));
  }
  if (acknowledged) request = daemon::send_request_acknowledging(std::move(request), *acknowledged);
  // The lambda moves `request` into write_operation, so the request is spent once the lambda has
  // run. run_blocking's result is returned as is.
  return run_blocking(session, [&](Client& client) { return write_operation(std::move(request), client); });
}

}  // namespace qel::session

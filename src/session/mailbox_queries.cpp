// The mailbox requests of a session's read and list methods, and their runs.
#include "session/mailbox_queries.hpp"

#include <filesystem>
#include <utility>

#include "core/caller_context.hpp"
#include "daemon/daemon_client.hpp"
#include "daemon/query_builders.hpp"
#include "session/session_operations.hpp"

namespace qel::session {
namespace {

using RequestDirs = std::pair<std::filesystem::path, std::filesystem::path>;

// The request directories, then the caller's team.
Result<std::pair<RequestDirs, TeamName>> request_base(const AgentAddress& caller, const platform::Environment& env) {
  // The directories are resolved before the team is looked up, so a directory error is reported
  // first, and either error returns at once without the other value.
  QEL_ASSIGN_OR_RETURN(RequestDirs dirs, resolve_request_dirs(env));
  QEL_ASSIGN_OR_RETURN(TeamName team, caller_team(caller));
  return std::pair{std::move(dirs), std::move(team)};
}

// The four selection names, exactly as written.
Result<wire::SelectionMode> parse_selection_mode(std::string_view text) {
  using wire::SelectionMode;
  // Tries the four modes in turn and compares the text byte for byte with each wire name, with no
  // trimming or case folding, so "All" or " all" fails.
  for (SelectionMode mode :
       {SelectionMode::Actionable, SelectionMode::Unread, SelectionMode::PendingAck, SelectionMode::All}) {
    if (text == json::wire_name(mode)) return mode;
  }
  // Any other text, the empty string included, is a validation failure, not a default mode.
  return QelError::make(QelErrorCode::MessageValidationFailed,
                        "selection must be actionable, all, unread, or pending_ack");
}

// An absent since is not an error and yields an empty optional; a present one must parse as a
// timestamp.
Result<std::optional<IsoTimestamp>> parse_since(const std::optional<std::string>& since) {
  if (!since) return std::optional<IsoTimestamp>{};
  auto parsed = parse_timestamp(*since);
  if (!parsed.ok()) {
    // The message puts the parser's own error text after a fixed prefix, so the host sees why the
    // timestamp was refused.
    return QelError::make(QelErrorCode::MessageValidationFailed,
                          "invalid since timestamp: " + std::string(text(parsed.error())));
  }
  return std::optional<IsoTimestamp>{*parsed};
}

// Borrows the string held in the optional, so the arguments must outlive any query built from the
// view.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

Result<daemon::ReceiveRequest> build_session_read_query(const AgentAddress& caller, bool seen_state_update,
                                                        const platform::Environment& env) {
  // base is bound by reference so that the directories and team can be moved out of it into the
  // request builder.
  QEL_ASSIGN_OR_RETURN(auto base, request_base(caller, env));
  auto& [dirs, team] = base;
  // The session read always selects all with no filter; only seen_state_update comes from the
  // caller.
  QEL_ASSIGN_OR_RETURN(
      daemon::ReceiveRequest request,
      daemon::build_read_request(std::move(dirs.first), std::move(dirs.second), caller.agent().text(), team.text(),
                                 daemon::ReadQuery{.selection_mode = wire::SelectionMode::All}, seen_state_update));
  // Unlike the read tool, this path attaches the caller's chat id unconditionally.
  request = daemon::read_request_with_caller_chat_id(std::move(request), caller.chat_id());
  // The caller context comes from the captured environment, together with the caller's agent and
  // the team resolved above.
  return daemon::read_request_with_activity_observation(std::move(request),
                                                        caller_context_from_env(env, caller.agent(), team));
}

Result<ReadOrPeek> build_read_tool_query(const AgentAddress& caller, const ReadToolArguments& arguments,
                                         const platform::Environment& env) {
  QEL_ASSIGN_OR_RETURN(auto base, request_base(caller, env));
  auto& [dirs, team] = base;
  // since is parsed before the selection, so arguments with both wrong report the timestamp error.
  QEL_ASSIGN_OR_RETURN(std::optional<IsoTimestamp> since, parse_since(arguments.since));
  QEL_ASSIGN_OR_RETURN(wire::SelectionMode selection, parse_selection_mode(arguments.selection));
  // A request for one message leaves the chat id off; for example, message_id "m1" gives no chat
  // id, while no message_id gives caller.chat_id(), which may itself be empty.
  const std::optional<ChatId> attached_chat_id = arguments.message_id ? std::nullopt : caller.chat_id();
  const daemon::ReadQuery query{.selection_mode = selection,
                                .message_id = view(arguments.message_id),
                                .sender = view(arguments.from_agent),
                                .since = since,
                                .task = view(arguments.task),
                                .contains = view(arguments.contains)};
  // A peek builds its own request type and gets neither the seen-state flag nor the activity
  // observation; only the read branch adds those.
  if (arguments.peek) {
    QEL_ASSIGN_OR_RETURN(daemon::PeekRequest request,
                         daemon::build_peek_request(std::move(dirs.first), std::move(dirs.second),
                                                    caller.agent().text(), team.text(), query));
    return ReadOrPeek{daemon::peek_request_with_caller_chat_id(std::move(request), attached_chat_id)};
  }
  // The read tool's read always asks for the seen-state update (true).
  QEL_ASSIGN_OR_RETURN(daemon::ReceiveRequest request,
                       daemon::build_read_request(std::move(dirs.first), std::move(dirs.second),
                                                  caller.agent().text(), team.text(), query, true));
  request = daemon::read_request_with_caller_chat_id(std::move(request), attached_chat_id);
  return ReadOrPeek{daemon::read_request_with_activity_observation(
      std::move(request), caller_context_from_env(env, caller.agent(), team))};
}

Result<daemon::ListRequest> build_session_list_query(const AgentAddress& caller, const ListToolArguments& arguments,
                                                     const platform::Environment& env) {
  QEL_ASSIGN_OR_RETURN(auto base, request_base(caller, env));
  auto& [dirs, team] = base;
  QEL_ASSIGN_OR_RETURN(std::optional<IsoTimestamp> since, parse_since(arguments.since));
  QEL_ASSIGN_OR_RETURN(wire::SelectionMode selection, parse_selection_mode(arguments.selection));
  // limit is passed on as given, absence included; build_list_query runs the query's own checks.
  return daemon::build_list_query(std::move(dirs.first), std::move(dirs.second), caller.agent().text(), team.text(),
                                  daemon::ListQuery{.selection_mode = selection,
                                                    .limit = arguments.limit,
                                                    .sender = view(arguments.from_agent),
                                                    .since = since,
                                                    .task = view(arguments.task),
                                                    .contains = view(arguments.contains)});
}

// --- Daemon runs (without the GIL; each takes its own copy) -----------------

Result<wire::ReadOutcome> run_read_query(RadizSession& session, ReadOrPeek query) {
  // The lambda captures query by reference and runs through run_blocking on the session's client.
  return run_blocking(session, [&](Client& client) -> Result<wire::ReadOutcome> {
    // A read goes through the shared read operation, moving the request out of the variant.
    if (auto* read = std::get_if<daemon::ReceiveRequest>(&query)) {
      return read_operation(daemon::DaemonRequest{daemon::DaemonRequest::Receive{std::move(*read)}}, *client);
    }
    // A peek calls the daemon directly and unpacks the reply itself.
    QEL_ASSIGN_OR_RETURN(daemon::DaemonResponse reply,
                         call_daemon(daemon::DaemonRequest{daemon::DaemonRequest::Peek{
                                                std::move(std::get<daemon::PeekRequest>(query))}},
                                            *client));
    if (auto* peeked = std::get_if<daemon::DaemonResponse::Peek>(&reply.value)) return std::move(*peeked->payload);
    // Any reply other than a peek becomes an error that names "peek" and carries the reply.
    return daemon::unexpected_response_error("peek", std::move(reply));
  });
}

Result<wire::ListOutcome> run_list_query(RadizSession& session, daemon::ListRequest request) {
  // The request is captured by reference and moved into list_operation on the session's client.
  return run_blocking(session, [&](Client& client) { return list_operation(std::move(request), *client); });
}

}  // namespace qel::session

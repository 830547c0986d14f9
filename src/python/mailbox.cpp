// The session's mailbox methods beyond send: read and counts, the read tool,
// list and the list tool, the send and acknowledge tools.
//
// Each method builds its request with the GIL held (a failure there is
// raised, also by the tool-style methods), then releases the GIL for the
// daemon call and its recovery: a first failure with QEL_DAEMON_UNAVAILABLE
// refreshes the client and, for reads and lists, runs a fresh copy of the same
// request once more. The plain methods raise what remains; the tool-style
// methods return it as a QelToolError.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/caller_context.hpp"
#include "daemon/daemon_client.hpp"
#include "daemon/query_builders.hpp"
#include "python/binding.hpp"
#include "python/exception.hpp"
#include "python/list_result.hpp"
#include "python/message.hpp"
#include "python/read_result.hpp"
#include "python/result_values.hpp"
#include "python/send_result.hpp"
#include "python/session_methods.hpp"
#include "python/tool_error.hpp"
#include "session/canonical_send.hpp"
#include "session/session_operations.hpp"

namespace qel::python {

namespace {

using RequestDirs = std::pair<std::filesystem::path, std::filesystem::path>;

// Every request below is addressed to the caller's team mailbox, so a caller address without a
// team is reported as a validation failure before anything reaches the daemon.
QelError caller_without_team() {
  return QelError::make(QelErrorCode::MessageValidationFailed, "QEL radiz caller identity requires a team");
}

// --- Requests ---------------------------------------------------------------

// The request directories, then the caller's team.
Result<std::pair<RequestDirs, TeamName>> request_base(const AgentAddress& caller, const platform::Environment& env) {
  // Directory resolution runs first, so a caller that lacks a team and whose directories also fail
  // to resolve sees the directory error, not the team one.
  QEL_ASSIGN_OR_RETURN(RequestDirs dirs, resolve_request_dirs(env));
  if (!caller.team()) return caller_without_team();
  // The team is known to be present at this point. The directories are moved into the pair so each
  // builder can move them on into its request.
  return std::pair{std::move(dirs), *caller.team()};
}

// The four selection names, exactly as written.
Result<wire::SelectionMode> parse_selection_mode(std::string_view text) {
  using wire::SelectionMode;
  // The text is compared with each mode's wire name in turn, and only an exact match counts. For
  // example, "pending_ack" matches the third mode, while "Unread" or " all" matches none.
  for (SelectionMode mode :
       {SelectionMode::Actionable, SelectionMode::Unread, SelectionMode::PendingAck, SelectionMode::All}) {
    if (text == wire_name(mode)) return mode;
  }
  // Any other text ends here, the empty string included.
  return QelError::make(QelErrorCode::MessageValidationFailed,
                        "selection must be actionable, all, unread, or pending_ack");
}

// An absent value means no time filter and is not an error. Only a given value that fails to parse
// is rejected.
Result<std::optional<IsoTimestamp>> parse_since(const std::optional<std::string>& since) {
  if (!since) return std::optional<IsoTimestamp>{};
  auto parsed = parse_timestamp(*since);
  if (!parsed.ok()) {
    // The parser's own error text follows the prefix, so the host sees why the value was refused.
    return QelError::make(QelErrorCode::MessageValidationFailed,
                          "invalid since timestamp: " + std::string(text(parsed.error())));
  }
  return std::optional<IsoTimestamp>{*parsed};
}

// The view borrows the optional's string. The argument struct that owns it must outlive any query
// built from the view, which holds for the builders below because their arguments live through the
// whole build.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// What read() and mailbox_work_counts() send: selection "all", no filter.
Result<daemon::ReceiveRequest> build_session_read_query(const AgentAddress& caller, bool seen_state_update,
                                                        const platform::Environment& env) {
  // The same query serves both callers. Only `seen_state_update` differs between them.
  QEL_ASSIGN_OR_RETURN(auto base, request_base(caller, env));
  auto& [dirs, team] = base;
  QEL_ASSIGN_OR_RETURN(
      daemon::ReceiveRequest request,
      daemon::build_read_request(std::move(dirs.first), std::move(dirs.second), caller.agent().text(), team.text(),
                                 daemon::ReadQuery{.selection_mode = wire::SelectionMode::All}, seen_state_update));
  // The caller's chat id is always attached here, whereas the tool read drops it when a message id
  // is given.
  request = daemon::read_request_with_caller_chat_id(std::move(request), caller.chat_id());
  // The activity observation comes from the captured environment plus the caller's agent name and
  // team.
  return daemon::read_request_with_activity_observation(std::move(request),
                                                        caller_context_from_env(env, caller.agent(), team));
}

// One read (with the seen-state update) or one peek.
using ReadOrPeek = std::variant<daemon::ReceiveRequest, daemon::PeekRequest>;

// The raw tool arguments. `selection` is still unparsed text, each filter is absent when not
// given, and `peek` chooses a peek request instead of a read.
struct ReadToolArguments {
  std::string selection;
  std::optional<std::string> message_id;
  std::optional<std::string> task;
  std::optional<std::string> contains;
  std::optional<std::string> since;
  std::optional<std::string> from_agent;
  bool peek = false;
};

// Checks in order: directories, team, since, selection, then the query's own
// (message id, sender, task, contains). The caller's chat id goes along only
// when no message id was given.
Result<ReadOrPeek> build_read_tool_query(const AgentAddress& caller, const ReadToolArguments& arguments,
                                         const platform::Environment& env) {
  QEL_ASSIGN_OR_RETURN(auto base, request_base(caller, env));
  auto& [dirs, team] = base;
  QEL_ASSIGN_OR_RETURN(std::optional<IsoTimestamp> since, parse_since(arguments.since));
  QEL_ASSIGN_OR_RETURN(wire::SelectionMode selection, parse_selection_mode(arguments.selection));
  const std::optional<ChatId> attached_chat_id = arguments.message_id ? std::nullopt : caller.chat_id();
  // The query holds views into `arguments`, so `arguments` has to stay alive until the request is
  // built.
  const daemon::ReadQuery query{.selection_mode = selection,
                                .message_id = view(arguments.message_id),
                                .sender = view(arguments.from_agent),
                                .since = since,
                                .task = view(arguments.task),
                                .contains = view(arguments.contains)};
  if (arguments.peek) {
    // A peek request carries no seen-state flag and no activity observation. Only the read branch
    // below adds those.
    QEL_ASSIGN_OR_RETURN(daemon::PeekRequest request,
                         daemon::build_peek_request(std::move(dirs.first), std::move(dirs.second),
                                                    caller.agent().text(), team.text(), query));
    return ReadOrPeek{daemon::peek_request_with_caller_chat_id(std::move(request), attached_chat_id)};
  }
  QEL_ASSIGN_OR_RETURN(daemon::ReceiveRequest request,
                       daemon::build_read_request(std::move(dirs.first), std::move(dirs.second),
                                                  caller.agent().text(), team.text(), query, true));
  request = daemon::read_request_with_caller_chat_id(std::move(request), attached_chat_id);
  return ReadOrPeek{daemon::read_request_with_activity_observation(
      std::move(request), caller_context_from_env(env, caller.agent(), team))};
}

// An absent `limit` is passed on unchanged to the list builder.
struct ListToolArguments {
  std::string selection;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> task;
  std::optional<std::string> contains;
  std::optional<std::string> since;
  std::optional<std::string> from_agent;
};

// Checks in order: directories, team, since, selection, then the query's own
// (limit, sender, task, contains).
Result<daemon::ListRequest> build_session_list_query(const AgentAddress& caller, const ListToolArguments& arguments,
                                                     const platform::Environment& env) {
  QEL_ASSIGN_OR_RETURN(auto base, request_base(caller, env));
  auto& [dirs, team] = base;
  QEL_ASSIGN_OR_RETURN(std::optional<IsoTimestamp> since, parse_since(arguments.since));
  QEL_ASSIGN_OR_RETURN(wire::SelectionMode selection, parse_selection_mode(arguments.selection));
  // Unlike reads, a list request gets no caller chat id and no activity observation.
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
  // The variant chooses the path. A read goes through read_operation, while a peek makes a raw
  // daemon call and then unpacks the reply. `query` is this attempt's own copy, so moving out of
  // it leaves the caller's request intact for a retry.
  return run_blocking(session, [&](Client& client) -> Result<wire::ReadOutcome> {
    if (auto* read = std::get_if<daemon::ReceiveRequest>(&query)) {
      return radiz::read_operation(daemon::DaemonRequest{daemon::DaemonRequest::Receive{std::move(*read)}}, *client);
    }
    QEL_ASSIGN_OR_RETURN(daemon::DaemonResponse reply,
                         radiz::call_daemon(daemon::DaemonRequest{daemon::DaemonRequest::Peek{
                                                std::move(std::get<daemon::PeekRequest>(query))}},
                                            *client));
    // A Peek reply gives up its payload. Any other reply variant becomes an unexpected-response
    // error labelled "peek".
    if (auto* peeked = std::get_if<daemon::DaemonResponse::Peek>(&reply.value)) return std::move(*peeked->payload);
    return daemon::unexpected_response_error("peek", std::move(reply));
  });
}

// The request is taken by value and moved into list_operation, so each attempt uses up only its
// own copy.
Result<wire::ListOutcome> run_list_query(RadizSession& session, daemon::ListRequest request) {
  return run_blocking(session, [&](Client& client) { return radiz::list_operation(std::move(request), *client); });
}

// The GIL is released around the whole recovery: the first attempt, the client refresh and any
// second attempt all run without it. `attempt` must therefore touch no Python object.
template <class T, class Attempt>
RecoveredCall<T> released_call(RadizSession& session, const platform::Environment& env, RecoveryAction action,
                               RecoveryStrategy strategy, Attempt&& attempt) {
  return without_gil(
      [&] { return call_with_session_recovery<T>(session, env, action, strategy, std::forward<Attempt>(attempt)); });
}

// --- Methods -------------------------------------------------------------------

// Builds the request with the GIL held (its error is raised: empty), then
// runs it with the "retry_once" recovery without the GIL.
template <class Outcome, class Build, class Run>
std::optional<RecoveredCall<Outcome>> retried_call(PyObject* self, RecoveryAction action, Build&& build, Run&& run) {
  RadizSession& session = session_of(self);
  // The environment is captured once and shared by the build and by the recovery, so both see the
  // same variables.
  const auto env = platform::Environment::capture();
  // The build runs while the GIL is still held, since `session.caller` and `env` are read here.
  auto request = build(session.caller, env);
  if (!request.ok()) {
    // The raise sets the Python error. The empty return tells every caller to return nullptr
    // without looking further.
    raise_qel_error(std::move(request).error());
    return std::nullopt;
  }
  // `run` takes `*request` by value, so each attempt receives a fresh copy. A retry after a
  // refresh therefore sends the full request again, even though the first attempt moved out of its
  // own copy.
  return released_call<Outcome>(session, env, action, RecoveryStrategy::RetryOnce,
                                [&] { return run(session, *request); });
}

// A tool-style result: the call's failure as a QelToolError, or the
// converted outcome with the recovery's observability.
template <class Outcome, class Convert, class Make>
PyObject* tool_result(std::optional<RecoveredCall<Outcome>> call, Convert&& convert, Make&& make) {
  // An empty call means the build failed and an exception is already set, so build errors are
  // raised even by the tool-style methods.
  if (!call) return nullptr;
  // A failure left after recovery comes back as a QelToolError value instead of being raised.
  if (!call->result.ok()) return new_tool_error(tool_error_after(*call));
  auto data = convert(std::move(call->result).value());
  // The converted data must have an `observability` member. It records what the recovery did.
  data.observability = attached_observability(call->observability);
  return make(std::move(data));
}

// Wraps the builder in the `(caller, env)` shape that retried_call expects, with the flag captured
// by value.
auto session_read_query(bool seen_state_update) {
  return [seen_state_update](const AgentAddress& caller, const platform::Environment& env) {
    return build_session_read_query(caller, seen_state_update, env);
  };
}

template <class Make>
PyObject* read_method(PyObject* self, bool seen_state_update, Make&& make) {
  // guard_entry surrounds the whole method. to_python raises a failed result or else hands the
  // outcome to `make`.
  return guard_entry([&]() -> PyObject* {
    auto call = retried_call<wire::ReadOutcome>(self, RecoveryAction::Read, session_read_query(seen_state_update),
                                                run_read_query);
    if (!call) return nullptr;
    return to_python(std::move(call->result), make);
  });
}

}  // namespace

// Returns a Python list holding zero or one PyMessage: the list is empty when the outcome carries
// no message. This read marks what it returns as seen.
PyObject* session_read(PyObject* self, PyObject*) {
  return read_method(self, true, [](wire::ReadOutcome outcome) -> PyObject* {
    ReadResultData data = read_outcome_to_py(std::move(outcome));
    PyRef list(PyList_New(0));
    // If allocation fails, PyList_New has already set the Python error.
    if (!list) return nullptr;
    if (data.message) {
      PyRef message(new_message(std::move(*data.message)));
      // On failure both PyRefs drop their references. PyList_Append does not steal, so the
      // message's own reference is released by its PyRef in either case.
      if (!message || PyList_Append(list.get(), message.get()) < 0) return nullptr;
    }
    // Ownership of the list passes to the caller.
    return list.release();
  });
}

PyObject* session_mailbox_work_counts(PyObject* self, PyObject*) {
  // Passes `false` for the seen-state flag, so counting marks nothing as seen. Only the unread and
  // pending_ack bucket counts are kept, and any message in the outcome is discarded.
  return read_method(self, false, [](wire::ReadOutcome outcome) {
    return new_mailbox_work_counts(MailboxWorkCounts{outcome.bucket_counts.unread, outcome.bucket_counts.pending_ack});
  });
}

PyObject* session_read_tool(PyObject* self, std::string selection, std::optional<std::string> message_id,
                            std::optional<std::string> task, std::optional<std::string> contains,
                            std::optional<std::string> since, std::optional<std::string> from_agent, bool peek) {
  // These fields own the strings that the query's views point into. The builder lambda below reads
  // them by reference.
  const ReadToolArguments a{std::move(selection), std::move(message_id), std::move(task), std::move(contains),
                            std::move(since),     std::move(from_agent), peek};
  auto call = retried_call<wire::ReadOutcome>(
      self, RecoveryAction::Read,
      [&](const AgentAddress& caller, const platform::Environment& env) {
        return build_read_tool_query(caller, a, env);
      },
      run_read_query);
  // A peek's outcome is reported as a read, in the JSON too.
  auto as_read = [](wire::ReadOutcome outcome) {
    // Only a Peek action is rewritten. Every other action passes through unchanged.
    if (outcome.action == wire::MailAction::Peek) outcome.action = wire::MailAction::Read;
    return read_outcome_to_py(std::move(outcome));
  };
  return tool_result(std::move(call), as_read, new_read_result);
}

PyObject* session_list(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* {
    auto call = retried_call<wire::ListOutcome>(
        self, RecoveryAction::List,
        [](const AgentAddress& caller, const platform::Environment& env) {
          // The struct's defaults leave `limit` and every filter empty, so only the selection is
          // set.
          ListToolArguments actionable;  // no filter, the default limit
          actionable.selection = "actionable";
          return build_session_list_query(caller, actionable, env);
        },
        run_list_query);
    if (!call) return nullptr;
    // Only the count reaches Python, as an int. The rows of the outcome are dropped.
    return to_python(std::move(call->result), [](wire::ListOutcome outcome) { return py_u64(outcome.count); });
  });
}

PyObject* session_list_tool(PyObject* self, std::string selection, std::optional<std::uint64_t> limit,
                            std::optional<std::string> task, std::optional<std::string> contains,
                            std::optional<std::string> since, std::optional<std::string> from_agent) {
  // `limit` is copied as given, and the text arguments are moved in to own the strings behind the
  // query's views.
  const ListToolArguments a{std::move(selection), limit, std::move(task), std::move(contains), std::move(since),
                            std::move(from_agent)};
  auto call = retried_call<wire::ListOutcome>(
      self, RecoveryAction::List,
      [&](const AgentAddress& caller, const platform::Environment& env) {
        return build_session_list_query(caller, a, env);
      },
      run_list_query);
  // list_outcome_to_py converts the outcome and new_list_result wraps it, with the recovery's
  // observability attached in between.
  return tool_result(std::move(call), list_outcome_to_py, new_list_result);
}

namespace {

// send_tool and ack_tool from their taken arguments: every failure is
// returned, after the recovery when the daemon was unreachable; an internal
// fault too.
PyObject* send_as_tool(PyObject* self, SendArguments arguments) {
  RadizSession& session = session_of(self);
  const auto env = platform::Environment::capture();
  // Any call that carries an acknowledged id counts as an Ack for recovery. session_ack_tool
  // always sets one, so it is always an Ack.
  const RecoveryAction action = arguments.acknowledges_message_id ? RecoveryAction::Ack : RecoveryAction::Send;
  auto call = call_with_faults_returned<daemon::SendReply>([&] {
    // With RefreshOnly, an unavailable daemon makes the client refresh, but the send itself is not
    // run a second time.
    return released_call<daemon::SendReply>(session, env, action, RecoveryStrategy::RefreshOnly,
                                            [&] { return canonical_send(session, arguments, env); });
  });
  if (!call.result.ok()) return new_tool_error(tool_error_after(call));
  // A send result carries no observability, unlike the read and list tool results.
  return new_send_result(SendResult{std::move(call.result).value(), std::nullopt});
}

}  // namespace

PyObject* session_send_tool(PyObject* self, std::optional<std::string> to, std::string body, bool requires_ack,
                            std::optional<std::string> acknowledges_message_id) {
  // The arguments are packed in declaration order: recipient, body, ack flag, acknowledged id.
  return send_as_tool(self,
                      SendArguments{std::move(to), std::move(body), requires_ack, std::move(acknowledges_message_id)});
}

PyObject* session_ack_tool(PyObject* self, std::string message_id, std::string reply) {
  // Only the body and the acknowledged id are set. `to` and `requires_ack` keep SendArguments'
  // defaults.
  SendArguments a;
  a.body = std::move(reply);
  a.acknowledges_message_id = std::move(message_id);
  return send_as_tool(self, std::move(a));
}

}  // namespace qel::python

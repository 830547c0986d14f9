// PyRadizSession: one member of a team mailbox, used from any Python thread.
// Every daemon round trip runs with the GIL released and under the
// process-wide runtime lock, so the daemon calls of the whole process run one
// at a time; the session's client is taken out of its slot by counted
// reference and never used under the slot's lock.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/caller_context.hpp"
#include "core/paths.hpp"
#include "daemon/daemon_client.hpp"
#include "daemon/query_builders.hpp"
#include "platform/environment.hpp"
#include "python/agent_address.hpp"
#include "python/binding.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/exception.hpp"
#include "python/list_result.hpp"
#include "python/mailbox_work_counts.hpp"
#include "python/message.hpp"
#include "python/nudge_bridge.hpp"
#include "python/observability_paths.hpp"
#include "python/read_result.hpp"
#include "python/result_values.hpp"
#include "python/send_result.hpp"
#include "python/session_options.hpp"
#include "python/session_snapshot.hpp"
#include "python/tool_error.hpp"
#include "session/canonical_send.hpp"
#include "session/mailbox_queries.hpp"
#include "session/recovery.hpp"
#include "session/session.hpp"
#include "session/session_operations.hpp"

namespace qel::python {
namespace {

// The interpreter-free session this class wraps.
using session::active_receiver;
using session::attached_observability;
using session::build_read_tool_query;
using session::build_session_list_query;
using session::build_session_read_query;
using session::call_with_faults_returned;
using session::call_with_recovery;
using session::canonical_send;
using session::Client;
using session::connect_loopback_client;
using session::ListToolArguments;
using session::RadizSession;
using session::ReadToolArguments;
using session::RecoveredCall;
using session::RecoveryAction;
using session::RecoveryStrategy;
using session::refresh_session_client;
using session::run_list_query;
using session::run_read_query;
using session::SendArguments;
using session::session_client;
using session::spawn_fallback_log_writer;
using session::take_receiver;
using session::tool_error_after;

using SessionPayload = std::unique_ptr<RadizSession>;

// The session held by a PyRadizSession instance.
RadizSession& session_of(PyObject* self) { return *payload_of<SessionPayload>(self); }

// `attempt` with the recovery of `action`: the refresh replaces the session's
// client. Runs without the GIL.
template <class T, class Attempt>
[[nodiscard]] RecoveredCall<T> call_with_session_recovery(RadizSession& session, const platform::Environment& env,
                                                          RecoveryAction action, RecoveryStrategy strategy,
                                                          Attempt&& attempt) {
  return call_with_recovery<T>(session.fallback_log, action, strategy, std::forward<Attempt>(attempt),
                               [&] { return refresh_session_client(session, env); });
}

// ====== Mailbox methods ==============================================================
//
// The session's mailbox methods beyond send: read and counts, the read tool,
// list and the list tool, the send and acknowledge tools.
//
// Each method builds its request with the GIL held (a failure there is
// raised, also by the tool-style methods), then releases the GIL for the
// daemon call and its recovery: a first failure with QEL_DAEMON_UNAVAILABLE
// refreshes the client and, for reads and lists, runs a fresh copy of the same
// request once more. The plain methods raise what remains; the tool-style
// methods return it as a QelToolError.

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
  const auto env = platform::Environment::capture();
  auto request = build(session.caller, env);
  if (!request.ok()) {
    raise_qel_error(std::move(request).error());
    return std::nullopt;
  }
  return released_call<Outcome>(session, env, action, RecoveryStrategy::RetryOnce,
                                [&] { return run(session, *request); });
}

// A tool-style result: the call's failure as a QelToolError, or the
// converted outcome with the recovery's observability.
template <class Outcome, class Convert, class Make>
PyObject* tool_result(std::optional<RecoveredCall<Outcome>> call, Convert&& convert, Make&& make) {
  if (!call) return nullptr;
  if (!call->result.ok()) return new_tool_error(tool_error_after(*call));
  auto data = convert(std::move(call->result).value());
  data.observability = attached_observability(call->observability);
  return make(std::move(data));
}

auto session_read_query(bool seen_state_update) {
  return [seen_state_update](const AgentAddress& caller, const platform::Environment& env) {
    return build_session_read_query(caller, seen_state_update, env);
  };
}

template <class Make>
PyObject* read_method(PyObject* self, bool seen_state_update, Make&& make) {
  return guard_entry([&]() -> PyObject* {
    auto call = retried_call<wire::ReadOutcome>(self, RecoveryAction::Read, session_read_query(seen_state_update),
                                                run_read_query);
    if (!call) return nullptr;
    return to_python(std::move(call->result), make);
  });
}

PyObject* session_read(PyObject* self, PyObject*) {
  return read_method(self, true, [](wire::ReadOutcome outcome) -> PyObject* {
    ReadResultData data = read_outcome_to_py(std::move(outcome));
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    if (data.message) {
      PyRef message(new_message(std::move(*data.message)));
      if (!message || PyList_Append(list.get(), message.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* session_mailbox_work_counts(PyObject* self, PyObject*) {
  return read_method(self, false, [](wire::ReadOutcome outcome) {
    return new_mailbox_work_counts(MailboxWorkCounts{outcome.bucket_counts.unread, outcome.bucket_counts.pending_ack});
  });
}

PyObject* session_read_tool(PyObject* self, std::string selection, std::optional<std::string> message_id,
                            std::optional<std::string> task, std::optional<std::string> contains,
                            std::optional<std::string> since, std::optional<std::string> from_agent, bool peek) {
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
          ListToolArguments actionable;  // no filter, the default limit
          actionable.selection = "actionable";
          return build_session_list_query(caller, actionable, env);
        },
        run_list_query);
    if (!call) return nullptr;
    return to_python(std::move(call->result), [](wire::ListOutcome outcome) { return py_u64(outcome.count); });
  });
}

PyObject* session_list_tool(PyObject* self, std::string selection, std::optional<std::uint64_t> limit,
                            std::optional<std::string> task, std::optional<std::string> contains,
                            std::optional<std::string> since, std::optional<std::string> from_agent) {
  const ListToolArguments a{std::move(selection), limit, std::move(task), std::move(contains), std::move(since),
                            std::move(from_agent)};
  auto call = retried_call<wire::ListOutcome>(
      self, RecoveryAction::List,
      [&](const AgentAddress& caller, const platform::Environment& env) {
        return build_session_list_query(caller, a, env);
      },
      run_list_query);
  return tool_result(std::move(call), list_outcome_to_py, new_list_result);
}

// send_tool and ack_tool from their taken arguments: every failure is
// returned, after the recovery when the daemon was unreachable; an internal
// fault too.
PyObject* send_as_tool(PyObject* self, SendArguments arguments) {
  RadizSession& session = session_of(self);
  const auto env = platform::Environment::capture();
  const RecoveryAction action = arguments.acknowledges_message_id ? RecoveryAction::Ack : RecoveryAction::Send;
  auto call = call_with_faults_returned<daemon::SendReply>([&] {
    return released_call<daemon::SendReply>(session, env, action, RecoveryStrategy::RefreshOnly,
                                            [&] { return canonical_send(session, arguments, env); });
  });
  if (!call.result.ok()) return new_tool_error(tool_error_after(call));
  return new_send_result(SendResult{std::move(call.result).value(), std::nullopt});
}

PyObject* session_send_tool(PyObject* self, std::optional<std::string> to, std::string body, bool requires_ack,
                            std::optional<std::string> acknowledges_message_id) {
  return send_as_tool(self,
                      SendArguments{std::move(to), std::move(body), requires_ack, std::move(acknowledges_message_id)});
}

PyObject* session_ack_tool(PyObject* self, std::string message_id, std::string reply) {
  SendArguments a;
  a.body = std::move(reply);
  a.acknowledges_message_id = std::move(message_id);
  return send_as_tool(self, std::move(a));
}

// ====== Receiver methods =============================================================
//
// PyRadizSession's receiver methods: activate_receiver and snapshot. Both
// keep the GIL for their whole run (activation waits up to 3 s for the
// receiver to come up, and up to 5 s more to stop it after a failure). The
// receiver lock is taken only after the client has been copied out of its
// slot, never the other way round.

using HandleSlot = std::optional<radiz::RadizReceiverHandle>;

// The callback is held here until the end, so that after a failed activation
// this thread (with the GIL), not the stopped receive loop, normally lets go
// of it last and its callable is released before the call returns.
Result<void> activate(RadizSession& session, const SessionOptionsFields& options, PyRef on_nudge) {
  QEL_ASSIGN_OR_RETURN(Client client, session_client(session));
  const auto env = platform::Environment::capture();
  const std::shared_ptr<radiz::HostNudgeInjector> callback = new_python_nudge_callback(std::move(on_nudge));
  return session.receiver->with([&](HandleSlot& slot) -> Result<void> {
    if (active_receiver(slot)) {
      return QelError::make(QelErrorCode::RadizReceiverAlreadyActive, "QEL radiz receiver is already active");
    }
    // The exit hook closes only the receivers it finds, and the callable
    // could not be entered any more: a receiver started now would outlive the
    // interpreter, with its lease left at the daemon.
    if (exit_hook_began()) return radiz::receive_loop_spawn_error("Python interpreter is exiting");
    radiz::RadizReceiverOptions receiver_options = radiz::with_caller_chat_id(
        radiz::RadizReceiverOptions{options.workspace_root, options.validated_team, options.validated_agent,
                                    std::nullopt},
        session.caller.chat_id());
    QEL_ASSIGN_OR_RETURN(radiz::RadizReceiverHandle handle,
                         radiz::activate_radiz_receiver(std::move(client), std::move(receiver_options), callback,
                                                        env));
    slot.emplace(std::move(handle));
    return {};
  });
}

Result<SessionSnapshotTexts> snapshot_texts(RadizSession& session) {
  return session.receiver->with([](HandleSlot& slot) -> Result<SessionSnapshotTexts> {
    const radiz::RadizReceiverHandle* active = active_receiver(slot);
    if (!active) return QelError::make(QelErrorCode::DaemonUnavailable, "QEL radiz receiver is not active");
    QEL_ASSIGN_OR_RETURN(radiz::RadizSnapshotCopy copy, radiz::read_session_snapshot(*active));
    return SessionSnapshotTexts{copy.agent.text(), copy.team.text(),
                                std::string(radiz::session_state_text(copy.state))};
  });
}

PyObject* session_activate_receiver(PyObject* self, SessionOptionsFields options, PyRef on_nudge) {
  return to_python(activate(session_of(self), options, std::move(on_nudge)), [] { Py_RETURN_NONE; });
}

PyObject* session_snapshot(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* {
    return to_python(snapshot_texts(session_of(self)),
                     [](SessionSnapshotTexts texts) { return new_session_snapshot(std::move(texts)); });
  });
}

// ====== Send, reconnect, close; the constructor, method table and collector =========

// --- Methods ------------------------------------------------------------------------

PyObject* session_send(PyObject* self, AgentAddressTexts to, std::string body, bool requires_ack) {
  auto destination = agent_address_from_py(to);
  if (!destination.ok()) return raise_qel_error(std::move(destination).error());
  const SendArguments arguments{format_agent_address(*destination), std::move(body), requires_ack, std::nullopt};
  const auto env = platform::Environment::capture();
  auto call = without_gil([&] {
    RadizSession& session = session_of(self);
    return call_with_session_recovery<daemon::SendReply>(session, env, RecoveryAction::Send,
                                                         RecoveryStrategy::RefreshOnly,
                                                         [&] { return canonical_send(session, arguments, env); });
  });
  return to_python(std::move(call.result), [](daemon::SendReply sent) {
    return new_send_result(SendResult{std::move(sent), std::nullopt});
  });
}

PyObject* session_reconnect(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* {
    const auto env = platform::Environment::capture();
    auto refreshed = without_gil([&] { return refresh_session_client(session_of(self), env); });
    return to_python(std::move(refreshed), [] { Py_RETURN_NONE; });
  });
}

PyObject* session_close(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* {
    RadizSession& session = session_of(self);
    auto taken = take_receiver(*session.receiver);
    if (!taken.ok()) return raise_qel_error(std::move(taken).error());
    if (*taken) {
      // The GIL stays held while the receive loop is stopped and joined.
      Result<void> closed = radiz::close_radiz_receiver(std::move(**taken));
      if (!closed.ok()) return raise_qel_error(std::move(closed).error());
    }
    auto released = session.client.with([](Client& held) -> Result<void> {
      held.reset();
      return {};
    });
    return to_python(std::move(released), [] { Py_RETURN_NONE; });
  });
}

// --- Constructor ----------------------------------------------------------------------

Result<SessionPayload> open_session(const AgentAddressTexts& caller_texts) {
  const auto env = platform::Environment::capture();
  QEL_ASSIGN_OR_RETURN(RetainedLogDir log_dir, resolve_retained_log_dir(env));
  QEL_ASSIGN_OR_RETURN(AgentAddress caller, agent_address_from_py(caller_texts));
  QEL_ASSIGN_OR_RETURN(Client client, connect_loopback_client(env));
  auto writer = spawn_fallback_log_writer(fallback_log_path(log_dir.dir));
  return std::make_unique<RadizSession>(std::move(caller), std::move(client), std::move(writer));
}

PyObject* session_new(PyTypeObject* type, AgentAddressTexts caller) {
  return to_python(open_session(caller), [&](SessionPayload session) { return wrap_payload(type, std::move(session)); });
}
using SessionConstructor = Constructor<"PyRadizSession", &session_new, params(arg("caller"))>;

PyMethodDef session_methods[] = {
    method<"send", &session_send, params(arg("to"), arg("body"), arg("requires_ack") = false)>(),
    method<"read", &session_read>(),
    method<"list", &session_list>(),
    method<"reconnect", &session_reconnect, params(),
           "Refresh the selected same-host client after a managed daemon cycle.\n\n"
           "This refreshes only this embedded session's transport; it never starts\n"
           "or changes the operator-owned daemon lifecycle.">(),
    method<"send_tool", &session_send_tool,
           params(arg("to"), arg("body"), arg("requires_ack") = false, arg("acknowledges_message_id") = none),
           "Native-tool ingress delegates to the same canonical send implementation.">(),
    method<"ack_tool", &session_ack_tool, params(arg("message_id"), arg("reply")),
           "Native acknowledgement tool; acknowledgements remain canonical sends\n"
           "carrying `acknowledges_message_id`.">(),
    method<"read_tool", &session_read_tool,
           params(arg("selection") = "actionable", arg("message_id") = none, arg("task") = none,
                  arg("contains") = none, arg("since") = none, arg("from_agent") = none, arg("peek") = false)>(),
    method<"list_tool", &session_list_tool,
           params(arg("selection") = "actionable", arg("limit") = none, arg("task") = none, arg("contains") = none,
                  arg("since") = none, arg("from_agent") = none)>(),
    method<"mailbox_work_counts", &session_mailbox_work_counts>(),
    method<"activate_receiver", &session_activate_receiver, params(arg("options"), arg("on_nudge"))>(),
    method<"snapshot", &session_snapshot>(),
    method<"close", &session_close>(),
    kMethodEnd,
};

// --- The cycle collector ----------------------------------------------------------------
//
// A session reaches Python objects only through its active receiver, whose
// callable (often a bound method of an object that holds the session) may
// lead back to it. The receiver lock is only ever held with the GIL, so it is
// free while the collector runs; the traversal never waits for it all the
// same, and visits nothing when it cannot have it at once.

int session_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  const SessionPayload& session = payload_of<SessionPayload>(self);
  if (!session) return 0;  // not built yet
  PyObject* callable = nullptr;
  (void)session->receiver->try_peek([&](const std::optional<radiz::RadizReceiverHandle>& held) noexcept {
    if (held && held->host_injector()) callable = nudge_callable(*held->host_injector());
  });
  Py_VISIT(callable);
  return 0;
}

// Closes the receiver as the session's drop does (a failure is only logged);
// its callable is released before this returns, which breaks the cycle.
int session_clear(PyObject* self) {
  return guard_entry([&]() -> int {
    SessionPayload& session = payload_of<SessionPayload>(self);
    if (session) {
      const auto taken = take_receiver(*session->receiver);  // the handle's drop cleanup closes it
    }
    return 0;
  });
}

PyType_Slot session_slots[] = {
    SessionConstructor::doc_slot(),
    SessionConstructor::new_slot(),
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<SessionPayload>)},
    {Py_tp_traverse, reinterpret_cast<void*>(&session_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&session_clear)},
    {Py_tp_methods, session_methods},
    {0, nullptr},
};

}  // namespace

PyType_Spec kPyRadizSessionSpec = {"_qel_radiz.PyRadizSession", sizeof(NativeObject<SessionPayload>), 0,
                                   kClassFlags | Py_TPFLAGS_HAVE_GC, session_slots};

}  // namespace qel::python

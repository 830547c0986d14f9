// PyRadizSession: one member of a team mailbox, used from any Python thread.
// Every daemon round trip runs with the GIL released and under the
// process-wide runtime lock, so the daemon calls of the whole process run one
// at a time; the session's client is taken out of its slot by counted
// reference and never used under the slot's lock.
#include "session/canonical_send.hpp"

#include "core/paths.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/exception.hpp"
#include "python/nudge_bridge.hpp"
#include "python/send_result.hpp"
#include "python/session_methods.hpp"
#include "python/value_classes.hpp"

namespace qel::python {

using SessionPayload = std::unique_ptr<RadizSession>;

RadizSession& session_of(PyObject* self) { return *payload_of<SessionPayload>(self); }

namespace {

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
  QEL_ASSIGN_OR_RETURN(Client client, radiz::connect_loopback_client(env));
  auto writer = radiz::spawn_fallback_log_writer(fallback_log_path(log_dir.dir));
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

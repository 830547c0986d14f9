// PyRadizSession: one member of a team mailbox, used from any Python thread.
// Every daemon round trip runs with the GIL released and under the
// process-wide runtime lock, so the daemon calls of the whole process run one
// at a time; the session's client is taken out of its slot by counted
// reference and never used under the slot's lock.
#include "python/canonical_send.hpp"

#include "core/paths.hpp"
#include "python/class_registry.hpp"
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

PyObject* session_send(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard_entry([&]() -> PyObject* {
    static const char* const names[] = {"to", "body", "requires_ack"};
    AgentAddressTexts to;
    SendArguments arguments;
    if (!parse_arguments(Signature{"send", names, 3, 2}, args, kwargs, to, arguments.body, arguments.requires_ack)) {
      return nullptr;
    }
    auto destination = agent_address_from_py(to);
    if (!destination.ok()) return raise_qel_error(std::move(destination).error());
    arguments.to = format_agent_address(*destination);
    const auto env = platform::Environment::capture();
    auto call = without_gil([&] {
      RadizSession& session = session_of(self);
      return call_with_session_recovery<daemon::SendReply>(
          session, env, RecoveryAction::Send, RecoveryStrategy::RefreshOnly,
          [&] { return canonical_send(session, arguments, env); });
    });
    return to_python(std::move(call.result), [](daemon::SendReply sent) {
      return new_send_result(SendResult{std::move(sent), std::nullopt});
    });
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

PyObject* session_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard_entry([&]() -> PyObject* {
    static const char* const names[] = {"caller"};
    AgentAddressTexts caller;
    if (!parse_arguments(Signature{"PyRadizSession", names, 1, 1}, args, kwargs, caller)) return nullptr;
    return to_python(open_session(caller), [&](SessionPayload session) { return wrap_payload(type, std::move(session)); });
  });
}

PyMethodDef session_methods[] = {
    {"send", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&session_send)), METH_VARARGS | METH_KEYWORDS,
     "send($self, to, body, requires_ack=False)\n--\n\n"},
    {"read", &session_read, METH_NOARGS, "read($self)\n--\n\n"},
    {"list", &session_list, METH_NOARGS, "list($self)\n--\n\n"},
    {"reconnect", &session_reconnect, METH_NOARGS,
     "reconnect($self)\n--\n\nRefresh the selected same-host client after a managed daemon cycle.\n\n"
     "This refreshes only this embedded session's transport; it never starts\n"
     "or changes the operator-owned daemon lifecycle."},
    {"send_tool", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&session_send_tool)),
     METH_VARARGS | METH_KEYWORDS,
     "send_tool($self, to, body, requires_ack=False, acknowledges_message_id=None)\n--\n\n"
     "Native-tool ingress delegates to the same canonical send implementation."},
    {"ack_tool", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&session_ack_tool)),
     METH_VARARGS | METH_KEYWORDS,
     "ack_tool($self, message_id, reply)\n--\n\nNative acknowledgement tool; acknowledgements remain canonical "
     "sends\ncarrying `acknowledges_message_id`."},
    {"read_tool", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&session_read_tool)),
     METH_VARARGS | METH_KEYWORDS,
     "read_tool($self, selection=\"actionable\", message_id=None, task=None, contains=None, since=None, "
     "from_agent=None, peek=False)\n--\n\n"},
    {"list_tool", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&session_list_tool)),
     METH_VARARGS | METH_KEYWORDS,
     "list_tool($self, selection=\"actionable\", limit=None, task=None, contains=None, since=None, "
     "from_agent=None)\n--\n\n"},
    {"mailbox_work_counts", &session_mailbox_work_counts, METH_NOARGS, "mailbox_work_counts($self)\n--\n\n"},
    {"activate_receiver", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&session_activate_receiver)),
     METH_VARARGS | METH_KEYWORDS, "activate_receiver($self, options, on_nudge)\n--\n\n"},
    {"snapshot", &session_snapshot, METH_NOARGS, "snapshot($self)\n--\n\n"},
    {"close", &session_close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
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
    {Py_tp_doc, const_cast<char*>("PyRadizSession(caller)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(&session_new)},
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

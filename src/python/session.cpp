// PyRadizSession: one member of a team mailbox, used from any Python thread.
// Every daemon round trip runs with the GIL released and under the
// process-wide runtime lock, so the daemon calls of the whole process run one
// at a time; the session's client is taken out of its slot by counted
// reference and never used under the slot's lock.
#include "python/session.hpp"

#include <chrono>
#include <variant>

#include "core/caller_context.hpp"
#include "core/paths.hpp"
#include "daemon/query_builders.hpp"
#include "python/class_registry.hpp"
#include "python/exception.hpp"
#include "python/named_lock.hpp"
#include "python/send_result.hpp"
#include "python/value_classes.hpp"

namespace qel::python {

namespace {

using SessionPayload = std::unique_ptr<RadizSession>;

RadizSession& session_of(PyObject* self) { return *payload_of<SessionPayload>(self); }

QelError session_closed_error() {
  return QelError::make(QelErrorCode::DaemonUnavailable, "QEL radiz session is closed");
}

}  // namespace

// --- Client slot and runtime ------------------------------------------------------

Result<Client> session_client(RadizSession& session) {
  return session.client.with([](Client& held) -> Result<Client> {
    if (!held) return session_closed_error();
    return held;
  });
}

Result<void> refresh_session_client(RadizSession& session, const platform::Environment& env) {
  QEL_TRY(session_client(session));
  QEL_ASSIGN_OR_RETURN(Client fresh, radiz::connect_loopback_client(env));
  return session.client.with([&](Client& held) -> Result<void> {
    if (!held) return session_closed_error();
    held = std::move(fresh);
    return {};
  });
}

// The process-wide runtime: a lock held for the whole of each daemon round
// trip. Built on first use, never torn down.
NamedLock<std::monostate>& extension_runtime() {
  static NamedLock<std::monostate> runtime("QEL Python extension runtime");
  return runtime;
}

Result<std::pair<std::filesystem::path, std::filesystem::path>> resolve_request_dirs(const platform::Environment& env) {
  QEL_ASSIGN_OR_RETURN(HomeDirPath home, resolve_home_dir(env));
  QEL_ASSIGN_OR_RETURN(std::filesystem::path current, invocation_dir());
  return std::pair{home.path(), std::move(current)};
}

namespace {

// --- Send ---------------------------------------------------------------------------

struct SendArguments {
  std::optional<std::string> to;  // an address text
  std::string body;
  bool requires_ack = false;
  std::optional<std::string> acknowledges_message_id;
};


// Runs without the GIL; `env` was captured while it was held.
Result<daemon::SendReply> canonical_send(RadizSession& session, SendArguments arguments,
                                         const platform::Environment& env) {
  if (!arguments.to && !arguments.acknowledges_message_id) {
    return QelError::make(QelErrorCode::MessageValidationFailed,
                          "QEL send requires either a destination or acknowledges_message_id");
  }
  QEL_ASSIGN_OR_RETURN(auto dirs, resolve_request_dirs(env));
  const AgentAddress& caller = session.caller;
  if (!caller.team()) {
    return QelError::make(QelErrorCode::MessageValidationFailed, "QEL radiz caller identity requires a team");
  }
  std::optional<QelMessageId> acknowledged;
  if (arguments.acknowledges_message_id) {
    auto parsed = parse_message_id(*arguments.acknowledges_message_id);
    if (const auto* failure = std::get_if<UlidError>(&parsed)) {
      return QelError::make(QelErrorCode::MessageValidationFailed,
                            "invalid acknowledges_message_id: " + std::string(text(*failure)));
    }
    acknowledged = std::get<QelMessageId>(parsed);
  }
  const std::string destination = arguments.to ? *arguments.to : format_agent_address(caller);
  QEL_ASSIGN_OR_RETURN(
      daemon::SendRequest request,
      daemon::build_send_request(std::move(dirs.first), std::move(dirs.second), caller.agent().text(), destination,
                                 caller.team()->text(),
                                 daemon::MessageSource{daemon::MessageSource::Inline{std::move(arguments.body)}},
                                 std::nullopt, arguments.requires_ack, std::nullopt, false));
  if (caller.chat_id()) request = daemon::send_request_with_caller_chat_id(std::move(request), caller.chat_id());
  if (auto context = caller_context_from_env(env, caller.agent(), *caller.team())) {
    request = daemon::send_request_with_activity_observation(std::move(request), std::move(context));
  }
  if (acknowledged) request = daemon::send_request_acknowledging(std::move(request), *acknowledged);
  return run_blocking(session, [&](Client& client) { return radiz::write_operation(std::move(request), client); });
}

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
    auto reply = [&] {
      GilRelease released;
      return canonical_send(session_of(self), std::move(arguments), env);
    }();
    return to_python(std::move(reply), [](daemon::SendReply sent) {
      return new_send_result(SendResult{std::move(sent), std::nullopt});
    });
  });
}

PyObject* session_reconnect(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* {
    const auto env = platform::Environment::capture();
    auto refreshed = [&] {
      GilRelease released;
      return refresh_session_client(session_of(self), env);
    }();
    return to_python(std::move(refreshed), [] { Py_RETURN_NONE; });
  });
}

PyObject* session_close(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* {
    auto closed = session_of(self).client.with([](Client& held) -> Result<void> {
      held.reset();
      return {};
    });
    return to_python(std::move(closed), [] { Py_RETURN_NONE; });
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
    {"reconnect", &session_reconnect, METH_NOARGS,
     "reconnect($self)\n--\n\nRefresh the selected same-host client after a managed daemon cycle.\n\n"
     "This refreshes only this embedded session's transport; it never starts\n"
     "or changes the operator-owned daemon lifecycle."},
    {"close", &session_close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot session_slots[] = {
    {Py_tp_doc, const_cast<char*>("PyRadizSession(caller)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(&session_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<SessionPayload>)},
    {Py_tp_methods, session_methods},
    {0, nullptr},
};

}  // namespace

PyType_Spec kPyRadizSessionSpec = {"_qel_radiz.PyRadizSession", sizeof(NativeObject<SessionPayload>), 0, kClassFlags,
                                   session_slots};

}  // namespace qel::python

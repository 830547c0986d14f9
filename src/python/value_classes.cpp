/*
 * Converts between the Python-side text records and the validated core types, makes instances of
 * the small read-only classes from native payloads, and resolves the retained-log locations.
 * agent_address_from_py is the shared address check, used by the PyAgentAddress constructor and by
 * its str(). Each class is a PyType_Spec whose getters read a NativeObject payload and whose
 * dealloc destroys it. Only the address and session-options classes get a constructor slot; the
 * others are built by the new_* functions.
 */
#include "python/value_classes.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/exception.hpp"

namespace qel::python {

// --- Conversions ----------------------------------------------------------------

Result<AgentAddress> agent_address_from_py(const AgentAddressTexts& texts) {
  // Checks run in the order agent, chat id, team, and the first failure returns, so an address
  // whose agent and team are both bad reports the agent.
  QEL_ASSIGN_OR_RETURN(AgentName agent, parse_agent_name(texts.agent));
  std::optional<ChatId> chat_id;
  if (texts.chat_id) {
    // A missing chat id is not checked and stays nullopt in the built address.
    QEL_ASSIGN_OR_RETURN(chat_id, parse_chat_id(*texts.chat_id));
  }
  QEL_ASSIGN_OR_RETURN(TeamName team, parse_team_name(texts.team));
  // The Python record has no host field, so the host is always nullopt here.
  return build_agent_address(std::move(agent), std::move(chat_id), std::move(team), std::nullopt);
}

Result<AgentAddressTexts> agent_address_to_py(const AgentAddress& address) {
  // AgentAddressTexts always needs a team text, so an address without one cannot be represented
  // and fails here; any host is not carried into the texts.
  if (!address.team()) return QelError::make(QelErrorCode::MessageValidationFailed, "QEL address requires a team");
  std::optional<std::string> chat_id;
  if (address.chat_id()) chat_id = address.chat_id()->text();
  return AgentAddressTexts{address.agent().text(), std::move(chat_id), address.team()->text()};
}

namespace {

// PyObject_TypeCheck accepts subclasses. The payload is copied into out, so the result does not
// depend on the Python object staying alive.
template <class T>
bool copy_instance_of(ClassId id, PyObject* value, T& out) {
  PyTypeObject* type = class_type(id);
  if (type == nullptr) return false;
  if (!PyObject_TypeCheck(value, type)) {
    raise_not_instance(value, class_name(id));
    return false;
  }
  out = payload_of<T>(value);
  return true;
}

}  // namespace

bool ArgConverter<AgentAddressTexts>::convert(PyObject* value, AgentAddressTexts& out) {
  return copy_instance_of(ClassId::PyAgentAddress, value, out);
}

bool ArgConverter<SessionOptionsFields>::convert(PyObject* value, SessionOptionsFields& out) {
  return copy_instance_of(ClassId::PyRadizSessionOptions, value, out);
}

PyObject* new_agent_address(AgentAddressTexts texts) {
  return wrap_payload(class_type(ClassId::PyAgentAddress), std::move(texts));
}
PyObject* new_observability(ObservabilityNote note) {
  return wrap_payload(class_type(ClassId::PyObservability), std::move(note));
}
PyObject* new_optional_observability(const std::optional<ObservabilityNote>& note) {
  // Py_RETURN_NONE hands back a new reference to None, which the caller owns just like a new
  // instance.
  if (!note) Py_RETURN_NONE;
  // new_observability takes its note by value, so the caller's note is copied here.
  return new_observability(*note);
}
PyObject* new_session_snapshot(SessionSnapshotTexts texts) {
  return wrap_payload(class_type(ClassId::PyRadizSessionSnapshot), std::move(texts));
}
PyObject* new_mailbox_work_counts(MailboxWorkCounts counts) {
  // The counts are two 64-bit integers and are passed by plain copy.
  return wrap_payload(class_type(ClassId::PyMailboxWorkCounts), counts);
}

// --- Retained-log locations -------------------------------------------------------

Result<RetainedLogDir> resolve_retained_log_dir(const platform::Environment& env) {
  // A variable counts as set only when it is present and non-empty, so QEL_LOG_DIR="" falls
  // through to the QEL_HOME rule.
  auto set = [&](std::string_view name) {
    auto value = env.get(name);
    return value && !value->empty();
  };
  // Precedence is QEL_LOG_DIR, then QEL_HOME, then the default. Example: QEL_LOG_DIR empty and
  // QEL_HOME=/h gives log_dir_under_home(/h) labelled "env:QEL_HOME". The first and last branches
  // make the same resolve_log_dir call and differ only in the label.
  if (set("QEL_LOG_DIR")) {
    QEL_ASSIGN_OR_RETURN(auto dir, resolve_log_dir(env));
    return RetainedLogDir{std::move(dir), "env:QEL_LOG_DIR"};
  }
  if (set("QEL_HOME")) {
    QEL_ASSIGN_OR_RETURN(auto home, resolve_home_dir(env));
    return RetainedLogDir{log_dir_under_home(home.path()), "env:QEL_HOME"};
  }
  QEL_ASSIGN_OR_RETURN(auto dir, resolve_log_dir(env));
  return RetainedLogDir{std::move(dir), "default"};
}

PyObject* observability_paths(PyObject*, PyObject*) {
  return guard_entry([]() -> PyObject* {
    // The environment is captured again on each call, so changes made between calls show up in the
    // result.
    auto resolved = resolve_retained_log_dir(platform::Environment::capture());
    return to_python(std::move(resolved), [](RetainedLogDir found) {
      // The canonical log is the fixed name qel.log.jsonl inside the directory, so dir /x gives
      // /x/qel.log.jsonl. The fallback path comes from fallback_log_path, and the source label is
      // copied from its literal into a string.
      ObservabilityPaths paths{found.dir.string(), (found.dir / "qel.log.jsonl").string(),
                               fallback_log_path(found.dir).string(), found.source};
      return wrap_payload(class_type(ClassId::PyObservabilityPaths), std::move(paths));
    });
  });
}

// --- Classes ------------------------------------------------------------------------

namespace {

// PyObservability
PyGetSetDef observability_getters[] = {
    QEL_PY_GETTER(ObservabilityNote, "fallback_write_failed", py_bool(v.fallback_write_failed)),
    QEL_PY_GETTER(ObservabilityNote, "code", py_optional_str(v.code)),
    kGetSetEnd,
};
PyType_Slot observability_slots[] = {
    {Py_tp_doc, const_cast<char*>("Diagnostic information attached when the fallback writer could not retain\n"
                                  "an event. It is intentionally optional so successful calls remain compact.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<ObservabilityNote>)},
    {Py_tp_getset, observability_getters},
    {0, nullptr},
};

// PyObservabilityPaths
PyGetSetDef observability_paths_getters[] = {
    QEL_PY_GETTER(ObservabilityPaths, "log_dir", py_str(v.log_dir)),
    QEL_PY_GETTER(ObservabilityPaths, "canonical_log_path", py_str(v.canonical_log_path)),
    QEL_PY_GETTER(ObservabilityPaths, "fallback_log_path", py_str(v.fallback_log_path)),
    QEL_PY_GETTER(ObservabilityPaths, "log_dir_source", py_str(v.log_dir_source)),
    kGetSetEnd,
};
PyType_Slot observability_paths_slots[] = {
    {Py_tp_doc, const_cast<char*>("Retained-log locations resolved by the native module and exposed to embedded "
                                  "hosts.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<ObservabilityPaths>)},
    {Py_tp_getset, observability_paths_getters},
    {0, nullptr},
};

// PyAgentAddress
PyObject* agent_address_new(PyTypeObject* type, std::string agent, std::string team,
                            std::optional<std::string> chat_id) {
  // The parameters arrive as agent, team, chat_id, but the record stores them as agent, chat_id,
  // team.
  AgentAddressTexts texts{std::move(agent), std::move(chat_id), std::move(team)};
  // The built address is only a check and is then dropped. What is stored is the texts exactly as
  // passed, so the getters return what the host wrote.
  if (auto checked = agent_address_from_py(texts); !checked.ok()) return raise_qel_error(std::move(checked).error());
  return wrap_payload(type, std::move(texts));
}
using AgentAddressConstructor =
    Constructor<"PyAgentAddress", &agent_address_new, params(arg("agent"), arg("team"), arg("chat_id"))>;
// The stored texts are checked again on every str(). new_agent_address wraps texts without the
// constructor's check, so a bad text in such an instance is first reported here.
PyObject* agent_address_str(PyObject* self) {
  return guard_entry([&]() -> PyObject* {
    return to_python(agent_address_from_py(payload_of<AgentAddressTexts>(self)),
                     [](const AgentAddress& address) { return py_str(format_agent_address(address)); });
  });
}
PyGetSetDef agent_address_getters[] = {
    QEL_PY_GETTER(AgentAddressTexts, "agent", py_str(v.agent)),
    QEL_PY_GETTER(AgentAddressTexts, "chat_id", py_optional_str(v.chat_id)),
    QEL_PY_GETTER(AgentAddressTexts, "team", py_str(v.team)),
    kGetSetEnd,
};
PyType_Slot agent_address_slots[] = {
    AgentAddressConstructor::doc_slot(),
    AgentAddressConstructor::new_slot(),
    {Py_tp_str, reinterpret_cast<void*>(&agent_address_str)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<AgentAddressTexts>)},
    {Py_tp_getset, agent_address_getters},
    {0, nullptr},
};

// PyRadizSessionOptions
Result<SessionOptionsFields> check_session_options(std::string workspace_root, std::string agent, std::string team) {
  // The workspace is checked first, then team, then agent (the reverse of the address's
  // agent-first order), so a bad team is reported before a bad agent.
  if (is_blank(workspace_root)) {
    return QelError::make(QelErrorCode::MessageValidationFailed, "workspace_root must not be blank");
  }
  QEL_ASSIGN_OR_RETURN(TeamName validated_team, parse_team_name(team));
  QEL_ASSIGN_OR_RETURN(AgentName validated_agent, parse_agent_name(agent));
  // Both forms are kept: the getters return the raw texts, and the parsed names are kept alongside
  // for later use.
  return SessionOptionsFields{std::move(workspace_root), std::move(agent), std::move(team), std::move(validated_team),
                              std::move(validated_agent)};
}
PyObject* session_options_new(PyTypeObject* type, PathText workspace_root, std::string agent, std::string team) {
  // wrap_payload runs only when the checks pass; otherwise to_python handles the error result
  // instead of making an instance.
  return to_python(check_session_options(std::move(workspace_root.text), std::move(agent), std::move(team)),
                   [&](SessionOptionsFields fields) { return wrap_payload(type, std::move(fields)); });
}
using SessionOptionsConstructor = Constructor<"PyRadizSessionOptions", &session_options_new,
                                              params(arg("workspace_root"), arg("agent"), arg("team"))>;
PyGetSetDef session_options_getters[] = {
    QEL_PY_GETTER(SessionOptionsFields, "workspace_root", py_str(v.workspace_root)),
    QEL_PY_GETTER(SessionOptionsFields, "agent", py_str(v.agent)),
    QEL_PY_GETTER(SessionOptionsFields, "team", py_str(v.team)),
    kGetSetEnd,
};
PyType_Slot session_options_slots[] = {
    SessionOptionsConstructor::doc_slot(),
    SessionOptionsConstructor::new_slot(),
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<SessionOptionsFields>)},
    {Py_tp_getset, session_options_getters},
    {0, nullptr},
};

// PyRadizSessionSnapshot
PyGetSetDef session_snapshot_getters[] = {
    QEL_PY_GETTER(SessionSnapshotTexts, "agent", py_str(v.agent)),
    QEL_PY_GETTER(SessionSnapshotTexts, "team", py_str(v.team)),
    QEL_PY_GETTER(SessionSnapshotTexts, "state", py_str(v.state)),
    kGetSetEnd,
};
PyType_Slot session_snapshot_slots[] = {
    {Py_tp_doc, const_cast<char*>("")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<SessionSnapshotTexts>)},
    {Py_tp_getset, session_snapshot_getters},
    {0, nullptr},
};

// PyMailboxWorkCounts
PyGetSetDef mailbox_work_counts_getters[] = {
    QEL_PY_GETTER(MailboxWorkCounts, "unread", py_u64(v.unread)),
    QEL_PY_GETTER(MailboxWorkCounts, "pending_ack", py_u64(v.pending_ack)),
    kGetSetEnd,
};
PyType_Slot mailbox_work_counts_slots[] = {
    {Py_tp_doc, const_cast<char*>("Python count-only projection of durable mailbox work for recovery notices.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<MailboxWorkCounts>)},
    {Py_tp_getset, mailbox_work_counts_getters},
    {0, nullptr},
};

}  // namespace

// Each spec names the class within _qel_radiz and sizes instances to hold its payload. The
// kClassFlagsWithoutConstructor specs have no new slot, so Python code cannot create them
// directly.
PyType_Spec kPyObservabilitySpec = {"_qel_radiz.PyObservability", sizeof(NativeObject<ObservabilityNote>), 0,
                                    kClassFlagsWithoutConstructor, observability_slots};
PyType_Spec kPyObservabilityPathsSpec = {"_qel_radiz.PyObservabilityPaths", sizeof(NativeObject<ObservabilityPaths>),
                                         0, kClassFlagsWithoutConstructor, observability_paths_slots};
// kClassFlags together with the Constructor's doc and new slots makes PyAgentAddress and
// PyRadizSessionOptions callable from Python, with the argument names given in params.
PyType_Spec kPyAgentAddressSpec = {"_qel_radiz.PyAgentAddress", sizeof(NativeObject<AgentAddressTexts>), 0,
                                   kClassFlags, agent_address_slots};
PyType_Spec kPyRadizSessionOptionsSpec = {"_qel_radiz.PyRadizSessionOptions",
                                          sizeof(NativeObject<SessionOptionsFields>), 0, kClassFlags,
                                          session_options_slots};
PyType_Spec kPyRadizSessionSnapshotSpec = {"_qel_radiz.PyRadizSessionSnapshot",
                                           sizeof(NativeObject<SessionSnapshotTexts>), 0,
                                           kClassFlagsWithoutConstructor, session_snapshot_slots};
PyType_Spec kPyMailboxWorkCountsSpec = {"_qel_radiz.PyMailboxWorkCounts", sizeof(NativeObject<MailboxWorkCounts>), 0,
                                        kClassFlagsWithoutConstructor, mailbox_work_counts_slots};

}  // namespace qel::python

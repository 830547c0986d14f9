/*
 * Defines PyRadizSessionOptions: a constructor that checks a workspace root, team and agent before
 * wrapping them, getters for the texts as passed, and an argument converter so methods such as
 * activate_receiver can take an instance as a parameter. A failed check reaches Python as a raised
 * QEL error, and no object is made.
 */
#include "python/session_options.hpp"

#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/exception.hpp"

namespace qel::python {

// The result of copy_instance_of for the PyRadizSessionOptions class is returned unchanged.
bool ArgConverter<SessionOptionsFields>::convert(PyObject* value, SessionOptionsFields& out) {
  return copy_instance_of(ClassId::PyRadizSessionOptions, value, out);
}

namespace {

// Checks run in order, and the first failure is returned. A blank root fails before any name is
// parsed. The team is parsed before the agent, so when both are bad, the team's error is reported.
// The raw strings are kept beside their parsed forms.
Result<SessionOptionsFields> check_session_options(std::string workspace_root, std::string agent, std::string team) {
  if (is_blank(workspace_root)) {
    return QelError::make(QelErrorCode::MessageValidationFailed, "workspace_root must not be blank");
  }
  QEL_ASSIGN_OR_RETURN(TeamName validated_team, parse_team_name(team));
  QEL_ASSIGN_OR_RETURN(AgentName validated_agent, parse_agent_name(agent));
  return SessionOptionsFields{std::move(workspace_root), std::move(agent), std::move(team), std::move(validated_team),
                              std::move(validated_agent)};
}
// Only the text of the PathText is kept.
PyObject* session_options_new(PyTypeObject* type, PathText workspace_root, std::string agent, std::string team) {
  return to_python(check_session_options(std::move(workspace_root.text), std::move(agent), std::move(team)),
                   [&](SessionOptionsFields fields) { return wrap_payload(type, std::move(fields)); });
}
using SessionOptionsConstructor = Constructor<"PyRadizSessionOptions", &session_options_new,
                                              params(arg("workspace_root"), arg("agent"), arg("team"))>;
// Only the texts as passed are exposed; the validated names stay native.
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

}  // namespace

PyType_Spec kPyRadizSessionOptionsSpec = {"_qel_radiz.PyRadizSessionOptions",
                                          sizeof(NativeObject<SessionOptionsFields>), 0, kClassFlags,
                                          session_options_slots};

}  // namespace qel::python

/*
 * Binds the PyAgentAddress Python class to agent addresses. Each instance carries an
 * AgentAddressTexts payload. The constructor validates the texts through agent_address_from_py
 * before wrapping them, and str() parses the stored texts again and formats the address on each
 * call. agent_address_from_py and agent_address_to_py convert between the texts and the core
 * address type.
 */
#include "python/agent_address.hpp"

#include <utility>

#include "core/names.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/exception.hpp"

namespace qel::python {

Result<AgentAddress> agent_address_from_py(const AgentAddressTexts& texts) {
  // Parsing runs agent, chat id, then team, so when both agent and team are invalid, the agent's
  // error is the one returned.
  QEL_ASSIGN_OR_RETURN(AgentName agent, parse_agent_name(texts.agent));
  std::optional<ChatId> chat_id;
  if (texts.chat_id) {
    QEL_ASSIGN_OR_RETURN(chat_id, parse_chat_id(*texts.chat_id));
  }
  QEL_ASSIGN_OR_RETURN(TeamName team, parse_team_name(texts.team));
  return build_agent_address(std::move(agent), std::move(chat_id), std::move(team), std::nullopt);
}

Result<AgentAddressTexts> agent_address_to_py(const AgentAddress& address) {
  // AgentAddressTexts.team is not optional, so an address without a team cannot be represented and
  // is refused.
  if (!address.team()) return QelError::make(QelErrorCode::MessageValidationFailed, "QEL address requires a team");
  std::optional<std::string> chat_id;
  if (address.chat_id()) chat_id = address.chat_id()->text();
  return AgentAddressTexts{address.agent().text(), std::move(chat_id), address.team()->text()};
}

bool ArgConverter<AgentAddressTexts>::convert(PyObject* value, AgentAddressTexts& out) {
  return copy_instance_of(ClassId::PyAgentAddress, value, out);
}

PyObject* new_agent_address(AgentAddressTexts texts) {
  return wrap_payload(class_type(ClassId::PyAgentAddress), std::move(texts));
}

namespace {

PyObject* agent_address_new(PyTypeObject* type, std::string agent, std::string team,
                            std::optional<std::string> chat_id) {
  AgentAddressTexts texts{std::move(agent), std::move(chat_id), std::move(team)};
  // An invalid name raises the QelError as a Python exception and returns nullptr before any
  // instance is allocated.
  if (auto checked = agent_address_from_py(texts); !checked.ok()) return raise_qel_error(std::move(checked).error());
  return wrap_payload(type, std::move(texts));
}
using AgentAddressConstructor =
    Constructor<"PyAgentAddress", &agent_address_new, params(arg("agent"), arg("team"), arg("chat_id"))>;
PyObject* agent_address_str(PyObject* self) {
  return guard_entry([&]() -> PyObject* {
    // The stored texts are parsed again on each call and the resulting address is formatted;
    // guard_entry turns any C++ exception into SystemError.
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
// Py_tp_dealloc must use the same payload type that wrap_payload stored, or the wrong destructor
// would run over the storage.
PyType_Slot agent_address_slots[] = {
    AgentAddressConstructor::doc_slot(),
    AgentAddressConstructor::new_slot(),
    {Py_tp_str, reinterpret_cast<void*>(&agent_address_str)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<AgentAddressTexts>)},
    {Py_tp_getset, agent_address_getters},
    {0, nullptr},
};

}  // namespace

// The basic size is a PyObject header plus aligned room for one AgentAddressTexts, which
// wrap_payload constructs in place and dealloc_native destroys.
PyType_Spec kPyAgentAddressSpec = {"_qel_radiz.PyAgentAddress", sizeof(NativeObject<AgentAddressTexts>), 0,
                                   kClassFlags, agent_address_slots};

}  // namespace qel::python

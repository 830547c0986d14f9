#pragma once
// PyAgentAddress: an agent's address as the host hands it in or gets it back.
// The constructor checks the names and keeps the texts as passed.
#include <Python.h>

#include <optional>
#include <string>

#include "core/address.hpp"
#include "core/error.hpp"
#include "python/binding.hpp"

namespace qel::python {

// PyAgentAddress: the three texts as the host wrote them (never a host part).
struct AgentAddressTexts {
  std::string agent;
  std::optional<std::string> chat_id;
  std::string team;
};

// Checks agent, chat id (when present), then team, each by the name rule, and
// builds the address without a host.
[[nodiscard]] Result<AgentAddress> agent_address_from_py(const AgentAddressTexts& texts);
// The texts of an address that has a team (a host is dropped);
// QEL_MESSAGE_VALIDATION_FAILED "QEL address requires a team" otherwise.
[[nodiscard]] Result<AgentAddressTexts> agent_address_to_py(const AgentAddress& address);

// A PyAgentAddress argument (see copy_instance_of).
template <>
struct ArgConverter<AgentAddressTexts> {
  static bool convert(PyObject* value, AgentAddressTexts& out);
};

[[nodiscard]] PyObject* new_agent_address(AgentAddressTexts texts);

}  // namespace qel::python

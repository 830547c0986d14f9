#pragma once
// PyRadizSessionOptions: what the host passes to activate a receiver. The
// constructor checks the workspace root and the names and keeps the texts as
// passed.
#include <Python.h>

#include <string>

#include "core/names.hpp"
#include "python/binding.hpp"

namespace qel::python {

// PyRadizSessionOptions: the texts as passed and the validated names used for
// activation.
struct SessionOptionsFields {
  std::string workspace_root;
  std::string agent;
  std::string team;
  TeamName validated_team;
  AgentName validated_agent;
};

// A PyRadizSessionOptions argument (see copy_instance_of).
template <>
struct ArgConverter<SessionOptionsFields> {
  static bool convert(PyObject* value, SessionOptionsFields& out);
};

}  // namespace qel::python

#pragma once
// QelToolError: what a tool-style method returns for a failed daemon call.
#include <Python.h>

#include <optional>

#include "session/recovery.hpp"

namespace qel::python {

[[nodiscard]] PyObject* new_tool_error(session::ToolErrorData data);

}  // namespace qel::python

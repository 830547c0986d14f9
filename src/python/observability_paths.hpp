#pragma once
// The retained-log locations: the rule that chooses the directory, and the
// module function observability_paths() that hands them to the host as a
// PyObservabilityPaths.
#include <Python.h>

#include <filesystem>

#include "core/error.hpp"
#include "platform/environment.hpp"

namespace qel::python {

// The retained-log directory and the label of the rule that chose it:
// "env:QEL_LOG_DIR", "env:QEL_HOME" or "default". Computes paths only.
struct RetainedLogDir {
  std::filesystem::path dir;
  const char* source;
};
[[nodiscard]] Result<RetainedLogDir> resolve_retained_log_dir(const platform::Environment& env);

// The module function observability_paths() (METH_NOARGS).
PyObject* observability_paths(PyObject* module, PyObject* unused);

}  // namespace qel::python

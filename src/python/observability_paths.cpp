/*
 * Chooses the retained-log directory from the environment and publishes it to Python as a
 * PyObservabilityPaths object through the module function observability_paths.
 * resolve_retained_log_dir applies the first rule that matches and labels the choice.
 * observability_paths captures the environment on each call, resolves the directory, and derives
 * the canonical and fallback log file paths from it.
 */
#include "python/observability_paths.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "core/paths.hpp"
#include "python/binding.hpp"
#include "python/class_registry.hpp"
#include "python/exception.hpp"
#include "session/fallback_log.hpp"

namespace qel::python {

Result<RetainedLogDir> resolve_retained_log_dir(const platform::Environment& env) {
  // A variable counts as set only when it is present and non-empty, so QEL_LOG_DIR set to an empty
  // value falls through to the next rule.
  auto set = [&](std::string_view name) {
    auto value = env.get(name);
    return value && !value->empty();
  };
  // QEL_LOG_DIR takes precedence: with both variables set, the label is env:QEL_LOG_DIR.
  if (set("QEL_LOG_DIR")) {
    QEL_ASSIGN_OR_RETURN(auto dir, resolve_log_dir(env));
    return RetainedLogDir{std::move(dir), "env:QEL_LOG_DIR"};
  }
  if (set("QEL_HOME")) {
    QEL_ASSIGN_OR_RETURN(auto home, resolve_home_dir(env));
    // With only QEL_HOME set, the directory comes from the resolved home and not from
    // resolve_log_dir. A failure to resolve the home is returned as the error.
    return RetainedLogDir{log_dir_under_home(home.path()), "env:QEL_HOME"};
  }
  // With neither variable set, resolve_log_dir decides, and the label is "default".
  QEL_ASSIGN_OR_RETURN(auto dir, resolve_log_dir(env));
  return RetainedLogDir{std::move(dir), "default"};
}

namespace {

// PyObservabilityPaths: the texts of the retained-log locations.
struct ObservabilityPaths {
  std::string log_dir;
  std::string canonical_log_path;
  std::string fallback_log_path;
  std::string log_dir_source;
};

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

}  // namespace

PyObject* observability_paths(PyObject*, PyObject*) {
  return guard_entry([]() -> PyObject* {
    auto resolved = resolve_retained_log_dir(platform::Environment::capture());
    // A resolution error is handed to to_python, so no PyObservabilityPaths object is made.
    return to_python(std::move(resolved), [](RetainedLogDir found) {
      // The canonical log is the file qel.log.jsonl directly inside the directory; the fallback
      // path comes from fallback_log_path applied to that same directory.
      ObservabilityPaths paths{found.dir.string(), (found.dir / "qel.log.jsonl").string(),
                               fallback_log_path(found.dir).string(), found.source};
      return wrap_payload(class_type(ClassId::PyObservabilityPaths), std::move(paths));
    });
  });
}

PyType_Spec kPyObservabilityPathsSpec = {"_qel_radiz.PyObservabilityPaths", sizeof(NativeObject<ObservabilityPaths>),
                                         0, kClassFlagsWithoutConstructor, observability_paths_slots};

}  // namespace qel::python

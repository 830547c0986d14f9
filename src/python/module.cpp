// The _qel_radiz extension module: multi-phase initialisation with one
// execution step, which publishes the exception, the module function and the
// classes of classes.def, each name also appended to __all__. Nothing starts at
// import but libcurl's process-wide state, which must start on the importing
// thread (see start_http_library).
#include <Python.h>

#include <string>
#include <string_view>

#include "daemon/http_client.hpp"
#include "python/binding.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/exception.hpp"
#include "python/nudge_bridge.hpp"
#include "python/observability_paths.hpp"

namespace qel::python {
namespace {

// Appends `name` to the module's __all__ (made when missing), then sets the
// attribute.
bool add_public_name(PyObject* module, const char* name, PyObject* object) {
  if (object == nullptr) return false;
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  } else if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return false;
  }
  PyRef text(PyUnicode_FromString(name));
  if (!text) return false;
  if (PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    raise_internal_fault("could not append __name__ to __all__");
    return false;
  }
  return PyModule_AddObjectRef(module, name, object) == 0;
}

// Publishes the class under its name, then under its second name if any.
bool add_class(PyObject* module, ClassId id) {
  auto* type = reinterpret_cast<PyObject*>(class_type(id));
  for (std::string_view name : {class_name(id), class_alias(id)}) {
    if (name.empty()) continue;
    if (!add_public_name(module, std::string(name).c_str(), type)) return false;
  }
  return true;
}

PyMethodDef observability_paths_def = module_function<"observability_paths", &observability_paths>();

bool add_module_function(PyObject* module) {
  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return false;
  PyRef function(PyCFunction_NewEx(&observability_paths_def, module, module_name.get()));
  if (!function) return false;
  PyRef name(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return false;
  if (!PyUnicode_Check(name.get())) {
    PyErr_SetString(PyExc_TypeError, "function __name__ must be str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  return text != nullptr && add_public_name(module, text, function.get());
}

bool module_exec(PyObject* module) {
  daemon::start_http_library();
  if (!register_exit_hook(module)) return false;
  if (!add_public_name(module, "QelRadizError", radiz_error_type())) return false;
  if (!add_module_function(module)) return false;
  for (std::size_t i = 0; i < kClassCount; ++i) {
    if (!add_class(module, static_cast<ClassId>(i))) return false;
  }
  return true;
}

// The class objects are process-wide, so they must never be shared with a
// second interpreter: only the main interpreter may load the module.
bool in_main_interpreter() { return PyInterpreterState_GetID(PyInterpreterState_Get()) == 0; }

int module_exec_slot(PyObject* module) {
  return guard_entry([&]() -> int {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "the execution step needs a module object");
      return -1;
    }
    if (!in_main_interpreter()) {
      PyErr_SetString(PyExc_ImportError, "_qel_radiz can only be loaded in the main interpreter");
      return -1;
    }
    return module_exec(module) ? 0 : -1;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec_slot)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_qel_radiz", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qel::python

PyMODINIT_FUNC PyInit__qel_radiz() { return PyModuleDef_Init(&qel::python::module_def); }

/*
 * Makes the QelRadizError type once and turns a QelError into an instance of it. radiz_error_to_py
 * calls the type with the message, then sets code, message and cause as attributes.
 * raise_qel_error raises that instance. A failed attribute set replaces the interpreter's error
 * with an internal fault.
 */
#include "python/exception.hpp"

#include <string>

namespace qel::python {
namespace {

PyObject* g_radiz_error = nullptr;  // written and read under the GIL

// Accepts a null value, so a failed text conversion is handled here too. Either failure clears the
// pending error, raises `fault` instead and returns false.
bool set_text_attribute(PyObject* target, const char* name, PyObject* value, const char* fault) {
  if (value == nullptr || PyObject_SetAttrString(target, name, value) < 0) {
    PyErr_Clear();
    raise_internal_fault(fault);
    return false;
  }
  return true;
}

}  // namespace

PyObject* radiz_error_type() {
  if (g_radiz_error == nullptr) {
    // No base or dictionary is given, so the type derives from Exception. On failure the global
    // stays null and the next call retries.
    g_radiz_error = PyErr_NewExceptionWithDoc("qel_radiz.QelRadizError", nullptr, nullptr, nullptr);
    if (g_radiz_error == nullptr) {
      PyErr_Clear();
      raise_internal_fault("Failed to initialize new exception type.");
    }
  }
  return g_radiz_error;
}

PyRef radiz_error_to_py(QelError error) {
  return with_gil([&]() -> PyRef {
    const std::string_view code = as_str(error.code);
    PyObject* type = radiz_error_type();
    if (type == nullptr) return {};
    PyRef message(py_str(error.message));
    if (!message) return {};
    PyRef instance(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
    if (!instance) return {};
    PyRef code_text(py_str(code));
    if (!set_text_attribute(instance.get(), "code", code_text.get(), "QEL Python exception accepts a code field")) {
      return {};
    }
    if (!set_text_attribute(instance.get(), "message", message.get(), "QEL Python exception accepts a message field")) {
      return {};
    }
    PyRef cause(py_optional_str(error.cause));
    if (!set_text_attribute(instance.get(), "cause", cause.get(), "QEL Python exception accepts a cause field")) {
      return {};
    }
    return instance;
  });
}

PyObject* raise_qel_error(QelError error) {
  PyRef instance = radiz_error_to_py(std::move(error));
  // An empty instance already carries its Python error, so nothing more is raised. Otherwise the
  // instance is raised with its own type.
  if (instance) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
  return nullptr;
}

}  // namespace qel::python

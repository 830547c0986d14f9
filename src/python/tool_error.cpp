/*
 * Exposes session::ToolErrorData to Python as the read-only class _qel_radiz.QelToolError.
 * new_tool_error moves the data into a native wrapper of the registered type, and the getters turn
 * its fields back into Python values; with no constructor, instances come only from native code.
 */
#include "python/tool_error.hpp"

#include "python/binding.hpp"
#include "python/class_registry.hpp"
#include "python/observability.hpp"

namespace qel::python {

PyObject* new_tool_error(session::ToolErrorData data) {
  return wrap_payload(class_type(ClassId::QelToolError), std::move(data));
}

namespace {

using T = session::ToolErrorData;
PyGetSetDef tool_error_getters[] = {
    QEL_PY_GETTER(T, "code", py_str(v.code)),
    QEL_PY_GETTER(T, "message", py_str(v.message)),
    QEL_PY_GETTER(T, "recovery", py_str(v.recovery)),
    QEL_PY_GETTER(T, "layer", ((void)v, py_str(session::kToolErrorLayer))),
    QEL_PY_GETTER(T, "observability", new_optional_observability(v.observability)),
    kGetSetEnd,
};

PyType_Slot tool_error_slots[] = {
    {Py_tp_doc, const_cast<char*>("Structured native-tool error data used by Python adapters' failure envelope.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<session::ToolErrorData>)},
    {Py_tp_getset, tool_error_getters},
    {0, nullptr},
};

}  // namespace

PyType_Spec kQelToolErrorSpec = {"_qel_radiz.QelToolError", sizeof(NativeObject<session::ToolErrorData>), 0,
                                 kClassFlagsWithoutConstructor, tool_error_slots};

}  // namespace qel::python

/*
 * Defines PyObservability, a class Python cannot construct, whose objects each wrap one
 * ObservabilityNote. Native code makes them through new_observability, and Python reads them
 * through two getters.
 */
#include "python/observability.hpp"

#include <utility>

#include "python/binding.hpp"
#include "python/class_registry.hpp"

namespace qel::python {

PyObject* new_observability(ObservabilityNote note) {
  return wrap_payload(class_type(ClassId::PyObservability), std::move(note));
}
// An empty optional gives None, so a result's observability attribute is either None or a new
// object holding a copy of the note.
PyObject* new_optional_observability(const std::optional<ObservabilityNote>& note) {
  if (!note) Py_RETURN_NONE;
  return new_observability(*note);
}

namespace {

// code is optional in the note and goes through py_optional_str; fallback_write_failed is always a
// bool.
PyGetSetDef observability_getters[] = {
    QEL_PY_GETTER(ObservabilityNote, "fallback_write_failed", py_bool(v.fallback_write_failed)),
    QEL_PY_GETTER(ObservabilityNote, "code", py_optional_str(v.code)),
    kGetSetEnd,
};
PyType_Slot observability_slots[] = {
    {Py_tp_doc, const_cast<char*>("Diagnostic information attached when the fallback writer could not retain\n"
                                  "an event. It is intentionally optional so successful calls remain compact.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<ObservabilityNote>)},
    {Py_tp_getset, observability_getters},
    {0, nullptr},
};

}  // namespace

PyType_Spec kPyObservabilitySpec = {"_qel_radiz.PyObservability", sizeof(NativeObject<ObservabilityNote>), 0,
                                    kClassFlagsWithoutConstructor, observability_slots};

}  // namespace qel::python

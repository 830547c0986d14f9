/*
 * Defines QelReadResult, a class Python cannot construct, that wraps a ReadResultData. That holds
 * the daemon's read outcome kept whole, its message converted once by read_outcome_to_py, and an
 * optional observability note. Scalar getters read outcome fields on each access. The message and
 * observability getters build new Python objects from the stored copies. to_json serializes the
 * stored outcome.
 */
#include "python/read_result.hpp"

#include "json/codec.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/result_values.hpp"

namespace qel::python {

ReadResultData read_outcome_to_py(wire::ReadOutcome outcome) {
  std::optional<MessageData> message;
  // message_to_py takes the outcome's team as input. With no message in the outcome, message stays
  // empty and its getter gives None.
  if (outcome.message) message = message_to_py(*outcome.message, outcome.team);
  // The message is converted before the outcome is moved into the result, so the conversion still
  // reads an intact outcome. Observability starts empty.
  return ReadResultData{std::move(outcome), std::move(message), std::nullopt};
}

PyObject* new_read_result(ReadResultData data) {
  return wrap_payload(class_type(ClassId::QelReadResult), std::move(data));
}

namespace {

// Each access returns a new PyMessage built from the stored MessageData.
PyObject* optional_message(const std::optional<MessageData>& message) {
  if (!message) Py_RETURN_NONE;
  return new_message(*message);
}

// Only the outcome is serialized, so the observability note is not part of the JSON.
PyObject* read_result_to_json(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* { return py_str(json::to_json(payload_of<ReadResultData>(self).outcome)); });
}

using R = ReadResultData;
// selected_message_id is formatted as text when present; when absent it goes through
// py_optional_str with an empty optional. bucket_counts yields a new dict on each access.
PyGetSetDef read_result_getters[] = {
    QEL_PY_GETTER(R, "message", optional_message(v.message)),
    QEL_PY_GETTER(R, "observability", new_optional_observability(v.observability)),
    QEL_PY_GETTER(R, "action", py_str(wire_name(v.outcome.action))),
    QEL_PY_GETTER(R, "team", py_str(v.outcome.team.text())),
    QEL_PY_GETTER(R, "agent", py_str(v.outcome.agent.text())),
    QEL_PY_GETTER(R, "selection_mode", py_str(wire_name(v.outcome.selection_mode))),
    QEL_PY_GETTER(R, "mutation_applied", py_bool(v.outcome.mutation_applied)),
    QEL_PY_GETTER(R, "count", py_u64(v.outcome.count)),
    QEL_PY_GETTER(R, "selected_message_id",
                  v.outcome.selected_message_id ? py_str(format_message_id(*v.outcome.selected_message_id))
                                                : py_optional_str(std::nullopt)),
    QEL_PY_GETTER(R, "match_count", py_u64(v.outcome.match_count)),
    QEL_PY_GETTER(R, "additional_match_count", py_u64(v.outcome.additional_match_count)),
    QEL_PY_GETTER(R, "bucket_counts", bucket_counts_to_dict(v.outcome.bucket_counts)),
    kGetSetEnd,
};

PyMethodDef read_result_methods[] = {
    method<"to_json", &read_result_to_json>(),
    kMethodEnd,
};

PyType_Slot read_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Typed projection of the canonical mailbox read outcome.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<ReadResultData>)},
    {Py_tp_getset, read_result_getters},
    {Py_tp_methods, read_result_methods},
    {0, nullptr},
};

}  // namespace

PyType_Spec kQelReadResultSpec = {"_qel_radiz.QelReadResult", sizeof(NativeObject<ReadResultData>), 0,
                                  kClassFlagsWithoutConstructor, read_result_slots};

}  // namespace qel::python

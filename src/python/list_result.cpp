/*
 * Wraps a daemon list outcome as a QelListResult object. list_outcome_to_py converts each row to
 * ListRowData once, in order, and new_list_result stores the whole data in an instance of the
 * registered class. Getters read scalars from the stored outcome, and rows gives a new Python list
 * of QelListRow objects on every read. to_json serializes the outcome itself rather than the
 * converted rows. The class has no tp_new and is flagged against instantiation, so Python code
 * cannot create one.
 */
#include "python/list_result.hpp"

#include "json/codec.hpp"
#include "python/binding.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/result_values.hpp"

namespace qel::python {

ListResultData list_outcome_to_py(wire::ListOutcome outcome) {
  std::vector<ListRowData> rows;
  rows.reserve(outcome.rows.size());
  for (const wire::ListRow& row : outcome.rows) rows.push_back(list_row_to_py(row));
  return ListResultData{std::move(outcome), std::move(rows), std::nullopt};
}

PyObject* new_list_result(ListResultData data) {
  return wrap_payload(class_type(ClassId::QelListResult), std::move(data));
}

namespace {

// If one row fails, returning drops the list through PyRef, which releases the rows already placed
// and any empty slots. The row's error stays set.
PyObject* rows_to_list(const std::vector<ListRowData>& rows) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PyObject* row = new_list_row(rows[i]);
    if (row == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row);  // takes the reference
  }
  return list.release();
}

// The JSON reflects the full outcome, including fields that no getter exposes.
PyObject* list_result_to_json(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* { return py_str(json::to_json(payload_of<ListResultData>(self).outcome)); });
}

using L = ListResultData;
// Read-only attributes, rebuilt from the stored data on each access. Enum fields go out as their
// wire names, and bucket_counts goes out as a dictionary.
PyGetSetDef list_result_getters[] = {
    QEL_PY_GETTER(L, "rows", rows_to_list(v.rows)),
    QEL_PY_GETTER(L, "observability", new_optional_observability(v.observability)),
    QEL_PY_GETTER(L, "action", py_str(wire_name(v.outcome.action))),
    QEL_PY_GETTER(L, "team", py_str(v.outcome.team.text())),
    QEL_PY_GETTER(L, "agent", py_str(v.outcome.agent.text())),
    QEL_PY_GETTER(L, "selection_mode", py_str(wire_name(v.outcome.selection_mode))),
    QEL_PY_GETTER(L, "history_collapsed", py_bool(v.outcome.history_collapsed)),
    QEL_PY_GETTER(L, "count", py_u64(v.outcome.count)),
    QEL_PY_GETTER(L, "bucket_counts", bucket_counts_to_dict(v.outcome.bucket_counts)),
    kGetSetEnd,
};

PyMethodDef list_result_methods[] = {
    method<"to_json", &list_result_to_json>(),
    kMethodEnd,
};

PyType_Slot list_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Typed, bounded projection of the canonical mailbox list outcome.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<ListResultData>)},
    {Py_tp_getset, list_result_getters},
    {Py_tp_methods, list_result_methods},
    {0, nullptr},
};

}  // namespace

// The basic size covers the NativeObject wrapper together with its ListResultData payload, so
// dealloc_native can destroy that payload.
PyType_Spec kQelListResultSpec = {"_qel_radiz.QelListResult", sizeof(NativeObject<ListResultData>), 0,
                                  kClassFlagsWithoutConstructor, list_result_slots};

}  // namespace qel::python

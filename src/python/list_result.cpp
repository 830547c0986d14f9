#include "python/list_result.hpp"

#include <atomic>

#include "json/codec.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/result_values.hpp"

namespace qel::python {

ListRowData list_row_to_py(const wire::ListRow& row) {
  ListRowData data;
  if (row.message_id) data.message_id = format_message_id(*row.message_id);
  data.summary = row.summary;
  data.timestamp = format_utc_timestamp(row.timestamp);
  data.read = row.read;
  data.pending_ack = row.pending_ack;
  if (row.task_id) data.task_id = row.task_id->text();
  data.from = row.from.text();
  return data;
}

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

// Set by the first read of QelListRow.from_agent in the process, before its
// warning, so exactly one read warns even when the warning raises.
std::atomic<bool> from_agent_warned{false};

PyObject* row_from_agent(const ListRowData& row) {
  if (!from_agent_warned.exchange(true)) {
    PyRef warnings(PyImport_ImportModule("warnings"));
    if (!warnings) return nullptr;
    PyRef warn(PyObject_GetAttrString(warnings.get(), "warn"));
    if (!warn) return nullptr;
    PyRef message(py_str("QelListRow.from_agent is deprecated; use row.from"));
    if (!message) return nullptr;
    PyRef done(PyObject_CallFunctionObjArgs(warn.get(), message.get(), PyExc_DeprecationWarning, nullptr));
    if (!done) return nullptr;
  }
  return py_str(row.from);
}

PyObject* new_list_row(const ListRowData& row) { return wrap_payload(class_type(ClassId::QelListRow), row); }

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

using Row = ListRowData;
PyGetSetDef list_row_getters[] = {
    QEL_PY_GETTER(Row, "message_id", py_optional_str(v.message_id)),
    QEL_PY_GETTER(Row, "summary", py_str(v.summary)),
    QEL_PY_GETTER(Row, "timestamp", py_str(v.timestamp)),
    QEL_PY_GETTER(Row, "read", py_bool(v.read)),
    QEL_PY_GETTER(Row, "pending_ack", py_bool(v.pending_ack)),
    QEL_PY_GETTER(Row, "task_id", py_optional_str(v.task_id)),
    QEL_PY_GETTER(Row, "from", py_str(v.from)),
    QEL_PY_GETTER(Row, "from_agent", row_from_agent(v)),
    kGetSetEnd,
};

PyType_Slot list_row_slots[] = {
    {Py_tp_doc, const_cast<char*>("One typed row in a bounded native mailbox list result.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<ListRowData>)},
    {Py_tp_getset, list_row_getters},
    {0, nullptr},
};

PyObject* list_result_to_json(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* { return py_str(json::to_json(payload_of<ListResultData>(self).outcome)); });
}

using L = ListResultData;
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

PyType_Spec kQelListRowSpec = {"_qel_radiz.QelListRow", sizeof(NativeObject<ListRowData>), 0,
                               kClassFlagsWithoutConstructor, list_row_slots};
PyType_Spec kQelListResultSpec = {"_qel_radiz.QelListResult", sizeof(NativeObject<ListResultData>), 0,
                                  kClassFlagsWithoutConstructor, list_result_slots};

}  // namespace qel::python

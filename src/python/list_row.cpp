/*
 * Turns a wire list row into the text and flag fields of ListRowData and wraps it as a QelListRow
 * object. Its read-only getters hand those fields out as Python values. message_id and task_id
 * stay unset when the wire row lacks them and read back through py_optional_str. from_agent
 * returns the same text as from, but emits a DeprecationWarning on its first read in the process.
 */
#include "python/list_row.hpp"

#include <atomic>

#include "python/binding.hpp"
#include "python/class_registry.hpp"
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

PyObject* new_list_row(const ListRowData& row) { return wrap_payload(class_type(ClassId::QelListRow), row); }

namespace {

// Set by the first read of QelListRow.from_agent in the process, before its
// warning, so exactly one read warns even when the warning raises.
std::atomic<bool> from_agent_warned{false};

// exchange sets the flag and returns its old value in one atomic step, so only the first caller
// enters the block. If the import or the warning fails, for example when warnings are turned into
// errors, that read returns null with the error, and later reads neither warn nor fail.
PyObject* row_from_agent(const ListRowData& row) {
  if (!from_agent_warned.exchange(true)) {
    PyRef warnings(PyImport_ImportModule("warnings"));
    if (!warnings) return nullptr;
    PyRef warn(PyObject_GetAttrString(warnings.get(), "warn"));
    if (!warn) return nullptr;
    PyRef message(py_str("QelListRow.from_agent is deprecated; use row.from"));
    if (!message) return nullptr;
    // Equivalent to warnings.warn(message, DeprecationWarning). The returned None is released
    // through PyRef.
    PyRef done(PyObject_CallFunctionObjArgs(warn.get(), message.get(), PyExc_DeprecationWarning, nullptr));
    if (!done) return nullptr;
  }
  return py_str(row.from);
}

using Row = ListRowData;
// from and from_agent give the same text; only from_agent warns.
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

}  // namespace

PyType_Spec kQelListRowSpec = {"_qel_radiz.QelListRow", sizeof(NativeObject<ListRowData>), 0,
                               kClassFlagsWithoutConstructor, list_row_slots};

}  // namespace qel::python

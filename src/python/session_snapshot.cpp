/*
 * PyRadizSessionSnapshot is a read-only value with the agent, team and state texts of an active
 * receiver's snapshot, exposed through three getters.
 */
#include "python/session_snapshot.hpp"

#include <utility>

#include "python/binding.hpp"
#include "python/class_registry.hpp"

namespace qel::python {

// The type comes from the class registry, so PyRadizSessionSnapshot has to be registered before
// any snapshot is made.
PyObject* new_session_snapshot(SessionSnapshotTexts texts) {
  return wrap_payload(class_type(ClassId::PyRadizSessionSnapshot), std::move(texts));
}

namespace {

PyGetSetDef session_snapshot_getters[] = {
    QEL_PY_GETTER(SessionSnapshotTexts, "agent", py_str(v.agent)),
    QEL_PY_GETTER(SessionSnapshotTexts, "team", py_str(v.team)),
    QEL_PY_GETTER(SessionSnapshotTexts, "state", py_str(v.state)),
    kGetSetEnd,
};
PyType_Slot session_snapshot_slots[] = {
    {Py_tp_doc, const_cast<char*>("")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<SessionSnapshotTexts>)},
    {Py_tp_getset, session_snapshot_getters},
    {0, nullptr},
};

}  // namespace

// With no constructor slot, instances come only from new_session_snapshot.
PyType_Spec kPyRadizSessionSnapshotSpec = {"_qel_radiz.PyRadizSessionSnapshot",
                                           sizeof(NativeObject<SessionSnapshotTexts>), 0,
                                           kClassFlagsWithoutConstructor, session_snapshot_slots};

}  // namespace qel::python

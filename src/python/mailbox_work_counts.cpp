/*
 * Gives MailboxWorkCounts a Python class with two integer getters, "unread" and "pending_ack".
 * new_mailbox_work_counts wraps the counts in an instance of the type that the registry holds for
 * this class id.
 */
#include "python/mailbox_work_counts.hpp"

#include "python/binding.hpp"
#include "python/class_registry.hpp"

namespace qel::python {

PyObject* new_mailbox_work_counts(MailboxWorkCounts counts) {
  return wrap_payload(class_type(ClassId::PyMailboxWorkCounts), counts);
}

namespace {

// The getters are the only way the counts reach Python; there are no setters.
PyGetSetDef mailbox_work_counts_getters[] = {
    QEL_PY_GETTER(MailboxWorkCounts, "unread", py_u64(v.unread)),
    QEL_PY_GETTER(MailboxWorkCounts, "pending_ack", py_u64(v.pending_ack)),
    kGetSetEnd,
};
PyType_Slot mailbox_work_counts_slots[] = {
    {Py_tp_doc, const_cast<char*>("Python count-only projection of durable mailbox work for recovery notices.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<MailboxWorkCounts>)},
    {Py_tp_getset, mailbox_work_counts_getters},
    {0, nullptr},
};

}  // namespace

// Each instance is sized to hold the native wrapper together with its MailboxWorkCounts payload.
PyType_Spec kPyMailboxWorkCountsSpec = {"_qel_radiz.PyMailboxWorkCounts", sizeof(NativeObject<MailboxWorkCounts>), 0,
                                        kClassFlagsWithoutConstructor, mailbox_work_counts_slots};

}  // namespace qel::python

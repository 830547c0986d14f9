/*
 * Defines QelSendResult, a class Python cannot construct, wrapping a SendResult. Its reply holds
 * either a Sent payload (a SendOutcome) or an Acknowledged payload (an AckOutcome). Getters for
 * fields both outcomes have go through either, which visits the variant. Getters for fields that
 * only one kind has go through by_outcome and return a fixed value for the other kind. to_json
 * serializes whichever outcome is held.
 */
#include "python/send_result.hpp"

#include <variant>

#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/result_values.hpp"

namespace qel::python {

PyObject* new_send_result(SendResult result) {
  return wrap_payload(class_type(ClassId::QelSendResult), std::move(result));
}

namespace {

using Sent = daemon::SendReply::Sent;
using Acknowledged = daemon::SendReply::Acknowledged;

// `sent(outcome)` for a SendOutcome, `acked(outcome)` for an AckOutcome.
template <class OnSent, class OnAcked>
PyObject* by_outcome(const SendResult& result, OnSent&& sent, OnAcked&& acked) {
  // Any reply that is not Sent is read as Acknowledged through std::get.
  if (const auto* held = std::get_if<Sent>(&result.reply.value)) return sent(held->payload);
  return acked(std::get<Acknowledged>(result.reply.value).payload);
}

// Returns a new reference to None, so lambdas in the getters can return it as a PyObject*.
PyObject* none() { Py_RETURN_NONE; }

PyObject* optional_task_id(const std::optional<TaskId>& task_id) {
  if (!task_id) return none();
  return py_str(task_id->text());
}

// Getters that read the same field of either outcome.
template <class Read>
PyObject* either(const SendResult& result, Read&& read) {
  // read is called with the payload of whichever alternative is held, so it must accept both
  // SendOutcome and AckOutcome. The field it reads must therefore exist on both.
  return std::visit([&](const auto& held) { return read(held.payload); }, result.reply.value);
}

// Each branch serializes its own outcome type; the observability note is left out of the JSON.
PyObject* send_result_to_json(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* {
    return by_outcome(
        payload_of<SendResult>(self), [](const wire::SendOutcome& o) { return py_str(json::to_json(o)); },
        [](const wire::AckOutcome& o) { return py_str(json::to_json(o)); });
  });
}

using R = SendResult;
// For an acknowledgement, sender, summary and message give None, requires_ack and dry_run give
// False, and outcome gives "acknowledged". For a send, reply_disposition and reply_text give None.
// reply_disposition is rendered with json::debug_string and not as a wire name.
PyGetSetDef send_result_getters[] = {
    QEL_PY_GETTER(R, "observability", new_optional_observability(v.observability)),
    QEL_PY_GETTER(R, "action", either(v, [](const auto& o) { return py_str(wire_name(o.action)); })),
    QEL_PY_GETTER(R, "team", either(v, [](const auto& o) { return py_str(o.team.text()); })),
    QEL_PY_GETTER(R, "agent", either(v, [](const auto& o) { return py_str(o.agent.text()); })),
    QEL_PY_GETTER(R, "sender",
                  by_outcome(v, [](const wire::SendOutcome& o) { return py_str(o.sender.text()); },
                             [](const wire::AckOutcome&) { return none(); })),
    QEL_PY_GETTER(R, "message_id", either(v, [](const auto& o) { return py_str(format_message_id(o.message_id)); })),
    QEL_PY_GETTER(R, "requires_ack",
                  by_outcome(v, [](const wire::SendOutcome& o) { return py_bool(o.requires_ack); },
                             [](const wire::AckOutcome&) { return py_bool(false); })),
    QEL_PY_GETTER(R, "outcome",
                  by_outcome(v, [](const wire::SendOutcome& o) { return py_str(wire_name(o.outcome)); },
                             [](const wire::AckOutcome&) { return py_str("acknowledged"); })),
    QEL_PY_GETTER(R, "task_id", either(v, [](const auto& o) { return optional_task_id(o.task_id); })),
    QEL_PY_GETTER(R, "summary",
                  by_outcome(v, [](const wire::SendOutcome& o) { return py_optional_str(o.summary); },
                             [](const wire::AckOutcome&) { return none(); })),
    QEL_PY_GETTER(R, "message",
                  by_outcome(v, [](const wire::SendOutcome& o) { return py_optional_str(o.message); },
                             [](const wire::AckOutcome&) { return none(); })),
    QEL_PY_GETTER(R, "dry_run",
                  by_outcome(v, [](const wire::SendOutcome& o) { return py_bool(o.dry_run); },
                             [](const wire::AckOutcome&) { return py_bool(false); })),
    QEL_PY_GETTER(R, "reply_disposition",
                  by_outcome(v, [](const wire::SendOutcome&) { return none(); },
                             [](const wire::AckOutcome& o) { return py_str(json::debug_string(o.reply_disposition)); })),
    QEL_PY_GETTER(R, "reply_text",
                  by_outcome(v, [](const wire::SendOutcome&) { return none(); },
                             [](const wire::AckOutcome& o) { return py_str(o.reply_text); })),
    kGetSetEnd,
};

PyMethodDef send_result_methods[] = {
    method<"to_json", &send_result_to_json>(),
    kMethodEnd,
};

// The dealloc slot destroys the SendResult payload held in the native object.
PyType_Slot send_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Typed, JSON-compatible projection of the canonical send outcome.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<SendResult>)},
    {Py_tp_getset, send_result_getters},
    {Py_tp_methods, send_result_methods},
    {0, nullptr},
};

}  // namespace

// The basic size is that of the native object holding a SendResult, so each instance carries its
// payload inline.
PyType_Spec kQelSendResultSpec = {"_qel_radiz.QelSendResult", sizeof(NativeObject<SendResult>), 0,
                                  kClassFlagsWithoutConstructor, send_result_slots};

}  // namespace qel::python

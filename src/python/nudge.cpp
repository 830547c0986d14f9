/*
 * Defines the Python class PyNudge, whose objects each hold one NudgeTexts payload. Python code
 * creates one through the constructor, which validates the message id, body and kind before it
 * wraps them. Native code creates one through new_nudge, which wraps the texts it is given without
 * those checks. The getters read the payload fields, and repr shows only the message id.
 */
#include "python/nudge.hpp"

#include <string>
#include <variant>

#include "core/names.hpp"
#include "core/text.hpp"
#include "python/class_registry.hpp"
#include "python/declaration.hpp"
#include "python/exception.hpp"

namespace qel::python {
namespace {

using Nudge = NudgeTexts;

// Checks, in this order: the message id, a blank body, the kind (exactly
// "steer" or "queue"). The message id and body are kept as passed.
Result<Nudge> check_nudge(std::string message_id, AgentAddressTexts source, std::string body, std::string kind) {
  // The parsed id is used only to validate; the payload keeps the caller's text, so a valid id
  // reads back exactly as it was passed.
  if (const auto parsed = parse_message_id(message_id); !parsed.ok()) {
    return QelError::make(QelErrorCode::MessageValidationFailed,
                          "invalid message id: " + std::string(text(parsed.error())));
  }
  if (is_blank(body)) return QelError::make(QelErrorCode::MessageValidationFailed, "nudge body must not be blank");
  // The comparison is exact and case-sensitive, so "Steer" or "queue " is rejected.
  if (kind != "steer" && kind != "queue") {
    return QelError::make(QelErrorCode::MessageValidationFailed, "nudge kind must be `steer` or `queue`");
  }
  // A nudge built from Python has no separate notice, so notice_text is a copy of the body. The
  // copy is taken here, before the body is moved on the next line.
  std::string notice_text = body;
  return Nudge{std::move(message_id), std::move(source), std::move(body), std::move(notice_text), std::move(kind)};
}

// A failed check goes through to_python without reaching the wrap callback, so no object is
// allocated. The constructor declared below makes kind default to "steer" when it is omitted.
PyObject* nudge_new(PyTypeObject* type, std::string message_id, AgentAddressTexts source, std::string body,
                    std::string kind) {
  return to_python(check_nudge(std::move(message_id), std::move(source), std::move(body), std::move(kind)),
                   [&](Nudge nudge) { return wrap_payload(type, std::move(nudge)); });
}
using NudgeConstructor = Constructor<"PyNudge", &nudge_new,
                                     params(arg("message_id"), arg("source"), arg("body"), arg("kind") = "steer")>;

PyObject* nudge_repr(PyObject* self) {
  return guard_entry([&]() -> PyObject* {
    return py_str("PyNudge(message_id=" + payload_of<Nudge>(self).message_id + ")");
  });
}

// The source getter builds a new agent address object from the stored texts on each access. The
// other getters return new strings.
PyGetSetDef nudge_getters[] = {
    QEL_PY_GETTER(Nudge, "message_id", py_str(v.message_id)),
    QEL_PY_GETTER(Nudge, "source", new_agent_address(v.source)),
    QEL_PY_GETTER(Nudge, "body", py_str(v.body)),
    QEL_PY_GETTER(Nudge, "notice_text", py_str(v.notice_text)),
    PyGetSetDef{"kind", &native_getter<Nudge, +[](const Nudge& v) -> PyObject* { return py_str(v.kind); }>, nullptr,
                "QEL's additive nudge taxonomy projection: `steer` or `queue`.", nullptr},
    kGetSetEnd,
};

PyType_Slot nudge_slots[] = {
    NudgeConstructor::doc_slot(),
    NudgeConstructor::new_slot(),
    {Py_tp_repr, reinterpret_cast<void*>(&nudge_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<Nudge>)},
    {Py_tp_getset, nudge_getters},
    {0, nullptr},
};

}  // namespace

// No validation is done here: the texts are wrapped as the native caller built them.
PyObject* new_nudge(NudgeTexts texts) { return wrap_payload(class_type(ClassId::PyNudge), std::move(texts)); }

PyType_Spec kPyNudgeSpec = {"_qel_radiz.PyNudge", sizeof(NativeObject<Nudge>), 0, kClassFlags, nudge_slots};

}  // namespace qel::python

/*
 * Converts a classified message into MessageData and exposes it as the PyMessage class.
 * message_to_py formats every id, timestamp, name and enum into text once, so the getters only
 * wrap stored strings and flags into Python objects. new_message places the data in an instance of
 * the registered type, and message_repr shows the id and the sender's agent name.
 */
#include "python/message.hpp"

#include "json/codec.hpp"
#include "python/class_registry.hpp"
#include "python/result_values.hpp"

namespace qel::python {

namespace {

// Absence stays nullopt, and a present value is passed through `text`. The three helpers below
// build on this.
template <class T, class Text>
std::optional<std::string> optional_text(const std::optional<T>& value, Text&& text) {
  if (!value) return std::nullopt;
  return text(*value);
}

std::optional<std::string> optional_timestamp(const std::optional<IsoTimestamp>& value) {
  return optional_text(value, [](const IsoTimestamp& t) { return format_utc_timestamp(t); });
}

std::optional<std::string> optional_id(const std::optional<QelMessageId>& value) {
  return optional_text(value, [](const QelMessageId& id) { return format_message_id(id); });
}

// Works for any name type with a `text()` member, such as team, chat id or task id.
template <class Name>
std::optional<std::string> optional_name(const std::optional<Name>& value) {
  return optional_text(value, [](const Name& name) { return std::string(name.text()); });
}

}  // namespace

MessageData message_to_py(const wire::ClassifiedMessage& message, const TeamName& mailbox_team) {
  const wire::MessageEnvelope& envelope = message.envelope;
  MessageData data;
  data.message_id = optional_id(envelope.message_id);
  // The address uses the envelope's `source_chat_id` as its chat id.
  data.source = AgentAddressTexts{envelope.from.text(), optional_name(envelope.source_chat_id),
                                  (envelope.source_team ? *envelope.source_team : mailbox_team).text()};
  // `body` and `text` both copy the envelope's text, so the two getters return equal strings.
  data.body = envelope.text;
  data.bucket = std::string(wire_name(message.bucket));
  data.text = envelope.text;
  data.timestamp = format_utc_timestamp(envelope.timestamp);
  data.read = envelope.read;
  data.source_team = optional_name(envelope.source_team);
  data.source_chat_id = optional_name(envelope.source_chat_id);
  data.destination_chat_id = optional_name(envelope.destination_chat_id);
  data.summary = envelope.summary;
  data.requires_ack = envelope.requires_ack;
  data.pending_ack_at = optional_timestamp(envelope.pending_ack_at);
  data.acknowledged_at = optional_timestamp(envelope.acknowledged_at);
  data.acknowledges_message_id = optional_id(envelope.acknowledges_message_id);
  data.parent_message_id = optional_id(envelope.parent_message_id);
  // The thread mode enum becomes its wire name, and stays absent when the envelope has none.
  data.thread_mode =
      optional_text(envelope.thread_mode, [](wire::ThreadMode mode) { return std::string(wire_name(mode)); });
  data.expires_at = optional_timestamp(envelope.expires_at);
  data.task_id = optional_name(envelope.task_id);
  // The member is named `class_` because `class` is a C++ keyword. The getter below still exposes
  // it as "class".
  data.class_ = std::string(wire_name(message.class_));
  return data;
}

PyObject* new_message(MessageData data) { return wrap_payload(class_type(ClassId::PyMessage), std::move(data)); }

namespace {

// PyMessage(message_id=Some("01..."), source=ann): the id's debug form and the
// sender's agent name.
PyObject* message_repr(PyObject* self) {
  // guard_entry wraps the repr so that a C++ failure while building the string cannot escape into
  // Python.
  return guard_entry([&]() -> PyObject* {
    const MessageData& data = payload_of<MessageData>(self);
    return py_str("PyMessage(message_id=" + json::debug_string(data.message_id) + ", source=" + data.source.agent +
                  ")");
  });
}

using M = MessageData;
// One getter per MessageData field, each converting the stored value when it is accessed.
PyGetSetDef message_getters[] = {
    QEL_PY_GETTER(M, "message_id", py_optional_str(v.message_id)),
    QEL_PY_GETTER(M, "source", new_agent_address(v.source)),
    QEL_PY_GETTER(M, "body", py_str(v.body)),
    QEL_PY_GETTER(M, "bucket", py_str(v.bucket)),
    QEL_PY_GETTER(M, "text", py_str(v.text)),
    QEL_PY_GETTER(M, "timestamp", py_str(v.timestamp)),
    QEL_PY_GETTER(M, "read", py_bool(v.read)),
    QEL_PY_GETTER(M, "source_team", py_optional_str(v.source_team)),
    QEL_PY_GETTER(M, "source_chat_id", py_optional_str(v.source_chat_id)),
    QEL_PY_GETTER(M, "destination_chat_id", py_optional_str(v.destination_chat_id)),
    QEL_PY_GETTER(M, "summary", py_optional_str(v.summary)),
    QEL_PY_GETTER(M, "requires_ack", py_bool(v.requires_ack)),
    QEL_PY_GETTER(M, "pending_ack_at", py_optional_str(v.pending_ack_at)),
    QEL_PY_GETTER(M, "acknowledged_at", py_optional_str(v.acknowledged_at)),
    QEL_PY_GETTER(M, "acknowledges_message_id", py_optional_str(v.acknowledges_message_id)),
    QEL_PY_GETTER(M, "parent_message_id", py_optional_str(v.parent_message_id)),
    QEL_PY_GETTER(M, "thread_mode", py_optional_str(v.thread_mode)),
    QEL_PY_GETTER(M, "expires_at", py_optional_str(v.expires_at)),
    QEL_PY_GETTER(M, "task_id", py_optional_str(v.task_id)),
    QEL_PY_GETTER(M, "class", py_str(v.class_)),
    kGetSetEnd,
};

// Beyond deallocation and the getters, the only behaviour this type defines is repr.
PyType_Slot message_slots[] = {
    {Py_tp_doc, const_cast<char*>("")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_native<MessageData>)},
    {Py_tp_repr, reinterpret_cast<void*>(&message_repr)},
    {Py_tp_getset, message_getters},
    {0, nullptr},
};

}  // namespace

// The instance size holds the native wrapper together with a MessageData payload.
PyType_Spec kPyMessageSpec = {"_qel_radiz.PyMessage", sizeof(NativeObject<MessageData>), 0,
                              kClassFlagsWithoutConstructor, message_slots};

}  // namespace qel::python

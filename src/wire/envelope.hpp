#pragma once
// A mailbox message: the envelope and its classified form.
//
// The envelope has twenty fixed keys in two key styles ("source_team",
// "message_id" and "requires_ack" in snake case, the others in camel case)
// and keeps every other key in `extra`, ordered by key bytes (nested objects
// too, the last of a repeated key winning, numbers in the kind they were read
// as: u64, i64 or double), written back after the fixed keys. It never
// travels alone: a ClassifiedMessage is one object holding "bucket", "class"
// and the envelope's members side by side.
//
// Reading a ClassifiedMessage (an object only; the envelope is its flattened
// member): "bucket" and "class" are read where they stand, every other member
// is buffered, and at the closing brace the envelope is read from the
// buffered members and completed by envelope_from_wire. Errors come in that
// order: a bad bucket or class, a missing bucket, a missing class, then the
// envelope's own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "core/names.hpp"
#include "json/record.hpp"
#include "wire/enums.hpp"
#include "wire/task.hpp"

namespace qel::wire {

// The envelope's fields; RequiresAck is the type of `requires_ack`: optional
// in the wire form that reading produces, a definite flag in the held form.
template <class RequiresAck>
struct BasicMessageEnvelope {
  AgentName from;
  std::optional<ChatId> source_chat_id;
  std::string text;
  IsoTimestamp timestamp;
  bool read = false;
  std::optional<TeamName> source_team;
  std::optional<ChatId> destination_chat_id;
  std::optional<std::string> summary;
  std::optional<QelMessageId> message_id;
  RequiresAck requires_ack{};
  std::optional<IsoTimestamp> pending_ack_at;
  std::optional<IsoTimestamp> acknowledged_at;
  std::optional<QelMessageId> acknowledges_message_id;
  std::optional<QelMessageId> parent_message_id;
  std::optional<ThreadMode> thread_mode;
  std::optional<IsoTimestamp> expires_at;
  std::optional<TaskId> task_id;
  std::optional<MoveTarget> placement;
  std::optional<TaskOp> task_op;
  std::optional<TaskId> task_complete;  // always absent in a held envelope that was read
  std::map<std::string, json::BufferedValue> extra;

  friend bool operator==(const BasicMessageEnvelope&, const BasicMessageEnvelope&) = default;
};

// The envelope as read, before completion.
using MessageEnvelopeWire = BasicMessageEnvelope<std::optional<bool>>;
// The held envelope.
using MessageEnvelope = BasicMessageEnvelope<bool>;

// Completes an envelope as read. `requires_ack` absent (or null) becomes true
// exactly when `pending_ack_at` is present and `acknowledges_message_id` is
// absent. A `task_complete` without `task_op` becomes `task_id` (replacing any
// read alongside) and the operation close/completed without reason; beside a
// `task_op` it is dropped. `task_complete` is absent in the result.
[[nodiscard]] MessageEnvelope envelope_from_wire(MessageEnvelopeWire wire);

// The held envelope reads through its wire form and envelope_from_wire; it is
// written and rendered by its own fields (writing never gives null to one of
// the twenty keys; `requires_ack` is always written).
template <class RequiresAck>
constexpr auto describe_json(json::tag<BasicMessageEnvelope<RequiresAck>>) {
  using E = BasicMessageEnvelope<RequiresAck>;
  constexpr bool held = std::is_same_v<RequiresAck, bool>;
  const auto fields =
      json::record<E>(held ? "MessageEnvelope" : "MessageEnvelopeWire",
                      json::field("from", &E::from),
                      json::field("source_chat_id", &E::source_chat_id).wire("sourceChatId"),
                      json::field("text", &E::text),
                      json::field("timestamp", &E::timestamp),
                      json::field("read", &E::read),
                      json::field("source_team", &E::source_team),
                      json::field("destination_chat_id", &E::destination_chat_id).wire("destinationChatId"),
                      json::field("summary", &E::summary),
                      json::field("message_id", &E::message_id),
                      json::field("requires_ack", &E::requires_ack),
                      json::field("pending_ack_at", &E::pending_ack_at).wire("pendingAckAt"),
                      json::field("acknowledged_at", &E::acknowledged_at).wire("acknowledgedAt"),
                      json::field("acknowledges_message_id", &E::acknowledges_message_id).wire("acknowledgesMessageId"),
                      json::field("parent_message_id", &E::parent_message_id).wire("parentMessageId"),
                      json::field("thread_mode", &E::thread_mode).wire("threadMode"),
                      json::field("expires_at", &E::expires_at).wire("expiresAt"),
                      json::field("task_id", &E::task_id).wire("taskId"),
                      json::field("placement", &E::placement),
                      json::field("task_op", &E::task_op).wire("taskOp"),
                      json::field("task_complete", &E::task_complete).wire("taskComplete"),
                      json::field("extra", &E::extra).unknown_keys())
          .object_only();
  if constexpr (held) {
    return fields.on_wire(json::wire_form<MessageEnvelopeWire>(&envelope_from_wire));
  } else {
    return fields;
  }
}

// Where a message came from in the daemon's store; never on the wire.
struct SourceIndex {
  std::uint64_t value = 0;
  friend bool operator==(const SourceIndex&, const SourceIndex&) = default;
};

constexpr auto describe_json(json::tag<SourceIndex>) { return json::wrapper("SourceIndex", &SourceIndex::value); }

// A message as a read or peek hands it out. Any bucket goes with any class.
// Written as "bucket", "class", then the envelope's members.
struct ClassifiedMessage {
  SourceIndex source_index;  // not on the wire: 0 after reading
  std::string source_path;   // not on the wire: empty after reading
  MessageBucket bucket = MessageBucket::Unread;
  MessageClass class_ = MessageClass::Unread;
  MessageEnvelope envelope;

  friend bool operator==(const ClassifiedMessage&, const ClassifiedMessage&) = default;
};

constexpr auto describe_json(json::tag<ClassifiedMessage>) {
  using C = ClassifiedMessage;
  return json::record<C>("ClassifiedMessage", json::field("source_index", &C::source_index).not_on_wire(),
                         json::field("source_path", &C::source_path).not_on_wire(),
                         json::field("bucket", &C::bucket), json::field("class", &C::class_),
                         json::field("envelope", &C::envelope).flatten())
      .object_only();
}

}  // namespace qel::wire

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::ClassifiedMessage)
QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::MessageEnvelope)

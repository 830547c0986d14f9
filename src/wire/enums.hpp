#pragma once
// The plain enumerations of the mailbox replies. Each one is read from its
// wire name as a JSON string, or from an object whose one member is the wire
// name with the value null; it is always written as the bare wire name.
// Names are compared byte for byte; a variant's position is never a name.
// The debug form is the variant name (PendingAck, AddDetails).

#include <cstdint>

#include "json/record.hpp"

namespace qel::wire {

// The mailbox operation that an outcome reports ("action").
enum class MailAction : std::uint8_t { Ack, Clear, List, Peek, Read, Send };

constexpr auto describe_json(json::tag<MailAction>) {
  return json::unit_enum<MailAction>("MailAction", json::name(MailAction::Ack, "ack"),
                                     json::name(MailAction::Clear, "clear"), json::name(MailAction::List, "list"),
                                     json::name(MailAction::Peek, "peek"), json::name(MailAction::Read, "read"),
                                     json::name(MailAction::Send, "send"));
}

// The part of the mailbox that a read or list looked at ("selection_mode").
enum class SelectionMode : std::uint8_t { Actionable, Unread, PendingAck, All };

constexpr auto describe_json(json::tag<SelectionMode>) {
  return json::unit_enum<SelectionMode>(
      "SelectionMode", json::name(SelectionMode::Actionable, "actionable"),
      json::name(SelectionMode::Unread, "unread"), json::name(SelectionMode::PendingAck, "pending_ack"),
      json::name(SelectionMode::All, "all"));
}

// The bucket of the mailbox that holds a message.
enum class MessageBucket : std::uint8_t { Unread, PendingAck, History };

constexpr auto describe_json(json::tag<MessageBucket>) {
  return json::unit_enum<MessageBucket>("MessageBucket", json::name(MessageBucket::Unread, "unread"),
                                        json::name(MessageBucket::PendingAck, "pending_ack"),
                                        json::name(MessageBucket::History, "history"));
}

// A message's own state. Any class may sit in any bucket.
enum class MessageClass : std::uint8_t { Unread, PendingAck, Acknowledged, Read };

constexpr auto describe_json(json::tag<MessageClass>) {
  return json::unit_enum<MessageClass>("MessageClass", json::name(MessageClass::Unread, "unread"),
                                       json::name(MessageClass::PendingAck, "pending_ack"),
                                       json::name(MessageClass::Acknowledged, "acknowledged"),
                                       json::name(MessageClass::Read, "read"));
}

// How a message joins its thread. The wire names use a hyphen; read from a
// buffered value only null is the unit value ({"supersede":{}} fails).
enum class ThreadMode : std::uint8_t { AddDetails, Supersede };

constexpr auto describe_json(json::tag<ThreadMode>) {
  return json::unit_enum<ThreadMode>("ThreadMode", json::name(ThreadMode::AddDetails, "add-details"),
                                     json::name(ThreadMode::Supersede, "supersede"))
      .strict_unit();
}

// Whether a sent message was stored or only tried out.
enum class SendOutcomeKind : std::uint8_t { Sent, DryRun };

constexpr auto describe_json(json::tag<SendOutcomeKind>) {
  return json::unit_enum<SendOutcomeKind>("SendOutcomeKind", json::name(SendOutcomeKind::Sent, "sent"),
                                          json::name(SendOutcomeKind::DryRun, "dry_run"));
}

// The kind of a nudge: a notice of new mailbox work.
enum class NudgeKind : std::uint8_t { Steer, Queue };

constexpr auto describe_json(json::tag<NudgeKind>) {
  return json::unit_enum<NudgeKind>("NudgeKind", json::name(NudgeKind::Steer, "steer"),
                                    json::name(NudgeKind::Queue, "queue"));
}

}  // namespace qel::wire

#pragma once
// Queued nudges: the daemon's reply to a queue get-next request. Both records
// are only read; each reads from an object (other keys skipped) or from an
// array of its fields, and the first bad element fails the whole list.

#include <string>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"
#include "wire/enums.hpp"

namespace qel::wire {

// One queued nudge: its kind, the message concerned and its text as received.
struct QueuedNudgeMessage {
  NudgeKind kind = NudgeKind::Steer;
  QelMessageId msg_id;
  std::string body;
  friend bool operator==(const QueuedNudgeMessage&, const QueuedNudgeMessage&) = default;
};

constexpr auto describe_json(json::tag<QueuedNudgeMessage>) {
  using Q = QueuedNudgeMessage;
  return json::record<Q>("QueuedNudgeMessage", json::field("kind", &Q::kind), json::field("msg_id", &Q::msg_id),
                         json::field("body", &Q::body));
}

// "messages" is required and may not be null; [[]] is an empty reply.
struct QueueGetNextResponse {
  std::vector<QueuedNudgeMessage> messages;
  friend bool operator==(const QueueGetNextResponse&, const QueueGetNextResponse&) = default;
};

constexpr auto describe_json(json::tag<QueueGetNextResponse>) {
  return json::record<QueueGetNextResponse>("QueueGetNextResponse",
                                            json::field("messages", &QueueGetNextResponse::messages));
}

}  // namespace qel::wire

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::QueueGetNextResponse)

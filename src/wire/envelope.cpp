/*
 * Turns an envelope as read into its held form, moving each field across and settling the two that
 * need a decision: the ack flag and the `task_complete` shorthand for a task close.
 */
#include "wire/envelope.hpp"

#include <utility>

namespace qel::wire {

MessageEnvelope envelope_from_wire(MessageEnvelopeWire wire) {
  MessageEnvelope held;
  // A flag that was sent wins; otherwise, with no flag, `pendingAckAt` set and
  // `acknowledgesMessageId` absent give true, and the same with `acknowledgesMessageId` present
  // give false.
  held.requires_ack = wire.requires_ack.has_value()
                          ? *wire.requires_ack
                          : wire.pending_ack_at.has_value() && !wire.acknowledges_message_id.has_value();
  // `held.task_complete` is never assigned on either branch, so it stays empty and is never
  // written back out.
  if (!wire.task_op && wire.task_complete) {
    held.task_id = std::move(wire.task_complete);
    held.task_op = TaskOp{TaskOp::Close{TaskCloseOutcome::Completed, std::nullopt}};
  } else {
    held.task_id = std::move(wire.task_id);
    held.task_op = std::move(wire.task_op);
  }
  held.from = std::move(wire.from);
  held.source_chat_id = std::move(wire.source_chat_id);
  held.text = std::move(wire.text);
  held.timestamp = wire.timestamp;
  held.read = wire.read;
  held.source_team = std::move(wire.source_team);
  held.destination_chat_id = std::move(wire.destination_chat_id);
  held.summary = std::move(wire.summary);
  held.message_id = wire.message_id;
  held.pending_ack_at = wire.pending_ack_at;
  held.acknowledged_at = wire.acknowledged_at;
  held.acknowledges_message_id = wire.acknowledges_message_id;
  held.parent_message_id = wire.parent_message_id;
  held.thread_mode = wire.thread_mode;
  held.expires_at = wire.expires_at;
  held.placement = std::move(wire.placement);
  held.extra = std::move(wire.extra);
  return held;
}

}  // namespace qel::wire

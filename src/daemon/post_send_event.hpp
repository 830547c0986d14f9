#pragma once
// PostSendHookEvent: the daemon's description of one message just delivered
// to a mailbox member, pushed to the recipient's radiz receiver. Only read;
// never changed after reading.
//
// JSON form: an object (keys matched exactly, unknown keys skipped, a
// repeated key refused; the eight fields without std::optional are required)
// or an array of the thirteen values in declared order ("struct
// PostSendHookEvent with 13 elements"; the optional ones as null). Every
// value is checked by its type's rule while it is read (names trimmed and
// checked, the message id a 26-character ULID, a task id not blank, a pane id
// not blank and at most 256 bytes, the transition tagged by "transition");
// a broken rule fails the whole read with the rule's message.

#include <optional>
#include <string>

#include "core/address.hpp"
#include "core/names.hpp"
#include "json/record.hpp"
#include "wire/task.hpp"

namespace qel::daemon {

struct PostSendHookEvent {
  AgentName sender;
  std::optional<ChatId> sender_chat_id;
  TeamName sender_team;
  std::optional<HostName> sender_host;
  AgentName recipient;
  TeamName recipient_team;
  QelMessageId message_id;
  std::string description;
  bool requires_ack = false;
  bool is_ack = false;
  std::optional<TaskId> task_id;
  std::optional<wire::TaskTransition> task_transition;
  std::optional<PaneId> recipient_pane_id;
  friend bool operator==(const PostSendHookEvent&, const PostSendHookEvent&) = default;
};

constexpr auto describe_json(json::tag<PostSendHookEvent>) {
  using E = PostSendHookEvent;
  return json::record<E>(
      "PostSendHookEvent", json::field("sender", &E::sender), json::field("sender_chat_id", &E::sender_chat_id),
      json::field("sender_team", &E::sender_team), json::field("sender_host", &E::sender_host),
      json::field("recipient", &E::recipient), json::field("recipient_team", &E::recipient_team),
      json::field("message_id", &E::message_id), json::field("description", &E::description),
      json::field("requires_ack", &E::requires_ack), json::field("is_ack", &E::is_ack),
      json::field("task_id", &E::task_id), json::field("task_transition", &E::task_transition),
      json::field("recipient_pane_id", &E::recipient_pane_id));
}

// The sender's address: sender, sender_chat_id, sender_team and sender_host.
// Its text is "agent[:chat]@team[.host]". Cannot fail: the event always
// carries the sender's team.
[[nodiscard]] AgentAddress post_send_event_sender_address(const PostSendHookEvent& event);

}  // namespace qel::daemon

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::daemon::PostSendHookEvent)

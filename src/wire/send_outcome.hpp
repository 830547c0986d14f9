#pragma once
// The daemon's replies to a send and to a send that acknowledges a message.
// Which of the two a reply body is follows from the request, never from the
// body. Fields are carried as received (`action`, `outcome` and `dry_run` may
// disagree); absent optional values, empty warnings and a false `dry_run` are
// left out when written, so a written outcome reads back equal.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"
#include "wire/counts.hpp"
#include "wire/enums.hpp"
#include "wire/task.hpp"

namespace qel::wire {

// Array form: 12 to 14 elements; "already_closed", "warnings" and "dry_run"
// may be left off the end, every other element stands in its place (the
// optional ones as null).
struct SendOutcome {
  MailAction action = MailAction::Send;
  TeamName team;
  AgentName agent;
  AgentName sender;
  SendOutcomeKind outcome = SendOutcomeKind::Sent;
  QelMessageId message_id;
  bool requires_ack = false;
  std::optional<TaskId> task_id;
  std::optional<TaskId> task_complete;
  std::optional<TaskCloseOutcome> already_closed;
  std::optional<std::string> summary;
  std::optional<std::string> message;
  std::vector<WarningEntry> warnings;
  bool dry_run = false;
  friend bool operator==(const SendOutcome&, const SendOutcome&) = default;
};

constexpr auto describe_json(json::tag<SendOutcome>) {
  using S = SendOutcome;
  return json::record<S>("SendOutcome", json::field("action", &S::action), json::field("team", &S::team),
                         json::field("agent", &S::agent), json::field("sender", &S::sender),
                         json::field("outcome", &S::outcome), json::field("message_id", &S::message_id),
                         json::field("requires_ack", &S::requires_ack), json::field("task_id", &S::task_id),
                         json::field("task_complete", &S::task_complete),
                         json::field("already_closed", &S::already_closed).defaulted(),
                         json::field("summary", &S::summary), json::field("message", &S::message),
                         json::field("warnings", &S::warnings).defaulted().omit_when_empty(),
                         json::field("dry_run", &S::dry_run).defaulted().omit_when_default());
}

// The address a reply went to: "agent@team" or "agent@team.host" (the
// domain's first '.' separates team and host). Travels as that text in a JSON
// string; its debug form is the record. A chat id in the text is dropped.
struct ReplyTarget {
  AgentName agent;
  TeamName team;
  std::optional<HostName> host;
  friend bool operator==(const ReplyTarget&, const ReplyTarget&) = default;
};

// Parses an agent address that has a team. Fails with the address parser's
// message, or with "expected <agent>@<team> reply target" when there is no team.
[[nodiscard]] json::RuleResult<ReplyTarget> parse_reply_target(std::string_view text);
[[nodiscard]] std::string format_reply_target(const ReplyTarget& target);

constexpr auto describe_json(json::tag<ReplyTarget>) {
  return json::record<ReplyTarget>("ReplyTarget", json::field("agent", &ReplyTarget::agent),
                                   json::field("team", &ReplyTarget::team), json::field("host", &ReplyTarget::host))
      .on_wire(json::wire_form<std::string>(&parse_reply_target, &format_reply_target));
}

// What became of an acknowledgement's reply (tag "kind"; one variant).
struct AckReplyDisposition {
  struct Sent {
    QelMessageId reply_message_id;
    ReplyTarget reply_target;
    friend bool operator==(const Sent&, const Sent&) = default;
  };

  std::variant<Sent> value;
  friend bool operator==(const AckReplyDisposition&, const AckReplyDisposition&) = default;
};

constexpr auto describe_json(json::tag<AckReplyDisposition>) {
  using D = AckReplyDisposition;
  return json::tagged_enum("AckReplyDisposition", "kind", &D::value,
                           json::variant<D::Sent>("sent", json::field("reply_message_id", &D::Sent::reply_message_id),
                                                  json::field("reply_target", &D::Sent::reply_target)));
}

// Array form: 7 or 8 elements; "warnings" may be left off the end.
struct AckOutcome {
  MailAction action = MailAction::Ack;
  TeamName team;
  AgentName agent;
  QelMessageId message_id;
  std::optional<TaskId> task_id;
  AckReplyDisposition reply_disposition;
  std::string reply_text;
  std::vector<WarningEntry> warnings;
  friend bool operator==(const AckOutcome&, const AckOutcome&) = default;
};

constexpr auto describe_json(json::tag<AckOutcome>) {
  using A = AckOutcome;
  return json::record<A>("AckOutcome", json::field("action", &A::action), json::field("team", &A::team),
                         json::field("agent", &A::agent), json::field("message_id", &A::message_id),
                         json::field("task_id", &A::task_id),
                         json::field("reply_disposition", &A::reply_disposition),
                         json::field("reply_text", &A::reply_text),
                         json::field("warnings", &A::warnings).defaulted().omit_when_empty());
}

}  // namespace qel::wire

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::SendOutcome)
QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::AckOutcome)

#pragma once
// The payloads of the mailbox requests (Send, List, Peek, Receive, Clear) and
// their JSON bodies.
//
// Each record is written compact, keys in declared order. A field marked
// "null" below is always written (null when it has no value); a field marked
// "left out" is not written when it has no value; every other field always
// has a value. Paths are written as their UTF-8 text; a path that is not valid
// UTF-8 makes the encoding of the whole request fail (request_encoding.hpp).
// Text fields hold UTF-8.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/address.hpp"
#include "core/caller_context.hpp"
#include "core/names.hpp"
#include "core/semver.hpp"
#include "json/record.hpp"
#include "wire/enums.hpp"
#include "wire/task.hpp"

namespace qel::daemon {

// Whether the daemon nudges the recipient at once or later.
enum class NudgeMode : std::uint8_t { Immediate, Deferred };

constexpr auto describe_json(json::tag<NudgeMode>) {
  return json::unit_enum<NudgeMode>("NudgeMode", json::name(NudgeMode::Immediate, "immediate"),
                                    json::name(NudgeMode::Deferred, "deferred"));
}

// The content of a send, externally tagged: {"Inline": text},
// {"File": {"path", "message" (null)}} or {"Template": {...}}. The template's
// four value maps are written with their keys in ascending byte order.
struct MessageSource {
  struct Inline {
    std::string text;
    friend bool operator==(const Inline&, const Inline&) = default;
  };
  struct File {
    std::filesystem::path path;
    std::optional<std::string> message;
    friend bool operator==(const File&, const File&) = default;
  };
  struct Template {
    using Values = std::map<std::string, json::BufferedValue>;
    std::filesystem::path canonical_template_path;
    std::filesystem::path canonical_template_root;
    std::vector<std::uint8_t> raw_file_bytes;  // a JSON array of numbers 0 to 255
    Values input_defaults;
    Values var_file_values;
    Values explicit_values;
    Values environment_values;
    friend bool operator==(const Template&, const Template&) = default;
  };

  std::variant<Inline, File, Template> value;
  friend bool operator==(const MessageSource&, const MessageSource&) = default;
};

constexpr auto describe_json(json::tag<MessageSource>) {
  using S = MessageSource;
  using T = S::Template;
  return json::external_enum(
      "MessageSource", &S::value, json::newtype<S::Inline>("Inline", &S::Inline::text),
      json::variant<S::File>("File", json::field("path", &S::File::path),
                             json::field("message", &S::File::message).null_when_absent()),
      json::variant<T>("Template", json::field("canonical_template_path", &T::canonical_template_path),
                       json::field("canonical_template_root", &T::canonical_template_root),
                       json::field("raw_file_bytes", &T::raw_file_bytes),
                       json::field("input_defaults", &T::input_defaults),
                       json::field("var_file_values", &T::var_file_values),
                       json::field("explicit_values", &T::explicit_values),
                       json::field("environment_values", &T::environment_values)));
}

// A send's classification: "category" (null), "tags", "content_format" (null).
struct MessageClassification {
  std::optional<std::string> category;
  std::vector<std::string> tags;
  std::optional<std::string> content_format;
  friend bool operator==(const MessageClassification&, const MessageClassification&) = default;
};

constexpr auto describe_json(json::tag<MessageClassification>) {
  using C = MessageClassification;
  return json::record<C>("MessageClassification", json::field("category", &C::category).null_when_absent(),
                         json::field("tags", &C::tags),
                         json::field("content_format", &C::content_format).null_when_absent());
}

// The payload of Send. Whether acknowledges_message_id is present also
// decides how the reply is read (an acknowledgement or a plain send).
struct SendRequest {
  std::filesystem::path home_dir;
  std::filesystem::path current_dir;
  std::string caller_identity;
  std::optional<ChatId> caller_chat_id;                // left out
  std::string caller_team;
  std::optional<CallerContext> activity_observation;   // left out
  std::optional<std::string> authenticated_source_host;  // left out
  std::optional<SemanticVersion> peer_http_api_version;  // left out
  std::optional<QelMessageId> origin_message_id;       // left out
  std::optional<IsoTimestamp> origin_timestamp;        // left out
  std::optional<AgentAddress> to;                      // null
  MessageSource message_source;
  MessageClassification classification;
  std::uint64_t max_message_bytes = 0;
  std::optional<std::string> summary_override;  // null
  bool requires_ack = false;
  std::optional<std::string> task_id;                  // null
  std::optional<wire::MoveTarget> placement;           // left out
  std::optional<wire::TaskOp> task_op;                 // left out
  std::optional<std::string> task_complete;            // left out
  std::optional<QelMessageId> parent_message_id;       // null
  std::optional<wire::ThreadMode> thread_mode;         // null
  std::optional<IsoTimestamp> expires_at;              // null
  std::optional<QelMessageId> acknowledges_message_id;  // left out
  bool dry_run = false;
  NudgeMode nudge_mode = NudgeMode::Immediate;
  friend bool operator==(const SendRequest&, const SendRequest&) = default;
};

constexpr auto describe_json(json::tag<SendRequest>) {
  using R = SendRequest;
  return json::record<R>(
      "SendRequest", json::field("home_dir", &R::home_dir), json::field("current_dir", &R::current_dir),
      json::field("caller_identity", &R::caller_identity), json::field("caller_chat_id", &R::caller_chat_id),
      json::field("caller_team", &R::caller_team), json::field("activity_observation", &R::activity_observation),
      json::field("authenticated_source_host", &R::authenticated_source_host),
      json::field("peer_http_api_version", &R::peer_http_api_version),
      json::field("origin_message_id", &R::origin_message_id),
      json::field("origin_timestamp", &R::origin_timestamp), json::field("to", &R::to).null_when_absent(),
      json::field("message_source", &R::message_source), json::field("classification", &R::classification),
      json::field("max_message_bytes", &R::max_message_bytes),
      json::field("summary_override", &R::summary_override).null_when_absent(),
      json::field("requires_ack", &R::requires_ack), json::field("task_id", &R::task_id).null_when_absent(),
      json::field("placement", &R::placement), json::field("task_op", &R::task_op),
      json::field("task_complete", &R::task_complete),
      json::field("parent_message_id", &R::parent_message_id).null_when_absent(),
      json::field("thread_mode", &R::thread_mode).null_when_absent(),
      json::field("expires_at", &R::expires_at).null_when_absent(),
      json::field("acknowledges_message_id", &R::acknowledges_message_id), json::field("dry_run", &R::dry_run),
      json::field("nudge_mode", &R::nudge_mode));
}

// The task ledger view that a list asks for, externally tagged:
// {"Tasks": {"member" (null)}} or {"Events": {"task_id", "member" (null)}}.
struct TaskLedgerQuery {
  struct Tasks {
    std::optional<std::string> member;
    friend bool operator==(const Tasks&, const Tasks&) = default;
  };
  struct Events {
    std::string task_id;
    std::optional<std::string> member;
    friend bool operator==(const Events&, const Events&) = default;
  };

  std::variant<Tasks, Events> value;
  friend bool operator==(const TaskLedgerQuery&, const TaskLedgerQuery&) = default;
};

constexpr auto describe_json(json::tag<TaskLedgerQuery>) {
  using Q = TaskLedgerQuery;
  return json::external_enum(
      "TaskLedgerQuery", &Q::value,
      json::variant<Q::Tasks>("Tasks", json::field("member", &Q::Tasks::member).null_when_absent()),
      json::variant<Q::Events>("Events", json::field("task_id", &Q::Events::task_id),
                               json::field("member", &Q::Events::member).null_when_absent()));
}

// The payload of List.
struct ListRequest {
  std::filesystem::path home_dir;
  std::filesystem::path current_dir;
  std::string caller_identity;
  std::string caller_team;
  std::optional<AgentAddress> target_address;  // null
  wire::SelectionMode selection_mode = wire::SelectionMode::Actionable;
  bool seen_state_filter = false;
  std::optional<std::uint64_t> limit;          // null
  std::optional<AgentName> sender_filter;      // null
  std::optional<IsoTimestamp> timestamp_filter;  // null
  std::optional<TaskId> task_filter;           // null
  std::optional<std::string> contains_filter;  // null
  std::optional<TaskLedgerQuery> task_ledger;  // left out
  friend bool operator==(const ListRequest&, const ListRequest&) = default;
};

constexpr auto describe_json(json::tag<ListRequest>) {
  using R = ListRequest;
  return json::record<R>(
      "ListRequest", json::field("home_dir", &R::home_dir), json::field("current_dir", &R::current_dir),
      json::field("caller_identity", &R::caller_identity), json::field("caller_team", &R::caller_team),
      json::field("target_address", &R::target_address).null_when_absent(),
      json::field("selection_mode", &R::selection_mode), json::field("seen_state_filter", &R::seen_state_filter),
      json::field("limit", &R::limit).null_when_absent(),
      json::field("sender_filter", &R::sender_filter).null_when_absent(),
      json::field("timestamp_filter", &R::timestamp_filter).null_when_absent(),
      json::field("task_filter", &R::task_filter).null_when_absent(),
      json::field("contains_filter", &R::contains_filter).null_when_absent(),
      json::field("task_ledger", &R::task_ledger));
}

// Whose side of a message the participant filter matches.
enum class ParticipantDirection : std::uint8_t { From, To, Either };

constexpr auto describe_json(json::tag<ParticipantDirection>) {
  return json::unit_enum<ParticipantDirection>("ParticipantDirection",
                                               json::name(ParticipantDirection::From, "from"),
                                               json::name(ParticipantDirection::To, "to"),
                                               json::name(ParticipantDirection::Either, "either"));
}

// A selector's restriction to the messages between the caller and others:
// "agent", "chat_id" (left out), "direction".
struct ParticipantFilter {
  std::string agent;
  std::optional<ChatId> chat_id;
  ParticipantDirection direction = ParticipantDirection::To;
  friend bool operator==(const ParticipantFilter&, const ParticipantFilter&) = default;
};

constexpr auto describe_json(json::tag<ParticipantFilter>) {
  using F = ParticipantFilter;
  return json::record<F>("ParticipantFilter", json::field("agent", &F::agent), json::field("chat_id", &F::chat_id),
                         json::field("direction", &F::direction));
}

// The selection that Peek and Receive carry under "mailbox"; every optional
// field is written as null when absent.
struct MailboxSelector {
  std::filesystem::path home_dir;
  std::filesystem::path current_dir;
  std::optional<AgentAddress> target_address;
  wire::SelectionMode selection_mode = wire::SelectionMode::Actionable;
  bool seen_state_filter = false;
  std::optional<QelMessageId> message_id_filter;
  std::optional<AgentName> sender_filter;
  std::optional<ParticipantFilter> participant_filter;
  std::optional<IsoTimestamp> timestamp_filter;
  std::optional<TaskId> task_filter;
  std::optional<std::string> contains_filter;
  std::optional<std::uint64_t> timeout_secs;
  friend bool operator==(const MailboxSelector&, const MailboxSelector&) = default;
};

constexpr auto describe_json(json::tag<MailboxSelector>) {
  using S = MailboxSelector;
  return json::record<S>(
      "MailboxSelector", json::field("home_dir", &S::home_dir), json::field("current_dir", &S::current_dir),
      json::field("target_address", &S::target_address).null_when_absent(),
      json::field("selection_mode", &S::selection_mode), json::field("seen_state_filter", &S::seen_state_filter),
      json::field("message_id_filter", &S::message_id_filter).null_when_absent(),
      json::field("sender_filter", &S::sender_filter).null_when_absent(),
      json::field("participant_filter", &S::participant_filter).null_when_absent(),
      json::field("timestamp_filter", &S::timestamp_filter).null_when_absent(),
      json::field("task_filter", &S::task_filter).null_when_absent(),
      json::field("contains_filter", &S::contains_filter).null_when_absent(),
      json::field("timeout_secs", &S::timeout_secs).null_when_absent());
}

// The payload of Peek.
struct PeekRequest {
  MailboxSelector mailbox;
  std::string caller_identity;
  std::optional<ChatId> caller_chat_id;  // left out
  std::string caller_team;
  friend bool operator==(const PeekRequest&, const PeekRequest&) = default;
};

constexpr auto describe_json(json::tag<PeekRequest>) {
  using R = PeekRequest;
  return json::record<R>("PeekRequest", json::field("mailbox", &R::mailbox),
                         json::field("caller_identity", &R::caller_identity),
                         json::field("caller_chat_id", &R::caller_chat_id), json::field("caller_team", &R::caller_team));
}

// The payload of Receive (the host's read). seen_state_update is true for a
// read and false for the count of waiting work.
struct ReceiveRequest {
  MailboxSelector mailbox;
  std::string caller_identity;
  std::optional<ChatId> caller_chat_id;  // left out
  std::string caller_team;
  bool seen_state_update = false;
  std::optional<CallerContext> activity_observation;  // left out
  friend bool operator==(const ReceiveRequest&, const ReceiveRequest&) = default;
};

constexpr auto describe_json(json::tag<ReceiveRequest>) {
  using R = ReceiveRequest;
  return json::record<R>("ReceiveRequest", json::field("mailbox", &R::mailbox),
                         json::field("caller_identity", &R::caller_identity),
                         json::field("caller_chat_id", &R::caller_chat_id), json::field("caller_team", &R::caller_team),
                         json::field("seen_state_update", &R::seen_state_update),
                         json::field("activity_observation", &R::activity_observation));
}

// A span of time as the daemon reads it: {"secs", "nanos"}; nanos stays
// below 1000000000.
struct RequestDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const RequestDuration&, const RequestDuration&) = default;
};

constexpr auto describe_json(json::tag<RequestDuration>) {
  return json::record<RequestDuration>("Duration", json::field("secs", &RequestDuration::secs),
                                       json::field("nanos", &RequestDuration::nanos));
}

// The payload of Clear.
struct ClearRequest {
  std::filesystem::path home_dir;
  std::filesystem::path current_dir;
  std::string caller_identity;
  std::string caller_team;
  std::optional<RequestDuration> older_than;  // null
  bool idle_only = false;
  bool dry_run = false;
  friend bool operator==(const ClearRequest&, const ClearRequest&) = default;
};

constexpr auto describe_json(json::tag<ClearRequest>) {
  using R = ClearRequest;
  return json::record<R>("ClearRequest", json::field("home_dir", &R::home_dir),
                         json::field("current_dir", &R::current_dir),
                         json::field("caller_identity", &R::caller_identity),
                         json::field("caller_team", &R::caller_team),
                         json::field("older_than", &R::older_than).null_when_absent(),
                         json::field("idle_only", &R::idle_only), json::field("dry_run", &R::dry_run));
}

}  // namespace qel::daemon

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::daemon::SendRequest)

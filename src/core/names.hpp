#pragma once
// Validated names and identifiers. Each value is checked once, when it is
// made from text, and is valid wherever it goes afterwards. Values are
// immutable; their text form is text(), their equality exact.
//
// Trimming removes Unicode White_Space at both ends (core/text.hpp); lengths
// are UTF-8 bytes. Name rule errors are code 39 ("address parse failed: ...");
// task id, pane id, model and owner generation errors are code 50.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/rfc3339.hpp"
#include "core/ulid.hpp"

namespace qel {

inline constexpr std::size_t kSessionIdMaxBytes = 256;
inline constexpr std::size_t kPaneIdMaxBytes = 256;
inline constexpr std::size_t kModelNameMaxBytes = 256;

// The shared name rule over an already trimmed text: non-empty, and only ASCII
// letters, digits, '-' and '_'. Errors (code 39): "address parse failed:
// {label} name must not be empty" and "address parse failed: {label} name must
// use only ASCII letters, digits, '-' or '_'".
[[nodiscard]] Result<void> validate_name_component(std::string_view text, std::string_view label);

// Team, agent and chat id: the trimmed text under the name rule, labels
// "team", "agent" and "chat id".
class TeamName {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const TeamName&, const TeamName&) = default;

 private:
  explicit TeamName(std::string text) : text_(std::move(text)) {}
  friend Result<TeamName> parse_team_name(std::string_view text);
  std::string text_;
};
[[nodiscard]] Result<TeamName> parse_team_name(std::string_view text);

class AgentName {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const AgentName&, const AgentName&) = default;

 private:
  explicit AgentName(std::string text) : text_(std::move(text)) {}
  friend Result<AgentName> parse_agent_name(std::string_view text);
  std::string text_;
};
[[nodiscard]] Result<AgentName> parse_agent_name(std::string_view text);

class ChatId {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const ChatId&, const ChatId&) = default;

 private:
  explicit ChatId(std::string text) : text_(std::move(text)) {}
  friend Result<ChatId> parse_chat_id(std::string_view text);
  std::string text_;
};
[[nodiscard]] Result<ChatId> parse_chat_id(std::string_view text);

// The trimmed text; any characters, inner blanks included, no length limit.
// Error (code 50): "task id must not be blank".
class TaskId {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const TaskId&, const TaskId&) = default;

 private:
  explicit TaskId(std::string text) : text_(std::move(text)) {}
  friend Result<TaskId> parse_task_id(std::string_view text);
  std::string text_;
};
[[nodiscard]] Result<TaskId> parse_task_id(std::string_view text);

// The trimmed text; every part between dots (untrimmed) passes the name rule
// with the label "host label". A blank text fails with "address parse
// failed: host must not be empty" (code 39).
class HostName {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const HostName&, const HostName&) = default;

 private:
  explicit HostName(std::string text) : text_(std::move(text)) {}
  friend Result<HostName> parse_host_name(std::string_view text);
  std::string text_;
};
[[nodiscard]] Result<HostName> parse_host_name(std::string_view text);

// The one failure of the session id check, TooLong: the untrimmed length and
// the limit. Text form "session id is {len} bytes; maximum is {max} bytes".
struct SessionIdError {
  std::uint64_t len = 0;
  std::uint64_t max = kSessionIdMaxBytes;

  [[nodiscard]] std::string text() const;
  friend bool operator==(const SessionIdError&, const SessionIdError&) = default;
};

// The text unchanged, surrounding blanks included: not blank, at most 256
// bytes untrimmed. A blank text is no session id (absent, not an error).
class SessionId;
[[nodiscard]] std::variant<std::optional<SessionId>, SessionIdError> parse_optional_session_id(std::string_view text);

class SessionId {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const SessionId&, const SessionId&) = default;

 private:
  explicit SessionId(std::string text) : text_(std::move(text)) {}
  friend std::variant<std::optional<SessionId>, SessionIdError> parse_optional_session_id(std::string_view text);
  std::string text_;
};

// The trimmed text: not blank, at most 256 bytes after trimming. Errors (code
// 50): "pane id must not be blank", "pane id must be at most 256 bytes".
class PaneId {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const PaneId&, const PaneId&) = default;

 private:
  explicit PaneId(std::string text) : text_(std::move(text)) {}
  friend Result<PaneId> parse_pane_id(std::string_view text);
  std::string text_;
};
[[nodiscard]] Result<PaneId> parse_pane_id(std::string_view text);

// The text unchanged (empty and blank allowed), at most 256 bytes. Error
// (code 50): "model must be at most 256 bytes".
class ModelName {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const ModelName&, const ModelName&) = default;

 private:
  explicit ModelName(std::string text) : text_(std::move(text)) {}
  friend Result<ModelName> parse_model_name(std::string_view text);
  std::string text_;
};
[[nodiscard]] Result<ModelName> parse_model_name(std::string_view text);

// A message id: any ULID. Text form: 26 upper-case characters.
class QelMessageId {
 public:
  explicit constexpr QelMessageId(Ulid ulid) noexcept : ulid_(ulid) {}

  [[nodiscard]] constexpr const Ulid& ulid() const noexcept { return ulid_; }
  [[nodiscard]] std::string text() const { return ulid_.text(); }
  friend constexpr bool operator==(const QelMessageId&, const QelMessageId&) = default;

 private:
  Ulid ulid_;
};

// 26 bytes of the ULID alphabet in either case, untrimmed; the error's text
// is "invalid length" or "invalid character" and the caller makes its own
// error of it.
[[nodiscard]] std::variant<QelMessageId, UlidError> parse_message_id(std::string_view text) noexcept;
[[nodiscard]] std::string format_message_id(const QelMessageId& id);

// A UTC instant with nanoseconds (a leap second included).
class IsoTimestamp {
 public:
  // Nanoseconds since the Unix epoch, e.g. platform::wall_now_unix_nanos().
  [[nodiscard]] static IsoTimestamp from_unix_nanos(std::int64_t nanos) noexcept;

  [[nodiscard]] constexpr const UtcInstant& instant() const noexcept { return instant_; }
  friend constexpr bool operator==(const IsoTimestamp&, const IsoTimestamp&) = default;

 private:
  explicit constexpr IsoTimestamp(UtcInstant instant) noexcept : instant_(instant) {}
  friend std::variant<IsoTimestamp, Rfc3339Error> parse_timestamp(std::string_view text) noexcept;
  UtcInstant instant_;
};

// RFC 3339 with any offset, untrimmed (core/rfc3339.hpp), held in UTC.
[[nodiscard]] std::variant<IsoTimestamp, Rfc3339Error> parse_timestamp(std::string_view text) noexcept;
// Display form: UTC, fraction of 0/3/6/9 digits, offset "+00:00".
[[nodiscard]] std::string format_timestamp(const IsoTimestamp& timestamp);
// JSON form: as format_timestamp with the offset "Z".
[[nodiscard]] std::string format_timestamp_json(const IsoTimestamp& timestamp);

// A radiz receiver generation: a text that is a ULID, kept exactly as given,
// letter case included. Error (code 50): "radiz receiver owner generation
// must be a valid ULID".
class OwnerGeneration {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const OwnerGeneration&, const OwnerGeneration&) = default;

 private:
  explicit OwnerGeneration(std::string text) : text_(std::move(text)) {}
  friend Result<OwnerGeneration> parse_owner_generation(std::string_view text);
  friend Result<OwnerGeneration> generate_owner_generation();
  std::string text_;
};
[[nodiscard]] Result<OwnerGeneration> parse_owner_generation(std::string_view text);
// A fresh ULID in upper case; fails (code 49) only when the OS gives no
// random bytes.
[[nodiscard]] Result<OwnerGeneration> generate_owner_generation();

}  // namespace qel

#pragma once
// Validated names and identifiers. Each value is checked once, when it is
// made from text, and is valid wherever it goes afterwards. Values are
// immutable; their text form is text(), their equality exact.
//
// Trimming removes Unicode White_Space at both ends (core/text.hpp); lengths
// are UTF-8 bytes. Name rule errors are QEL_ADDRESS_PARSE_FAILED ("address
// parse failed: ..."); task id, pane id, model and owner generation errors are
// QEL_MESSAGE_VALIDATION_FAILED.
//
// Each type reads and writes itself as a JSON string and has its debug form
// (json/codec.hpp), so it can be a field of any record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/rfc3339.hpp"
#include "core/ulid.hpp"
#include "json/record.hpp"

namespace qel {

inline constexpr std::size_t kSessionIdMaxBytes = 256;
inline constexpr std::size_t kPaneIdMaxBytes = 256;
inline constexpr std::size_t kModelNameMaxBytes = 256;

// The shared name rule over an already trimmed text: non-empty, and only ASCII
// letters, digits, '-' and '_'. Errors (QEL_ADDRESS_PARSE_FAILED): "address
// parse failed: {label} name must not be empty" and "address parse failed:
// {label} name must use only ASCII letters, digits, '-' or '_'".
[[nodiscard]] Result<void> validate_name_component(std::string_view text, std::string_view label);

namespace detail {
// A type's name as a template argument: ValidatedText<"TeamName", ...>.
template <std::size_t N>
struct TypeName {
  char text[N]{};
  constexpr TypeName(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit by design
  [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

// A text rule: the text to keep (trimmed or not, as the rule says) or the
// rule's error.
using TextCheck = Result<std::string> (*)(std::string_view text);
}  // namespace detail

// A text checked by one rule. `Name` is the type's name, `Check` the rule.
//
// The default value (empty text) is only the slot that a JSON reader fills;
// every value made from text has passed the rule.
//
// JSON form: a string read through the rule, whose failure fails the read
// with the error's whole message, recovery line included. Debug form:
// TeamName("core").
template <detail::TypeName Name, detail::TextCheck Check>
class ValidatedText {
 public:
  ValidatedText() = default;

  [[nodiscard]] static Result<ValidatedText> parse(std::string_view text) {
    QEL_ASSIGN_OR_RETURN(auto checked, Check(text));
    return ValidatedText(std::move(checked));
  }

  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const ValidatedText&, const ValidatedText&) = default;

 private:
  explicit ValidatedText(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

template <detail::TypeName Name, detail::TextCheck Check>
constexpr auto describe_json(json::tag<ValidatedText<Name, Check>>) {
  using T = ValidatedText<Name, Check>;
  return json::checked<T>(Name.view(), &T::parse, &T::text);
}

namespace detail {
[[nodiscard]] Result<std::string> check_team_name(std::string_view text);
[[nodiscard]] Result<std::string> check_agent_name(std::string_view text);
[[nodiscard]] Result<std::string> check_chat_id(std::string_view text);
[[nodiscard]] Result<std::string> check_task_id(std::string_view text);
[[nodiscard]] Result<std::string> check_host_name(std::string_view text);
[[nodiscard]] Result<std::string> check_pane_id(std::string_view text);
[[nodiscard]] Result<std::string> check_model_name(std::string_view text);
[[nodiscard]] Result<std::string> check_owner_generation(std::string_view text);
}  // namespace detail

// Team, agent and chat id: the trimmed text under the name rule, labels
// "team", "agent" and "chat id".
using TeamName = ValidatedText<"TeamName", &detail::check_team_name>;
using AgentName = ValidatedText<"AgentName", &detail::check_agent_name>;
using ChatId = ValidatedText<"ChatId", &detail::check_chat_id>;
[[nodiscard]] Result<TeamName> parse_team_name(std::string_view text);
[[nodiscard]] Result<AgentName> parse_agent_name(std::string_view text);
[[nodiscard]] Result<ChatId> parse_chat_id(std::string_view text);

// The trimmed text; any characters, inner blanks included, no length limit.
// Error (QEL_MESSAGE_VALIDATION_FAILED): "task id must not be blank".
using TaskId = ValidatedText<"TaskId", &detail::check_task_id>;
[[nodiscard]] Result<TaskId> parse_task_id(std::string_view text);

// The trimmed text; every part between dots (untrimmed) passes the name rule
// with the label "host label". A blank text fails with "address parse
// failed: host must not be empty" (QEL_ADDRESS_PARSE_FAILED).
using HostName = ValidatedText<"HostName", &detail::check_host_name>;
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
[[nodiscard]] Expected<std::optional<SessionId>, SessionIdError> parse_optional_session_id(std::string_view text);

// JSON form: a string. Where a session id is optional (the usual case, see
// Codec<std::optional<SessionId>> below) null and a blank text are none. Read
// as a required value, a blank text fails with "session id must not be
// blank" and a long one with the SessionIdError text, neither with a code or
// recovery line. Debug form: SessionId("...").
class SessionId {
 public:
  SessionId() = default;  // the slot a reader fills
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const SessionId&, const SessionId&) = default;

 private:
  explicit SessionId(std::string text) : text_(std::move(text)) {}
  friend Expected<std::optional<SessionId>, SessionIdError> parse_optional_session_id(std::string_view text);
  static json::RuleResult<SessionId> required_rule(std::string_view text);
  friend constexpr auto describe_json(json::tag<SessionId>) {
    return json::checked<SessionId>("SessionId", &SessionId::required_rule, &SessionId::text);
  }
  std::string text_;
};

// The trimmed text: not blank, at most 256 bytes after trimming. Errors (code
// 50): "pane id must not be blank", "pane id must be at most 256 bytes".
using PaneId = ValidatedText<"PaneId", &detail::check_pane_id>;
[[nodiscard]] Result<PaneId> parse_pane_id(std::string_view text);

// The text unchanged (empty and blank allowed), at most 256 bytes. Error
// (QEL_MESSAGE_VALIDATION_FAILED): "model must be at most 256 bytes".
using ModelName = ValidatedText<"ModelName", &detail::check_model_name>;
[[nodiscard]] Result<ModelName> parse_model_name(std::string_view text);

// A message id: any ULID. Text form: 26 upper-case characters.
//
// JSON form: the text in a string ("invalid length" / "invalid character"
// when it is no ULID). Debug form: QelMessageId(Ulid(1)).
class QelMessageId {
 public:
  constexpr QelMessageId() = default;  // the id 0
  explicit constexpr QelMessageId(Ulid ulid) noexcept : ulid_(ulid) {}

  [[nodiscard]] constexpr const Ulid& ulid() const noexcept { return ulid_; }
  [[nodiscard]] std::string text() const { return ulid_.text(); }
  friend constexpr bool operator==(const QelMessageId&, const QelMessageId&) = default;

 private:
  static json::RuleResult<QelMessageId> from_ulid(Ulid ulid) { return QelMessageId(ulid); }
  friend constexpr auto describe_json(json::tag<QelMessageId>) {
    return json::checked<QelMessageId, Ulid>("QelMessageId", &QelMessageId::from_ulid, &QelMessageId::ulid);
  }
  Ulid ulid_;
};

// 26 bytes of the ULID alphabet in either case, untrimmed; the error's text
// is "invalid length" or "invalid character" and the caller makes its own
// error of it.
[[nodiscard]] Expected<QelMessageId, UlidError> parse_message_id(std::string_view text) noexcept;
[[nodiscard]] std::string format_message_id(const QelMessageId& id);

// A UTC instant with nanoseconds (a leap second included).
//
// JSON form: a string of RFC 3339 text, written in UTC with "Z" and 0, 3, 6
// or 9 fraction digits (2026-01-05T09:30:00.250Z); read with any offset. A
// text that does not parse fails the read with the parser's reason. Debug
// form: IsoTimestamp(2025-03-04T05:06:07.250Z).
class IsoTimestamp {
 public:
  constexpr IsoTimestamp() = default;  // the Unix epoch

  // Nanoseconds since the Unix epoch, e.g. platform::wall_now_unix_nanos().
  [[nodiscard]] static IsoTimestamp from_unix_nanos(std::int64_t nanos) noexcept;

  [[nodiscard]] constexpr const UtcInstant& instant() const noexcept { return instant_; }
  friend constexpr bool operator==(const IsoTimestamp&, const IsoTimestamp&) = default;

 private:
  explicit constexpr IsoTimestamp(UtcInstant instant) noexcept : instant_(instant) {}
  friend Expected<IsoTimestamp, Rfc3339Error> parse_timestamp(std::string_view text) noexcept;
  // Every instant the date-time reader gives is a valid timestamp.
  static json::RuleResult<IsoTimestamp> from_instant(UtcInstant instant) { return IsoTimestamp(instant); }
  friend constexpr auto describe_json(json::tag<IsoTimestamp>) {
    return json::checked<IsoTimestamp, UtcInstant>("IsoTimestamp", &IsoTimestamp::from_instant,
                                                   &IsoTimestamp::instant);
  }
  UtcInstant instant_;
};

// RFC 3339 with any offset, untrimmed (core/rfc3339.hpp), held in UTC.
[[nodiscard]] Expected<IsoTimestamp, Rfc3339Error> parse_timestamp(std::string_view text) noexcept;
// Display form: UTC, fraction of 0/3/6/9 digits, offset "+00:00".
[[nodiscard]] std::string format_timestamp(const IsoTimestamp& timestamp);
// JSON form: as format_timestamp with the offset "Z".
[[nodiscard]] std::string format_timestamp_json(const IsoTimestamp& timestamp);

// A radiz receiver generation: a text that is a ULID, kept exactly as given,
// letter case included. Error (QEL_MESSAGE_VALIDATION_FAILED): "radiz receiver
// owner generation must be a valid ULID".
using OwnerGeneration = ValidatedText<"OwnerGeneration", &detail::check_owner_generation>;
[[nodiscard]] Result<OwnerGeneration> parse_owner_generation(std::string_view text);
// A fresh ULID in upper case; fails (QEL_INTERNAL_ERROR) only when the OS gives
// no random bytes.
[[nodiscard]] Result<OwnerGeneration> generate_owner_generation();

}  // namespace qel

// An optional session id: null, an absent key and a blank text are none; a
// text longer than 256 bytes fails the read with the SessionIdError text.
template <>
struct qel::json::Codec<std::optional<qel::SessionId>> {
  static constexpr bool optional = true;
  static bool is_absent(const std::optional<SessionId>& v) { return !v.has_value(); }
  static bool read(Reader& r, std::optional<SessionId>& out);
  static bool read(const BufferedValue& v, std::optional<SessionId>& out, Error& e);
  static void write(std::string& out, const std::optional<SessionId>& v);
  static void debug(std::string& out, const std::optional<SessionId>& v);
};


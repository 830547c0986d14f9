/*
 * Checks and parses the identifiers used in addresses, messages and receiver state. Name-like
 * fields are trimmed and may hold only ASCII letters, digits, '-' and '_'; a breach is an
 * address-parse error. Other fields have their own blank or length checks under the
 * message-validation code. Timestamps, message ids and owner generations go through the RFC 3339
 * and ULID helpers. The JSON codec for an optional session id treats null and blank text alike as
 * no value.
 */
#include "core/names.hpp"

#include "core/text.hpp"

namespace qel {
namespace {

bool is_name_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Errors from this helper use the message-validation code, unlike the name rule, which reports
// address-parse failures.
QelError validation_error(std::string_view text) {
  return QelError::make(QelErrorCode::MessageValidationFailed, text);
}

// Trim, then the name rule with `label`; the trimmed text on success.
Result<std::string> trimmed_name(std::string_view text, std::string_view label) {
  const std::string_view trimmed = trim_white_space(text);
  // Whitespace around the name is allowed and dropped, so " ops " becomes "ops", while whitespace
  // inside the name fails the rule.
  QEL_TRY(validate_name_component(trimmed, label));
  return std::string(trimmed);
}

}  // namespace

Result<void> validate_name_component(std::string_view text, std::string_view label) {
  if (text.empty()) return address_parse_error(std::string(label) + " name must not be empty");
  // Any byte of a multi-byte UTF-8 character is outside the set, so checking
  // bytes finds the first character that breaks the rule.
  for (const char c : text) {
    if (!is_name_char(c)) {
      return address_parse_error(std::string(label) + " name must use only ASCII letters, digits, '-' or '_'");
    }
  }
  return {};
}

namespace detail {

Result<std::string> check_team_name(std::string_view text) { return trimmed_name(text, "team"); }
Result<std::string> check_agent_name(std::string_view text) { return trimmed_name(text, "agent"); }
Result<std::string> check_chat_id(std::string_view text) { return trimmed_name(text, "chat id"); }

Result<std::string> check_task_id(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // A task id only has to be non-blank after trimming; any other characters are kept.
  if (trimmed.empty()) return validation_error("task id must not be blank");
  return std::string(trimmed);
}

Result<std::string> check_host_name(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return address_parse_error("host must not be empty");
  std::string_view rest = trimmed;
  for (;;) {
    const std::size_t dot = rest.find('.');
    // Each dot-separated label must pass the name rule, so "a..b" or "a.b." fails on an empty
    // label with "host label name must not be empty".
    QEL_TRY(validate_name_component(rest.substr(0, dot), "host label"));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return std::string(trimmed);
}

Result<std::string> check_pane_id(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return validation_error("pane id must not be blank");
  // The limit applies to the trimmed text, so blanks around it do not count toward it.
  if (trimmed.size() > kPaneIdMaxBytes) {
    return validation_error("pane id must be at most " + std::to_string(kPaneIdMaxBytes) + " bytes");
  }
  return std::string(trimmed);
}

Result<std::string> check_model_name(std::string_view text) {
  // A model name is neither trimmed nor required to be non-empty; only its byte length is limited.
  if (text.size() > kModelNameMaxBytes) {
    return validation_error("model must be at most " + std::to_string(kModelNameMaxBytes) + " bytes");
  }
  return std::string(text);
}

Result<std::string> check_owner_generation(std::string_view text) {
  if (!Ulid::parse(text).ok()) {
    return validation_error("radiz receiver owner generation must be a valid ULID");
  }
  // Once the text parses as a ULID, it is returned as given rather than reformatted from the
  // parsed value.
  return std::string(text);
}

}  // namespace detail

Result<TeamName> parse_team_name(std::string_view text) { return TeamName::parse(text); }
Result<AgentName> parse_agent_name(std::string_view text) { return AgentName::parse(text); }
Result<ChatId> parse_chat_id(std::string_view text) { return ChatId::parse(text); }
Result<TaskId> parse_task_id(std::string_view text) { return TaskId::parse(text); }
Result<HostName> parse_host_name(std::string_view text) { return HostName::parse(text); }

std::string SessionIdError::text() const {
  return "session id is " + std::to_string(len) + " bytes; maximum is " + std::to_string(max) + " bytes";
}

Expected<std::optional<SessionId>, SessionIdError> parse_optional_session_id(std::string_view text) {
  // Blank text means no session id. Otherwise the length limit applies to the untrimmed text,
  // which is also what is stored.
  if (is_blank(text)) return std::optional<SessionId>{};
  if (text.size() > kSessionIdMaxBytes) return SessionIdError{text.size(), kSessionIdMaxBytes};
  return std::optional<SessionId>{SessionId(std::string(text))};
}

Result<PaneId> parse_pane_id(std::string_view text) { return PaneId::parse(text); }
Result<ModelName> parse_model_name(std::string_view text) { return ModelName::parse(text); }

Expected<QelMessageId, UlidError> parse_message_id(std::string_view text) noexcept {
  QEL_ASSIGN_OR_RETURN(auto parsed, Ulid::parse(text));
  return QelMessageId(parsed);
}

std::string format_message_id(const QelMessageId& id) { return id.text(); }

IsoTimestamp IsoTimestamp::from_unix_nanos(std::int64_t nanos) noexcept {
  std::int64_t seconds = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  // Division truncates toward zero, so a negative remainder is moved up by one second to keep the
  // nanoseconds in [0, kNanosPerSecond). For nanos = -1, seconds goes from 0 to -1 and rest from
  // -1 to kNanosPerSecond - 1.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  return IsoTimestamp(UtcInstant{seconds, static_cast<std::uint32_t>(rest)});
}

Expected<IsoTimestamp, Rfc3339Error> parse_timestamp(std::string_view text) noexcept {
  QEL_ASSIGN_OR_RETURN(auto parsed, parse_rfc3339(text));
  return IsoTimestamp(parsed);
}

std::string format_timestamp(const IsoTimestamp& timestamp) {
  // The plain text form uses the numeric offset style; format_timestamp_json formats the same
  // instant in the Zulu style instead.
  return format_rfc3339(timestamp.instant(), UtcOffsetStyle::Numeric);
}

std::string format_timestamp_json(const IsoTimestamp& timestamp) {
  return format_rfc3339(timestamp.instant(), UtcOffsetStyle::Zulu);
}

Result<OwnerGeneration> parse_owner_generation(std::string_view text) { return OwnerGeneration::parse(text); }

Result<OwnerGeneration> generate_owner_generation() {
  QEL_ASSIGN_OR_RETURN(auto ulid, Ulid::generate());
  // The fresh ULID is turned into text and parsed again, so a generated generation passes the same
  // check as one read from input.
  return OwnerGeneration::parse(ulid.text());
}

json::RuleResult<SessionId> SessionId::required_rule(std::string_view text) {
  // Blank text is rejected here because the optional parse would turn it into no value. After that
  // check the parsed optional is always engaged, so it is dereferenced directly.
  if (is_blank(text)) return std::string("session id must not be blank");
  auto parsed = parse_optional_session_id(text);
  if (!parsed.ok()) return std::string(parsed.error().text());
  return std::move(**parsed);
}

}  // namespace qel

namespace qel::json {
namespace {

// A present text under the optional rule: blank is none, too long fails.
bool optional_session_id(std::string_view text, std::optional<SessionId>& out, std::string& error) {
  return take_parsed(parse_optional_session_id(text), out, error);
}

}  // namespace

bool Codec<std::optional<SessionId>>::read(Reader& r, std::optional<SessionId>& out) {
  // A value starting with 'n' is read as null and clears the output; any other value must be a
  // string.
  if (r.peek() == 'n') {
    out.reset();
    return r.read_null("unit");
  }
  std::string_view text;
  if (!r.read_string(text)) return false;
  std::string error;
  // A rejected text is handed to the reader's fail with the parser's message, such as the too-long
  // text from SessionIdError.
  return optional_session_id(text, out, error) || r.fail(std::move(error));
}

bool Codec<std::optional<SessionId>>::read(const BufferedValue& v, std::optional<SessionId>& out, Error& e) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  // Numbers, booleans, arrays and objects are reported as an invalid type, with a string expected.
  if (v.kind() != BufferedValue::Kind::String) {
    e = Error{invalid_type(found_of(v), "a string"), std::nullopt};
    return false;
  }
  std::string error;
  if (optional_session_id(v.as_string(), out, error)) return true;
  e = Error{std::move(error), std::nullopt};
  return false;
}

void Codec<std::optional<SessionId>>::write(std::string& out, const std::optional<SessionId>& v) {
  if (v) {
    write_string(out, v->text());
  } else {
    write_null(out);
  }
}

void Codec<std::optional<SessionId>>::debug(std::string& out, const std::optional<SessionId>& v) {
  if (!v) {
    out += "None";
    return;
  }
  // The debug form mirrors an option: None, or Some( followed by the session id's own debug form
  // and ).
  out += "Some(";
  json::debug(out, *v);
  out += ')';
}

}  // namespace qel::json

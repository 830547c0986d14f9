/*
 * Reads the caller context from an environment snapshot and builds the errors its strict parsers
 * report. caller_context_from_env reads QEL_IDENTITY, then QEL_TEAM, each through
 * read_caller_env_var and its parser, and turns any failure into no context. Only when the parsed
 * agent and team equal the session's own does it add the session id and pid. Their readers return
 * nothing on bad input without dropping the context.
 */
#include "core/caller_context.hpp"

#include <limits>

#include "core/detail/quote.hpp"
#include "core/text.hpp"
#include "platform/events.hpp"

namespace qel {
namespace {

constexpr std::string_view kIdentityVar = "QEL_IDENTITY";
constexpr std::string_view kTeamVar = "QEL_TEAM";
constexpr std::string_view kSessionIdVar = "QEL_SESSION_ID";
constexpr std::string_view kPidVar = "QEL_PID";

// The variable's value when it is set and valid UTF-8.
std::optional<std::string_view> utf8_var(const platform::Environment& env, std::string_view key) {
  const auto value = env.get(key);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

QelError caller_identity_invalid_error(std::string_view reason) {
  return QelError::make(QelErrorCode::IdentityInvalid, "caller identity is invalid: " + std::string(reason));
}

QelError caller_team_invalid_error(std::string_view reason) {
  return QelError::make(QelErrorCode::TeamInvalid, "caller team is invalid: " + std::string(reason));
}

Result<std::optional<std::string>> read_caller_env_var(const platform::Environment& env, std::string_view key) {
  const auto value = env.get(key);
  if (!value) return std::optional<std::string>();
  if (!is_valid_utf8(*value)) {
    const std::string reason = std::string(key) + " must be valid UTF-8 text, got " + detail::quote_text(*value);
    // Only the key QEL_TEAM gets the team error; any other key, QEL_IDENTITY included, gets the
    // identity error.
    return key == kTeamVar ? caller_team_invalid_error(reason) : caller_identity_invalid_error(reason);
  }
  return std::optional<std::string>(std::string(*value));
}

Result<AgentIdentity> parse_caller_identity(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Blank text is rejected here so the caller sees this reason rather than the parser's. A parser
  // failure is rewrapped with message_without_recovery, so the result carries one recovery line.
  if (trimmed.empty()) return caller_identity_invalid_error("caller identity must not be blank");
  auto identity = parse_agent_identity(trimmed);
  if (!identity) return caller_identity_invalid_error(message_without_recovery(identity.error()));
  return std::move(identity).value();
}

Result<TeamName> parse_caller_team(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return caller_team_invalid_error("caller team must not be blank");
  auto team = parse_team_name(trimmed);
  if (!team) return caller_team_invalid_error(message_without_recovery(team.error()));
  return std::move(team).value();
}

std::optional<SessionId> read_caller_session_id(const platform::Environment& env) {
  const auto value = utf8_var(env, kSessionIdVar);
  if (!value) return std::nullopt;
  auto parsed = parse_optional_session_id(*value);
  // The event carries the parse error's text and the variable's name, not the value.
  if (!parsed.ok()) {
    platform::events::emit(platform::events::Level::Info, "qel_core::caller_context",
                           "suppressing invalid optional caller session telemetry",
                           {{"error", parsed.error().text()}, {"env_var", "QEL_SESSION_ID"}});
    return std::nullopt;
  }
  return std::move(parsed).value();
}

std::optional<std::uint32_t> read_caller_pid(const platform::Environment& env) {
  const auto value = utf8_var(env, kPidVar);
  if (!value) return std::nullopt;
  std::string_view digits = trim_white_space(*value);
  // Only one leading '+' is dropped: "+42" reads as 42, while "++42" and "-42" give nothing.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps number at or below the uint32 maximum before the next
    // multiply, so the uint64 cannot overflow; "4294967296" stops at its last digit.
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // Zero, "000" included, gives nothing.
  if (number == 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<CallerContext> caller_context_from_env(const platform::Environment& env, const AgentName& agent,
                                                     const TeamName& team) {
  auto identity_text = read_caller_env_var(env, kIdentityVar);
  if (!identity_text || !identity_text.value()) return std::nullopt;
  auto identity = parse_caller_identity(*identity_text.value());
  if (!identity) return std::nullopt;

  auto team_text = read_caller_env_var(env, kTeamVar);
  if (!team_text || !team_text.value()) return std::nullopt;
  auto caller_team = parse_caller_team(*team_text.value());
  if (!caller_team) return std::nullopt;

  // The comparison is on the texts' bytes, and the identity's chat part is ignored.
  if (identity->agent().text() != agent.text() || caller_team->text() != team.text()) return std::nullopt;

  // These are read only after a match, and their failures leave the context in place.
  auto session_id = read_caller_session_id(env);
  auto pid = read_caller_pid(env);
  return CallerContext{team, agent, std::move(session_id), pid};
}

}  // namespace qel

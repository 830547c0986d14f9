#pragma once
// The caller context: the harness's description of the calling agent's live
// session, taken from the environment ("QEL_IDENTITY", "QEL_TEAM",
// "QEL_SESSION_ID", "QEL_PID") only when it names the same agent and team as
// the session making the call. It is best-effort telemetry: anything unset,
// malformed or mismatching means no context, never an error.
//
// Every reader takes an environment snapshot; nothing reads the process
// environment directly and nothing is cached between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/address.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "json/record.hpp"
#include "platform/environment.hpp"

namespace qel {

// `team` and `member` are the session's own values (byte-equal to the
// trimmed "QEL_TEAM" and the agent part of "QEL_IDENTITY"); `pid` is never 0.
struct CallerContext {
  TeamName team;
  AgentName member;
  std::optional<SessionId> session_id;
  std::optional<std::uint32_t> pid;

  friend bool operator==(const CallerContext&, const CallerContext&) = default;
};

// JSON form, the request value "activity_observation": {"team", "member",
// "session_id", "pid"} in this order, the last two left out when absent.
constexpr auto describe_json(json::tag<CallerContext>) {
  return json::record<CallerContext>(
      "CallerContext", json::field("team", &CallerContext::team), json::field("member", &CallerContext::member),
      json::field("session_id", &CallerContext::session_id), json::field("pid", &CallerContext::pid));
}

// Appends the JSON form of `context` to `out`; nothing can fail.
inline void write_activity_observation(const CallerContext& context, std::string& out) {
  json::write_json(out, context);
}

// The context for the session of `agent` in `team`, or nothing. Never fails;
// the errors of its steps are dropped unlogged. The chat part of
// "QEL_IDENTITY" takes no part and is discarded.
[[nodiscard]] std::optional<CallerContext> caller_context_from_env(const platform::Environment& env,
                                                                   const AgentName& agent, const TeamName& team);

// "QEL_IDENTITY" or "QEL_TEAM" as set (untrimmed), or nothing when unset. A
// value that is not valid UTF-8 fails with QEL_IDENTITY_INVALID (identity) or
// QEL_TEAM_INVALID (team): "{key} must be valid UTF-8 text, got
// {quoted value}".
[[nodiscard]] Result<std::optional<std::string>> read_caller_env_var(const platform::Environment& env,
                                                                     std::string_view key);

// Trims, rejects blank text ("caller identity must not be blank"), then the
// identity rule; failures are QEL_IDENTITY_INVALID with one recovery line.
[[nodiscard]] Result<AgentIdentity> parse_caller_identity(std::string_view text);

// Trims, rejects blank text ("caller team must not be blank"), then the team
// name rule; failures are QEL_TEAM_INVALID with one recovery line.
[[nodiscard]] Result<TeamName> parse_caller_team(std::string_view text);

// QEL_IDENTITY_INVALID: "caller identity is invalid: {reason}" and its recovery
// line.
[[nodiscard]] QelError caller_identity_invalid_error(std::string_view reason);

// QEL_TEAM_INVALID: "caller team is invalid: {reason}" and its recovery line.
[[nodiscard]] QelError caller_team_invalid_error(std::string_view reason);

// "QEL_SESSION_ID" under the optional session id rule. Unset, not UTF-8 or
// blank: nothing, silently. Too long: nothing, and one INFO event (target
// "qel_core::caller_context", fields `error` and `env_var`).
[[nodiscard]] std::optional<SessionId> read_caller_session_id(const platform::Environment& env);

// "QEL_PID": trimmed, an optional single '+', then ASCII digits, 1 to
// 4294967295. Anything else, 0 included, is nothing.
[[nodiscard]] std::optional<std::uint32_t> read_caller_pid(const platform::Environment& env);

}  // namespace qel

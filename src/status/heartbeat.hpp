#pragma once
// TeamMemberHeartbeatResponse: the daemon's reply to a member heartbeat. It
// names the team and the member, the process id the daemon now holds for the
// member and whether it changed, the member's state, when the member was last
// active and its session. Only read, never written.
//
// JSON form: an object with the keys "team", "member", "pid", "pid_changed",
// "state", "last_active_at" and "session_id", or an array of the values in
// that order. Required: team, member, pid and state (checked in that order
// after the closing brace). An absent "pid_changed" is false, but a null one
// fails. An absent or null "last_active_at" is none; an absent, null, empty
// or blank "session_id" is none, and one longer than 256 bytes fails with
// "session id is 257 bytes; maximum is 256 bytes" (no recovery line).
//
// Array form: the element after pid is always pid_changed, so an array of
// team, member and pid alone fails with "invalid length 4, expected struct
// TeamMemberHeartbeatResponse with 7 elements"; an array of five (to state)
// reads with the last two absent, and an eighth element fails.

#include <cstdint>
#include <optional>

#include "core/names.hpp"
#include "json/record.hpp"
#include "status/status_enums.hpp"

namespace qel::status {

struct TeamMemberHeartbeatResponse {
  TeamName team;
  AgentName member;
  std::uint32_t pid = 0;
  bool pid_changed = false;
  MemberState state = MemberState::Unknown;
  std::optional<IsoTimestamp> last_active_at;
  std::optional<SessionId> session_id;
  friend bool operator==(const TeamMemberHeartbeatResponse&, const TeamMemberHeartbeatResponse&) = default;
};

constexpr auto describe_json(json::tag<TeamMemberHeartbeatResponse>) {
  using R = TeamMemberHeartbeatResponse;
  return json::record<R>("TeamMemberHeartbeatResponse", json::field("team", &R::team),
                         json::field("member", &R::member), json::field("pid", &R::pid),
                         json::field("pid_changed", &R::pid_changed).defaulted(), json::field("state", &R::state),
                         json::field("last_active_at", &R::last_active_at).defaulted(),
                         json::field("session_id", &R::session_id).defaulted());
}

}  // namespace qel::status

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::status::TeamMemberHeartbeatResponse)

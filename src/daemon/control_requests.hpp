#pragma once
// The payloads of the requests that are not mailbox reads or writes: the
// radiz receiver lease requests and the lease lookup, the member heartbeat,
// the task move, the queue get-next, the diagnostic report and the
// compatibility check. Written by the rules of requests.hpp (compact, keys in
// declared order, "null" fields always written, "left out" fields only when
// present).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/capability.hpp"
#include "core/names.hpp"
#include "core/semver.hpp"
#include "daemon/local_http_endpoint.hpp"
#include "json/record.hpp"
#include "wire/task.hpp"

namespace qel::daemon {

// Announces a receiver's lease. The endpoint is written "127.0.0.1:<port>"
// (an IPv6 address in square brackets); the capability as its 43 characters
// of unpadded base64url. The capability is a secret: the debug form of this
// record hides it.
struct RadizReceiverRegisterRequest {
  TeamName team;
  AgentName agent;
  SocketAddress endpoint;
  LocalCapability capability;
  OwnerGeneration owner_generation;
  friend bool operator==(const RadizReceiverRegisterRequest&, const RadizReceiverRegisterRequest&) = default;
};

constexpr auto describe_json(json::tag<RadizReceiverRegisterRequest>) {
  using R = RadizReceiverRegisterRequest;
  return json::record<R>("RadizReceiverRegisterRequest", json::field("team", &R::team),
                         json::field("agent", &R::agent), json::field("endpoint", &R::endpoint),
                         json::field("capability", &R::capability),
                         json::field("owner_generation", &R::owner_generation));
}

// The payload of both RadizReceiverRefresh and RadizReceiverUnregister.
struct RadizReceiverLeaseRequest {
  TeamName team;
  AgentName agent;
  OwnerGeneration owner_generation;
  friend bool operator==(const RadizReceiverLeaseRequest&, const RadizReceiverLeaseRequest&) = default;
};

constexpr auto describe_json(json::tag<RadizReceiverLeaseRequest>) {
  using R = RadizReceiverLeaseRequest;
  return json::record<R>("RadizReceiverLeaseRequest", json::field("team", &R::team), json::field("agent", &R::agent),
                         json::field("owner_generation", &R::owner_generation));
}

struct RadizReceiverLookupRequest {
  TeamName team;
  AgentName agent;
  friend bool operator==(const RadizReceiverLookupRequest&, const RadizReceiverLookupRequest&) = default;
};

constexpr auto describe_json(json::tag<RadizReceiverLookupRequest>) {
  using R = RadizReceiverLookupRequest;
  return json::record<R>("RadizReceiverLookupRequest", json::field("team", &R::team),
                         json::field("agent", &R::agent));
}

// What a member was doing when its heartbeat was taken.
enum class MemberActivity : std::uint8_t { ActiveToolUse, Idle, SessionEnded };

constexpr auto describe_json(json::tag<MemberActivity>) {
  return json::unit_enum<MemberActivity>("MemberActivity",
                                         json::name(MemberActivity::ActiveToolUse, "active_tool_use"),
                                         json::name(MemberActivity::Idle, "idle"),
                                         json::name(MemberActivity::SessionEnded, "session_ended"));
}

struct TeamMemberHeartbeatRequest {
  TeamName team;
  AgentName member;
  std::uint32_t pid = 0;
  IsoTimestamp observed_at;
  MemberActivity activity = MemberActivity::ActiveToolUse;
  std::optional<std::string> session_id;  // left out
  friend bool operator==(const TeamMemberHeartbeatRequest&, const TeamMemberHeartbeatRequest&) = default;
};

constexpr auto describe_json(json::tag<TeamMemberHeartbeatRequest>) {
  using R = TeamMemberHeartbeatRequest;
  return json::record<R>("TeamMemberHeartbeatRequest", json::field("team", &R::team),
                         json::field("member", &R::member), json::field("pid", &R::pid),
                         json::field("observed_at", &R::observed_at), json::field("activity", &R::activity),
                         json::field("session_id", &R::session_id));
}

// Moves a task in its assignee's queue; "target" is {"to":"head"},
// {"to":"end"} or {"to":"before","task_id":...}.
struct TaskMoveRequest {
  std::string caller_identity;
  std::string caller_team;
  std::string task_id;
  wire::MoveTarget target;
  friend bool operator==(const TaskMoveRequest&, const TaskMoveRequest&) = default;
};

constexpr auto describe_json(json::tag<TaskMoveRequest>) {
  using R = TaskMoveRequest;
  return json::record<R>("TaskMoveRequest", json::field("caller_identity", &R::caller_identity),
                         json::field("caller_team", &R::caller_team), json::field("task_id", &R::task_id),
                         json::field("target", &R::target));
}

struct QueueGetNextRequest {
  TeamName team;
  AgentName member;
  friend bool operator==(const QueueGetNextRequest&, const QueueGetNextRequest&) = default;
};

constexpr auto describe_json(json::tag<QueueGetNextRequest>) {
  using R = QueueGetNextRequest;
  return json::record<R>("QueueGetNextRequest", json::field("team", &R::team), json::field("member", &R::member));
}

// Asks for the daemon's diagnostic report. Paths are written as their UTF-8
// text (see requests.hpp).
struct DoctorRequest {
  std::filesystem::path home_dir;
  std::filesystem::path current_dir;
  std::optional<std::string> team_override;  // null
  bool all_teams = false;
  std::optional<std::string> caller_team;      // null
  std::optional<std::string> caller_identity;  // null
  friend bool operator==(const DoctorRequest&, const DoctorRequest&) = default;
};

constexpr auto describe_json(json::tag<DoctorRequest>) {
  using R = DoctorRequest;
  return json::record<R>("DoctorRequest", json::field("home_dir", &R::home_dir),
                         json::field("current_dir", &R::current_dir),
                         json::field("team_override", &R::team_override).null_when_absent(),
                         json::field("all_teams", &R::all_teams),
                         json::field("caller_team", &R::caller_team).null_when_absent(),
                         json::field("caller_identity", &R::caller_identity).null_when_absent());
}

// The client's versions, for the daemon's compatibility verdict: the two
// versions as version text in strings, the schema version as a number.
struct CompatibilityRequest {
  SemanticVersion client_release;
  std::uint16_t cli_schema_version = 0;
  SemanticVersion http_api_version;
  friend bool operator==(const CompatibilityRequest&, const CompatibilityRequest&) = default;
};

constexpr auto describe_json(json::tag<CompatibilityRequest>) {
  using R = CompatibilityRequest;
  return json::record<R>("CompatibilityRequest", json::field("client_release", &R::client_release),
                         json::field("cli_schema_version", &R::cli_schema_version),
                         json::field("http_api_version", &R::http_api_version));
}

}  // namespace qel::daemon

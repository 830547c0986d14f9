#pragma once
// Who talks to whom, as the diagnostic report sees it: the execution context
// of either side ("client_context", "daemon_context"), what the daemon sees
// of the caller's environment ("environment") and the members whose alias in
// the configuration differs from the roster's ("alias_mismatches"). Only
// read, never written; the two contexts are not compared.
//
// DoctorExecutionContext {"team", "identity", "version",
// "cli_schema_version", "http_api_version", "peer_wire_security"}: every
// field optional, in the array form too ([] is the context with every field
// none). Team and identity pass the team and agent name rules (an identity
// with a chat id fails); the versions are SemVer texts; the schema version a
// u16.
// DoctorEnvironmentVisibility {"qel_home", "qel_team", "qel_identity",
// "team_override"}: no key required, but the array form needs all four
// elements (null for none).
// DoctorAliasMismatch {"team", "member", "config_alias", "roster_alias"}:
// the first three required; the array form may leave out roster_alias.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/names.hpp"
#include "core/semver.hpp"
#include "json/record.hpp"
#include "status/status_enums.hpp"

namespace qel::status {

struct DoctorExecutionContext {
  std::optional<TeamName> team;
  std::optional<AgentName> identity;
  std::optional<SemanticVersion> version;
  std::optional<std::uint16_t> cli_schema_version;
  std::optional<SemanticVersion> http_api_version;
  std::optional<PeerWireSecurity> peer_wire_security;
  friend bool operator==(const DoctorExecutionContext&, const DoctorExecutionContext&) = default;
};

constexpr auto describe_json(json::tag<DoctorExecutionContext>) {
  using R = DoctorExecutionContext;
  return json::record<R>("DoctorExecutionContext", json::field("team", &R::team).defaulted(),
                         json::field("identity", &R::identity).defaulted(),
                         json::field("version", &R::version).defaulted(),
                         json::field("cli_schema_version", &R::cli_schema_version).defaulted(),
                         json::field("http_api_version", &R::http_api_version).defaulted(),
                         json::field("peer_wire_security", &R::peer_wire_security).defaulted());
}

struct DoctorEnvironmentVisibility {
  std::optional<std::filesystem::path> qel_home;
  std::optional<TeamName> qel_team;
  std::optional<AgentName> qel_identity;
  std::optional<TeamName> team_override;
  friend bool operator==(const DoctorEnvironmentVisibility&, const DoctorEnvironmentVisibility&) = default;
};

constexpr auto describe_json(json::tag<DoctorEnvironmentVisibility>) {
  using R = DoctorEnvironmentVisibility;
  return json::record<R>("DoctorEnvironmentVisibility", json::field("qel_home", &R::qel_home),
                         json::field("qel_team", &R::qel_team), json::field("qel_identity", &R::qel_identity),
                         json::field("team_override", &R::team_override));
}

struct DoctorAliasMismatch {
  TeamName team;
  AgentName member;
  std::string config_alias;
  std::optional<std::string> roster_alias;
  friend bool operator==(const DoctorAliasMismatch&, const DoctorAliasMismatch&) = default;
};

constexpr auto describe_json(json::tag<DoctorAliasMismatch>) {
  using R = DoctorAliasMismatch;
  return json::record<R>("DoctorAliasMismatch", json::field("team", &R::team), json::field("member", &R::member),
                         json::field("config_alias", &R::config_alias),
                         json::field("roster_alias", &R::roster_alias).defaulted());
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::DoctorExecutionContext)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::DoctorEnvironmentVisibility)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::DoctorAliasMismatch)

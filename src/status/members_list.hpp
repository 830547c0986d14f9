#pragma once
// Team rosters as the diagnostic report shows them ("member_roster",
// "team_rosters"): a team and its members, each with its agent id and type,
// harness, model, join time, terminal pane, backend, alias, home and live
// working directories, host and free-form extra data. Only read, never
// written; the unchecked texts and the join time are stored as received.
//
// MembersList {"team", "members"}: both required.
// MemberSummary: "name", "agent_id", "agent_type", "harness", "model",
// "home_dir" and "extra" are required (checked in that order); the rest is
// optional. The Vantry session's key is "vantrySession". The array form has
// fourteen elements and needs elements 0 to 6, 10 and 13, so any shorter
// array fails (at 4 for four elements, 10 for seven to ten, 13 for eleven
// to thirteen). The name is trimmed and checked by the agent name rule, the
// model (at most 256 bytes) kept untrimmed, the pane id trimmed, the host
// checked by the host name rule; the home directory is any path text,
// unchecked. "extra" is an object, kept as a map in key order (a repeated
// key keeps its last value); null fails. local_backend is never on the wire
// and is none after every read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/names.hpp"
#include "core/paths.hpp"
#include "json/record.hpp"
#include "status/status_enums.hpp"
#include "status/vantry_endpoint.hpp"
#include "status/vantry_presence.hpp"

namespace qel::status {

// Where a member runs locally: a terminal pane, or a Vantry session and the
// agent name there. Never read or written; shown in the debug form only.
struct LocalBackend {
  struct Tmux {
    PaneId pane_id;
    friend bool operator==(const Tmux&, const Tmux&) = default;
  };
  struct Vantry {
    std::optional<VantrySession> session;
    std::optional<VantryAgentName> agent;
    friend bool operator==(const Vantry&, const Vantry&) = default;
  };
  std::variant<Tmux, Vantry> value;
  friend bool operator==(const LocalBackend&, const LocalBackend&) = default;
};

constexpr auto describe_json(json::tag<LocalBackend>) {
  using B = LocalBackend;
  return json::external_enum("LocalBackend", &B::value,
                             json::variant<B::Tmux>("tmux", json::field("pane_id", &B::Tmux::pane_id)),
                             json::variant<B::Vantry>("vantry", json::field("session", &B::Vantry::session),
                                                      json::field("agent", &B::Vantry::agent)));
}

// A member's home directory: any path text, none of the local checks.
struct ReportedHomeDir {
  static bool read(json::Reader& r, HomeDirPath& out) {
    std::filesystem::path path;
    if (!json::read(r, path)) return false;
    out = HomeDirPath::as_reported(std::move(path));
    return true;
  }
  static void debug(std::string& out, const HomeDirPath& v) { json::debug(out, v); }
};

struct MemberSummary {
  AgentName name;
  std::string agent_id;
  std::string agent_type;
  HarnessKind harness = HarnessKind::ClaudeCode;
  ModelName model;
  std::optional<std::uint64_t> joined_at;
  std::optional<PaneId> tmux_pane_id;
  std::optional<std::string> backend;
  std::optional<std::string> vantry_session;
  std::optional<std::string> alias;
  std::optional<LocalBackend> local_backend;
  HomeDirPath home_dir;
  std::optional<std::string> live_cwd;
  std::optional<HostName> host;
  std::map<std::string, json::BufferedValue> extra;
  friend bool operator==(const MemberSummary&, const MemberSummary&) = default;
};

constexpr auto describe_json(json::tag<MemberSummary>) {
  using R = MemberSummary;
  return json::record<R>(
      "MemberSummary", json::field("name", &R::name), json::field("agent_id", &R::agent_id),
      json::field("agent_type", &R::agent_type), json::field("harness", &R::harness),
      json::field("model", &R::model), json::field("joined_at", &R::joined_at),
      json::field("tmux_pane_id", &R::tmux_pane_id), json::field("backend", &R::backend).defaulted(),
      json::field("vantry_session", &R::vantry_session).wire("vantrySession").defaulted(),
      json::field("alias", &R::alias).defaulted(), json::field("local_backend", &R::local_backend).not_on_wire(),
      json::field("home_dir", &R::home_dir).codec<ReportedHomeDir>(),
      json::field("live_cwd", &R::live_cwd).defaulted(), json::field("host", &R::host).defaulted(),
      json::field("extra", &R::extra));
}

struct MembersList {
  TeamName team;
  std::vector<MemberSummary> members;
  friend bool operator==(const MembersList&, const MembersList&) = default;
};

constexpr auto describe_json(json::tag<MembersList>) {
  using R = MembersList;
  return json::record<R>("MembersList", json::field("team", &R::team), json::field("members", &R::members));
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::MembersList)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::MemberSummary)

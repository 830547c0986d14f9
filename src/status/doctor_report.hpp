#pragma once
// DoctorReport: the daemon's diagnostic report, the body of its reply to the
// Doctor request, as one typed value. Only read, never written, and nothing
// is computed or compared across its sections.
//
// JSON form: an object of 25 keys, or an array of their values in the same
// order. Required: "summary", "findings", "recommendations", "environment",
// "observability", "config", "mail_store", "roster_store" (checked in that
// order after the closing brace). Optional (absent or null is none):
// "daemon_context", "reader_lanes", "member_roster", "daemon_runtime",
// "runtime_status", "bootstrap_trace". The other keys have defaults for an
// absent key but refuse null: "client_context" (every field none),
// "team_scope" (empty text, kept untrimmed and unchecked), "team_rosters",
// "alias_mismatches" and "drift_findings" (empty), "radiz_receivers",
// "vantry_breaker" (closed), "vantry_queue_pump", "vantry", "post_send" and
// "escalation_recipients" (their default-constructed records).
//
// Array form: a missing trailing element of a defaulted or optional field
// takes its default, but element 8 (member_roster, null for none) and the
// required elements must be there: the shortest array that reads has 21
// elements, [5 elements] fails with "invalid length 8, expected struct
// DoctorReport with 25 elements", and a 26th element with "trailing
// characters".
//
// resolved_team_scope is never on the wire: every report read holds
// AllTeams { resolved_none: false }, and a key "resolved_team_scope" is
// skipped like any unknown key. The debug form lists every field in declared
// order, resolved_team_scope included.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"
#include "status/bootstrap_trace.hpp"
#include "status/daemon_runtime_report.hpp"
#include "status/doctor_summary.hpp"
#include "status/escalation_report.hpp"
#include "status/execution_context.hpp"
#include "status/finding.hpp"
#include "status/members_list.hpp"
#include "status/observability_health.hpp"
#include "status/post_send_report.hpp"
#include "status/radiz_receivers_report.hpp"
#include "status/reader_pool_report.hpp"
#include "status/runtime_status.hpp"
#include "status/vantry_report.hpp"

namespace qel::status {

// The team scope resolved to teams. Debug forms Single(TeamName("core")) and
// AllTeams { resolved_none: false }.
struct ResolvedTeamScope {
  struct Single {
    TeamName team;
    friend bool operator==(const Single&, const Single&) = default;
  };
  struct AllTeams {
    bool resolved_none = false;
    friend bool operator==(const AllTeams&, const AllTeams&) = default;
  };
  std::variant<Single, AllTeams> value = AllTeams{};
  friend bool operator==(const ResolvedTeamScope&, const ResolvedTeamScope&) = default;
};

constexpr auto describe_json(json::tag<ResolvedTeamScope>) {
  using S = ResolvedTeamScope;
  return json::external_enum(
      "ResolvedTeamScope", &S::value, json::newtype<S::Single>("Single", &S::Single::team),
      json::variant<S::AllTeams>("AllTeams", json::field("resolved_none", &S::AllTeams::resolved_none)));
}

struct DoctorReport {
  DoctorSummary summary;
  std::vector<DoctorFinding> findings;
  std::vector<std::string> recommendations;
  DoctorEnvironmentVisibility environment;
  DoctorExecutionContext client_context;
  std::optional<DoctorExecutionContext> daemon_context;
  std::optional<ReaderPoolDoctorReport> reader_lanes;
  std::string team_scope;
  ResolvedTeamScope resolved_team_scope;
  std::optional<MembersList> member_roster;
  std::vector<MembersList> team_rosters;
  std::vector<DoctorAliasMismatch> alias_mismatches;
  RadizReceiversDoctorReport radiz_receivers;
  QelObservabilityHealth observability;
  VantryBreakerDoctorReport vantry_breaker;
  VantryQueuePumpDoctorReport vantry_queue_pump;
  VantryDoctorReport vantry;
  PostSendDoctorReport post_send;
  EscalationRecipientsDoctorReport escalation_recipients;
  ConfigDoctorReport config;
  MailStoreDoctorReport mail_store;
  RosterStoreDoctorReport roster_store;
  std::optional<DaemonRuntimeDoctorReport> daemon_runtime;
  std::vector<DoctorFinding> drift_findings;
  std::optional<RuntimeStatusSnapshot> runtime_status;
  std::optional<BootstrapTraceReport> bootstrap_trace;
  friend bool operator==(const DoctorReport&, const DoctorReport&) = default;
};

constexpr auto describe_json(json::tag<DoctorReport>) {
  using R = DoctorReport;
  return json::record<R>(
      "DoctorReport", json::field("summary", &R::summary), json::field("findings", &R::findings),
      json::field("recommendations", &R::recommendations), json::field("environment", &R::environment),
      json::field("client_context", &R::client_context).defaulted(),
      json::field("daemon_context", &R::daemon_context).defaulted(),
      json::field("reader_lanes", &R::reader_lanes).defaulted(),
      json::field("team_scope", &R::team_scope).defaulted(),
      json::field("resolved_team_scope", &R::resolved_team_scope).not_on_wire(),
      json::field("member_roster", &R::member_roster),
      json::field("team_rosters", &R::team_rosters).defaulted(),
      json::field("alias_mismatches", &R::alias_mismatches).defaulted(),
      json::field("radiz_receivers", &R::radiz_receivers).defaulted(),
      json::field("observability", &R::observability),
      json::field("vantry_breaker", &R::vantry_breaker).defaulted(),
      json::field("vantry_queue_pump", &R::vantry_queue_pump).defaulted(),
      json::field("vantry", &R::vantry).defaulted(), json::field("post_send", &R::post_send).defaulted(),
      json::field("escalation_recipients", &R::escalation_recipients).defaulted(),
      json::field("config", &R::config), json::field("mail_store", &R::mail_store),
      json::field("roster_store", &R::roster_store),
      json::field("daemon_runtime", &R::daemon_runtime).defaulted(),
      json::field("drift_findings", &R::drift_findings).defaulted(),
      json::field("runtime_status", &R::runtime_status).defaulted(),
      json::field("bootstrap_trace", &R::bootstrap_trace).defaulted());
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::DoctorReport)

#pragma once
// The "escalation_recipients" section of the diagnostic report: the daemon's
// default escalation recipients and, per team, the list that applies and
// where it comes from. Only read, never written; nothing compares the lists.
// Every field is required (no null, no default); the default-constructed
// EscalationRecipientsDoctorReport (two empty lists) stands for an absent
// section.
//
// A recipient is an address text ("lead", "lead:c1@core.hostb") read by
// parse_agent_address: another JSON type fails with "invalid type: ...,
// expected a string", a bad text with the parser's whole message (recovery
// line included). A team is trimmed and checked by the team name rule.
// EscalationRecipientSource: "daemon_default" or "team", as a string or
// {"team": null}.

#include <cstdint>
#include <string>
#include <vector>

#include "core/address.hpp"
#include "core/names.hpp"
#include "json/record.hpp"

namespace qel::status {

enum class EscalationRecipientSource : std::uint8_t { DaemonDefault, Team };

constexpr auto describe_json(json::tag<EscalationRecipientSource>) {
  using E = EscalationRecipientSource;
  return json::unit_enum<E>("EscalationRecipientSource", json::name(E::DaemonDefault, "daemon_default"),
                            json::name(E::Team, "team"));
}

// One recipient, as parse_agent_address reads it. Debug form:
// EscalationRecipientAddress(AgentAddress { agent: AgentName("lead"), ... }).
struct EscalationRecipientAddress {
  AgentAddress address;
  friend bool operator==(const EscalationRecipientAddress&, const EscalationRecipientAddress&) = default;
};

namespace detail {
[[nodiscard]] Result<EscalationRecipientAddress> parse_escalation_recipient(std::string_view text);
[[nodiscard]] std::string format_escalation_recipient(const EscalationRecipientAddress& recipient);
void debug_escalation_recipient(std::string& out, const EscalationRecipientAddress& recipient);
}  // namespace detail

constexpr auto describe_json(json::tag<EscalationRecipientAddress>) {
  return json::checked<EscalationRecipientAddress, std::string>("EscalationRecipientAddress",
                                                                &detail::parse_escalation_recipient,
                                                                &detail::format_escalation_recipient)
      .debug_as(&detail::debug_escalation_recipient);
}

struct TeamEscalationRecipientsDoctorReport {
  TeamName team;
  std::vector<EscalationRecipientAddress> recipients;
  EscalationRecipientSource source = EscalationRecipientSource::DaemonDefault;
  friend bool operator==(const TeamEscalationRecipientsDoctorReport&,
                         const TeamEscalationRecipientsDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<TeamEscalationRecipientsDoctorReport>) {
  using R = TeamEscalationRecipientsDoctorReport;
  return json::record<R>("TeamEscalationRecipientsDoctorReport", json::field("team", &R::team),
                         json::field("recipients", &R::recipients), json::field("source", &R::source));
}

struct EscalationRecipientsDoctorReport {
  std::vector<EscalationRecipientAddress> daemon;
  std::vector<TeamEscalationRecipientsDoctorReport> teams;
  friend bool operator==(const EscalationRecipientsDoctorReport&, const EscalationRecipientsDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<EscalationRecipientsDoctorReport>) {
  using R = EscalationRecipientsDoctorReport;
  return json::record<R>("EscalationRecipientsDoctorReport", json::field("daemon", &R::daemon),
                         json::field("teams", &R::teams));
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::EscalationRecipientsDoctorReport)

#pragma once
// VantryMemberPresence: what the probe of a Vantry endpoint found of one
// roster member: the member's name, the agent name under which Vantry knows
// it, and the outcome of the look-up. Only read, never written.
//
// JSON form: {"name", "vantry_agent", "outcome"} or the array of the three
// values; "name" (trimmed, under the agent name rule) and "outcome" are
// required, "vantry_agent" (any string, kept unchanged) is optional. The
// array form may stop after the name or after vantry_agent, but then lacks
// the outcome: "invalid length 2, expected struct VantryMemberPresence with 3
// elements". The ordinal is not on the wire; a record read from JSON has
// ordinal 0.
//
// VantryPresenceOutcome is tagged by "kind" like VantryDoctorState
// (vantry_state.hpp): "visible", "finding" {finding} (a DoctorFinding read
// from the buffered entry), "infrastructure" {code, detail}.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/error_json.hpp"
#include "core/names.hpp"
#include "json/record.hpp"
#include "status/finding.hpp"

namespace qel::status {

// The agent name that Vantry reports for a member: any text, unchecked.
struct VantryAgentName {
  std::string value;
  friend bool operator==(const VantryAgentName&, const VantryAgentName&) = default;
};

constexpr auto describe_json(json::tag<VantryAgentName>) {
  return json::wrapper("VantryAgentName", &VantryAgentName::value);
}

// The alternatives carry no default member initializers (see VantryDoctorState).
struct VantryPresenceOutcome {
  struct Visible {
    friend bool operator==(const Visible&, const Visible&) = default;
  };
  struct Finding {
    DoctorFinding finding;
    friend bool operator==(const Finding&, const Finding&) = default;
  };
  struct Infrastructure {
    QelErrorCode code;
    std::string detail;
    friend bool operator==(const Infrastructure&, const Infrastructure&) = default;
  };

  std::variant<Visible, Finding, Infrastructure> value;
  friend bool operator==(const VantryPresenceOutcome&, const VantryPresenceOutcome&) = default;
};

constexpr auto describe_json(json::tag<VantryPresenceOutcome>) {
  using O = VantryPresenceOutcome;
  return json::tagged_enum("VantryPresenceOutcome", "kind", &O::value, json::unit<O::Visible>("visible"),
                           json::variant<O::Finding>("finding", json::field("finding", &O::Finding::finding)),
                           json::variant<O::Infrastructure>("infrastructure",
                                                            json::field("code", &O::Infrastructure::code),
                                                            json::field("detail", &O::Infrastructure::detail)));
}

struct VantryMemberPresence {
  std::uint64_t ordinal = 0;
  AgentName name;
  std::optional<VantryAgentName> vantry_agent;
  VantryPresenceOutcome outcome;
  friend bool operator==(const VantryMemberPresence&, const VantryMemberPresence&) = default;
};

constexpr auto describe_json(json::tag<VantryMemberPresence>) {
  using R = VantryMemberPresence;
  return json::record<R>("VantryMemberPresence", json::field("ordinal", &R::ordinal).not_on_wire(),
                         json::field("name", &R::name), json::field("vantry_agent", &R::vantry_agent).defaulted(),
                         json::field("outcome", &R::outcome));
}

}  // namespace qel::status

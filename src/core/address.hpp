#pragma once
// Agent identity ("agent" or "agent:chat") and agent address (an identity,
// then optionally '@' and a team, then optionally '.' and a host). Every
// failure is QEL_ADDRESS_PARSE_FAILED, "address parse failed: {reason}".

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/names.hpp"
#include "json/record.hpp"

namespace qel {

class AgentIdentity {
 public:
  AgentIdentity(AgentName agent, std::optional<ChatId> chat_id)
      : agent_(std::move(agent)), chat_id_(std::move(chat_id)) {}

  [[nodiscard]] const AgentName& agent() const noexcept { return agent_; }
  [[nodiscard]] const std::optional<ChatId>& chat_id() const noexcept { return chat_id_; }

  friend bool operator==(const AgentIdentity&, const AgentIdentity&) = default;

 private:
  AgentName agent_;
  std::optional<ChatId> chat_id_;
};

// Trims the text and splits it at its one ':' (each side trimmed again).
// Reasons: "agent identity must not be empty", "agent identity may contain
// only one ':'", then the name rule for "agent" and "chat id".
[[nodiscard]] Result<AgentIdentity> parse_agent_identity(std::string_view text);

// "agent" or "agent:chat".
[[nodiscard]] std::string format_agent_identity(const AgentIdentity& identity);

namespace detail {
// The four parts of an address as one record: the JSON object and debug
// form of AgentAddress.
struct AgentAddressFields {
  AgentName agent;
  std::optional<ChatId> chat_id;
  std::optional<TeamName> team;
  std::optional<HostName> host;
};
constexpr auto describe_json(json::tag<AgentAddressFields>) {
  return json::record<AgentAddressFields>(
      "AgentAddress", json::field("agent", &AgentAddressFields::agent),
      json::field("chat_id", &AgentAddressFields::chat_id), json::field("team", &AgentAddressFields::team),
      json::field("host", &AgentAddressFields::host));
}
}  // namespace detail

// An address always has a team when it has a host. Copies are independent.
//
// JSON form (request values): {"agent", "chat_id", "team", "host"}, absent
// parts left out; read back under the same rules as build_agent_address (a
// host without a team fails with its whole message). Where a record carries
// an address as one text, use parse_agent_address / format_agent_address.
// Debug form: the record AgentAddress { agent: AgentName("lead"), chat_id:
// None, team: Some(TeamName("core")), host: None }.
class AgentAddress {
 public:
  AgentAddress() = default;  // the slot a reader fills

  [[nodiscard]] const AgentName& agent() const noexcept { return agent_; }
  [[nodiscard]] const std::optional<ChatId>& chat_id() const noexcept { return chat_id_; }
  [[nodiscard]] const std::optional<TeamName>& team() const noexcept { return team_; }
  [[nodiscard]] const std::optional<HostName>& host() const noexcept { return host_; }

  friend bool operator==(const AgentAddress&, const AgentAddress&) = default;

 private:
  AgentAddress(AgentName agent, std::optional<ChatId> chat_id, std::optional<TeamName> team,
               std::optional<HostName> host)
      : agent_(std::move(agent)), chat_id_(std::move(chat_id)), team_(std::move(team)), host_(std::move(host)) {}

  friend Result<AgentAddress> build_agent_address(AgentName agent, std::optional<ChatId> chat_id,
                                                  std::optional<TeamName> team, std::optional<HostName> host);

  [[nodiscard]] detail::AgentAddressFields fields() const { return {agent_, chat_id_, team_, host_}; }
  static Result<AgentAddress> from_fields(detail::AgentAddressFields fields);
  static void debug_fields(std::string& out, const AgentAddress& address) { json::debug(out, address.fields()); }
  friend constexpr auto describe_json(json::tag<AgentAddress>) {
    return json::checked<AgentAddress, detail::AgentAddressFields>("AgentAddress", &AgentAddress::from_fields,
                                                                   &AgentAddress::fields)
        .debug_as(&AgentAddress::debug_fields);
  }

  AgentName agent_;
  std::optional<ChatId> chat_id_;
  std::optional<TeamName> team_;
  std::optional<HostName> host_;
};

// Fails with "a host-qualified address must also specify a team" when a host
// comes without a team.
[[nodiscard]] Result<AgentAddress> build_agent_address(AgentName agent, std::optional<ChatId> chat_id,
                                                       std::optional<TeamName> team, std::optional<HostName> host);

// Trims the text; checks, in this order, the '@' count ("address may contain
// only one '@'"), the identity, the team and the host. A blank text fails with
// "agent name must not be empty". The domain after '@' is cut at its first
// '.': team before, host (possibly several labels) after.
[[nodiscard]] Result<AgentAddress> parse_agent_address(std::string_view text);

// "agent[:chat][@team[.host]]"; also the display form of an address.
[[nodiscard]] std::string format_agent_address(const AgentAddress& address);

}  // namespace qel

/*
 * Parses and formats agent identities and addresses. parse_agent_address cuts the trimmed text at
 * its '@'. It hands the left side to parse_agent_identity and splits the domain into team and host
 * at its first '.'. It then passes every part to build_agent_address, which rejects a host without
 * a team. from_fields, used when a JSON record is read back, goes through the same builder, so
 * parsed and deserialized addresses meet one rule. The format functions write the parts with the
 * separators the parsers split on.
 */
#include "core/address.hpp"

#include "core/text.hpp"

namespace qel {

Result<AgentIdentity> parse_agent_identity(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return address_parse_error("agent identity must not be empty");

  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) {
    QEL_ASSIGN_OR_RETURN(auto agent, parse_agent_name(trimmed));
    return AgentIdentity(std::move(agent), std::nullopt);
  }
  // A second ':' fails before either side is parsed, so "a:b:c" is rejected here and never reaches
  // the chat id rule.
  if (trimmed.find(':', colon + 1) != std::string_view::npos) {
    return address_parse_error("agent identity may contain only one ':'");
  }
  QEL_ASSIGN_OR_RETURN(auto agent, parse_agent_name(trimmed.substr(0, colon)));
  QEL_ASSIGN_OR_RETURN(auto chat, parse_chat_id(trimmed.substr(colon + 1)));
  return AgentIdentity(std::move(agent), std::move(chat));
}

std::string format_agent_identity(const AgentIdentity& identity) {
  std::string out = identity.agent().text();
  if (identity.chat_id()) out.append(":").append(identity.chat_id()->text());
  return out;
}

Result<AgentAddress> build_agent_address(AgentName agent, std::optional<ChatId> chat_id,
                                         std::optional<TeamName> team, std::optional<HostName> host) {
  if (host && !team) return address_parse_error("a host-qualified address must also specify a team");
  return AgentAddress(std::move(agent), std::move(chat_id), std::move(team), std::move(host));
}

Result<AgentAddress> AgentAddress::from_fields(detail::AgentAddressFields fields) {
  return build_agent_address(std::move(fields.agent), std::move(fields.chat_id), std::move(fields.team),
                             std::move(fields.host));
}

Result<AgentAddress> parse_agent_address(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return address_parse_error("agent name must not be empty");

  // With no '@', at is npos and substr(0, npos) makes the whole text the identity. The '@' count
  // is checked before the identity, so "a@b@c" reports the count.
  const std::size_t at = trimmed.find('@');
  const std::string_view identity_text = trimmed.substr(0, at);
  if (at != std::string_view::npos && trimmed.find('@', at + 1) != std::string_view::npos) {
    return address_parse_error("address may contain only one '@'");
  }
  QEL_ASSIGN_OR_RETURN(auto identity, parse_agent_identity(identity_text));

  std::optional<TeamName> team;
  std::optional<HostName> host;
  if (at != std::string_view::npos) {
    const std::string_view domain = trimmed.substr(at + 1);
    const std::size_t dot = domain.find('.');
    QEL_ASSIGN_OR_RETURN(auto team_name, parse_team_name(domain.substr(0, dot)));
    team = std::move(team_name);
    if (dot != std::string_view::npos) {
      QEL_ASSIGN_OR_RETURN(auto host_name, parse_host_name(domain.substr(dot + 1)));
      host = std::move(host_name);
    }
  }
  // A host is only ever set after a team, so the builder's host-without-team rule cannot fail on
  // parsed text.
  return build_agent_address(identity.agent(), identity.chat_id(), std::move(team), std::move(host));
}

std::string format_agent_address(const AgentAddress& address) {
  // build_agent_address guarantees a team wherever there is a host.
  std::string out = address.agent().text();
  if (address.chat_id()) out.append(":").append(address.chat_id()->text());
  if (address.team()) out.append("@").append(address.team()->text());
  if (address.host()) out.append(".").append(address.host()->text());
  return out;
}

}  // namespace qel

#include "wire/send_outcome.hpp"

#include <utility>

#include "core/address.hpp"

namespace qel::wire {

json::RuleResult<ReplyTarget> parse_reply_target(std::string_view text) {
  auto address = parse_agent_address(text);
  if (!address.ok()) return std::move(address).error().message;
  // The address parser accepts an address with no team, but a reply target needs one.
  if (!address->team()) return std::string("expected <agent>@<team> reply target");
  return ReplyTarget{address->agent(), *address->team(), address->host()};
}

std::string format_reply_target(const ReplyTarget& target) {
  std::string text = target.agent.text();
  text += '@';
  text += target.team.text();
  // With no host the text ends at the team, e.g. "ann@core".
  if (target.host) {
    text += '.';
    text += target.host->text();
  }
  return text;
}

}  // namespace qel::wire

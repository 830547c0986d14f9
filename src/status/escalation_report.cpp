/*
 * Converts one escalation recipient for its JSON description: each function hands the work to the
 * agent address parser, formatter or debug printer, and only adds or removes the wrapper.
 */
#include "status/escalation_report.hpp"

namespace qel::status::detail {

Result<EscalationRecipientAddress> parse_escalation_recipient(std::string_view text) {
  // A bad text returns the parser's error unchanged, with its whole message.
  QEL_ASSIGN_OR_RETURN(AgentAddress address, parse_agent_address(text));
  return EscalationRecipientAddress{std::move(address)};
}

std::string format_escalation_recipient(const EscalationRecipientAddress& recipient) {
  return format_agent_address(recipient.address);
}

void debug_escalation_recipient(std::string& out, const EscalationRecipientAddress& recipient) {
  out += "EscalationRecipientAddress(";
  json::debug(out, recipient.address);
  out += ')';
}

}  // namespace qel::status::detail

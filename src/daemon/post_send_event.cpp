#include "daemon/post_send_event.hpp"

#include <cstdio>
#include <cstdlib>

namespace qel::daemon {

AgentAddress post_send_event_sender_address(const PostSendHookEvent& event) {
  auto address = build_agent_address(event.sender, event.sender_chat_id, event.sender_team, event.sender_host);
  if (!address) {
    // Only a host without a team is refused, and sender_team is a required field.
    std::fputs("post-send event sender always has a team\n", stderr);
    std::abort();
  }
  return std::move(address).value();
}

}  // namespace qel::daemon

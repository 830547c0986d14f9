#pragma once
// A sample post-send event as the daemon pushes it to a radiz receiver.

#include <string>
#include <string_view>

namespace qel::testing {

// The event's message id.
#define EVENT_ID "01ARZ3NDEKTSV4RRFFQ69G5FAV"
inline std::string event_json(std::string_view recipient = "ann", std::string_view recipient_team = "core") {
  return R"({"sender":"bob","sender_chat_id":"c1","sender_team":"core","recipient":")" + std::string(recipient) +
         R"(","recipient_team":")" + std::string(recipient_team) + R"(","message_id":")" EVENT_ID
         R"(","description":"review the patch","requires_ack":true,"is_ack":false})";
}

}  // namespace qel::testing

#pragma once
// The one implementation behind every Python entry point that writes to the
// mailbox: it turns the host's arguments into one Send request and runs it as
// a blocking call on the session's client. Runs without the GIL.
#include <optional>
#include <string>

#include "core/error.hpp"
#include "daemon/daemon_response.hpp"
#include "platform/environment.hpp"
#include "session/session.hpp"

namespace qel::session {

struct SendArguments {
  std::optional<std::string> to;  // a destination address text
  std::string body;               // sent as an inline body
  bool requires_ack = false;
  std::optional<std::string> acknowledges_message_id;  // 26-character ULID text
};

// Checks, in this order: a destination or an acknowledged id is given; the
// request directories; the caller's team; the acknowledged id. Without `to`
// the destination is the caller's own address. An acknowledgement goes out
// without a destination and never requires an acknowledgement itself. `env`
// is the environment captured while the GIL was held.
[[nodiscard]] Result<daemon::SendReply> canonical_send(RadizSession& session, SendArguments arguments,
                                                       const platform::Environment& env);

}  // namespace qel::session

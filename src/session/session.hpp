#pragma once
// The session's parts and the internal operations through which every daemon
// method reaches its client, the request directories and the process-wide
// runtime lock.
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/address.hpp"
#include "core/error.hpp"
#include "daemon/daemon_transport.hpp"
#include "platform/environment.hpp"
#include "radiz/receiver_lifecycle.hpp"
#include "session/fallback_log.hpp"
#include "session/named_lock.hpp"
#include "session/session_operations.hpp"
#include "session/session_transport.hpp"

namespace qel::session {

using Client = std::shared_ptr<const daemon::DaemonTransport>;

// A session's receiver slot: the handle of its active receiver, if any.
using ReceiverSlot = NamedLock<std::optional<radiz::RadizReceiverHandle>>;

// A new, empty receiver slot, known to take_active_receivers while it lives.
[[nodiscard]] std::shared_ptr<ReceiverSlot> new_receiver_slot();

// The receiver in a slot (held under its lock), or none: an empty slot, or
// one holding the parent's receiver in a child made by fork, which is not
// this process's and is dropped from the slot untouched.
[[nodiscard]] radiz::RadizReceiverHandle* active_receiver(std::optional<radiz::RadizReceiverHandle>& held);

// Empties the slot and returns the handle it held, if any; an error when the
// slot's lock is poisoned (the handle then stays in it).
[[nodiscard]] Result<std::optional<radiz::RadizReceiverHandle>> take_receiver(ReceiverSlot& slot);

// Empties every live receiver slot of the process and returns the handles
// that were in them (used once, when the interpreter exits).
[[nodiscard]] std::vector<radiz::RadizReceiverHandle> take_active_receivers();

// The session's parts; members are released in reverse order: the caller
// goes first, then the client, then a receiver still in its slot (closed by
// its handle's drop cleanup), and the fallback writer last.
struct RadizSession {
  RadizSession(AgentAddress caller_address, Client new_client, FallbackLogWriter writer)
      : fallback_log(std::move(writer)), client("QEL radiz session", std::move(new_client)),
        caller(std::move(caller_address)) {}

  FallbackLogWriter fallback_log;
  std::shared_ptr<ReceiverSlot> receiver = new_receiver_slot();
  NamedLock<Client> client;  // empty once closed
  AgentAddress caller;       // always with a team, never with a host
};

// A new reference to the session's client; QEL_DAEMON_UNAVAILABLE "QEL radiz
// session is closed" once closed, QEL_INTERNAL_ERROR when the slot's lock is
// poisoned.
[[nodiscard]] Result<Client> session_client(RadizSession& session);

// Replaces the client by a newly built one (built without any lock held).
[[nodiscard]] Result<void> refresh_session_client(RadizSession& session, const platform::Environment& env);

// The process-wide runtime: a lock held for the whole of each daemon round
// trip, so the daemon calls of all threads run one at a time.
[[nodiscard]] NamedLock<std::monostate>& extension_runtime();

// The blocking call, run without the GIL: the client, then `operation(client)`
// under the runtime lock.
template <class Operation>
auto run_blocking(RadizSession& session, Operation&& operation) -> decltype(operation(std::declval<Client&>())) {
  QEL_ASSIGN_OR_RETURN(Client client, session_client(session));
  return extension_runtime().with([&](std::monostate&) { return operation(client); });
}

// The home directory and the current directory, read anew on every request.
[[nodiscard]] Result<std::pair<std::filesystem::path, std::filesystem::path>> resolve_request_dirs(
    const platform::Environment& env);

// The caller's team; QEL_MESSAGE_VALIDATION_FAILED "QEL radiz caller identity
// requires a team" when it has none.
[[nodiscard]] Result<TeamName> caller_team(const AgentAddress& caller);

}  // namespace qel::session

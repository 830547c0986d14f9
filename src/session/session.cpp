// The session's internals that need no interpreter: its receiver and client
// slots, the process-wide runtime lock, the request directories.
#include "session/session.hpp"

#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "core/paths.hpp"

namespace qel::session {
namespace {

QelError session_closed_error() {
  return QelError::make(QelErrorCode::DaemonUnavailable, "QEL radiz session is closed");
}

}  // namespace

// --- Receiver slots ---------------------------------------------------------------

namespace {

// Every receiver slot of the process, weakly. Never destroyed: the exit hook
// may look at it while static objects go away.
struct ReceiverSlots {
  platform::ForkSafeMutex mutex;
  std::vector<std::weak_ptr<ReceiverSlot>> slots;
};

ReceiverSlots& receiver_slots() {
  static auto* slots = new ReceiverSlots;
  return *slots;
}

}  // namespace

std::shared_ptr<ReceiverSlot> new_receiver_slot() {
  auto slot = std::make_shared<ReceiverSlot>("QEL radiz receiver");
  ReceiverSlots& all = receiver_slots();
  const std::lock_guard lock(all.mutex);
  std::erase_if(all.slots, [](const std::weak_ptr<ReceiverSlot>& held) { return held.expired(); });
  all.slots.push_back(slot);
  return slot;
}

radiz::RadizReceiverHandle* active_receiver(std::optional<radiz::RadizReceiverHandle>& held) {
  if (held && held->inherited()) held.reset();  // the parent's receiver, in a child made by fork
  return held ? &*held : nullptr;
}

Result<std::optional<radiz::RadizReceiverHandle>> take_receiver(ReceiverSlot& slot) {
  return slot.with([](std::optional<radiz::RadizReceiverHandle>& held)
                       -> Result<std::optional<radiz::RadizReceiverHandle>> { return std::exchange(held, std::nullopt); });
}

std::vector<radiz::RadizReceiverHandle> take_active_receivers() {
  std::vector<std::shared_ptr<ReceiverSlot>> live;
  {
    ReceiverSlots& all = receiver_slots();
    const std::lock_guard lock(all.mutex);
    for (const auto& held : all.slots) {
      if (auto slot = held.lock()) live.push_back(std::move(slot));
    }
  }
  std::vector<radiz::RadizReceiverHandle> handles;
  for (const auto& slot : live) {
    // A poisoned slot keeps its handle; the session's drop closes it.
    if (auto taken = take_receiver(*slot); taken.ok() && *taken) handles.push_back(std::move(**taken));
  }
  return handles;
}

// --- Client slot and runtime ------------------------------------------------------

Result<Client> session_client(RadizSession& session) {
  return session.client.with([](Client& held) -> Result<Client> {
    if (!held) return session_closed_error();
    return held;
  });
}

Result<void> refresh_session_client(RadizSession& session, const platform::Environment& env) {
  QEL_TRY(session_client(session));
  QEL_ASSIGN_OR_RETURN(Client fresh, connect_loopback_client(env));
  return session.client.with([&](Client& held) -> Result<void> {
    if (!held) return session_closed_error();
    held = std::move(fresh);
    return {};
  });
}

// The process-wide runtime: a lock held for the whole of each daemon round
// trip. Built on first use, never torn down.
NamedLock<std::monostate>& extension_runtime() {
  static NamedLock<std::monostate> runtime("QEL Python extension runtime");
  return runtime;
}

Result<std::pair<std::filesystem::path, std::filesystem::path>> resolve_request_dirs(const platform::Environment& env) {
  QEL_ASSIGN_OR_RETURN(HomeDirPath home, resolve_home_dir(env));
  QEL_ASSIGN_OR_RETURN(std::filesystem::path current, invocation_dir());
  return std::pair{home.path(), std::move(current)};
}

Result<TeamName> caller_team(const AgentAddress& caller) {
  if (!caller.team()) {
    return QelError::make(QelErrorCode::MessageValidationFailed, "QEL radiz caller identity requires a team");
  }
  return *caller.team();
}

}  // namespace qel::session

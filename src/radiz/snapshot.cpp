/*
 * Guards a receiver's team, agent and state behind a poisonable lock. A poisoned lock becomes
 * QEL_DAEMON_UNAVAILABLE on every read and write. State writes and the observer notice happen in
 * two steps, the lock first and the observer after it. Runtime failures are written as one WARN
 * event, with or without the workspace endpoint.
 */
#include "radiz/snapshot.hpp"

#include "platform/events.hpp"

namespace qel::radiz {
namespace {

namespace events = platform::events;

QelError poisoned_error() {
  return QelError::make(QelErrorCode::DaemonUnavailable, "radiz session snapshot lock poisoned");
}

}  // namespace

std::string_view session_state_text(RadizSessionState state) noexcept {
  // The cases come from session_states.def, so each enumerator added there gets its text here too.
  switch (state) {
#define QEL_RADIZ_SESSION_STATE(name, text) \
  case RadizSessionState::name:             \
    return text;
#include "radiz/session_states.def"
#undef QEL_RADIZ_SESSION_STATE
  }
  // Reached only for a value outside the enumerators, which gets an empty view.
  return {};
}

RadizSessionSnapshot::RadizSessionSnapshot(TeamName team, AgentName agent, RadizSessionState state)
    : team_(std::move(team)), agent_(std::move(agent)), state_(state) {}

std::optional<RadizSnapshotCopy> RadizSessionSnapshot::copy() const {
  // The first lambda runs with the lock held. The second runs when the lock is poisoned and yields
  // none.
  return state_.with(
      [this](RadizSessionState& state) { return std::optional<RadizSnapshotCopy>(RadizSnapshotCopy{team_, agent_, state}); },
      [] { return std::optional<RadizSnapshotCopy>(); });
}

Result<RadizSnapshotCopy> read_snapshot(const RadizSessionSnapshot& snapshot) {
  auto copy = snapshot.copy();
  if (!copy) return poisoned_error();
  return std::move(*copy);
}

Result<void> set_session_state(RadizSessionSnapshot& snapshot, RadizSessionState state,
                               RadizReceiverObserver& observer) {
  if (!snapshot.with_write_lock([state](RadizSessionState& held) { held = state; })) return poisoned_error();
  // The second lock hold can observe a state stored by another thread after this write, so the
  // observer gets whatever state is current.
  QEL_ASSIGN_OR_RETURN(const RadizSnapshotCopy copy, read_snapshot(snapshot));
  // The observer is called after both lock holds have ended.
  observer.on_state_changed(copy);
  return {};
}

void log_receiver_runtime_error(std::string_view action, const std::optional<std::filesystem::path>& workspace_root,
                                const QelError& error) {
  constexpr std::string_view kTarget = "qel_radiz::runtime";
  constexpr std::string_view kMessage = "radiz receiver runtime error";
  const std::string_view code = as_str(error.code);
  if (workspace_root) {
    // The path is kept in a local string so that the event's field refers to text that stays alive
    // for the emit call.
    const std::string endpoint = workspace_root->string();
    events::emit(events::Level::Warn, kTarget, kMessage,
                 {{"subsystem", "qel_radiz.receiver_loop"},
                  {"action", action},
                  {"outcome", "error"},
                  {"endpoint", endpoint},
                  {"error_code", code},
                  {"error_message", error.message}});
  } else {
    events::emit(events::Level::Warn, kTarget, kMessage,
                 {{"subsystem", "qel_radiz.receiver_loop"},
                  {"action", action},
                  {"outcome", "error"},
                  {"error_code", code},
                  {"error_message", error.message}});
  }
}

}  // namespace qel::radiz

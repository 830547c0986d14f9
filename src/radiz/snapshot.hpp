#pragma once
// The receiver's shared state: team, agent and the current state text, behind
// a lock that is poisoned for good when an exception escapes while it is held; every state change goes through set_session_state, which
// tells the receiver's observer. Also the WARN event through which the
// receiver reports failures that go no further.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/names.hpp"
#include "platform/poisonable_lock.hpp"

namespace qel::radiz {

enum class RadizSessionState : std::uint8_t {
#define QEL_RADIZ_SESSION_STATE(name, text) name,
#include "radiz/session_states.def"
#undef QEL_RADIZ_SESSION_STATE
};

// "inactive", "listening", "degraded", "closed", "close_failed".
[[nodiscard]] std::string_view session_state_text(RadizSessionState state) noexcept;

// An owned copy of a snapshot's contents.
struct RadizSnapshotCopy {
  TeamName team;
  AgentName agent;
  RadizSessionState state = RadizSessionState::Inactive;
  friend bool operator==(const RadizSnapshotCopy&, const RadizSnapshotCopy&) = default;
};

// Team and agent never change; only the state is written. Shared by counted
// reference between the session's handle, the receive loop and copies in
// flight.
class RadizSessionSnapshot {
 public:
  RadizSessionSnapshot(TeamName team, AgentName agent, RadizSessionState state = RadizSessionState::Inactive);

  // Runs fn(state) with the lock held. An exception escaping fn poisons the
  // lock for good (and goes on); false when it was poisoned before, fn then
  // not run.
  template <class F>
  bool with_write_lock(F&& fn) {
    return state_.with(
        [&fn](RadizSessionState& state) {
          fn(state);
          return true;
        },
        [] { return false; });
  }

  // A copy taken with the lock held; none when poisoned.
  [[nodiscard]] std::optional<RadizSnapshotCopy> copy() const;

 private:
  const TeamName team_;
  const AgentName agent_;
  mutable platform::PoisonableLock<RadizSessionState> state_;
};

// How the runtime reports state changes, deliveries, failures and outcomes.
// Callable from several threads at once; no operation may fail.
class RadizReceiverObserver {
 public:
  virtual ~RadizReceiverObserver() = default;
  virtual void on_state_changed(const RadizSnapshotCopy& snapshot) = 0;
  virtual void record_delivered(const RadizSnapshotCopy& snapshot) = 0;
  virtual void record_failed(const RadizSnapshotCopy& snapshot, std::string_view operation, const QelError& error) = 0;
  virtual void record_outcome(const RadizSnapshotCopy& snapshot, std::string_view operation,
                              std::string_view outcome) = 0;
};

// The observer of every receiver: does nothing.
class NoopReceiverObserver final : public RadizReceiverObserver {
 public:
  void on_state_changed(const RadizSnapshotCopy&) override {}
  void record_delivered(const RadizSnapshotCopy&) override {}
  void record_failed(const RadizSnapshotCopy&, std::string_view, const QelError&) override {}
  void record_outcome(const RadizSnapshotCopy&, std::string_view, std::string_view) override {}
};

// A copy of team, agent and state; QEL_DAEMON_UNAVAILABLE "radiz session
// snapshot lock poisoned" once the lock is poisoned.
[[nodiscard]] Result<RadizSnapshotCopy> read_snapshot(const RadizSessionSnapshot& snapshot);

// Stores the state, then reads a fresh copy (a second lock hold) and hands it
// to observer.on_state_changed. A poisoned lock: QEL_DAEMON_UNAVAILABLE as
// above, nothing stored, no observer call.
[[nodiscard]] Result<void> set_session_state(RadizSessionSnapshot& snapshot, RadizSessionState state,
                                             RadizReceiverObserver& observer);

// WARN "radiz receiver runtime error", target "qel_radiz::runtime", fields
// subsystem "qel_radiz.receiver_loop", action, outcome "error", endpoint (the
// workspace root; left out when none), error_code, error_message.
void log_receiver_runtime_error(std::string_view action, const std::optional<std::filesystem::path>& workspace_root,
                                const QelError& error);

}  // namespace qel::radiz

#pragma once
// Starting and stopping a radiz receiver from the session that owns it:
// activation (load the workspace configuration, start the receive-loop thread
// "qel-radiz-<agent>", wait up to 3 s for it to bind), snapshot reads, close
// (stop, join within 5 s, state "closed" or "close_failed"), and the cleanup
// that runs when a handle is dropped without a close.
//
// Activation and close block the calling thread for at most 3 s + 5 s and
// 5 s. The Python layer holds the handle, refuses a second activation while
// it holds one, and hands it back here to close it:
//
//   auto handle = activate_radiz_receiver(transport, options, injector);   // Result<RadizReceiverHandle>
//   auto state = read_session_snapshot(*handle);                          // "listening"
//   Result<void> closed = close_radiz_receiver(std::move(handle).value());

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/names.hpp"
#include "daemon/daemon_transport.hpp"
#include "platform/environment.hpp"
#include "platform/fork.hpp"
#include "radiz/lease_client.hpp"
#include "radiz/loop_channels.hpp"
#include "radiz/loop_thread.hpp"
#include "radiz/nudge_sink.hpp"
#include "radiz/snapshot.hpp"

namespace qel::radiz {

inline constexpr std::chrono::seconds kReadinessWait{3};

struct RadizReceiverOptions {
  std::filesystem::path workspace_root;
  TeamName team;
  AgentName agent;
  std::optional<ChatId> chat_id;  // the session caller's chat id
};

// The options with chat_id replaced (none clears it).
[[nodiscard]] RadizReceiverOptions with_caller_chat_id(RadizReceiverOptions options, std::optional<ChatId> chat_id);

// An active receiver. Dropping a handle closes it (on a handle closed already
// that only writes "closed" again); a failure of that close is the WARN event "radiz session drop cleanup failed"
// (target "qel_radiz", fields identity "<agent>@<team>", error_code,
// error_message) and goes no further.
//
// In a child made by fork a handle is the parent's receiver, which runs on in
// the parent alone (the child closed its copies of the listener and the lock
// file at the fork): closing or dropping it there touches nothing of it (no
// stop, no join, no state written, no lease call) and returns at once.
class RadizReceiverHandle {
 public:
  RadizReceiverHandle(RadizReceiverHandle&&) noexcept = default;
  RadizReceiverHandle& operator=(RadizReceiverHandle&&) = delete;
  ~RadizReceiverHandle();

  [[nodiscard]] const std::shared_ptr<RadizSessionSnapshot>& snapshot() const noexcept { return snapshot_; }
  // Whether close still has a loop to stop and join.
  [[nodiscard]] bool running() const noexcept { return stop_.has_value() || loop_.has_value(); }
  // Made by an ancestor process: the parent's receiver, seen in a child made by fork.
  [[nodiscard]] bool inherited() const noexcept { return made_.inherited(); }
  // Host-nudge helpers of this receiver that hold a slot: after close, the
  // ones still counted are inside the host's injector or about to return.
  [[nodiscard]] unsigned nudge_helpers_in_flight() const noexcept {
    return nudge_budget_ ? nudge_budget_->in_flight.load() : 0;
  }
  // The host's injector. The handle holds it to the end, so that the thread
  // that closes and releases the handle, not the receive loop, is normally
  // the last to let go of it.
  [[nodiscard]] const std::shared_ptr<HostNudgeInjector>& host_injector() const noexcept { return injector_; }

 private:
  friend Result<RadizReceiverHandle> start_receive_loop(RadizReceiverOptions, std::shared_ptr<HostNudgeInjector>,
                                                        std::shared_ptr<RadizReceiverObserver>,
                                                        std::shared_ptr<const RadizLeaseClient>,
                                                        const platform::Environment&);
  friend Result<void> close_receiver(RadizReceiverHandle& handle);
  RadizReceiverHandle(StopSender stop, std::shared_ptr<RadizSessionSnapshot> snapshot,
                      std::shared_ptr<RadizReceiverObserver> observer, LoopThread loop,
                      std::shared_ptr<HostNudgeBudget> nudge_budget, std::shared_ptr<HostNudgeInjector> injector);

  std::optional<StopSender> stop_;
  std::shared_ptr<RadizSessionSnapshot> snapshot_;
  std::shared_ptr<RadizReceiverObserver> observer_;
  std::optional<LoopThread> loop_;
  std::shared_ptr<HostNudgeBudget> nudge_budget_;
  std::shared_ptr<HostNudgeInjector> injector_;
  platform::ProcessStamp made_;
};

// Activation with the no-op observer and a DaemonLeaseClient over the
// session's transport.
[[nodiscard]] Result<RadizReceiverHandle> activate_radiz_receiver(
    std::shared_ptr<const daemon::DaemonTransport> transport, RadizReceiverOptions options,
    std::shared_ptr<HostNudgeInjector> injector, const platform::Environment& env);

// QEL_DAEMON_UNAVAILABLE "failed to spawn radiz receive loop" with `cause`:
// the error of a receiver whose receive loop cannot be started.
[[nodiscard]] QelError receive_loop_spawn_error(std::string cause);

// Injector, observer and lease client are required: a missing one is refused
// at once with QEL_INTERNAL_ERROR, before anything starts (the loop's thread
// uses all three). The workspace configuration (.qel.toml from the workspace
// root upward, `env` for its home expansion) is loaded first and only checked.
// Errors: the configuration's (nothing started); QEL_DAEMON_UNAVAILABLE "failed
// to spawn radiz receive loop" with the system's text as cause; after a failed
// readiness wait, the loop is stopped and joined and the result is the loop's
// own error (QEL_RADIZ_RECEIVER_ALREADY_ACTIVE when another receiver holds the
// ownership lock), the join's error, or the readiness error with " (the receive
// loop stopped without reporting a failure)" before its recovery line; a failed
// state write (the handle is released).
[[nodiscard]] Result<RadizReceiverHandle> start_receive_loop(RadizReceiverOptions options,
                                                             std::shared_ptr<HostNudgeInjector> injector,
                                                             std::shared_ptr<RadizReceiverObserver> observer,
                                                             std::shared_ptr<const RadizLeaseClient> lease_client,
                                                             const platform::Environment& env);

// A copy of team, agent and state; QEL_DAEMON_UNAVAILABLE when the snapshot is
// poisoned.
[[nodiscard]] Result<RadizSnapshotCopy> read_session_snapshot(const RadizReceiverHandle& handle);

// Stops and joins the loop (once), then writes "closed", or "close_failed"
// and returns the join's error. No host-nudge helper calls the host's
// injector after this returns, and the injector is told that its receiver is
// closed. Closing again only writes "closed" again. An inherited handle is
// left as it is.
[[nodiscard]] Result<void> close_receiver(RadizReceiverHandle& handle);

// close_receiver, then the handle is released.
[[nodiscard]] Result<void> close_radiz_receiver(RadizReceiverHandle handle);

}  // namespace qel::radiz

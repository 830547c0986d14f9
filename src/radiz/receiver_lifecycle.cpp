#include "radiz/receiver_lifecycle.hpp"

#include <string>
#include <utility>

#include "core/config.hpp"
#include "platform/events.hpp"
#include "radiz/receive_loop.hpp"

namespace qel::radiz {

RadizReceiverOptions with_caller_chat_id(RadizReceiverOptions options, std::optional<ChatId> chat_id) {
  options.chat_id = std::move(chat_id);
  return options;
}

RadizReceiverHandle::RadizReceiverHandle(StopSender stop, std::shared_ptr<RadizSessionSnapshot> snapshot,
                                         std::shared_ptr<RadizReceiverObserver> observer, LoopThread loop,
                                         std::shared_ptr<HostNudgeBudget> nudge_budget,
                                         std::shared_ptr<HostNudgeInjector> injector)
    : stop_(std::move(stop)),
      snapshot_(std::move(snapshot)),
      observer_(std::move(observer)),
      loop_(std::move(loop)),
      nudge_budget_(std::move(nudge_budget)),
      injector_(std::move(injector)) {}

RadizReceiverHandle::~RadizReceiverHandle() {
  if (!snapshot_) return;  // moved from
  if (inherited()) {
    // The parent's loop thread does not exist here, and whatever the parent's
    // threads held at the fork stays held: the stop channel and the loop
    // thread's handle are kept, untouched, in memory that is never freed.
    static_cast<void>(new std::optional<StopSender>(std::move(stop_)));
    static_cast<void>(new std::optional<LoopThread>(std::move(loop_)));
    return;
  }
  // A handle closed already is closed again, which only writes "closed".
  Result<void> closed = close_receiver(*this);
  if (closed.ok()) return;
  std::string identity;
  if (Result<RadizSnapshotCopy> copy = read_snapshot(*snapshot_); copy.ok()) {
    identity = copy->agent.text() + "@" + copy->team.text();
  } else {
    identity = "unavailable:" + copy.error().message;
  }
  platform::events::emit(platform::events::Level::Warn, "qel_radiz", "radiz session drop cleanup failed",
                         {{"identity", identity},
                          {"error_code", as_str(closed.error().code)},
                          {"error_message", closed.error().message}});
}

Result<RadizReceiverHandle> activate_radiz_receiver(std::shared_ptr<const daemon::DaemonTransport> transport,
                                                    RadizReceiverOptions options,
                                                    std::shared_ptr<HostNudgeInjector> injector,
                                                    const platform::Environment& env) {
  return start_receive_loop(std::move(options), std::move(injector), std::make_shared<NoopReceiverObserver>(),
                            std::make_shared<DaemonLeaseClient>(std::move(transport)), env);
}

QelError receive_loop_spawn_error(std::string cause) {
  return with_cause(QelError::make(QelErrorCode::DaemonUnavailable, "failed to spawn radiz receive loop"),
                    std::move(cause));
}

Result<RadizReceiverHandle> start_receive_loop(RadizReceiverOptions options,
                                               std::shared_ptr<HostNudgeInjector> injector,
                                               std::shared_ptr<RadizReceiverObserver> observer,
                                               std::shared_ptr<const RadizLeaseClient> lease_client,
                                               const platform::Environment& env) {
  if (!injector || !observer || !lease_client) {
    return QelError::make(QelErrorCode::InternalError, "radiz receive loop started without its injector, observer "
                                                       "or lease client");
  }
  QEL_TRY(load_config(options.workspace_root, env));  // only checked; the values are not used here
  auto snapshot = std::make_shared<RadizSessionSnapshot>(options.team, options.agent);
  auto [stop_sender, stop_receiver] = make_stop_channel();
  auto [ready_sender, ready_receiver] = make_readiness_channel();
  std::string thread_name = "qel-radiz-" + options.agent.text();
  auto nudge_budget = std::make_shared<HostNudgeBudget>();
  auto context = std::make_shared<ReceiveLoopContext>(ReceiveLoopContext{
      std::move(stop_receiver), std::move(ready_sender), std::move(options.workspace_root), std::move(options.team),
      std::move(options.agent), snapshot, injector, nudge_budget, observer,
      std::move(lease_client)});
  auto loop = LoopThread::spawn(std::move(thread_name), [context]() mutable {
    // The loop owns its context: releasing it closes the loop's channel ends.
    return run_receive_loop(std::move(*std::exchange(context, nullptr)));
  });
  context.reset();
  if (!loop.ok()) {
    return receive_loop_spawn_error(io_error_text(loop.error()));
  }

  Result<void> ready = wait_for_readiness(ready_receiver, kReadinessWait);
  if (ready.ok()) {
    { const ReadinessReceiver released = std::move(ready_receiver); }
    // A failed write releases the stop sender (the loop ends on its own) and
    // leaves the loop unjoined.
    QEL_TRY(set_session_state(*snapshot, RadizSessionState::Listening, *observer));
    return RadizReceiverHandle(std::move(stop_sender), snapshot, observer, std::move(loop).value(),
                               std::move(nudge_budget), std::move(injector));
  }
  // The loop did not get ready: stop it and collect its own error. The
  // readiness receiver and the stop sender live until the join is over.
  stop_sender.send();
  Result<void> joined = join_receive_loop(std::move(loop).value());
  if (!joined.ok()) return std::move(joined).error();
  std::string text(message_without_recovery(ready.error()));
  text += " (the receive loop stopped without reporting a failure)";
  return QelError::make(ready.error().code, text);
}

Result<RadizSnapshotCopy> read_session_snapshot(const RadizReceiverHandle& handle) {
  return read_snapshot(*handle.snapshot());
}

Result<void> close_receiver(RadizReceiverHandle& handle) {
  if (handle.inherited()) return {};
  if (handle.stop_) {
    handle.stop_->send();
    handle.stop_.reset();
  }
  Result<void> joined;
  if (handle.loop_) {
    LoopThread loop = std::move(*handle.loop_);
    handle.loop_.reset();
    joined = join_receive_loop(std::move(loop));
  }
  // From here on no helper that has not reached the host's injector does,
  // and the injector refuses what reaches it late.
  if (handle.nudge_budget_) handle.nudge_budget_->closed.store(true);
  if (handle.injector_) handle.injector_->receiver_closed();
  if (!joined.ok()) {
    QEL_TRY(set_session_state(*handle.snapshot_, RadizSessionState::CloseFailed, *handle.observer_));
    return joined;
  }
  return set_session_state(*handle.snapshot_, RadizSessionState::Closed, *handle.observer_);
}

Result<void> close_radiz_receiver(RadizReceiverHandle handle) {
  Result<void> closed = close_receiver(handle);
  { const RadizReceiverHandle released = std::move(handle); }
  return closed;
}

}  // namespace qel::radiz

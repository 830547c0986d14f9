/*
 * Builds the stop and readiness channels between a loop's owner and its thread: each factory makes
 * one shared state and hands it to both ends, and every flag in it is read and written under its
 * mutex, with waiters notified after the lock is dropped.
 */
#include "radiz/loop_channels.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_forms.hpp"
#include "radiz/detail/runtime_hooks.hpp"

namespace qel::radiz {
namespace detail {

struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  platform::WakeupSignal wakeup;

  // Condition-variable waiters in wait_for_stop and the descriptor wait in idle_on both wake; a
  // repeated stop leaves the flag true and raises the wakeup again.
  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stopped = true;
    }
    changed.notify_all();
    wakeup.raise();
  }
};

struct ReadinessState {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace detail

std::pair<StopSender, StopReceiver> make_stop_channel() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

StopSender::~StopSender() {
  // A moved-from sender holds no state, so only the sender that still owns it sends a stop on
  // release.
  if (state_) state_->stop();
}

void StopSender::send() const { state_->stop(); }

bool StopReceiver::stopped() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stopped;
}

bool StopReceiver::wait_for_stop(std::chrono::nanoseconds wait) const {
  // With a hook installed, the flag is read before and after the hook's wait instead of being
  // waited on.
  if (const auto hooks = detail::runtime_hooks(); hooks && hooks->wait) {
    if (stopped()) return true;
    hooks->wait(wait);
    return stopped();
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate is checked before blocking, so a stop that was already sent returns true at
  // once.
  return state_->changed.wait_for(lock, wait, [&] { return state_->stopped; });
}

void StopReceiver::idle_on(std::span<platform::WatchedDescriptor> watched, std::chrono::milliseconds wait) const {
  std::vector<platform::WatchedDescriptor> all(watched.begin(), watched.end());
  // The wakeup descriptor goes last, so the first watched.size() entries line up with the
  // caller's, and only their ready marks are copied back.
  all.push_back({state_->wakeup.native()});
  [[maybe_unused]] const bool any = platform::wait_readable(all, wait);
  for (std::size_t i = 0; i < watched.size(); ++i) watched[i].ready = all[i].ready;
}

std::pair<ReadinessSender, ReadinessReceiver> make_readiness_channel() {
  auto state = std::make_shared<detail::ReadinessState>();
  return {ReadinessSender(state), ReadinessReceiver(state)};
}

ReadinessSender::~ReadinessSender() {
  if (!state_) return;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->sender_alive = false;
  }
  state_->changed.notify_all();
}

Result<void> ReadinessSender::signal() const {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->receiver_alive) {
      return QelError::make(QelErrorCode::InternalError, "radiz receiver readiness latch is unavailable");
    }
    if (state_->signalled) {
      return QelError::make(QelErrorCode::InternalError, "radiz receiver readiness was signaled more than once");
    }
    state_->signalled = true;
  }
  state_->changed.notify_all();
  return {};
}

ReadinessReceiver::~ReadinessReceiver() {
  if (!state_) return;
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->receiver_alive = false;
}

Result<void> wait_for_readiness(const ReadinessReceiver& receiver, std::chrono::nanoseconds wait) {
  auto& state = *receiver.state_;
  std::unique_lock<std::mutex> lock(state.mutex);
  // signalled is checked first, so a loop that signalled and then released its sender still counts
  // as ready.
  state.changed.wait_for(lock, wait, [&] { return state.signalled || !state.sender_alive; });
  if (state.signalled) return {};
  if (!state.sender_alive) {
    return QelError::make(QelErrorCode::InternalError, "radiz receive loop exited before signaling readiness");
  }
  std::string text = "radiz receiver readiness was not signaled within ";
  debug_duration(text, wait);
  text += "; the receive loop is still running and has not bound its loopback endpoint";
  return QelError::make(QelErrorCode::WaitTimeout, text);
}

}  // namespace qel::radiz

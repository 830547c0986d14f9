#pragma once
// The two channels between a receiver's owner and its receive-loop thread.
//
// Stop channel: the owner holds the only StopSender, the loop the
// StopReceiver. A sent stop and a released sender both mean "stop"; any
// number of stops may be sent. The loop looks at it without waiting, waits
// on it with a deadline (every wait of recovery ends early on a stop), and
// idles on it together with its listener and open connections.
//
// Readiness channel: one slot. The loop holds the ReadinessSender and puts
// at most one message into it; activation holds the ReadinessReceiver and
// waits for it with a deadline. Each side tells a released peer apart.

#include <chrono>
#include <memory>
#include <span>
#include <utility>

#include "core/error.hpp"
#include "platform/wakeup.hpp"

namespace qel::radiz {

namespace detail {
struct StopState;
struct ReadinessState;
}  // namespace detail

class StopSender {
 public:
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) = delete;
  ~StopSender();  // releasing the sender is a stop

  // Sends a stop; sending to a loop that has ended is no error.
  void send() const;

 private:
  friend std::pair<StopSender, class StopReceiver> make_stop_channel();
  explicit StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::StopState> state_;
};

class StopReceiver {
 public:
  // A stop was sent or the sender released; never waits.
  [[nodiscard]] bool stopped() const;
  // Waits `wait` or until a stop; true when stopped. The runtime hooks may
  // replace the waiting (see runtime_hooks.hpp).
  [[nodiscard]] bool wait_for_stop(std::chrono::nanoseconds wait) const;
  // Waits at most `wait` until one of the watched descriptors turns readable
  // (each one that did is marked) or a stop comes; always a real wait.
  void idle_on(std::span<platform::WatchedDescriptor> watched, std::chrono::milliseconds wait) const;

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_channel();
  explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::StopState> state_;
};

[[nodiscard]] std::pair<StopSender, StopReceiver> make_stop_channel();

class ReadinessSender {
 public:
  ReadinessSender(ReadinessSender&&) noexcept = default;
  ReadinessSender& operator=(ReadinessSender&&) = delete;
  ~ReadinessSender();

  // Puts the message into the slot without waiting. Errors
  // (QEL_INTERNAL_ERROR): the slot already full, "radiz receiver readiness was
  // signaled more than once"; the receiver released, "radiz receiver readiness
  // latch is unavailable".
  [[nodiscard]] Result<void> signal() const;

 private:
  friend std::pair<ReadinessSender, class ReadinessReceiver> make_readiness_channel();
  explicit ReadinessSender(std::shared_ptr<detail::ReadinessState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReadinessState> state_;
};

class ReadinessReceiver {
 public:
  ReadinessReceiver(ReadinessReceiver&&) noexcept = default;
  ReadinessReceiver& operator=(ReadinessReceiver&&) = delete;
  ~ReadinessReceiver();

 private:
  friend std::pair<ReadinessSender, ReadinessReceiver> make_readiness_channel();
  friend Result<void> wait_for_readiness(const ReadinessReceiver& receiver, std::chrono::nanoseconds wait);
  explicit ReadinessReceiver(std::shared_ptr<detail::ReadinessState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReadinessState> state_;
};

[[nodiscard]] std::pair<ReadinessSender, ReadinessReceiver> make_readiness_channel();

// Waits at most `wait` for the loop's readiness message. Errors, each with
// its code's recovery line: the sender released without a message,
// QEL_INTERNAL_ERROR "radiz receive loop exited before signaling readiness";
// the wait passed, QEL_WAIT_TIMEOUT "radiz receiver readiness was not signaled
// within {wait}; the receive loop is still running and has not bound its
// loopback endpoint" ({wait} in the short form, 3s).
[[nodiscard]] Result<void> wait_for_readiness(const ReadinessReceiver& receiver, std::chrono::nanoseconds wait);

}  // namespace qel::radiz

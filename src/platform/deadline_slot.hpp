#pragma once
// DeadlineSlot: one value handed from one thread to another that waits for
// it a bounded time. Each side holds its own end, and each end tells what
// became of the other:
//   - the waiting end gets the value, or learns that its wait passed, or that
//     the sending end went away without a value;
//   - a put after the waiting end stopped waiting (its wait ended, or it was
//     dropped) is refused, so the sender knows its value went nowhere.
// The slot lives while either end holds it: a sender left behind by a wait
// that passed keeps its own share and never touches freed memory.
//
//   auto [sender, receiver] = make_deadline_slot<int>();
//   ... on another thread: sender.put(42);
//   Expected<int, SlotMiss> got = receiver.wait_for(250ms);
//
// Only the two threads of one hand-over lock its slot; neither of them exists
// in a child made by fork (the forking thread is not inside a slot operation
// then), so a plain mutex serves.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/expected.hpp"

namespace qel::platform {

// Why a wait ended without a value.
enum class SlotMiss : std::uint8_t {
  TimedOut,   // the wait passed; the sender may still put (and is refused)
  Abandoned,  // the sending end went away without a value
};

namespace detail {
template <class T>
struct DeadlineSlotState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class SlotSender;
template <class T>
class SlotReceiver;
template <class T>
[[nodiscard]] std::pair<SlotSender<T>, SlotReceiver<T>> make_deadline_slot();

template <class T>
class SlotSender {
 public:
  // An end of no slot: its put goes nowhere.
  SlotSender() noexcept = default;
  SlotSender(SlotSender&& other) noexcept : state_(std::move(other.state_)) {}
  SlotSender& operator=(SlotSender&& other) noexcept {
    SlotSender(std::move(other)).swap(*this);
    return *this;
  }
  SlotSender(const SlotSender&) = delete;
  SlotSender& operator=(const SlotSender&) = delete;
  ~SlotSender() {
    if (!state_) return;
    {
      const std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
  }

  // Puts the value: false (the value is dropped) when nobody waits for it
  // any more, or a value was put already.
  bool put(T value) {
    if (!state_) return false;
    {
      const std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone || state_->value) return false;
      state_->value.emplace(std::move(value));
    }
    state_->changed.notify_all();
    return true;
  }

  void swap(SlotSender& other) noexcept { state_.swap(other.state_); }

 private:
  template <class U>
  friend std::pair<SlotSender<U>, SlotReceiver<U>> make_deadline_slot();
  explicit SlotSender(std::shared_ptr<detail::DeadlineSlotState<T>> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::DeadlineSlotState<T>> state_;
};

template <class T>
class SlotReceiver {
 public:
  SlotReceiver(SlotReceiver&&) noexcept = default;
  SlotReceiver& operator=(SlotReceiver&&) = delete;
  SlotReceiver(const SlotReceiver&) = delete;
  SlotReceiver& operator=(const SlotReceiver&) = delete;
  ~SlotReceiver() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // Waits at most `wait` for the value. This ends the hand-over: a later
  // put is refused.
  [[nodiscard]] Expected<T, SlotMiss> wait_for(std::chrono::nanoseconds wait) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, wait, [this] { return state_->value.has_value() || state_->sender_gone; });
    state_->receiver_gone = true;
    if (state_->value) return std::move(*state_->value);
    return state_->sender_gone ? SlotMiss::Abandoned : SlotMiss::TimedOut;
  }

 private:
  template <class U>
  friend std::pair<SlotSender<U>, SlotReceiver<U>> make_deadline_slot();
  explicit SlotReceiver(std::shared_ptr<detail::DeadlineSlotState<T>> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::DeadlineSlotState<T>> state_;
};

// A new slot: its sending and its waiting end.
template <class T>
std::pair<SlotSender<T>, SlotReceiver<T>> make_deadline_slot() {
  auto state = std::make_shared<detail::DeadlineSlotState<T>>();
  return {SlotSender<T>(state), SlotReceiver<T>(state)};
}

}  // namespace qel::platform

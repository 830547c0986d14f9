#pragma once
// PoisonableLock<T>: a value behind an exclusive lock that is poisoned for
// good when a holder leaves with an unwind (an exception, or the system
// ending the thread): the value may be half-changed, so no later holder gets
// it. A child made by fork finds the lock unlocked, whatever the parent's
// threads held at the fork (ForkSafeMutex).

#include <mutex>
#include <utility>

#include "platform/fork.hpp"

namespace qel::platform {

template <class T>
class PoisonableLock {
 public:
  PoisonableLock() : value_() {}
  explicit PoisonableLock(T value) : value_(std::move(value)) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // Runs fn(T&) under the lock and returns what it returns; a poisoned lock
  // is released again at once and gives on_poisoned() instead (fn not run).
  // An unwind leaving fn poisons the lock and goes on.
  template <class F, class OnPoisoned>
  auto with(F&& fn, OnPoisoned&& on_poisoned) -> decltype(fn(std::declval<T&>())) {
    const std::lock_guard lock(mutex_);
    if (poisoned_) return on_poisoned();
    try {
      return fn(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Runs fn(const T&) only when the lock can be had at once and is not
  // poisoned; never waits. Whether fn ran.
  template <class F>
  bool try_peek(F&& fn) noexcept(noexcept(fn(std::declval<const T&>()))) {
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return false;
    fn(std::as_const(value_));
    return true;
  }

 private:
  ForkSafeMutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace qel::platform

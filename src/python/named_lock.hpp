#pragma once
// NamedLock<T>: an exclusive lock over a value, with a display name and a
// poisoned flag. A C++ exception that leaves `with` while the lock is held
// poisons it for good: every later acquisition fails with code 49 and
// "<name> lock poisoned" (and its recovery line). A child made by fork finds
// it unlocked, whatever the parent's threads held at the fork.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "platform/fork.hpp"

namespace qel::python {

template <class T>
class NamedLock {
 public:
  explicit NamedLock(std::string_view name) : name_(name), value_() {}
  NamedLock(std::string_view name, T value) : name_(name), value_(std::move(value)) {}
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Runs fn(T&) under the lock and returns its Result; a poisoned lock is
  // released again at once and gives the poisoned error.
  template <class F>
  auto with(F&& fn) -> decltype(fn(std::declval<T&>())) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return poisoned_error();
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

  [[nodiscard]] QelError poisoned_error() const {
    return QelError::make(QelErrorCode::InternalError, std::string(name_) + " lock poisoned");
  }

 private:
  std::string_view name_;
  platform::ForkSafeMutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace qel::python

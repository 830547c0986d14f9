#pragma once
// NamedLock<T>: a PoisonableLock over a value, with a display name. A holder
// that leaves `with` by an unwind poisons it for good: every later
// acquisition fails with QEL_INTERNAL_ERROR and "<name> lock poisoned" (and its
// recovery line). A child made by fork finds it unlocked, whatever the parent's
// threads held at the fork.
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "platform/poisonable_lock.hpp"

namespace qel::session {

template <class T>
class NamedLock {
 public:
  explicit NamedLock(std::string_view name) : name_(name) {}
  NamedLock(std::string_view name, T value) : name_(name), lock_(std::move(value)) {}

  // Runs fn(T&) under the lock and returns its Result; a poisoned lock is
  // released again at once and gives the poisoned error.
  template <class F>
  auto with(F&& fn) -> decltype(fn(std::declval<T&>())) {
    return lock_.with(std::forward<F>(fn), [this] { return poisoned_error(); });
  }

  // Runs fn(const T&) only when the lock can be had at once and is not
  // poisoned; never waits. Whether fn ran.
  template <class F>
  bool try_peek(F&& fn) noexcept(noexcept(fn(std::declval<const T&>()))) {
    return lock_.try_peek(std::forward<F>(fn));
  }

  [[nodiscard]] QelError poisoned_error() const {
    return QelError::make(QelErrorCode::InternalError, std::string(name_) + " lock poisoned");
  }

 private:
  std::string_view name_;
  platform::PoisonableLock<T> lock_;
};

}  // namespace qel::session

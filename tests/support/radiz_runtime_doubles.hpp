#pragma once
// Doubles of the radiz runtime tests: a monotonic clock the test moves by
// hand and the checks of a result.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "event_capture.hpp"
#include "eventually.hpp"
#include "lease_double.hpp"
#include "platform/events.hpp"
#include "radiz/detail/runtime_hooks.hpp"

namespace qel::testing {

// Checks a result against a table row's expectation: none means success.
inline void expect_outcome(const Result<void>& result, const std::optional<QelError>& expected, const char* name) {
  if (!expected) {
    EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error().message);
  } else if (result.ok()) {
    ADD_FAILURE() << name << ": succeeded, expected " << expected->message;
  } else {
    EXPECT_EQ(result.error(), *expected) << name;
  }
}

// The error a call gave, or a failure when it succeeded.
template <class T>
QelError error_of(Result<T> result) {
  EXPECT_FALSE(result.ok());
  if (result.ok()) return {};
  return std::move(result).error();
}

// An error with the operating system's error as its cause.
inline QelError with_os_cause(QelErrorCode code, const std::string& text, int os_error) {
  return with_io_error_cause(QelError::make(code, text), std::error_code(os_error, std::system_category()));
}

// Installs the radiz runtime hooks for the life of the object: a clock that
// stands still until advanced (the loop's stop-aware waits then take no time
// and move it on by their length), and an optional thread-creation failure
// for threads of one name.
class RuntimeHooksScope {
 public:
  explicit RuntimeHooksScope(bool manual_clock, std::string failing_thread = {}) {
    auto hooks = std::make_shared<radiz::detail::RuntimeHooks>();
    if (manual_clock) {
      hooks->now = [offset = offset_, base = base_] {
        return base + std::chrono::nanoseconds(offset->load());
      };
      hooks->wait = [offset = offset_](std::chrono::nanoseconds length) { offset->fetch_add(length.count()); };
    }
    if (!failing_thread.empty()) {
      hooks->spawn_failure = [failing_thread](std::string_view name) -> std::optional<std::error_code> {
        if (name == failing_thread) return std::make_error_code(std::errc::resource_unavailable_try_again);
        return std::nullopt;
      };
    }
    radiz::detail::install_runtime_hooks(std::move(hooks));
  }
  ~RuntimeHooksScope() { radiz::detail::install_runtime_hooks(nullptr); }
  RuntimeHooksScope(const RuntimeHooksScope&) = delete;
  RuntimeHooksScope& operator=(const RuntimeHooksScope&) = delete;

  // Changes the installed hooks for the rest of the scope's life.
  template <class Change>
  void change(Change change) {
    auto hooks = std::make_shared<radiz::detail::RuntimeHooks>(*radiz::detail::runtime_hooks());
    change(*hooks);
    radiz::detail::install_runtime_hooks(std::move(hooks));
  }

  void advance(std::chrono::nanoseconds by) { offset_->fetch_add(by.count()); }
  void set(platform::MonotonicInstant at) { offset_->store((at - base_).count()); }
  [[nodiscard]] platform::MonotonicInstant now() const { return base_ + std::chrono::nanoseconds(offset_->load()); }

 private:
  platform::MonotonicInstant base_ = platform::monotonic_now();
  std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace qel::testing

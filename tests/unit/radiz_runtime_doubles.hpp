#pragma once
// Doubles of the radiz runtime tests: a monotonic clock the test moves by
// hand, a lease client double that answers from a script and records its
// calls, and the capture of structured events.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "platform/events.hpp"
#include "radiz/detail/runtime_hooks.hpp"
#include "radiz/lease_client.hpp"

namespace qel::testing {

// Waits (up to `wait`) until pred holds, looking every 10 ms.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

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

  void advance(std::chrono::nanoseconds by) { offset_->fetch_add(by.count()); }
  void set(platform::MonotonicInstant at) { offset_->store((at - base_).count()); }
  [[nodiscard]] platform::MonotonicInstant now() const { return base_ + std::chrono::nanoseconds(offset_->load()); }

 private:
  platform::MonotonicInstant base_ = platform::monotonic_now();
  std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// A lease client that records "register", "refresh" and "unregister" with
// the owner generation, and answers each call with the next scripted result
// (success once the script is used up).
class ScriptedLeaseClient final : public radiz::RadizLeaseClient {
 public:
  struct Call {
    std::string route;
    std::string owner_generation;
    friend bool operator==(const Call&, const Call&) = default;
  };

  void answer(std::vector<Result<void>> results) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : results) script_.push_back(std::move(r));
  }
  [[nodiscard]] std::vector<Call> calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::vector<std::string> routes() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) out.push_back(call.route);
    return out;
  }

  Result<void> register_radiz_receiver(TeamName, AgentName, daemon::SocketAddress, LocalCapability,
                                       OwnerGeneration generation) const override {
    return next("register", generation);
  }
  Result<void> refresh_radiz_receiver(TeamName, AgentName, OwnerGeneration generation) const override {
    return next("refresh", generation);
  }
  Result<void> unregister_radiz_receiver(TeamName, AgentName, OwnerGeneration generation) const override {
    return next("unregister", generation);
  }

 private:
  Result<void> next(std::string route, const OwnerGeneration& generation) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({std::move(route), std::string(generation.text())});
    if (script_.empty()) return {};
    Result<void> out = std::move(script_.front());
    script_.pop_front();
    return out;
  }

  mutable std::mutex mutex_;
  mutable std::deque<Result<void>> script_;
  mutable std::vector<Call> calls_;
};

// Captures every structured event while it lives.
class EventCapture {
 public:
  EventCapture() : sink_(std::make_shared<platform::events::CapturingSink>()) {
    previous_ = platform::events::install_sink(sink_);
  }
  ~EventCapture() { platform::events::install_sink(previous_); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  // The events of one target, in order.
  [[nodiscard]] std::vector<platform::events::Event> of(std::string_view target) const {
    std::vector<platform::events::Event> out;
    for (auto& event : sink_->events()) {
      if (event.target == target) out.push_back(std::move(event));
    }
    return out;
  }

 private:
  std::shared_ptr<platform::events::CapturingSink> sink_;
  std::shared_ptr<platform::events::Sink> previous_;
};

}  // namespace qel::testing

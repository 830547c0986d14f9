#pragma once
// Internal seams of the radiz runtime, for tests only (never reachable from
// Python): the monotonic clock that the lease schedule and the recovery read,
// the receive loop's stop-aware waits, its accepts, and the creation and start
// of the runtime's threads. With no hooks installed they are the monotonic
// clock, real waits, real accepts and platform::spawn_named.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/error.hpp"
#include "platform/clock.hpp"
#include "platform/expected.hpp"

namespace qel::radiz::detail {

struct RuntimeHooks {
  // Replaces the monotonic clock when set.
  std::function<platform::MonotonicInstant()> now;
  // Replaces the stop-aware waits of the receive loop when set: called with
  // the wait's length instead of waiting (a replaced clock moves on by it);
  // the wait then ends as a stop when one was sent meanwhile.
  std::function<void(std::chrono::nanoseconds)> wait;
  // Asked before each accept of the receive loop; an error makes the accept
  // fail with it.
  std::function<std::optional<QelError>()> accept_failure;
  // Asked before a thread of this name is created; an error makes the
  // creation fail with it.
  std::function<std::optional<std::error_code>(std::string_view thread_name)> spawn_failure;
  // Run first on each new thread, with its name, before the thread's own
  // work (a test holds a thread back with it).
  std::function<void(std::string_view thread_name)> thread_started;
};

// Installs the hooks for the whole process; nullptr restores the real ones.
void install_runtime_hooks(std::shared_ptr<const RuntimeHooks> hooks);

// The installed hooks, or nullptr.
[[nodiscard]] std::shared_ptr<const RuntimeHooks> runtime_hooks();

// The monotonic clock (or its replacement).
[[nodiscard]] platform::MonotonicInstant monotonic_now();

// A named thread running body, or the system's error when none could be made:
// the one way the runtime starts its threads. The caller joins or detaches it.
[[nodiscard]] Expected<std::thread, std::error_code> spawn_thread(std::string name, std::function<void()> body);

}  // namespace qel::radiz::detail

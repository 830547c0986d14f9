/*
 * Holds the process-wide test hooks behind a fork-safe mutex and routes the clock and thread
 * creation through them. Readers copy the shared_ptr under the lock and use it after releasing the
 * lock, so install_runtime_hooks can replace or clear the hooks while a reader still holds the old
 * set.
 */
#include "radiz/detail/runtime_hooks.hpp"

#include <mutex>
#include <utility>

#include "platform/fork.hpp"
#include "platform/thread.hpp"

namespace qel::radiz::detail {
namespace {

platform::ForkSafeMutex g_hooks_mutex;
std::shared_ptr<const RuntimeHooks> g_hooks;

}  // namespace

void install_runtime_hooks(std::shared_ptr<const RuntimeHooks> hooks) {
  const std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(hooks);
}

std::shared_ptr<const RuntimeHooks> runtime_hooks() {
  const std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

platform::MonotonicInstant monotonic_now() {
  const auto hooks = runtime_hooks();
  if (hooks && hooks->now) return hooks->now();
  return platform::monotonic_now();
}

Expected<std::thread, std::error_code> spawn_thread(std::string name, std::function<void()> body) {
  if (const auto hooks = runtime_hooks()) {
    if (hooks->spawn_failure) {
      if (auto failure = hooks->spawn_failure(name)) return *failure;
    }
    if (hooks->thread_started) {
      // The wrapper captures the hooks so they stay alive on the new thread even if uninstalled
      // meanwhile; thread_started runs before body.
      body = [hooks, name, body = std::move(body)] {
        hooks->thread_started(name);
        body();
      };
    }
  }
  try {
    return platform::spawn_named(std::move(name), std::move(body));
  } catch (const std::system_error& error) {
    return error.code();
  }
}

}  // namespace qel::radiz::detail

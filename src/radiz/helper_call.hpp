#pragma once
// A call into code that may hang, run on a short-lived named helper thread
// while the caller waits a bounded time on a one-slot result channel. The
// helper is never joined: one still running after the wait finishes on its
// own and its late result is discarded.
//
//   auto outcome = call_on_helper<Result<void>>("qel-radiz-lease-call", 1s, [=] { return client->refresh(...); });
//   switch (outcome.end) { case HelperWaitEnd::Returned: use(*outcome.value); ... }

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "radiz/detail/runtime_hooks.hpp"

namespace qel::radiz {

// How the wait on a helper ended.
enum class HelperWaitEnd : std::uint8_t {
  Returned,      // the helper's result arrived; it is in value
  TimedOut,      // the wait passed; the helper runs on detached
  Disconnected,  // the helper ended without a result (its body threw)
  NotSpawned,    // no thread could be created; the body never ran
};

template <class T>
struct HelperOutcome {
  HelperWaitEnd end = HelperWaitEnd::Returned;
  std::optional<T> value;
};

template <class T>
[[nodiscard]] HelperOutcome<T> call_on_helper(std::string thread_name, std::chrono::nanoseconds wait,
                                              std::function<T()> body) {
  // The helper owns the only promise: when its body throws, the promise goes
  // with the thread and the waiter sees a broken channel, not a timeout.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  auto thread = detail::spawn_thread(std::move(thread_name), [promise = std::move(promise), body = std::move(body)] {
    try {
      promise->set_value(body());
    } catch (...) {  // NOLINT: an escaping exception must not end the process
    }
  });
  if (!thread.ok()) return {HelperWaitEnd::NotSpawned, std::nullopt};
  thread->detach();
  if (result.wait_for(wait) != std::future_status::ready) return {HelperWaitEnd::TimedOut, std::nullopt};
  try {
    return {HelperWaitEnd::Returned, result.get()};
  } catch (const std::future_error&) {
    return {HelperWaitEnd::Disconnected, std::nullopt};
  }
}

}  // namespace qel::radiz

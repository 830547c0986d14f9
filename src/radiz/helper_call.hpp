#pragma once
// A call into code that may hang, run on a short-lived named helper thread
// (started through the runtime's spawn seam) while the caller waits a
// bounded time for its result in a DeadlineSlot. The helper is never joined:
// one still running after the wait finishes on its own, keeps its own share
// of the slot, and its late result is refused.
//
//   auto outcome = call_on_helper<Result<void>>({"qel-radiz-lease-call", 1s, [=] { return client->refresh(...); }});
//   switch (outcome.end) { case HelperWaitEnd::Returned: use(*outcome.value); ... }
//
// An exception escaping the body ends the helper without a result; the
// system's thread unwind (the host's interpreter ending the thread) passes on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/deadline_slot.hpp"
#include "platform/thread.hpp"
#include "radiz/detail/runtime_hooks.hpp"

namespace qel::radiz {

// How the wait on a helper ended.
enum class HelperWaitEnd : std::uint8_t {
  Returned,      // the helper's result arrived; it is in value
  TimedOut,      // the wait passed; the helper runs on detached
  Failed,        // the body ended with an exception, without a result
  Disconnected,  // the helper ended without a result otherwise (its thread was ended)
  NotSpawned,    // no thread could be created; the body never ran
};

template <class T>
struct HelperOutcome {
  HelperWaitEnd end = HelperWaitEnd::Returned;
  std::optional<T> value;
  // The helper's system thread id; 0 when it had not started by then.
  std::uint64_t thread_id = 0;
};

template <class T>
struct HelperCall {
  std::string thread_name;
  std::chrono::nanoseconds wait;
  std::function<T()> body;
  // Run on the helper once its result was handed over; `taken` is false when
  // the caller had stopped waiting and the result was dropped. Released with
  // the body when the body fails or never runs.
  std::function<void(bool taken)> after_result = nullptr;
};

namespace detail {
// What the helper tells its caller beside the result.
struct HelperTrace {
  std::atomic<std::uint64_t> thread_id{0};
  std::atomic<bool> failed{false};
};
}  // namespace detail

template <class T>
[[nodiscard]] HelperOutcome<T> call_on_helper(HelperCall<T> call) {
  auto [sending, receiver] = platform::make_deadline_slot<T>();
  auto trace = std::make_shared<detail::HelperTrace>();
  auto thread = detail::spawn_thread(
      std::move(call.thread_name),
      [sender = std::make_shared<platform::SlotSender<T>>(std::move(sending)), trace, body = std::move(call.body),
       after = std::move(call.after_result)] {
        trace->thread_id = platform::current_os_thread_id();
        std::optional<T> value;
        try {
          value.emplace(body());
        } catch (...) {
          if (platform::caught_thread_unwind()) throw;  // the thread is being ended
          trace->failed = true;
          return;  // the caller learns it from the sender that goes with this body
        }
        const bool taken = sender->put(std::move(*value));
        if (after) after(taken);
      });
  if (!thread.ok()) return {HelperWaitEnd::NotSpawned, std::nullopt, 0};
  thread->detach();
  Expected<T, platform::SlotMiss> result = receiver.wait_for(call.wait);
  const std::uint64_t thread_id = trace->thread_id.load();
  if (result.ok()) return {HelperWaitEnd::Returned, std::move(result).value(), thread_id};
  if (result.error() == platform::SlotMiss::TimedOut) return {HelperWaitEnd::TimedOut, std::nullopt, thread_id};
  return {trace->failed.load() ? HelperWaitEnd::Failed : HelperWaitEnd::Disconnected, std::nullopt, thread_id};
}

}  // namespace qel::radiz

#include "radiz/loop_thread.hpp"

#include <atomic>
#include <future>
#include <string>
#include <utility>

#include "core/debug_forms.hpp"
#include "platform/events.hpp"
#include "platform/thread.hpp"
#include "radiz/detail/runtime_hooks.hpp"
#include "radiz/snapshot.hpp"

namespace qel::radiz {

struct LoopThread::Outcome {
  bool ended_abnormally = false;
  std::optional<QelError> error;
};

LoopThread::LoopThread(std::thread thread, std::shared_ptr<Outcome> outcome) noexcept
    : thread_(std::move(thread)), outcome_(std::move(outcome)) {}

LoopThread::~LoopThread() {
  if (thread_.joinable()) thread_.detach();
}

Expected<LoopThread, std::error_code> LoopThread::spawn(std::string name, Body body) {
  auto outcome = std::make_shared<Outcome>();
  // The thread writes the outcome before it ends; the joiner reads it after
  // the join, so no lock is needed.
  auto thread = detail::spawn_thread(std::move(name), [outcome, body = std::move(body)] {
    try {
      outcome->error = body();
    } catch (...) {  // NOLINT: an abnormal end is reported through the join
      outcome->ended_abnormally = true;
    }
  });
  if (!thread.ok()) return std::move(thread).error();
  return LoopThread(std::move(thread).value(), std::move(outcome));
}

namespace {

QelError join_error(std::string_view text) { return QelError::make(QelErrorCode::DaemonUnavailable, text); }

// What the join helper shares with the thread that waits for it.
struct JoinHelperState {
  std::atomic<std::uint64_t> thread_id{0};
  std::atomic<bool> ended_abnormally{false};
};

}  // namespace

Result<void> join_receive_loop(LoopThread loop) {
  auto state = std::make_shared<JoinHelperState>();
  auto promise = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> result = promise->get_future();
  auto helper = detail::spawn_thread(
      std::string(kJoinHelperThreadName),
      [state, promise, loop = std::make_shared<LoopThread>(std::move(loop))]() mutable {
        state->thread_id = platform::current_os_thread_id();
        try {
          loop->thread_.join();
          Result<void> outcome;
          if (loop->outcome_->ended_abnormally) {
            outcome = join_error("radiz receiver loop panicked");
          } else if (loop->outcome_->error) {
            outcome = std::move(*loop->outcome_->error);
          }
          try {
            promise->set_value(std::move(outcome));
          } catch (const std::future_error&) {  // nobody waits any more
          }
          promise.reset();
        } catch (...) {  // NOLINT: reported to the waiter as a failed helper
          state->ended_abnormally = true;
        }
      });
  if (!helper.ok()) return join_error("failed to spawn radiz receive-loop join helper");

  if (result.wait_for(kJoinWait) != std::future_status::ready) {
    platform::events::emit(platform::events::Level::Debug, "qel_radiz::runtime",
                           "radiz receive-loop join timed out; helper left detached after deadline",
                           {{"timeout_ms", std::uint64_t{5000}}, {"thread_id", state->thread_id.load()}});
    helper->detach();
    std::string text = "radiz receive loop shutdown exceeded the ";
    debug_duration(text, kJoinWait);
    text += " join deadline";
    return join_error(text);
  }
  helper->join();
  try {
    Result<void> outcome = result.get();
    if (!state->ended_abnormally) return outcome;
    QelError error = join_error("radiz receive-loop join helper panicked");
    log_receiver_runtime_error("finish_join_receive_loop", std::nullopt, error);
    return error;
  } catch (const std::future_error&) {
    QelError error = join_error(state->ended_abnormally ? "radiz receive-loop join helper panicked"
                                                        : "radiz receive-loop join helper disconnected unexpectedly");
    log_receiver_runtime_error("handle_join_helper_disconnect", std::nullopt, error);
    return error;
  }
}

}  // namespace qel::radiz

/*
 * Runs the receive-loop body on a named thread and later joins it through a helper thread with a
 * deadline. The body's result, or an abnormal-end flag, goes into an Outcome that the running
 * thread and the handle share. The join reads it only after thread_.join(), which orders the
 * thread's writes before those reads. Every way the helper can end maps to one Result for the
 * caller.
 */
#include "radiz/loop_thread.hpp"

#include <string>
#include <utility>

#include "core/debug_forms.hpp"
#include "platform/events.hpp"
#include "platform/thread.hpp"
#include "radiz/helper_call.hpp"
#include "radiz/snapshot.hpp"

namespace qel::radiz {

struct LoopThread::Outcome {
  bool ended_abnormally = false;
  std::optional<QelError> error;
};

LoopThread::LoopThread(std::thread thread, std::shared_ptr<Outcome> outcome) noexcept
    : thread_(std::move(thread)), outcome_(std::move(outcome)) {}

LoopThread::~LoopThread() {
  // An unjoined thread is detached, because destroying a std::thread that is still joinable
  // terminates the program.
  if (thread_.joinable()) thread_.detach();
}

Expected<LoopThread, std::error_code> LoopThread::spawn(std::string name, Body body) {
  auto outcome = std::make_shared<Outcome>();
  // The thread writes the outcome before it ends; the joiner reads it after
  // the join, so no lock is needed.
  auto thread = detail::spawn_thread(std::move(name), [outcome, body = std::move(body)] {
    try {
      outcome->error = body();
    } catch (...) {  // an abnormal end is reported through the join
      outcome->ended_abnormally = true;
      // The flag is set before any rethrow, so even an unwind that ends the thread reads as an
      // abnormal end at the join.
      if (platform::caught_thread_unwind()) throw;  // the thread is being ended
    }
  });
  if (!thread.ok()) return std::move(thread).error();
  return LoopThread(std::move(thread).value(), std::move(outcome));
}

namespace {

QelError join_error(std::string_view text) { return QelError::make(QelErrorCode::DaemonUnavailable, text); }

}  // namespace

Result<void> join_receive_loop(LoopThread loop) {
  // The helper owns the loop's handle, so the caller can give up at the
  // deadline without losing the join.
  auto outcome = call_on_helper<Result<void>>(
      {std::string(kJoinHelperThreadName), kJoinWait, [loop = std::make_shared<LoopThread>(std::move(loop))] {
         // The handle sits in a shared_ptr so the helper's callable can be copied. It keeps the
         // thread and its Outcome alive even after the caller gives up at the deadline.
         loop->thread_.join();
         // An abnormal end is checked first; otherwise the body's own error is moved out as the
         // result.
         if (loop->outcome_->ended_abnormally) return Result<void>(join_error("radiz receiver loop panicked"));
         if (loop->outcome_->error) return Result<void>(std::move(*loop->outcome_->error));
         return Result<void>();
       }});
  switch (outcome.end) {
    case HelperWaitEnd::Returned: return std::move(*outcome.value);
    case HelperWaitEnd::NotSpawned: return join_error("failed to spawn radiz receive-loop join helper");
    case HelperWaitEnd::TimedOut: {
      platform::events::emit(platform::events::Level::Debug, "qel_radiz::runtime",
                             "radiz receive-loop join timed out; helper left detached after deadline",
                             {{"timeout_ms", static_cast<std::uint64_t>(std::chrono::milliseconds(kJoinWait).count())},
                              {"thread_id", outcome.thread_id}});
      std::string text = "radiz receive loop shutdown exceeded the ";
      debug_duration(text, kJoinWait);
      text += " join deadline";
      return join_error(text);
    }
    case HelperWaitEnd::Failed:
    case HelperWaitEnd::Disconnected: break;
  }
  // Failed and Disconnected share one code and differ only in text; these are the only two ends
  // logged as receiver runtime errors.
  QelError error = join_error(outcome.end == HelperWaitEnd::Failed
                                  ? "radiz receive-loop join helper panicked"
                                  : "radiz receive-loop join helper disconnected unexpectedly");
  log_receiver_runtime_error("handle_join_helper_disconnect", std::nullopt, error);
  return error;
}

}  // namespace qel::radiz

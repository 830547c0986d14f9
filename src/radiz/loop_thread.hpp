#pragma once
// The receive-loop thread and its bounded join. The loop's result (nothing,
// or the error it ended with) travels with the thread; an exception that
// escapes the loop body counts as an abnormal end.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/error.hpp"

namespace qel::radiz {

inline constexpr std::chrono::seconds kJoinWait{5};
inline constexpr std::string_view kJoinHelperThreadName = "qel-radiz-receive-loop-join";

// A running receive loop. Dropping a handle that was not joined leaves the
// thread running on its own.
class LoopThread {
 public:
  using Body = std::function<std::optional<QelError>()>;

  // Starts body on a thread of that name; the system's error when no thread
  // could be made.
  [[nodiscard]] static Expected<LoopThread, std::error_code> spawn(std::string name, Body body);

  LoopThread(LoopThread&&) noexcept = default;
  LoopThread& operator=(LoopThread&&) = delete;
  ~LoopThread();

 private:
  struct Outcome;
  LoopThread(std::thread thread, std::shared_ptr<Outcome> outcome) noexcept;
  friend Result<void> join_receive_loop(LoopThread loop);

  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

// Joins the loop through a "qel-radiz-receive-loop-join" helper and waits at
// most 5 s for it. The loop's own error when it ended with one; otherwise
// (QEL_DAEMON_UNAVAILABLE each, with its recovery line):
//   the loop ended abnormally            "radiz receiver loop panicked"
//   no helper thread                     "failed to spawn radiz receive-loop join helper"
//                                        (the loop runs on detached)
//   the helper ended abnormally          "radiz receive-loop join helper panicked"
//   the helper ended without a result    "radiz receive-loop join helper disconnected unexpectedly"
//   5 s passed                           "radiz receive loop shutdown exceeded the 5s join deadline"
// The helper hands its result over as its last step, so it cannot fail after
// it; a failed helper is reported with the receiver runtime error event
// "handle_join_helper_disconnect". At the deadline the DEBUG event "radiz
// receive-loop join timed out; helper left detached after deadline"
// (timeout_ms 5000, thread_id of the helper) is emitted and the helper joins
// the loop whenever it ends. The helper is never joined (see helper_call.hpp).
[[nodiscard]] Result<void> join_receive_loop(LoopThread loop);

}  // namespace qel::radiz

#pragma once
// Recovery after a daemon call failed with QEL_DAEMON_UNAVAILABLE:
// the session's client is refreshed once, the call is repeated once when the
// method's strategy says so, and three events tie the failure, the attempt and
// its result together under one correlation id ("radiz-N") in the session's
// fallback log. A failed send is never repeated.
//
// Nothing here touches the interpreter: a method runs its whole call, the
// recovery included, with the GIL released, so the waits of the event writes
// never hold up other Python threads.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "session/fallback_log.hpp"

namespace qel::session {

enum class RecoveryAction : std::uint8_t {
#define QEL_RECOVERY_ACTION(enumerator, text) enumerator,
#include "session/recovery_labels.def"
};
enum class RecoveryStrategy : std::uint8_t {
#define QEL_RECOVERY_STRATEGY(enumerator, text) enumerator,
#include "session/recovery_labels.def"
};
enum class FailureClass : std::uint8_t {
#define QEL_FAILURE_CLASS(enumerator, text) enumerator,
#include "session/recovery_labels.def"
};
enum class RecoveryOutcome : std::uint8_t {
#define QEL_RECOVERY_OUTCOME(enumerator, text) enumerator,
#include "session/recovery_labels.def"
};

// The texts written into the events ("send", "retry_once", "stale_client",
// "recovered", ...).
[[nodiscard]] std::string_view label(RecoveryAction value) noexcept;
[[nodiscard]] std::string_view label(RecoveryStrategy value) noexcept;
[[nodiscard]] std::string_view label(FailureClass value) noexcept;
[[nodiscard]] std::string_view label(RecoveryOutcome value) noexcept;

// Takes the next value of the process-wide recovery counter (1 first, shared
// by every session and thread, never reset): "radiz-1", "radiz-2", ...
[[nodiscard]] std::string next_correlation_id();

struct RecoveryContext {
  std::string endpoint_kind;
  std::string correlation_id;
  platform::MonotonicInstant started;
  RecoveryStrategy strategy;
};

// A fresh context: the next correlation id, started now.
[[nodiscard]] RecoveryContext begin_recovery(RecoveryStrategy strategy);

// Whole milliseconds (rounded down) as decimal text.
[[nodiscard]] std::string elapsed_ms_text(platform::MonotonicClock::duration elapsed);

// "QEL_RADIZ_RECOVERY_ATTEMPT": action, attempt "1", strategy, correlation_id.
[[nodiscard]] RadizObservability emit_recovery_attempt(const FallbackLogWriter& log,
                                                              RecoveryAction action, const RecoveryContext& context);

// "QEL_RADIZ_DAEMON_UNAVAILABLE" (action, endpoint_kind, failure_class,
// strategy, correlation_id, refresh_error_code when given), then the elapsed
// time since the start, then "QEL_RADIZ_RECOVERY_RESULT" (action, outcome,
// elapsed_ms, strategy, correlation_id). The two statuses merged in order.
[[nodiscard]] RadizObservability emit_recovery_outcome(const FallbackLogWriter& log,
                                                              RecoveryAction action, const RecoveryContext& context,
                                                              FailureClass failure_class, RecoveryOutcome outcome,
                                                              std::optional<QelErrorCode> refresh_error_code);

// What one recovery did: the refresh's error when it failed, and the merged
// status of its three writes (the first failed write's code wins).
struct RecoveryRun {
  std::optional<QelError> refresh_error;
  RadizObservability observability;
};

// The protocol after a first attempt failed with QEL_DAEMON_UNAVAILABLE: the
// attempt event, the refresh, the retry (strategy "retry_once" and a successful
// refresh only; it reports whether it succeeded), the two outcome events.
[[nodiscard]] RecoveryRun run_recovery(const FallbackLogWriter& log, RecoveryAction action,
                                       RecoveryStrategy strategy, const std::function<Result<void>()>& refresh,
                                       const std::function<bool()>& retry);

// A method's call with its recovery.
template <class T>
struct RecoveredCall {
  Result<T> result;  // the first attempt's, or the retry's when there was one
  bool recovery_ran = false;
  RecoveryStrategy strategy = RecoveryStrategy::RefreshOnly;
  std::optional<QelError> refresh_error;
  RadizObservability observability;
};

// Runs `attempt` (which works on its own copy of the request every time);
// when it fails with QEL_DAEMON_UNAVAILABLE runs the recovery, in which
// `refresh` replaces the session's client and, for "retry_once", `attempt` runs
// once more. The final result is the retry's when there was a retry, the first
// one's otherwise.
template <class T, class Attempt, class Refresh>
[[nodiscard]] RecoveredCall<T> call_with_recovery(const FallbackLogWriter& log, RecoveryAction action,
                                                  RecoveryStrategy strategy, Attempt&& attempt, Refresh&& refresh) {
  Result<T> first = attempt();
  if (first.ok() || first.error().code != QelErrorCode::DaemonUnavailable) {
    return RecoveredCall<T>{std::move(first), false, strategy, std::nullopt, {}};
  }
  std::optional<Result<T>> retried;
  RecoveryRun run = run_recovery(log, action, strategy, std::function<Result<void>()>(refresh), [&] {
    retried.emplace(attempt());
    return retried->ok();
  });
  if (retried) return RecoveredCall<T>{std::move(*retried), true, strategy, std::nullopt, run.observability};
  return RecoveredCall<T>{std::move(first), true, strategy, std::move(run.refresh_error), run.observability};
}

// `call` (a method's call with its recovery), with an internal fault (a C++
// exception escaping it) returned as the call's failure: QEL_INTERNAL_ERROR
// with the fault's text. The interpreter's forced unwind is no fault and passes
// on.
template <class T, class Call>
[[nodiscard]] RecoveredCall<T> call_with_faults_returned(Call&& call) {
  auto fault_call = [](std::string_view text) {
    return RecoveredCall<T>{QelError::make(QelErrorCode::InternalError, text), false, RecoveryStrategy::RefreshOnly,
                            std::nullopt, {}};
  };
  try {
    return call();
  } catch (const std::exception& fault) {
    return fault_call(fault.what());
  } catch (...) {
    if (platform::caught_thread_unwind()) throw;
    return fault_call("unexpected native exception");
  }
}

// --- Tool errors ------------------------------------------------------------

inline constexpr std::string_view kToolErrorLayer = "native_client";
inline constexpr std::string_view kUncertainRecoveryText =
    "the request outcome is uncertain; inspect mailbox or service-side effects before attempting it again";
inline constexpr std::string_view kVerifyRecoveryText =
    "verify the local QEL daemon and configured identity, then retry";
inline constexpr std::string_view kRefreshedRecoveryText =
    "the native QEL session was refreshed after a transient failure; retry this send once. The failed send was not "
    "replayed to avoid duplicate delivery";

// QelToolError's data; the layer is always "native_client".
struct ToolErrorData {
  std::string code;  // an error code's name
  std::string message;
  std::string recovery;
  std::optional<RadizObservability> observability;  // only after a failed write
};

// The uncertain text for QEL_DAEMON_MAY_HAVE_EXECUTED,
// REMOTE_DELIVERY_UNCONFIRMED, QEL_WAIT_TIMEOUT and any text that names no
// error code; the verify text for every other code.
[[nodiscard]] std::string_view tool_recovery_text(std::string_view code_name);

// The tool error of a raised error: its code's name, its whole message and
// the recovery text of its code.
[[nodiscard]] ToolErrorData tool_error_from(const QelError& error);

[[nodiscard]] bool is_daemon_unavailable(const ToolErrorData& error) noexcept;

// How the host sees a raised error: "QelRadizError: " and its message.
[[nodiscard]] std::string rendered_exception(const QelError& error);

// "the native QEL session could not reconnect; ... (<rendered refresh error>)".
[[nodiscard]] std::string could_not_reconnect_text(const QelError& refresh_error);

// The status of a recovery as a result carries it: present only when a write
// failed.
[[nodiscard]] std::optional<RadizObservability> attached_observability(
    const RadizObservability& status);

// The tool error of a failed call after its recovery: the error's data, with
// the recovery text replaced after a failed refresh (the could-not-reconnect
// text) or after a refresh without retry (the refreshed text), and the
// recovery's observability attached when a write failed.
template <class T>
[[nodiscard]] ToolErrorData tool_error_after(const RecoveredCall<T>& call) {
  ToolErrorData data = tool_error_from(call.result.error());
  if (!call.recovery_ran) return data;
  if (call.refresh_error) {
    data.recovery = could_not_reconnect_text(*call.refresh_error);
  } else if (call.strategy == RecoveryStrategy::RefreshOnly) {
    data.recovery = std::string(kRefreshedRecoveryText);
  }
  data.observability = attached_observability(call.observability);
  return data;
}

}  // namespace qel::session

/*
 * Turns one failed daemon call into a logged recovery. run_recovery takes a correlation id and
 * start time from begin_recovery and writes the attempt event. It then runs the caller's refresh,
 * and calls the retry only after a successful refresh under a strategy other than RefreshOnly.
 * Finally it writes the unavailable and result events through emit_recovery_outcome and merges
 * every write status into one RecoveryRun. The label functions give each enum its field text, and
 * the tool-error helpers map a QelError to the code name, message and recovery text the host
 * receives.
 */
#include "session/recovery.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <variant>
#include <vector>

#include "core/error_code.hpp"
#include "session/session_transport.hpp"

namespace qel::session {

// The enum and this switch are both expanded from the same QEL_RECOVERY_ACTION entries of
// recovery_labels.def, so adding an entry there adds the enumerator and its label together; the
// three functions below follow the same pattern.
std::string_view label(RecoveryAction value) noexcept {
  switch (value) {
#define QEL_RECOVERY_ACTION(enumerator, text) \
  case RecoveryAction::enumerator: return text;
#include "session/recovery_labels.def"
  }
  // Reached only by a value that matches no case, such as one cast from a stray integer.
  return {};
}

std::string_view label(RecoveryStrategy value) noexcept {
  switch (value) {
#define QEL_RECOVERY_STRATEGY(enumerator, text) \
  case RecoveryStrategy::enumerator: return text;
#include "session/recovery_labels.def"
  }
  return {};
}

std::string_view label(FailureClass value) noexcept {
  switch (value) {
#define QEL_FAILURE_CLASS(enumerator, text) \
  case FailureClass::enumerator: return text;
#include "session/recovery_labels.def"
  }
  return {};
}

std::string_view label(RecoveryOutcome value) noexcept {
  switch (value) {
#define QEL_RECOVERY_OUTCOME(enumerator, text) \
  case RecoveryOutcome::enumerator: return text;
#include "session/recovery_labels.def"
  }
  return {};
}

std::string next_correlation_id() {
  // Relaxed ordering is enough: only the distinctness of the numbers matters, and no other memory
  // is published through the counter.
  static std::atomic<std::uint64_t> counter{1};
  return "radiz-" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

RecoveryContext begin_recovery(RecoveryStrategy strategy) {
  // The id is taken before the clock is read, and the span later measured from `started` covers
  // the attempt write, the refresh and any retry.
  std::string correlation_id = next_correlation_id();
  // Loopback TCP is the only local transport there is (a setting that names
  // another one fails the client before any call).
  return RecoveryContext{std::string(kTcpLoopbackLabel), std::move(correlation_id), platform::monotonic_now(),
                         strategy};
}

std::string elapsed_ms_text(platform::MonotonicClock::duration elapsed) {
  // A negative span becomes "0" instead of a signed number.
  if (elapsed.count() < 0) return "0";
  // duration_cast truncates toward zero, so 1.9999 s gives "1999"; with negatives already handled,
  // truncation and rounding down agree.
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

namespace {

// Always engaged; it only adapts a label to record fields whose values are optional text.
std::optional<std::string> text_of(std::string_view value) { return std::string(value); }

}  // namespace

RadizObservability emit_recovery_attempt(const FallbackLogWriter& log, RecoveryAction action,
                                                const RecoveryContext& context) {
  // The attempt field is the constant "1" because run_recovery refreshes once and retries at most
  // once per recovery.
  return emit_recovery_attempt_record(log, "QEL_RADIZ_RECOVERY_ATTEMPT",
                                             {{{"action", text_of(label(action))},
                                               {"attempt", text_of("1")},
                                               {"strategy", text_of(label(context.strategy))},
                                               {"correlation_id", context.correlation_id}}});
}

RadizObservability emit_recovery_outcome(const FallbackLogWriter& log, RecoveryAction action,
                                                const RecoveryContext& context, FailureClass failure_class,
                                                RecoveryOutcome outcome,
                                                std::optional<QelErrorCode> refresh_error_code) {
  std::vector<FallbackField> unavailable{
      {"action", std::string(label(action))},
      {"endpoint_kind", context.endpoint_kind},
      {"failure_class", std::string(label(failure_class))},
      {"strategy", std::string(label(context.strategy))},
      {"correlation_id", context.correlation_id},
  };
  // Appended after correlation_id, and only for a failed refresh, so a successful refresh's record
  // ends at correlation_id.
  if (refresh_error_code) unavailable.emplace_back("refresh_error_code", std::string(as_str(*refresh_error_code)));
  RadizObservability status =
      emit_daemon_unavailable_record(log, "QEL_RADIZ_DAEMON_UNAVAILABLE", std::move(unavailable));
  // Measured after the unavailable record is written, so that write's own time counts toward
  // elapsed_ms.
  const std::string elapsed = elapsed_ms_text(platform::monotonic_now() - context.started);
  merge_fallback_outcome(status,
                                emit_recovery_result_record(log, "QEL_RADIZ_RECOVERY_RESULT",
                                                                   {{{"action", text_of(label(action))},
                                                                     {"outcome", text_of(label(outcome))},
                                                                     {"elapsed_ms", elapsed},
                                                                     {"strategy", text_of(label(context.strategy))},
                                                                     {"correlation_id", context.correlation_id}}}));
  return status;
}

RecoveryRun run_recovery(const FallbackLogWriter& log, RecoveryAction action, RecoveryStrategy strategy,
                         const std::function<Result<void>()>& refresh, const std::function<bool()>& retry) {
  const RecoveryContext context = begin_recovery(strategy);
  RecoveryRun run;
  // The attempt event is written before the refresh runs, so it is in the log even when the
  // refresh fails.
  run.observability = emit_recovery_attempt(log, action, context);
  Result<void> refreshed = refresh();
  RadizObservability outcome_status;
  if (!refreshed.ok()) {
    // On a failed refresh the retry is never called: the failure class is EndpointUnavailable, the
    // outcome is Failed, and the refresh error's code goes into the unavailable record.
    run.refresh_error = std::move(refreshed).error();
    outcome_status = emit_recovery_outcome(log, action, context, FailureClass::EndpointUnavailable,
                                           RecoveryOutcome::Failed, run.refresh_error->code);
  } else {
    // The short circuit means RefreshOnly counts as recovered without calling retry; any other
    // strategy calls retry once, and its bool decides, e.g. false gives StaleClient with Failed.
    const bool recovered = strategy == RecoveryStrategy::RefreshOnly || retry();
    outcome_status = emit_recovery_outcome(log, action, context, FailureClass::StaleClient,
                                           recovered ? RecoveryOutcome::Recovered : RecoveryOutcome::Failed,
                                           std::nullopt);
  }
  // The attempt write's status comes first in the merge, then the outcome statuses.
  merge_fallback_outcome(run.observability, outcome_status);
  return run;
}

// --- Tool errors ------------------------------------------------------------

std::string_view tool_recovery_text(std::string_view code_name) {
  const auto parsed = parse_error_code(code_name);
  // A name that parses to no QelErrorCode gets the uncertain text, never the verify text.
  if (!parsed.ok()) return kUncertainRecoveryText;
  switch (*parsed) {
    case QelErrorCode::DaemonMayHaveExecuted:
    case QelErrorCode::RemoteDeliveryUnconfirmed:
    case QelErrorCode::WaitTimeout:
      return kUncertainRecoveryText;
    default:
      return kVerifyRecoveryText;
  }
}

ToolErrorData tool_error_from(const QelError& error) {
  std::string code(as_str(error.code));
  // The recovery text is looked up from the code's name text, which tool_recovery_text parses back
  // into the code; observability stays empty until tool_error_after fills it.
  std::string recovery(tool_recovery_text(code));
  return ToolErrorData{std::move(code), error.message, std::move(recovery), std::nullopt};
}

// Matches on the name text stored in ToolErrorData::code, not on a QelErrorCode.
bool is_daemon_unavailable(const ToolErrorData& error) noexcept { return error.code == "QEL_DAEMON_UNAVAILABLE"; }

std::string rendered_exception(const QelError& error) { return "QelRadizError: " + error.message; }

std::string could_not_reconnect_text(const QelError& refresh_error) {
  return "the native QEL session could not reconnect; verify the managed daemon is healthy, then retry (" +
         rendered_exception(refresh_error) + ")";
}

std::optional<RadizObservability> attached_observability(const RadizObservability& status) {
  // A recovery whose writes all succeeded attaches nothing, so a result carries observability only
  // after a failed write.
  if (!status.fallback_write_failed) return std::nullopt;
  return status;
}

}  // namespace qel::session

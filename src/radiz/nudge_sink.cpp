/*
 * Turns an authenticated push into a host nudge and delivers it without letting a slow host block
 * the receive loop. deliver_post_send_event checks the target and the recipient against a
 * snapshot, builds the nudge and calls the context's injector. A HostNudgeHelperInjector in that
 * place runs the inner injector on a helper thread, bounded by a shared HostNudgeBudget. The
 * budget counts slots taken by take_slot and given back by BudgetSlot, and each helper reads its
 * closed flag just before it would call the host. Outcomes go to the observer or to WARN events.
 */
#include "radiz/nudge_sink.hpp"

#include "core/address.hpp"
#include "core/debug_forms.hpp"
#include "platform/events.hpp"
#include "radiz/helper_call.hpp"

namespace qel::radiz {
namespace {

namespace events = platform::events;

constexpr std::string_view kRuntimeTarget = "qel_radiz::runtime";
constexpr std::string_view kSinkTarget = "qel_radiz::nudge_sink";

// A helper's slot of the budget, given back when the last holder lets go.
class BudgetSlot {
 public:
  explicit BudgetSlot(std::shared_ptr<HostNudgeBudget> budget) : budget_(std::move(budget)) {}
  BudgetSlot(const BudgetSlot&) = delete;
  BudgetSlot& operator=(const BudgetSlot&) = delete;
  // This gives back the count that take_slot added, so each successful take_slot is paired with
  // one BudgetSlot.
  ~BudgetSlot() { budget_->in_flight.fetch_sub(1); }

 private:
  std::shared_ptr<HostNudgeBudget> budget_;
};

bool take_slot(HostNudgeBudget& budget) {
  unsigned seen = budget.in_flight.load();
  // On a lost race, compare_exchange_weak reloads seen, so the cap is checked again against the
  // fresh count. With max 8, seen 7 becomes 8 and succeeds, while seen 8 refuses without changing
  // the count. Spurious failures simply retry.
  do {
    if (seen >= budget.max) return false;
  } while (!budget.in_flight.compare_exchange_weak(seen, seen + 1));
  return true;
}

void emit_snapshot_unavailable(const QelError& snapshot_error, const QelError* delivery_error) {
  const std::string_view code = as_str(snapshot_error.code);
  // A null delivery_error means the delivery succeeded; otherwise the event also carries the
  // delivery error's code and message.
  if (delivery_error == nullptr) {
    events::emit(events::Level::Warn, kSinkTarget,
                 "radiz nudge delivery succeeded but the session snapshot could not be read for observability",
                 {{"subsystem", "qel_radiz.nudge_sink"},
                  {"action", "deliver"},
                  {"outcome", "snapshot_unavailable"},
                  {"error_code", code},
                  {"error_message", snapshot_error.message}});
    return;
  }
  events::emit(events::Level::Warn, kSinkTarget,
               "radiz nudge delivery failed and the session snapshot could not be read for observability",
               {{"subsystem", "qel_radiz.nudge_sink"},
                {"action", "deliver"},
                {"outcome", "snapshot_unavailable"},
                {"error_code", code},
                {"error_message", snapshot_error.message},
                {"delivery_error_code", as_str(delivery_error->code)},
                {"delivery_error_message", delivery_error->message}});
}

}  // namespace

QelError closed_receiver_error() {
  return QelError::make(QelErrorCode::DaemonUnavailable, "radiz receiver is closed; the nudge was not delivered");
}

std::string nudge_notice_text(const daemon::PostSendHookEvent& event) {
  return "\xF0\x9F\x93\xAC from " + format_agent_address(daemon::post_send_event_sender_address(event)) + "\n" +
         event.description;
}

HostNudgeHelperInjector::HostNudgeHelperInjector(std::shared_ptr<HostNudgeInjector> inner,
                                                 std::shared_ptr<HostNudgeBudget> budget)
    : inner_(std::move(inner)), budget_(std::move(budget)) {}

Result<void> HostNudgeHelperInjector::inject_nudge(const RadizNudge& nudge) {
  // A refusal starts no thread and holds no slot.
  if (!take_slot(*budget_)) {
    QelError error = QelError::make(QelErrorCode::WaitTimeout, "radiz host nudge helper budget is exhausted at " +
                                                                   std::to_string(budget_->max) +
                                                                   " in-flight helpers");
    log_host_nudge_error("helper_budget_exhausted", error, *budget_, std::nullopt);
    return error;
  }
  // The helper holds the budget slot until its result is handed over; the
  // body that fails or never runs gives it back as it is released.
  auto outcome = call_on_helper<Result<void>>(
      {std::string(kHostNudgeThreadName), kHostNudgeWait,
       [inner = inner_, nudge, budget = budget_]() -> Result<void> {
         // A close between the budget check and this point still stops the call; once the inner
         // injector has been entered, closing does not reach it.
         if (budget->closed.load()) return closed_receiver_error();
         return inner->inject_nudge(nudge);
       },
       [slot = std::make_shared<BudgetSlot>(budget_)](bool taken) mutable {
         // taken is false when the caller stopped waiting before the result was handed over; the
         // result is then dropped and only a DEBUG event records it.
         if (!taken) {
           events::emit(events::Level::Debug, kRuntimeTarget,
                        "radiz host nudge helper dropped its result because the bounded caller already timed out",
                        {{"timeout_ms", static_cast<std::uint64_t>(kHostNudgeWait.count())}});
         }
         slot.reset();  // the slot goes back before the nudge and the injector
       }});
  switch (outcome.end) {
    case HelperWaitEnd::Returned: return std::move(*outcome.value);
    case HelperWaitEnd::NotSpawned:
      return QelError::make(QelErrorCode::InternalError, "failed to spawn radiz host nudge helper");
    case HelperWaitEnd::TimedOut: {
      std::string text = "radiz host nudge injection exceeded the ";
      debug_duration(text, kHostNudgeWait);
      text += " delivery deadline";
      QelError error = QelError::make(QelErrorCode::WaitTimeout, text);
      // Only the timeout outcome carries timeout_ms. The helper keeps its slot until it finishes,
      // so timed-out helpers still count against the budget.
      log_host_nudge_error("timeout", error, *budget_, static_cast<std::uint64_t>(kHostNudgeWait.count()));
      return error;
    }
    case HelperWaitEnd::Failed:
    case HelperWaitEnd::Disconnected: break;
  }
  QelError error = QelError::make(QelErrorCode::InternalError,
                                  "radiz host nudge helper disconnected before returning a delivery result");
  log_host_nudge_error("disconnected", error, *budget_, std::nullopt);
  return error;
}

void log_host_nudge_error(std::string_view outcome, const QelError& error, const HostNudgeBudget& budget,
                          std::optional<std::uint64_t> timeout_ms) {
  constexpr std::string_view kMessage = "radiz host nudge helper error";
  const auto max = static_cast<std::uint64_t>(budget.max);
  const auto in_flight = static_cast<std::uint64_t>(budget.in_flight.load());
  const std::string_view code = as_str(error.code);
  // The two emits differ only in whether the timeout_ms field is present.
  if (timeout_ms) {
    events::emit(events::Level::Warn, kRuntimeTarget, kMessage,
                 {{"subsystem", "qel_radiz.host_nudge"},
                  {"action", "inject_nudge"},
                  {"outcome", outcome},
                  {"timeout_ms", *timeout_ms},
                  {"helper_budget_max", max},
                  {"helper_budget_inflight", in_flight},
                  {"error_code", code},
                  {"error_message", error.message}});
  } else {
    events::emit(events::Level::Warn, kRuntimeTarget, kMessage,
                 {{"subsystem", "qel_radiz.host_nudge"},
                  {"action", "inject_nudge"},
                  {"outcome", outcome},
                  {"helper_budget_max", max},
                  {"helper_budget_inflight", in_flight},
                  {"error_code", code},
                  {"error_message", error.message}});
  }
}

Result<void> deliver_post_send_event(const NudgeSinkContext& sink, const RadizDelivery& delivery) {
  const auto* target = std::get_if<PostSendHookTarget::Radiz>(&delivery.target.value);
  if (target == nullptr) {
    return QelError::make(QelErrorCode::MessageValidationFailed, "radiz receive hook received a non-radiz target");
  }
  // The recipient check needs the snapshot, so if the snapshot cannot be read before injecting,
  // the delivery fails with that error and nothing reaches the host.
  QEL_ASSIGN_OR_RETURN(const RadizSnapshotCopy before, read_snapshot(*sink.snapshot));
  // Both the agent text and the team text must match, so an event for the same agent in another
  // team is refused.
  if (target->agent.text() != before.agent.text() || target->team.text() != before.team.text()) {
    return QelError::make(QelErrorCode::MessageValidationFailed,
                          "radiz receive hook received an event for a different recipient");
  }
  const RadizNudge nudge{delivery.event, delivery.rendered_nudge, nudge_notice_text(delivery.event), delivery.kind};
  Result<void> injected = sink.injector->inject_nudge(nudge);
  // The snapshot is read again after injecting, whatever the outcome, so the observer sees the
  // state the nudge left behind.
  auto after = read_snapshot(*sink.snapshot);
  if (injected.ok()) {
    // A snapshot failure here changes only where the outcome is reported; a successful injection
    // still returns success.
    if (!after.ok()) {
      emit_snapshot_unavailable(after.error(), nullptr);
    } else {
      sink.observer->record_delivered(after.value());
    }
    return {};
  }
  if (!after.ok()) {
    emit_snapshot_unavailable(after.error(), &injected.error());
  } else {
    sink.observer->record_failed(after.value(), "inject_nudge", injected.error());
  }
  // The injector's error is returned unchanged once it has been recorded.
  return injected;
}

}  // namespace qel::radiz

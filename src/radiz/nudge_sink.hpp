#pragma once
// The nudge sink: an authenticated push addressed to this receiver becomes a
// RadizNudge (the event, the daemon's rendered text, a notice text and the
// kind) and goes to the host through a HostNudgeInjector. The host's injector
// may block for any time, so the receive loop hands each nudge to a
// HostNudgeHelperInjector: one short-lived helper thread per nudge, at most
// 8 in flight per receiver, and a wait of at most 250 ms for the outcome.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/names.hpp"
#include "daemon/post_send_event.hpp"
#include "radiz/snapshot.hpp"
#include "wire/enums.hpp"

namespace qel::radiz {

inline constexpr unsigned kHostNudgeHelperBudget = 8;
inline constexpr std::chrono::milliseconds kHostNudgeWait{250};
inline constexpr std::string_view kHostNudgeThreadName = "qel-radiz-host-nudge";

// Where a post-send event is to be delivered. The receive loop only builds
// the radiz target; any other destination is refused by the sink.
struct PostSendHookTarget {
  struct Radiz {
    AgentName agent;
    TeamName team;
  };
  struct Other {
    std::string kind;
  };
  std::variant<Radiz, Other> value;
};

// What the loop hands to the sink for one authenticated push.
struct RadizDelivery {
  daemon::PostSendHookEvent event;
  PostSendHookTarget target;
  std::string rendered_nudge;
  wire::NudgeKind kind = wire::NudgeKind::Steer;
};

// What the host receives.
struct RadizNudge {
  daemon::PostSendHookEvent event;
  std::string body;         // the daemon's rendered nudge
  std::string notice_text;  // "📬 from <sender address>\n<description>"
  wire::NudgeKind kind = wire::NudgeKind::Steer;
};

// "📬 from " + the sender's address text + a line feed + the description.
[[nodiscard]] std::string nudge_notice_text(const daemon::PostSendHookEvent& event);

// Delivers a nudge to the host. Shared by counted reference and callable
// from any thread at once.
class HostNudgeInjector {
 public:
  virtual ~HostNudgeInjector() = default;
  [[nodiscard]] virtual Result<void> inject_nudge(const RadizNudge& nudge) = 0;
  // Told once the receiver that delivers through this injector is closed:
  // an injector that may wait before it reaches the host (for a lock the
  // closing thread holds) refuses from then on what has not reached it.
  virtual void receiver_closed() noexcept {}
};

// QEL_DAEMON_UNAVAILABLE "radiz receiver is closed; the nudge was not
// delivered": the answer to a nudge that reaches the host's side after its
// receiver closed.
[[nodiscard]] QelError closed_receiver_error();

// The helpers of one receiver run: how many may hold a slot, how many do,
// and whether the receiver is closed (a helper that has not called the host
// yet then never does).
struct HostNudgeBudget {
  unsigned max = kHostNudgeHelperBudget;
  std::atomic<unsigned> in_flight{0};
  std::atomic<bool> closed{false};
};

// Runs each nudge on a new helper thread "qel-radiz-host-nudge" and waits
// 250 ms for it. Errors: QEL_WAIT_TIMEOUT "radiz host nudge helper budget is
// exhausted at 8 in-flight helpers" (no thread started), QEL_INTERNAL_ERROR
// "failed to spawn radiz host nudge helper", QEL_WAIT_TIMEOUT "radiz host nudge
// injection exceeded the 250ms delivery deadline", QEL_INTERNAL_ERROR "radiz
// host nudge helper disconnected before returning a delivery result",
// QEL_DAEMON_UNAVAILABLE "radiz receiver is closed; the nudge was not
// delivered"; else the inner injector's own result.
class HostNudgeHelperInjector final : public HostNudgeInjector {
 public:
  explicit HostNudgeHelperInjector(std::shared_ptr<HostNudgeInjector> inner,
                                   std::shared_ptr<HostNudgeBudget> budget = std::make_shared<HostNudgeBudget>());

  [[nodiscard]] Result<void> inject_nudge(const RadizNudge& nudge) override;

  // From now on no helper that has not yet called the inner injector calls it.
  void close() noexcept { budget_->closed.store(true); }

  [[nodiscard]] const HostNudgeBudget& budget() const noexcept { return *budget_; }

 private:
  std::shared_ptr<HostNudgeInjector> inner_;
  std::shared_ptr<HostNudgeBudget> budget_;
};

// What the sink works with.
struct NudgeSinkContext {
  std::shared_ptr<HostNudgeInjector> injector;
  std::shared_ptr<RadizSessionSnapshot> snapshot;
  std::shared_ptr<RadizReceiverObserver> observer;
};

// Checks the target (QEL_MESSAGE_VALIDATION_FAILED "radiz receive hook received
// a non-radiz target"), reads the snapshot (its error), checks the recipient
// (QEL_MESSAGE_VALIDATION_FAILED "radiz receive hook received an event for a
// different recipient"), builds the nudge and injects it; the outcome goes to
// the observer (or, when the snapshot cannot be read afterwards, to a WARN
// event of "qel_radiz::nudge_sink").
[[nodiscard]] Result<void> deliver_post_send_event(const NudgeSinkContext& sink, const RadizDelivery& delivery);

// WARN "radiz host nudge helper error", target "qel_radiz::runtime": fields
// subsystem "qel_radiz.host_nudge", action "inject_nudge", outcome,
// timeout_ms (when given), helper_budget_max, helper_budget_inflight,
// error_code, error_message.
void log_host_nudge_error(std::string_view outcome, const QelError& error, const HostNudgeBudget& budget,
                          std::optional<std::uint64_t> timeout_ms);

}  // namespace qel::radiz

#include "radiz/receive_loop.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "radiz/capped_doubling.hpp"
#include "radiz/detail/runtime_hooks.hpp"
#include "radiz/push_protocol.hpp"
#include "radiz/receiver_endpoint.hpp"
#include "radiz/receiver_lease.hpp"

namespace qel::radiz {
namespace {

using LoopResult = std::optional<QelError>;
using std::chrono::nanoseconds;

// An accepted connection whose request frame is still arriving, and the
// instant by which it has to be whole.
struct OpenConnection {
  platform::TcpConnection connection;
  platform::MonotonicInstant deadline;
  RadizRequestFrame frame;
};

// One bound endpoint with its lease and the connections it accepted. The
// connections close first (unanswered), then the lease goes (unregister),
// then the listener and the ownership lock.
struct ArmedReceiver {
  explicit ArmedReceiver(RadizReceiverEndpoint bound) : endpoint(std::move(bound)) {}
  RadizReceiverEndpoint endpoint;
  std::optional<ReceiverLease> lease;
  std::deque<OpenConnection> open;  // oldest first
};

// The sink's view of one authenticated push: addressed to the event's
// recipient.
RadizDelivery radiz_delivery(RadizPostSendRequest request) {
  PostSendHookTarget target{PostSendHookTarget::Radiz{request.event.recipient, request.event.recipient_team}};
  return RadizDelivery{std::move(request.event), std::move(target), std::move(request.rendered_nudge),
                       request.kind};
}

// The listener's address as the daemon is told it.
Result<daemon::SocketAddress> announced_address(const RadizReceiverEndpoint& endpoint) {
  QEL_ASSIGN_OR_RETURN(platform::SocketAddress bound, receiver_local_addr(endpoint));
  std::string text = bound.text();  // "127.0.0.1:5000" or "[::1]:5000"
  const std::size_t colon = text.rfind(':');
  std::string ip = text.substr(0, colon);
  if (ip.size() >= 2 && ip.front() == '[') ip = ip.substr(1, ip.size() - 2);
  return daemon::SocketAddress{std::move(ip), bound.port};
}

// A rebind cycle ends with a new armed receiver, its last error, or a stop.
struct Stopped {};
using CycleOutcome = std::variant<std::unique_ptr<ArmedReceiver>, QelError, Stopped>;

class ReceiveLoop final : private LeaseRefreshReport {
 public:
  explicit ReceiveLoop(ReceiveLoopContext& context)
      : context_(context),
        sink_{std::make_shared<HostNudgeHelperInjector>(context.injector, context.nudge_budget),
              context.snapshot, context.observer} {}

  LoopResult run() {
    LoopResult result = serve_until_stopped();
    armed_.reset();
    return finish(std::move(result));
  }

 private:
  void warn(std::string_view action, const QelError& error) const {
    log_receiver_runtime_error(action, context_.workspace_root, error);
  }

  // The observer's outcome with a fresh snapshot copy; the copy's error when
  // the snapshot cannot be read.
  Result<void> record_outcome(std::string_view operation, std::string_view outcome) const {
    QEL_ASSIGN_OR_RETURN(RadizSnapshotCopy copy, read_snapshot(*context_.snapshot));
    context_.observer->record_outcome(copy, operation, outcome);
    return {};
  }

  // LeaseRefreshReport: a failed refresh tick is a runtime error event; its
  // outcome goes to the observer when the snapshot can be read.
  void refresh_failed(const QelError& error) override { warn("refresh_radiz_receiver", error); }
  void refresh_outcome(std::string_view outcome) override {
    [[maybe_unused]] const Result<void> recorded = record_outcome("refresh_receiver_lease", outcome);
  }

  // A freshly opened endpoint with its lease, announced (a failed
  // announcement is logged; the refresh registers later).
  std::unique_ptr<ArmedReceiver> arm(RadizReceiverEndpoint endpoint) const {
    auto armed = std::make_unique<ArmedReceiver>(std::move(endpoint));
    const RadizReceiverEndpoint* bound = &armed->endpoint;
    armed->lease.emplace(LeaseAnnouncement{context_.team, context_.agent, bound->capability, bound->owner_generation,
                                           [bound] { return announced_address(*bound); }},
                         context_.lease_client);
    if (Result<void> announced = armed->lease->announce(); !announced.ok()) {
      warn("register_radiz_receiver", announced.error());
    }
    return armed;
  }

  Result<RadizReceiverEndpoint> open_endpoint() const {
    return open_radiz_receiver(context_.workspace_root, context_.team, context_.agent);
  }

  LoopResult serve_until_stopped() {
    // Start: bind, announce, record, readiness.
    Result<RadizReceiverEndpoint> endpoint = open_endpoint();
    if (!endpoint.ok()) {
      const bool conflict = endpoint.error().code == QelErrorCode::RadizReceiverAlreadyActive;
      if (Result<void> recorded = record_outcome("activate_receiver_owner", conflict ? "conflict" : "error");
          !recorded.ok()) {
        return std::move(recorded).error();
      }
      return std::move(endpoint).error();
    }
    armed_ = arm(std::move(endpoint).value());
    if (Result<void> recorded = record_outcome("activate_receiver_owner", "ok"); !recorded.ok()) {
      return std::move(recorded).error();
    }
    if (context_.readiness) {
      if (Result<void> signalled = context_.readiness->signal(); !signalled.ok()) return std::move(signalled).error();
    }
    schedule_ = LeaseRefreshSchedule::starting_now();

    // Main loop.
    while (true) {
      if (context_.stop.stopped()) return std::nullopt;
      armed_->lease->refresh(schedule_, *this);
      Result<bool> accepted = accept_pending();
      if (!accepted.ok()) {
        if (std::optional<LoopResult> ended = recover(std::move(accepted).error())) return std::move(*ended);
        continue;
      }
      if (*accepted && context_.stop.stopped()) return std::nullopt;  // the connections close unanswered
      serve_ready();
    }
  }

  Result<std::optional<platform::TcpConnection>> accept() const {
    if (const auto hooks = detail::runtime_hooks(); hooks && hooks->accept_failure) {
      if (std::optional<QelError> failure = hooks->accept_failure()) return std::move(*failure);
    }
    return accept_radiz_connection(armed_->endpoint);
  }

  // Takes what the listener holds while fewer than kMaxOpenConnections are
  // open, each with its own frame deadline. An open connection is never
  // dropped for a newer one: past the bound the rest wait in the listener's
  // backlog until a slot frees, which each does by its deadline at the
  // latest. True when a connection was taken.
  Result<bool> accept_pending() {
    bool taken = false;
    while (armed_->open.size() < kMaxOpenConnections) {
      QEL_ASSIGN_OR_RETURN(std::optional<platform::TcpConnection> accepted, accept());
      if (!accepted) break;
      taken = true;
      armed_->open.push_back({std::move(*accepted), platform::monotonic_now() + kConnectionTimeout, {}});
    }
    return taken;
  }

  // Waits up to the idle pause (less when a frame deadline comes first) for
  // a stop, bytes on an open connection or, while a slot is free, the
  // listener (with every slot taken, a pending connection would only end the
  // wait again at once). Then, in the order the connections arrived, reads
  // each one that has bytes or whose deadline passed: a whole frame is
  // served, a failed read or a passed deadline closes the connection
  // unanswered. A stop leaves the rest unanswered.
  void serve_ready() {
    std::deque<OpenConnection>& open = armed_->open;
    std::vector<platform::WatchedDescriptor> watched;
    watched.reserve(open.size() + 1);
    std::chrono::milliseconds wait = kIdlePollPause;
    const auto now = platform::monotonic_now();
    for (const OpenConnection& waiting : open) {
      watched.push_back({waiting.connection.native()});
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(waiting.deadline - now));
    }
    if (open.size() < kMaxOpenConnections) watched.push_back({armed_->endpoint.listener.native()});
    context_.stop.idle_on(watched, std::max(wait, std::chrono::milliseconds(0)));
    if (context_.stop.stopped()) return;

    std::size_t at = 0;
    for (auto next = open.begin(); next != open.end() && !context_.stop.stopped(); ++at) {
      const bool expired = platform::monotonic_now() >= next->deadline;
      if (!watched[at].ready && !expired) {
        ++next;
        continue;
      }
      Result<bool> whole = next->frame.read_available(next->connection);
      if (whole.ok() && !*whole && !expired) {
        ++next;
        continue;
      }
      const OpenConnection done = std::move(*next);
      next = open.erase(next);
      if (!whole.ok()) {
        warn("handle_radiz_receiver_connection", whole.error());
      } else if (!*whole) {
        warn("handle_radiz_receiver_connection",
             radiz_request_unread_error(io_error_text(std::make_error_code(std::errc::timed_out))));
      } else {
        serve(done);
      }
    }
  }

  // One whole frame: decode, deliver, reply; the connection closes when it
  // goes.
  void serve(const OpenConnection& served) const {
    Result<RadizPostSendRequest> request = served.frame.decode(armed_->endpoint);
    if (!request.ok()) {
      warn("handle_radiz_receiver_connection", request.error());
      return;
    }
    RadizDelivery delivery = radiz_delivery(std::move(request).value());
    Result<void> delivered = deliver_post_send_event(sink_, std::move(delivery));
    RadizPostSendResponse reply{RadizPostSendResponse::Delivered{}};
    if (!delivered.ok()) reply.value = RadizPostSendResponse::Error{std::move(delivered).error()};
    if (Result<void> written = write_radiz_post_send_response(served.connection, reply, kConnectionTimeout);
        !written.ok()) {
      warn("handle_radiz_receiver_connection", written.error());
    }
  }

  // Recovery after the accept error: the loop's result when it must end,
  // none once a rebind succeeded and serving goes on.
  std::optional<LoopResult> recover(QelError accept_error) {
    warn("poll_radiz_receiver", accept_error);
    armed_.reset();
    if (Result<void> degraded = set_session_state(*context_.snapshot, RadizSessionState::Degraded, *context_.observer);
        !degraded.ok()) {
      return LoopResult(std::move(degraded).error());
    }
    auto window_start = detail::monotonic_now();
    auto log_deadline = window_start + kRearmLogFirstDelay;
    nanoseconds log_delay = kRearmLogFirstDelay;
    while (true) {
      if (context_.stop.stopped()) return LoopResult();
      CycleOutcome cycle = rebind_cycle();
      if (std::holds_alternative<Stopped>(cycle)) return LoopResult();
      if (auto* rebound = std::get_if<std::unique_ptr<ArmedReceiver>>(&cycle)) {
        if (Result<void> listening =
                set_session_state(*context_.snapshot, RadizSessionState::Listening, *context_.observer);
            !listening.ok()) {
          return LoopResult(std::move(listening).error());
        }
        if (context_.stop.wait_for_stop(kRebindSettle)) return LoopResult();
        armed_ = std::move(*rebound);
        return std::nullopt;
      }
      QelError& failure = std::get<QelError>(cycle);
      const auto now = detail::monotonic_now();
      Result<RadizSnapshotCopy> copy = read_snapshot(*context_.snapshot);
      if (!copy.ok()) return LoopResult(std::move(copy).error());
      if (now >= log_deadline) {
        log_deadline = now + log_delay;
        log_delay = doubled_up_to(log_delay, kRearmLogDelayCeiling);
        warn("rearm_radiz_receiver", failure);
      }
      if (std::chrono::floor<std::chrono::seconds>(now - window_start) >= kCircuitThreshold) {
        context_.observer->record_outcome(*copy, "rebind_receiver_owner", "circuit_open");
        context_.observer->record_failed(*copy, "radiz_receiver_recovery_circuit_open", failure);
        warn("radiz_receiver_recovery_circuit_open", failure);
        if (context_.stop.wait_for_stop(kCircuitPause)) return LoopResult();
        window_start = detail::monotonic_now();
        log_deadline = window_start + kRearmLogFirstDelay;
        log_delay = kRearmLogFirstDelay;
      } else {
        context_.observer->record_outcome(*copy, "rebind_receiver_owner", "retry");
        if (context_.stop.wait_for_stop(kRebindCyclePause)) return LoopResult();
      }
    }
  }

  // Up to three tries to bind again.
  CycleOutcome rebind_cycle() const {
    std::optional<QelError> last;
    for (int attempt = 1; attempt <= kRebindTries; ++attempt) {
      Result<RadizReceiverEndpoint> endpoint = open_endpoint();
      if (endpoint.ok()) {
        std::unique_ptr<ArmedReceiver> armed = arm(std::move(endpoint).value());
        if (Result<void> recorded = record_outcome("rebind_receiver_owner", "ok"); !recorded.ok()) {
          return std::move(recorded).error();  // the new receiver is dropped again
        }
        return armed;
      }
      last = std::move(endpoint).error();
      if (attempt < kRebindTries && context_.stop.wait_for_stop(kRebindTryStep * attempt)) return Stopped{};
    }
    if (Result<void> recorded = record_outcome("rebind_receiver_owner", "error"); !recorded.ok()) {
      return std::move(recorded).error();
    }
    return std::move(*last);
  }

  // Exit: the final state, "closed" after a stop, "degraded" after an error.
  LoopResult finish(LoopResult result) const {
    const RadizSessionState final_state = result ? RadizSessionState::Degraded : RadizSessionState::Closed;
    Result<void> written = set_session_state(*context_.snapshot, final_state, *context_.observer);
    if (written.ok()) return result;
    if (!result) return std::move(written).error();
    warn("set_session_state", written.error());
    return result;
  }

  ReceiveLoopContext& context_;
  NudgeSinkContext sink_;
  std::unique_ptr<ArmedReceiver> armed_;
  LeaseRefreshSchedule schedule_;
};

}  // namespace

std::optional<QelError> run_receive_loop(ReceiveLoopContext context) {
  ReceiveLoop loop(context);
  return loop.run();
}

}  // namespace qel::radiz

/*
 * Runs one budgeted exchange per request. exchange_until draws a request id, encodes once and
 * checks the deadline. dispatch_within_budget then sends, probes and retries with the same bytes,
 * and a late failure becomes Unconfirmed. All transports in the process share one atomic id
 * counter. Construction checks the budget and path, then hands endpoint lookup to
 * LoopbackHttpClientCore.
 */
#include "daemon/loopback_transport.hpp"

#include <string>

#include "daemon/endpoint_record.hpp"
#include "daemon/http_attempt.hpp"

namespace qel::daemon {
namespace {

constexpr std::string_view kSpanTarget = "qel_http_runtime::client::client_tail";
constexpr std::string_view kSpanName = "qel_http_runtime.client.execute";

std::atomic<std::uint64_t> g_request_ids{1};

// Only these two kinds mean nothing reached the daemon, so only they allow a second send without
// risking the request running twice.
bool before_any_connection(const HttpRuntimeError& error) {
  return error.kind == HttpFailureKind::Local || error.kind == HttpFailureKind::ConnectFailed;
}

// The first attempt, and after a failure before any connection the probe and
// one more attempt with the same encoded request. Whenever a step ends after
// the deadline without a reply, the budget ran out while it was in flight.
HttpResult<SharedHttpResponse> dispatch_within_budget(LoopbackHttpClientCore& core, const SharedHttpRequest& request,
                                                      const RequestDeadline& deadline) {
  const auto spent = [&] { return deadline_passed(deadline); };
  auto first = send_shared_http_request(core, request, deadline);
  if (first.ok()) return first;
  // A failure seen after the deadline is reported as Unconfirmed whatever its kind, since the
  // budget ran out while the attempt was in flight.
  if (spent()) return budget_exceeded_after_dispatch(core.endpoint_record_path());
  // Unconfirmed, Response and Cancelled are returned as they are: the daemon may already have the
  // request, so it is not sent again.
  if (!before_any_connection(first.error())) return first;

  auto probe = refresh_endpoint_client(core);
  if (spent()) return budget_exceeded_after_dispatch(core.endpoint_record_path());
  // A failed probe ends the execution with the probe's own error, and no second attempt is made.
  if (!probe.ok()) return std::move(probe).error();

  auto retry = send_shared_http_request(core, request, deadline);
  // A successful retry is kept even past the deadline; only a failed retry that ended late becomes
  // Unconfirmed.
  if (!retry.ok() && spent()) return budget_exceeded_after_dispatch(core.endpoint_record_path());
  return retry;
}

}  // namespace

std::uint64_t draw_request_id(std::atomic<std::uint64_t>& counter) noexcept {
  for (;;) {
    // Each fetch_add hands out a distinct value; after the counter wraps it yields 0 once, and
    // that value is skipped by drawing again.
    const std::uint64_t id = counter.fetch_add(1, std::memory_order_seq_cst);
    if (id != 0) return id;
  }
}

std::uint64_t next_request_id() noexcept { return draw_request_id(g_request_ids); }

LoopbackHttpTransport::LoopbackHttpTransport(std::shared_ptr<LoopbackHttpClientCore> core,
                                             std::chrono::nanoseconds request_budget)
    : core_(std::move(core)), request_budget_(request_budget) {}

LoopbackHttpTransport::ExecutionSpan::ExecutionSpan(const RequestDeadline& deadline) {
  // With events disabled, the span stays empty and no field text is formatted.
  if (!platform::events::enabled()) return;
  const auto remaining = deadline_remaining(deadline);
  // Remaining time is written as "Some(n)" in truncated milliseconds, or "None" once the budget is
  // spent; 1.5 s left gives "Some(1500)".
  const std::string remaining_ms =
      remaining ? "Some(" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*remaining).count()) + ")"
                : std::string("None");
  span_.emplace(platform::events::Level::Info, kSpanTarget, kSpanName,
                std::initializer_list<platform::events::FieldRef>{{"deadline", debug_string(deadline)},
                                                                  {"deadline_remaining_ms", remaining_ms}});
}

Result<SharedHttpResponse> LoopbackHttpTransport::execute(const RequestEncoder& encode) const {
  // The identity decoder passes the collected reply through untouched.
  return execute(encode, [](SharedHttpResponse&& reply) -> Result<SharedHttpResponse> { return std::move(reply); });
}

Result<SharedHttpResponse> LoopbackHttpTransport::exchange_until(const RequestDeadline& deadline,
                                                                 const RequestEncoder& encode) const {
  const std::string request_id = std::to_string(next_request_id());
  // Encoded only once, so a retry in dispatch_within_budget reuses the same request id and bytes.
  QEL_ASSIGN_OR_RETURN(auto encoded, encode(request_id));
  // Checked after encoding, so an encoder error takes precedence over a spent budget; nothing was
  // sent, so the result is WaitTimeout rather than may-have-executed.
  if (!deadline_remaining(deadline)) {
    return QelError::make(QelErrorCode::WaitTimeout, "HTTP client request budget elapsed before connector dispatch");
  }
  auto reply = dispatch_within_budget(*core_, encoded, deadline);
  // The only place a transport failure is mapped to a QelError.
  if (!reply.ok()) return http_runtime_error_to_qel_error(std::move(reply).error());
  return std::move(reply).value();
}

Result<std::shared_ptr<const LoopbackHttpTransport>> new_loopback_http_transport(
    std::filesystem::path endpoint_record_path, std::chrono::nanoseconds request_budget, EndpointRecordReader reader) {
  // Zero and negative budgets are both rejected, and this check runs before the path check.
  if (request_budget <= std::chrono::nanoseconds::zero()) {
    return QelError::make(QelErrorCode::ConfigParseFailed,
                          "loopback HTTP client request timeout must be greater than zero");
  }
  if (endpoint_record_path.empty()) {
    return QelError::make(QelErrorCode::ConfigParseFailed,
                          "loopback HTTP client endpoint record path must not be empty");
  }
  QEL_ASSIGN_OR_RETURN(auto core, LoopbackHttpClientCore::create(std::move(endpoint_record_path), std::move(reader)));
  return std::shared_ptr<const LoopbackHttpTransport>(
      std::make_shared<LoopbackHttpTransport>(std::move(core), request_budget));
}

Result<std::shared_ptr<const LoopbackHttpTransport>> new_loopback_http_transport(
    std::filesystem::path endpoint_record_path, std::chrono::nanoseconds request_budget) {
  return new_loopback_http_transport(std::move(endpoint_record_path), request_budget, &read_local_http_endpoint);
}

}  // namespace qel::daemon

#pragma once
// LoopbackHttpTransport: carries one encoded request to the daemon's
// loopback HTTP endpoint within a fixed budget per request, over the endpoint
// lookup and client cache of its LoopbackHttpClientCore (http_client.hpp).
// It neither encodes daemon requests nor decodes replies: the
// LoopbackDaemonTransport (loopback_daemon_transport.hpp) does that around
// it. Immutable and usable from several threads at once; executions may
// overlap.
//
// One execution: the deadline is fixed (now plus the budget) and the span
// "qel_http_runtime.client.execute" opened; a request id is drawn from the
// process-wide counter; the request is encoded with it; with no budget left
// the execution fails with QEL_WAIT_TIMEOUT before anything is sent; otherwise
// the first attempt runs, and only when it failed before any connection existed
// (Local or ConnectFailed) the endpoint is probed and, when the probe succeeds,
// the same encoded request (same request id) is sent once more. When the
// deadline passes while an attempt or the probe runs, the result is
// QEL_DAEMON_MAY_HAVE_EXECUTED. The reply, of any status, is handed to the
// decoder inside the span.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "daemon/http_client.hpp"
#include "daemon/local_http_endpoint.hpp"
#include "daemon/request_encoder.hpp"
#include "daemon/request_deadline.hpp"
#include "daemon/shared_http.hpp"
#include "platform/events.hpp"

namespace qel::daemon {

// The next request id of the process: 1 for the first execution, never 0.
[[nodiscard]] std::uint64_t next_request_id() noexcept;

// The drawing rule over a given counter (fetch-and-add, skipping 0 after a
// wrap); next_request_id applies it to the process-wide counter.
[[nodiscard]] std::uint64_t draw_request_id(std::atomic<std::uint64_t>& counter) noexcept;

class LoopbackHttpTransport {
 public:
  LoopbackHttpTransport(std::shared_ptr<LoopbackHttpClientCore> core, std::chrono::nanoseconds request_budget);

  // One execution, its reply decoded by decode (SharedHttpResponse&& ->
  // Result<T>) within the execution span.
  template <class Decode>
  [[nodiscard]] auto execute(const RequestEncoder& encode, Decode&& decode) const
      -> std::invoke_result_t<Decode&, SharedHttpResponse&&> {
    const RequestDeadline deadline = deadline_after(request_budget_);
    const ExecutionSpan span(deadline);
    QEL_ASSIGN_OR_RETURN(SharedHttpResponse reply, exchange_until(deadline, encode));
    return decode(std::move(reply));
  }

  // One execution returning the collected reply as it is.
  [[nodiscard]] Result<SharedHttpResponse> execute(const RequestEncoder& encode) const;

  [[nodiscard]] std::chrono::nanoseconds request_budget() const noexcept { return request_budget_; }
  [[nodiscard]] const std::filesystem::path& endpoint_record_path() const noexcept {
    return core_->endpoint_record_path();
  }

 private:
  class ExecutionSpan {
   public:
    explicit ExecutionSpan(const RequestDeadline& deadline);

   private:
    std::optional<platform::events::Span> span_;
  };

  [[nodiscard]] Result<SharedHttpResponse> exchange_until(const RequestDeadline& deadline,
                                                          const RequestEncoder& encode) const;

  std::shared_ptr<LoopbackHttpClientCore> core_;
  std::chrono::nanoseconds request_budget_;
};

// A zero budget fails with QEL_CONFIG_PARSE_FAILED "loopback HTTP client
// request timeout must be greater than zero" (checked first); an empty path
// with QEL_CONFIG_PARSE_FAILED "loopback HTTP client endpoint record path must
// not be empty"; a client that cannot be built with QEL_DAEMON_UNAVAILABLE.
// Reads no file and opens no connection.
[[nodiscard]] Result<std::shared_ptr<const LoopbackHttpTransport>> new_loopback_http_transport(
    std::filesystem::path endpoint_record_path, std::chrono::nanoseconds request_budget, EndpointRecordReader reader);

// The same with the reader of the daemon's record files,
// read_local_http_endpoint (endpoint_record.hpp).
[[nodiscard]] Result<std::shared_ptr<const LoopbackHttpTransport>> new_loopback_http_transport(
    std::filesystem::path endpoint_record_path, std::chrono::nanoseconds request_budget);

}  // namespace qel::daemon

// One HTTP attempt and its parts, where no daemon is needed: deadlines,
// failure mapping, request checks and the client's header lines, URLs, the
// exchange's time limit, request ids, the client cache and transport
// construction.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/http_attempt.hpp"
#include "daemon/http_client.hpp"
#include "daemon/http_runtime_error.hpp"
#include "daemon/local_http_endpoint.hpp"
#include "daemon/loopback_transport.hpp"
#include "daemon/request_deadline.hpp"

namespace qel::daemon {
namespace {

using namespace std::chrono_literals;

// Checks the daemon-free pieces of a loopback HTTP attempt by calling each one directly and
// comparing exact results. These pieces are deadline arithmetic, the mapping from HttpRuntimeError
// kinds to QelError, header and URL building, the curl timeout conversion, request id drawing, the
// per-instance client cache and transport construction. Expected messages go through
// with_recovery, a thin wrapper over message_with_recovery, so the tests carry the same recovery
// suffix the mapping appends. The request id test draws from next_request_id on several threads,
// so it checks only uniqueness and a lower bound.
std::string with_recovery(QelErrorCode code, std::string_view text) { return message_with_recovery(code, text); }

// ---------------------------------------------------------------- deadlines

TEST(RequestDeadline, RemainingAndPassed) {
  // A deadline set to the current instant has no time left by the time it is checked, so it must
  // read as passed.
  const RequestDeadline now{platform::monotonic_now()};
  EXPECT_TRUE(deadline_passed(now));
  EXPECT_FALSE(deadline_remaining(now).has_value());  // exactly zero counts as none

  const RequestDeadline later = deadline_after(10s);
  EXPECT_FALSE(deadline_passed(later));
  const auto left = deadline_remaining(later);
  ASSERT_TRUE(left.has_value());
  // Some time passes between deadline_after and deadline_remaining, so the check is the window
  // (9s, 10s] rather than exactly 10s.
  EXPECT_GT(*left, 9s);
  EXPECT_LE(*left, 10s);
}

// Adding nanoseconds::max to the current instant would overflow, and the expected result is
// clamped at MonotonicInstant::max so the deadline stays in the future instead of wrapping into
// the past.
TEST(RequestDeadline, HugeDurationSaturatesInsteadOfWrapping) {
  const RequestDeadline far = deadline_after(std::chrono::nanoseconds::max());
  EXPECT_FALSE(deadline_passed(far));
  EXPECT_EQ(far.instant, platform::MonotonicInstant::max());
}

TEST(RequestDeadline, DebugFormNamesTheInstant) {
  // 12'000'000'345 ns splits into 12 whole seconds and 345 leftover nanoseconds, which
  // debug_string prints as tv_sec and tv_nsec.
  const RequestDeadline deadline{platform::MonotonicInstant(std::chrono::nanoseconds(12'000'000'345))};
  EXPECT_EQ(debug_string(deadline), "RequestDeadline(Instant { tv_sec: 12, tv_nsec: 345 })");
}

// ---------------------------------------------------------- failure mapping

TEST(HttpRuntimeErrorMapping, EachKind) {
  // Local and response errors already carry a finished QelError, and it must come back unchanged.
  const QelError revoked = endpoint_record_revoked_error();
  EXPECT_EQ(http_runtime_error_to_qel_error(HttpRuntimeError::local(revoked)), revoked);

  const QelError body = with_cause(QelError::make(QelErrorCode::DaemonMayHaveExecuted, "failed to read HTTP response body"), "x");
  EXPECT_EQ(http_runtime_error_to_qel_error(HttpRuntimeError::response(body)), body);

  // connect_failed maps to DaemonUnavailable with a fixed message plus recovery text, and its
  // argument becomes the cause.
  const QelError connect = http_runtime_error_to_qel_error(HttpRuntimeError::connect_failed("x"));
  EXPECT_EQ(connect.code, QelErrorCode::DaemonUnavailable);
  EXPECT_EQ(connect.message,
            with_recovery(QelErrorCode::DaemonUnavailable, "HTTP client could not connect to the configured daemon endpoint"));
  EXPECT_EQ(connect.cause, "x");

  // An unconfirmed failure maps to DaemonMayHaveExecuted, because the request may already have
  // reached the daemon.
  const QelError unconfirmed = http_runtime_error_to_qel_error(HttpRuntimeError::unconfirmed("y"));
  EXPECT_EQ(unconfirmed.code, QelErrorCode::DaemonMayHaveExecuted);
  EXPECT_EQ(unconfirmed.message, with_recovery(QelErrorCode::DaemonMayHaveExecuted,
                                               "HTTP client could not confirm whether the daemon accepted the request"));
  EXPECT_EQ(unconfirmed.cause, "y");

  // Cancellation carries no detail, so it maps to WaitTimeout with an empty cause.
  const QelError cancelled = http_runtime_error_to_qel_error(HttpRuntimeError::cancelled());
  EXPECT_EQ(cancelled.code, QelErrorCode::WaitTimeout);
  EXPECT_EQ(cancelled.message,
            with_recovery(QelErrorCode::WaitTimeout, "HTTP client request was cancelled before a response arrived"));
  EXPECT_FALSE(cancelled.cause.has_value());
}

TEST(HttpRuntimeErrorMapping, BudgetExceededAfterDispatchNamesThePath) {
  // A budget overrun after dispatch is also DaemonMayHaveExecuted, and its cause quotes the
  // endpoint record path.
  const QelError error = http_runtime_error_to_qel_error(budget_exceeded_after_dispatch("/p/local-http.json"));
  EXPECT_EQ(error.code, QelErrorCode::DaemonMayHaveExecuted);
  EXPECT_EQ(error.cause,
            "loopback endpoint record `/p/local-http.json` request exceeded its absolute request budget after dispatch");
}

// ------------------------------------------------------- outgoing requests

SharedHttpRequest request_with(std::vector<std::string> headers, std::string method = "POST") {
  // Keeps the path and the "{}" body fixed so that only the method and the headers vary between
  // tests.
  return SharedHttpRequest{std::move(method), "/v1/qel/messages", std::move(headers), "{}"};
}

TEST(BuildOutgoingHttpRequest, NamesLowerCasedValuesTrimmedInFrontAndCapabilityLast) {
  // Expected result: names are lower-cased, the leading space, tab and two high bytes of the
  // X-Trim value are trimmed while its trailing spaces stay, and the caller's stale capability
  // header is dropped while the given capability is appended last.
  const SharedHttpRequest request = request_with({"Content-Type: application/json", "X-QEL-Request-Id: 42",
                                                  "X-QEL-Local-Capability: stale", "X-Trim: \t\xC2\xA0 v  "});
  auto out = build_outgoing_http_request(request, "http://127.0.0.1:1/v1/qel/messages", "CAP");
  ASSERT_TRUE(out.ok()) << out.error().detail;
  const std::vector<std::string> expected = {
      "content-type: application/json",
      "x-qel-request-id: 42",
      "x-trim: v  ",
      "x-qel-local-capability: CAP",
  };
  EXPECT_EQ(out->header_lines, expected);
  EXPECT_EQ(out->method, "POST");
  EXPECT_EQ(out->body, "{}");
}

// label names each generated test through PrintTo and the name generator, and detail is the exact
// error text expected.
struct BadRequestCase {
  const char* label;
  std::string method;
  std::vector<std::string> headers;
  std::string capability;
  std::string detail;
  friend void PrintTo(const BadRequestCase& c, std::ostream* os) { *os << c.label; }
};

class BuildOutgoingHttpRequestFailures : public ::testing::TestWithParam<BadRequestCase> {};

// Every rejected input must come back as Unconfirmed with exactly the expected detail.
TEST_P(BuildOutgoingHttpRequestFailures, AreUnconfirmedWithTheirDetail) {
  const auto& c = GetParam();
  auto out = build_outgoing_http_request(request_with(c.headers, c.method), "http://127.0.0.1:1/", c.capability);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, HttpFailureKind::Unconfirmed);
  EXPECT_EQ(out.error().detail, c.detail);
}

// Validation order shows in the texts: a line without a colon is malformed before any name check,
// and a name error quotes the original `X Bad` while a value error quotes the lower-cased `x-a`. A
// CR LF inside a value is refused, so it cannot start a new header line. The capability is checked
// on its own with a separate message.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildOutgoingHttpRequestFailures,
    ::testing::Values(
        BadRequestCase{"method_blank", "PO ST", {}, "CAP", "shared HTTP request has an invalid method `PO ST`: invalid HTTP method"},
        BadRequestCase{"method_empty", "", {}, "CAP", "shared HTTP request has an invalid method ``: invalid HTTP method"},
        BadRequestCase{"no_colon", "POST", {"Broken"}, "CAP", "shared HTTP request has a malformed header `Broken`"},
        BadRequestCase{"name_blank", "POST", {"X Bad: v"}, "CAP",
                       "shared HTTP request has an invalid header name `X Bad`: invalid HTTP header name"},
        BadRequestCase{"name_empty", "POST", {": v"}, "CAP",
                       "shared HTTP request has an invalid header name ``: invalid HTTP header name"},
        BadRequestCase{"value_crlf", "POST", {"X-A: v\r\nX-Injected: 1"}, "CAP",
                       "shared HTTP request has an invalid value for `x-a`: failed to parse header value"},
        BadRequestCase{"value_high_byte", "POST", {"X-A: caf\xC3\xA9"}, "CAP",
                       "shared HTTP request has an invalid value for `x-a`: failed to parse header value"},
        BadRequestCase{"capability", "POST", {}, "ca\np",
                       "loopback capability header has an invalid value: failed to parse header value"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LoopbackUrl, FormsIpv4AndIpv6UrlsAndRefusesBrokenRoutes) {
  // An IPv6 literal is wrapped in brackets so that the port's colon stays unambiguous, while the
  // IPv4 form is used as is.
  auto v4 = loopback_url({"127.0.0.1", 8080}, "/v1/qel/messages");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4.value(), "http://127.0.0.1:8080/v1/qel/messages");
  auto v6 = loopback_url({"::1", 8080}, "/v1/qel/messages/search?request=abc");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6.value(), "http://[::1]:8080/v1/qel/messages/search?request=abc");

  // A space in the route makes the URL unparsable, and only the prefix of the detail is pinned.
  auto broken = loopback_url({"127.0.0.1", 8080}, "/a b");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, HttpFailureKind::Unconfirmed);
  EXPECT_TRUE(broken.error().detail.starts_with("shared HTTP request has an invalid loopback route `/a b`: "))
      << broken.error().detail;
}

// ------------------------------------------------------- exchange time limit

TEST(CurlTimeout, RoundsUpToWholeMillisecondsWithinWhatA32BitLongHolds) {
  // 2147483647 is the largest value a 32-bit signed long holds.
  constexpr long kMax = 2147483647;
  struct Case {
    std::chrono::nanoseconds remaining;
    long timeout_ms;
  };
  // Zero, negative and sub-millisecond remainders all become 1 ms, so curl never gets 0, which it
  // reads as no timeout. 1 ms plus 1 ns rounds up to 2. Anything past kMax ms is clamped to kMax.
  const Case cases[] = {
      {0ns, 1},
      {-5ns, 1},
      {1ns, 1},
      {1ms, 1},
      {1ms + 1ns, 2},
      {3250ms, 3250},
      {std::chrono::milliseconds(kMax), kMax},
      {std::chrono::milliseconds(kMax) + 1ns, kMax},
      {std::chrono::hours(24 * 365), kMax},
      {std::chrono::nanoseconds::max(), kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining.count());
    EXPECT_EQ(curl_timeout_ms(c.remaining), c.timeout_ms);
  }
}

// ---------------------------------------------------------------- request ids

TEST(RequestIds, IncreaseAcrossThreadsAndSkipZeroAfterAWrap) {
  // Starting at the maximum, the first draw returns the maximum and the counter wraps to zero;
  // zero is skipped, so the next draw returns 1.
  std::atomic<std::uint64_t> counter{std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(draw_request_id(counter), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(draw_request_id(counter), 1u);

  // Each thread writes its own block of 1000 slots, so the vector needs no locking.
  std::vector<std::uint64_t> seen(4 * 1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) seen[t * 1000 + i] = next_request_id();
    });
  }
  for (auto& thread : threads) thread.join();
  // After sorting, adjacent_find returning end means no id was handed out twice, and front being
  // at least 1 rules out zero.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_GE(seen.front(), 1u);
}

// ------------------------------------------------------------- client cache

EndpointRecordReader unused_reader() {
  // This reader always fails, for tests whose outcome does not depend on reading an endpoint
  // record.
  return [](const std::filesystem::path&) -> HttpResult<LocalHttpEndpoint> {
    return HttpRuntimeError::connect_failed("unused");
  };
}

TEST(ClientCache, KeepsOneClientPerInstanceAndReplacesItOnChange) {
  auto core = LoopbackHttpClientCore::create("/x/local-http.json", unused_reader());
  ASSERT_TRUE(core.ok());
  // a and b differ only in their second field, which is enough to count as a different instance.
  const DaemonInstanceId a{1, 2};
  const DaemonInstanceId b{1, 3};
  auto first = core.value()->get_or_build_http_client(a);
  auto again = core.value()->get_or_build_http_client(a);
  ASSERT_TRUE(first.ok() && again.ok());
  // Asking again for the same instance returns the same cached entry.
  EXPECT_EQ(first.value(), again.value());

  auto other = core.value()->get_or_build_http_client(b);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other.value()->client, first.value()->client);
  // The replaced entry lives on for whoever still holds it.
  EXPECT_EQ(first.value()->daemon_instance_id, a);

  // Switching back to a builds a fresh client instead of reviving the first one, since only the
  // latest instance's entry is kept.
  auto back = core.value()->get_or_build_http_client(a);
  ASSERT_TRUE(back.ok());
  EXPECT_NE(back.value()->client, first.value()->client);
}

// ------------------------------------------------------- transport creation

TEST(NewLoopbackHttpTransport, RefusesZeroBudgetFirstThenEmptyPath) {
  // Both arguments are invalid here, and the budget error is the one expected, so the budget is
  // checked before the path.
  auto zero = new_loopback_http_transport("", 0ns, unused_reader());
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), QelError::make(QelErrorCode::ConfigParseFailed,
                                         "loopback HTTP client request timeout must be greater than zero"));
  auto empty = new_loopback_http_transport("", 1ns, unused_reader());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), QelError::make(QelErrorCode::ConfigParseFailed,
                                          "loopback HTTP client endpoint record path must not be empty"));
  // Any positive budget is accepted, even 1 ns, and request_budget reports it unchanged.
  auto tiny = new_loopback_http_transport("/x/local-http.json", 1ns, unused_reader());
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(tiny.value()->request_budget(), 1ns);
}

}  // namespace
}  // namespace qel::daemon

// The loopback transport against the fake daemon: what goes on the wire, how
// each failure is classified, the probe and the single retry, the budget,
// connection reuse and the never-replay guard. Each test runs its own fake.

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/http_attempt.hpp"
#include "daemon/http_client.hpp"
#include "daemon/loopback_transport.hpp"
#include "fake_daemon.hpp"
#include "platform/events.hpp"
#include "platform/socket.hpp"
#include "event_fields.hpp"
#include "event_capture.hpp"

namespace qel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::FakeDaemon;
using testing::FakeDaemonOptions;
using testing::FakeStep;

constexpr std::string_view kCapability = "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c";
// Default daemon instance for every scripted endpoint. While the reader keeps reporting this id
// the transport keeps its client; a different id, such as {9, 9} below, gets a new client and a
// new connection.
constexpr DaemonInstanceId kInstance{0x0123, 0x4567};
// This path is never opened. The scripted reader only asserts that the transport hands it this
// exact path, which checks that the configured record path is passed through unchanged.
const std::filesystem::path kRecordPath = "/nowhere/.qel/daemon/local-http.json";

// Builds the endpoint a scripted reader returns. The address defaults to IPv4 loopback unless a
// test passes another, such as "::1". The capability is the shared constant, and the instance id
// defaults to kInstance.
LocalHttpEndpoint endpoint_at(std::uint16_t port, std::string ip = "127.0.0.1", DaemonInstanceId instance = kInstance) {
  return LocalHttpEndpoint{SocketAddress{std::move(ip), port}, std::string(kCapability), instance};
}

// A reader that answers from a list, one entry per call (the last repeats),
// and counts its calls.
struct ScriptedReader {
  using Answer = std::function<HttpResult<LocalHttpEndpoint>()>;
  // Shared with the lambda made by reader(), so answers appended or cleared after the transport is
  // built still take effect on its next record read.
  std::shared_ptr<std::vector<Answer>> answers = std::make_shared<std::vector<Answer>>();
  // Atomic and shared because concurrent callers read the record from several threads. Tests
  // compare it with the expected reads: attempt, probe and retry.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  // Returns *this so answers chain, as in then_absent().then(...).
  ScriptedReader& then(Answer answer) {
    answers->push_back(std::move(answer));
    return *this;
  }
  ScriptedReader& then_endpoint(LocalHttpEndpoint endpoint) {
    return then([endpoint] { return HttpResult<LocalHttpEndpoint>(endpoint); });
  }
  // Scripts the connect_failed error a missing record gives. The probe tests below show the
  // transport treating it like a refused connection, with a probe and then a retry.
  ScriptedReader& then_absent() {
    return then([] {
      return HttpResult<LocalHttpEndpoint>(HttpRuntimeError::connect_failed(
          "local HTTP endpoint record /nowhere/.qel/daemon/local-http.json is absent: No such file or directory"));
    });
  }
  EndpointRecordReader reader() const {
    return [answers = answers, calls = calls](const std::filesystem::path& path) {
      EXPECT_EQ(path, kRecordPath);
      // fetch_add returns the index before the increment. Clamping to the last index repeats the
      // final answer, so with two answers, calls 0, 1, 2, 3 get answers 0, 1, 1, 1. At least one
      // answer must be scripted before the first read.
      const auto n = static_cast<std::size_t>(calls->fetch_add(1));
      return (*answers)[std::min(n, answers->size() - 1)]();
    };
  }
};

// The 3250 ms default is the budget whose timing the hang test and the span test check. On failure
// it records the error and returns nullptr, so callers can assert on the pointer.
std::shared_ptr<const LoopbackHttpTransport> make_transport(const EndpointRecordReader& reader,
                                                            std::chrono::nanoseconds budget = 3250ms) {
  auto transport = new_loopback_http_transport(kRecordPath, budget, reader);
  EXPECT_TRUE(transport.ok());
  return transport.ok() ? transport.value() : nullptr;
}

// An encoder of a fixed request that remembers the ids it was given.
struct Encoder {
  // A fixed POST with a JSON body that the send test checks on the wire. Tests edit the method,
  // body and headers in place before executing.
  SharedHttpRequest request{"POST", "/v1/qel/messages", {"Content-Type: application/json"}, R"({"to":"a@t"})"};
  // Every id the transport passed to the encoder, in order. Tests use its size to show a request
  // was encoded once, even across a probe and retry.
  std::shared_ptr<std::vector<std::string>> ids = std::make_shared<std::vector<std::string>>();

  RequestEncoder encoder() const {
    // The lambda copies request when encoder() is called. The fixture's execute() calls encoder()
    // afresh each time, so edits made between executions are picked up.
    return [request = request, ids = ids](std::string_view id) -> Result<SharedHttpRequest> {
      ids->emplace_back(id);
      SharedHttpRequest out = request;
      // Appended after the caller's own headers, so the id follows Content-Type on the wire, as
      // the header-order check expects.
      out.headers.push_back("X-QEL-Request-Id: " + std::string(id));
      return out;
    };
  }
};

// A start error is reported through EXPECT and the function still returns, possibly null. Callers
// assert non-null before using the fake.
std::unique_ptr<FakeDaemon> start_fake(FakeDaemonOptions options = {}) {
  std::string error;
  auto fake = FakeDaemon::start(options, &error);
  EXPECT_NE(fake, nullptr) << error;
  return fake;
}

FakeDaemonOptions steps(std::vector<FakeStep> list) {
  FakeDaemonOptions options;
  options.steps = std::move(list);
  return options;
}

// A step that answers with this status, body and extra header lines; every other FakeStep field
// keeps its default.
FakeStep reply(int status, std::string body = {}, std::vector<std::string> headers = {}) {
  FakeStep step;
  step.status = status;
  step.body = std::move(body);
  step.header_lines = std::move(headers);
  return step;
}

// A step that takes an action, such as closing or hanging, instead of replying.
FakeStep act(FakeStep::Action action) {
  FakeStep step;
  step.action = action;
  return step;
}

// A fake daemon and a transport whose endpoint reader names it.
class LoopbackTransportTest : public ::testing::Test {
 public:
  // Starts the fake with these steps; the reader answers with its IPv4
  // endpoint unless the test scripted the reader before.
  void start(std::vector<FakeStep> list = {}, std::chrono::nanoseconds budget = 3250ms) {
    fake = start_fake(steps(std::move(list)));
    ASSERT_NE(fake, nullptr);
    // Adds the default answer only when the test scripted nothing, so a then_absent() set up
    // earlier stays first. The fake's port is known only after it has started.
    if (reader.answers->empty()) reader.then_endpoint(endpoint_at(fake->port()));
    // The reader copy shares the answer list and the counter with this fixture's reader, so later
    // edits still reach the transport.
    transport = make_transport(reader.reader(), budget);
    ASSERT_NE(transport, nullptr);
  }

  // Calls encoder.encoder() on every execution, so changes to encoder.request between calls apply
  // to the next one.
  Result<SharedHttpResponse> execute() const { return transport->execute(encoder.encoder()); }

  std::unique_ptr<FakeDaemon> fake;
  ScriptedReader reader;
  Encoder encoder;
  std::shared_ptr<const LoopbackHttpTransport> transport;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ------------------------------------------------------------ on the wire

TEST_F(LoopbackTransportTest, SendsTheEncodedRequestAndReturnsTheWholeReply) {
  // The header lines cover a repeated name, padding around a value, a non-UTF-8 byte and a control
  // byte. The expected list shows names lowercased, values trimmed, bad values replaced by a
  // placeholder, repeats grouped, and the fake's own Content-Length last.
  start({reply(201, "{\"ok\":true}", {"X-Multi: a", "X-Other:  b ", "X-Multi: c", "X-Bad: caf\xE9", "X-Ctl: a\x01"})});
  auto reply = execute();
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "{\"ok\":true}");
  const std::vector<std::string> expected_headers = {
      "x-multi: a", "x-multi: c", "x-other: b", "x-bad: <non-UTF-8 header value>",
      "x-ctl: <non-UTF-8 header value>", "content-length: 11"};
  EXPECT_EQ(reply->headers, expected_headers);

  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 1u);
  const auto& seen = log.requests[0];
  EXPECT_EQ(seen.request_line, "POST /v1/qel/messages HTTP/1.1");
  EXPECT_EQ(seen.body, R"({"to":"a@t"})");
  ASSERT_EQ(encoder.ids->size(), 1u);
  EXPECT_EQ(seen.header("X-QEL-Request-Id"), encoder.ids->front());
  EXPECT_EQ(seen.header("X-QEL-Local-Capability"), std::string(kCapability));
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // No Expect header is sent, so the body does not wait on an interim 100 Continue.
  EXPECT_FALSE(seen.header("Expect").has_value());

  // Ours in order: content type, request id, capability last of them.
  std::vector<std::string> ours;
  for (const auto& line : seen.header_lines) {
    // Both the prefixes and the expected lines are lowercase, so this relies on the fake logging
    // header lines in that form.
    if (line.starts_with("content-type") || line.starts_with("x-qel-")) ours.push_back(line);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"content-type: application/json",
                                            "x-qel-request-id: " + encoder.ids->front(),
                                            "x-qel-local-capability: " + std::string(kCapability)}));
}

TEST_F(LoopbackTransportTest, RepeatedReplyHeadersAreGroupedByFirstArrival) {
  // Many names, each repeated far apart: groups keep first-arrival order and
  // each group its arrival order.
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  // Forty names sent over three rounds arrive as all names of round 0, then round 1, then round 2.
  // The expected list keeps each name's three values together, with names in first-arrival order.
  constexpr int kNames = 40;
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < kNames; ++n) lines.push_back("X-H" + std::to_string(n) + ": " + std::to_string(round));
  }
  for (int n = 0; n < kNames; ++n) {
    for (int round = 0; round < 3; ++round) expected.push_back("x-h" + std::to_string(n) + ": " + std::to_string(round));
  }
  // The fake's own length header arrives after every scripted line, so it comes last.
  expected.push_back("content-length: 0");
  start({reply(200, "", lines)});
  auto reply = execute();
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->headers, expected);
}

TEST_F(LoopbackTransportTest, EmptyHeaderValueIsSentEmpty) {
  // Nothing follows the colon and space. The fake must log the header as present with an empty
  // value, not as missing.
  encoder.request.headers.push_back("X-Empty: ");
  start();
  ASSERT_TRUE(execute().ok());
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(log.requests[0].header("X-Empty"), "");
}

TEST_F(LoopbackTransportTest, MethodsAndBodiesFollowEachOtherOnOneHandle) {
  // One handle carries every exchange here: what one request set must not
  // leak into the next.
  struct Case {
    std::string method;
    std::string body;
    std::string request_line;
    std::optional<std::string> content_length;
  };
  // A GET without a body has no Content-Length, while a GET with a body and a POST with an empty
  // body both carry one. Alternating these on one handle shows no method, body or length carries
  // over to the next exchange.
  const Case cases[] = {
      {"POST", "{}", "POST /v1/qel/messages HTTP/1.1", "2"},
      {"GET", "", "GET /v1/qel/messages HTTP/1.1", std::nullopt},
      {"DELETE", "{\"a\":1}", "DELETE /v1/qel/messages HTTP/1.1", "7"},
      {"GET", "{}", "GET /v1/qel/messages HTTP/1.1", "2"},
      {"POST", "", "POST /v1/qel/messages HTTP/1.1", "0"},
      {"GET", "", "GET /v1/qel/messages HTTP/1.1", std::nullopt},
  };
  start();
  for (const Case& c : cases) {
    encoder.request.method = c.method;
    encoder.request.body = c.body;
    ASSERT_TRUE(execute().ok());
  }
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.requests[i].request_line, cases[i].request_line);
    EXPECT_EQ(log.requests[i].body, cases[i].body);
    EXPECT_EQ(log.requests[i].header("Content-Length"), cases[i].content_length);
  }
  // All six exchanges travelled over a single connection.
  EXPECT_EQ(log.connections, 1);
}

TEST_F(LoopbackTransportTest, ReachesAnIpv6Endpoint) {
  start();
  // The fake reports port 0 when it has no IPv6 loopback listener.
  if (fake->ipv6_port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  // Replaces the IPv4 answer that start() scripted. The transport sees the change on its next read
  // because the list is shared.
  reader.answers->clear();
  reader.then_endpoint(endpoint_at(fake->ipv6_port(), "::1"));
  ASSERT_TRUE(execute().ok());
  EXPECT_EQ(fake->log().requests.size(), 1u);
}

TEST_F(LoopbackTransportTest, LargeBodyIsSentWithoutWaitingForContinue) {
  start();
  // A 2 MiB body, large enough that a client might otherwise ask for 100 Continue before sending.
  encoder.request.body.assign(2 * 1024 * 1024, 'b');
  auto reply = execute();
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(log.requests[0].body.size(), 2u * 1024 * 1024);
  EXPECT_FALSE(log.requests[0].header("Expect").has_value());
}

TEST_F(LoopbackTransportTest, ReplyBodyOfExactlyTheLimitIsCollected) {
  FakeStep large = reply(200);
  // A reply body of exactly kMaxReplyBodyBytes; the failure cases below go one byte over.
  large.body_size = kMaxReplyBodyBytes;
  // The 60 s budget leaves room to stream the large body without the budget ending first.
  start({large}, 60s);
  auto reply = execute();
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->body.size(), kMaxReplyBodyBytes);
}

// ------------------------------------------------ replies of any status

TEST_F(LoopbackTransportTest, ErrorAndRedirectRepliesAreReturnedNeitherRetriedNorFollowed) {
  const std::string error_body = R"({"code":"QEL_MEMBER_NOT_FOUND","message":"no such member","cause":null})";
  // The steps are consumed in order: the first execution gets the 500, the second the 302.
  start({reply(500, error_body), reply(302, "", {"Location: /v1/qel/elsewhere"})});
  auto failed = execute();
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, error_body);
  auto moved = execute();
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(fake->log().requests.size(), 2u);  // one each: no retry, no redirect
  // Two record reads, one per execution. A reply of any status ends the exchange without a probe.
  EXPECT_EQ(reader.calls->load(), 2);          // and no probe
}

// ---------------------------------------------------------- failures

// How each failure of one exchange is classified: the error the execution
// ends with, how often the record was read (attempt, probe, retry) and what
// the fake saw.
struct FailureCase {
  const char* label;
  std::vector<FakeStep> steps;
  bool refused_port = false;                 // the reader names a port that refuses connections
  std::vector<std::string> extra_headers;    // added to the encoded request
  // The expected error code.
  QelErrorCode code{};
  std::string message;
  std::string cause;
  bool cause_is_prefix = false;              // the HTTP layer's own text follows
  // Expected record reads: 1 when the attempt reached the fake or failed before connecting, 3 for
  // a refused attempt followed by a probe and a retry.
  int reader_calls = 0;
  // Requests the fake logged; 0 means nothing reached it.
  std::size_t requests_seen = 0;
  std::chrono::nanoseconds budget = 3250ms;  // longer where the fake streams a large body
  // Makes gtest print the label in failure output instead of the struct's bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }
};

// Declares 100 bytes, sends five, then closes the connection. With content_length turned off, the
// header written here is the length the client sees, as in declared_over_the_body_limit.
FakeStep cut_short() {
  FakeStep cut = reply(200, "short", {"Content-Length: 100"});
  cut.content_length = false;
  cut.keep_alive = false;
  return cut;
}

// Streamed without a declared length: the cap is met while reading.
FakeStep over_the_body_limit() {
  FakeStep large = reply(200);
  // One byte over the cap, streamed until the connection closes.
  large.body_size = kMaxReplyBodyBytes + 1;
  large.content_length = false;
  large.keep_alive = false;
  return large;
}

// Declared over the cap and never sent: the head alone ends the exchange.
FakeStep declared_over_the_body_limit() {
  FakeStep declared = reply(200, "", {"Content-Length: " + std::to_string(kMaxReplyBodyBytes + 1)});
  declared.content_length = false;
  return declared;
}

// Base message texts; the test wraps them with message_with_recovery for the expected code before
// comparing.
const std::string kCannotConnect = "HTTP client could not connect to the configured daemon endpoint";
const std::string kUnconfirmed = "HTTP client could not confirm whether the daemon accepted the request";
const std::string kBodyUnread = "failed to read HTTP response body";

class LoopbackTransportFailures : public LoopbackTransportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoopbackTransportFailures, AreClassifiedByHowFarTheExchangeGot) {
  const FailureCase& c = GetParam();
  // The extra headers go onto the request before start(), so the first encoding already carries
  // them.
  for (const std::string& line : c.extra_headers) encoder.request.headers.push_back(line);
  start(c.steps, c.budget);
  if (c.refused_port) {
    // The answer from start() is replaced with the fake's refusing port before the first execution
    // reads the record.
    reader.answers->clear();
    reader.then_endpoint(endpoint_at(fake->refused_port()));
  }
  auto result = execute();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, c.code);
  // The message is compared in full, including the part message_with_recovery adds for the code.
  EXPECT_EQ(result.error().message, message_with_recovery(c.code, c.message));
  ASSERT_TRUE(result.error().cause.has_value());
  if (c.cause_is_prefix) {
    EXPECT_TRUE(result.error().cause->starts_with(c.cause)) << *result.error().cause;
  } else {
    EXPECT_EQ(result.error().cause, c.cause);
  }
  EXPECT_EQ(reader.calls->load(), c.reader_calls);
  // Encoded exactly once in every case, including the one that is probed and retried.
  EXPECT_EQ(encoder.ids->size(), 1u);
  EXPECT_EQ(fake->log().requests.size(), c.requests_seen);
}

// A refused connection gives DaemonUnavailable after three reads with nothing sent. Once a
// connection was accepted, or a body was partly read or capped, the result is
// DaemonMayHaveExecuted with no retry. The header `Broken`, which has no colon, also gives
// DaemonMayHaveExecuted although the fake saw no request.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackTransportFailures,
    ::testing::Values(
        FailureCase{"refused_connection_is_probed_and_retried_once", {}, true, {}, QelErrorCode::DaemonUnavailable,
                    kCannotConnect, "HTTP connector could not establish a connection: ", true, 3, 0},
        FailureCase{"accept_and_close", {act(FakeStep::Action::Close)}, false, {},
                    QelErrorCode::DaemonMayHaveExecuted, kUnconfirmed,
                    "HTTP connector request failed after a connection was established: ", true, 1, 1},
        FailureCase{"body_cut_short_after_the_head", {cut_short()}, false, {}, QelErrorCode::DaemonMayHaveExecuted,
                    kBodyUnread, "", true, 1, 1},
        FailureCase{"body_longer_than_the_limit", {over_the_body_limit()}, false, {},
                    QelErrorCode::DaemonMayHaveExecuted, kBodyUnread, "the reply body is longer than 67108864 bytes",
                    false, 1, 1, 60s},
        FailureCase{"body_declared_longer_than_the_limit", {declared_over_the_body_limit()}, false, {},
                    QelErrorCode::DaemonMayHaveExecuted, kBodyUnread, "the reply body is longer than 67108864 bytes",
                    false, 1, 1},
        FailureCase{"malformed_request_header", {}, false, {"Broken"}, QelErrorCode::DaemonMayHaveExecuted,
                    kUnconfirmed, "shared HTTP request has a malformed header `Broken`", false, 1, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LoopbackTransportTest, KeptAliveConnectionClosedAfterReadingIsNeverReplayed) {
  // The first reply keeps the connection alive. The fake then closes that same connection on the
  // second request, and the third step answers the next execution.
  start({reply(200, "first"), act(FakeStep::Action::Close), reply(200, "later")});
  ASSERT_TRUE(execute().ok());

  auto second = execute();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, QelErrorCode::DaemonMayHaveExecuted);
  EXPECT_EQ(second.error().cause, "HTTP connector request failed after a connection was established: the connection "
                                  "ended without a reply; the request is not sent again");
  const auto log = fake->log();
  // The request is logged once, so the closed kept-alive connection did not lead to a second send.
  ASSERT_EQ(log.requests.size(), 2u);  // the second request exactly once
  EXPECT_EQ(log.requests[1].connection, log.requests[0].connection);
  // The logged request carries the second encoded id, so the request that was cut off is the one
  // the error reports.
  EXPECT_EQ(log.requests[1].header("X-QEL-Request-Id"), encoder.ids->at(1));

  // The transport stays usable.
  auto third = execute();
  ASSERT_TRUE(third.ok()) << third.error().message;
  // The body "later" shows the third step answered, so the transport keeps working after the
  // unconfirmed failure.
  EXPECT_EQ(third->body, "later");
}

TEST_F(LoopbackTransportTest, DaemonThatNeverAnswersGivesCode16WhenTheBudgetEnds) {
  // The fake accepts the request and never answers, so only the 3250 ms budget can end the call.
  start({act(FakeStep::Action::Hang)}, 3250ms);
  const auto started = std::chrono::steady_clock::now();
  auto result = execute();
  const double elapsed = seconds_since(started);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, QelErrorCode::DaemonMayHaveExecuted);
  // The cause names the record path and says the budget ended after dispatch, so the daemon may
  // have acted.
  EXPECT_EQ(result.error().cause, "loopback endpoint record `" + kRecordPath.string() +
                                      "` request exceeded its absolute request budget after dispatch");
  // The budget, not the connect timeout (0.75 s) and not two budgets (6.5 s).
  EXPECT_GE(elapsed, 3.2);
  EXPECT_LT(elapsed, 6.0);
  // Sent exactly once; a hang does not lead to a resend.
  EXPECT_EQ(fake->log().requests.size(), 1u);
}

TEST_F(LoopbackTransportTest, EncoderFailureIsReturnedUnchangedAndUsesOneId) {
  // Scripted absent, so any record read would fail. A count of 0 shows the encoder runs before the
  // record is read.
  reader.then_absent();
  start();
  std::string given;
  const QelError refused = error_from_json("path contains invalid UTF-8 characters");
  auto result = transport->execute([&](std::string_view id) -> Result<SharedHttpRequest> {
    given = id;
    return refused;
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), refused);
  EXPECT_EQ(reader.calls->load(), 0);
  // The given id parses as a decimal number, and next_request_id() now returns a larger one. The
  // failed call used up exactly the id it was handed.
  EXPECT_GT(next_request_id(), std::stoull(given));
}

TEST_F(LoopbackTransportTest, BudgetSpentBeforeDispatchGivesCode86AndSendsNothing) {
  reader.then_absent();
  // A 20 ms budget with an encoder that sleeps 40 ms. The budget is already spent when encoding
  // returns, so the call fails before any record read or connection.
  start({}, 20ms);
  auto result = transport->execute([&](std::string_view id) {
    std::this_thread::sleep_for(40ms);
    return encoder.encoder()(id);
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), QelError::make(QelErrorCode::WaitTimeout,
                                           "HTTP client request budget elapsed before connector dispatch"));
  EXPECT_EQ(reader.calls->load(), 0);
}

TEST(PerformHttpExchange, AfterTheDeadlineIsCancelledAndOpensNoConnection) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  auto client = HttpClient::build();
  ASSERT_TRUE(client.ok());
  const Encoder encoder;
  // A deadline of the current instant has passed by the time the exchange checks it.
  const RequestDeadline passed{platform::monotonic_now()};
  auto result = perform_http_exchange(*client.value(), encoder.request,
                                      "http://127.0.0.1:" + std::to_string(fake->port()) + "/v1/qel/messages",
                                      kCapability, passed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpFailureKind::Cancelled);
  // Cancelled before connecting, so the fake never saw a connection.
  EXPECT_EQ(fake->log().connections, 0);
}

// ----------------------------------------------------- probe and retry

TEST(LoopbackTransport, RetryAfterConnectFailureCarriesTheSameRequestId) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  // One fake serves both passes, so requests are counted relative to `before`.
  for (const bool refused_first : {false, true}) {
    SCOPED_TRACE(refused_first ? "first attempt refused at connect" : "first attempt finds no record");
    ScriptedReader reader;
    if (refused_first) {
      reader.then_endpoint(endpoint_at(fake->refused_port()));
    } else {
      reader.then_absent();
    }
    // The last answer repeats, so the probe and the retry both get the working endpoint: three
    // reads in all.
    reader.then_endpoint(endpoint_at(fake->port()));  // the probe and the retry
    auto transport = make_transport(reader.reader());
    Encoder encoder;
    const auto before = fake->log().requests.size();
    auto result = transport->execute(encoder.encoder());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(reader.calls->load(), 3);
    ASSERT_EQ(encoder.ids->size(), 1u);  // encoded once, one id
    const auto log = fake->log();
    ASSERT_EQ(log.requests.size(), before + 1);
    // The retried request carries the id encoded for the first attempt, not a new one.
    EXPECT_EQ(log.requests.back().header("X-QEL-Request-Id"), encoder.ids->front());
  }
}

TEST(LoopbackTransport, ProbeFailureEndsTheRequestWithTheProbesError) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  {
    SCOPED_TRACE("record absent throughout");
    ScriptedReader reader;
    reader.then_absent();
    Encoder encoder;
    auto result = make_transport(reader.reader())->execute(encoder.encoder());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, QelErrorCode::DaemonUnavailable);
    EXPECT_TRUE(result.error().cause->starts_with("local HTTP endpoint record "));
    // Two reads: the attempt and the probe. The failed probe ends the call, so no retry read
    // follows.
    EXPECT_EQ(reader.calls->load(), 2);
    EXPECT_EQ(encoder.ids->size(), 1u);
  }
  {
    SCOPED_TRACE("record revoked");
    ScriptedReader reader;
    // A revoked record fails the attempt and then the probe. Its error is returned unchanged
    // rather than reclassified.
    reader.then([] { return HttpResult<LocalHttpEndpoint>(HttpRuntimeError::local(endpoint_record_revoked_error())); });
    auto result = make_transport(reader.reader())->execute(Encoder{}.encoder());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), endpoint_record_revoked_error());
    EXPECT_EQ(reader.calls->load(), 2);
  }
  // Neither scenario reached the fake.
  EXPECT_EQ(fake->log().connections, 0);
}

TEST(LoopbackTransport, BudgetEndingDuringTheProbeGivesCode16) {
  ScriptedReader reader;
  // The first read fails at once. The probe then takes 300 ms, past the 150 ms budget.
  reader.then_absent().then([] {
    std::this_thread::sleep_for(300ms);
    return HttpResult<LocalHttpEndpoint>(HttpRuntimeError::connect_failed("still absent"));
  });
  auto result = make_transport(reader.reader(), 150ms)->execute(Encoder{}.encoder());
  ASSERT_FALSE(result.ok());
  // A budget that ends during the probe gives DaemonMayHaveExecuted, not a wait timeout, and no
  // retry read follows.
  EXPECT_EQ(result.error().code, QelErrorCode::DaemonMayHaveExecuted);
  EXPECT_EQ(reader.calls->load(), 2);
}

// ------------------------------------------------------ connection reuse

// libcurl drops a connection idle for 2 s or more; 1.5 s and 2.5 s keep clear
// of that edge on a loaded machine.
int connections_for_two_requests_with_idle(std::chrono::milliseconds idle) {
  auto fake = start_fake();
  // Returns -1 when the fake cannot start, which fails the callers' comparisons.
  if (fake == nullptr) return -1;
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader());
  Encoder encoder;
  EXPECT_TRUE(transport->execute(encoder.encoder()).ok());
  std::this_thread::sleep_for(idle);
  EXPECT_TRUE(transport->execute(encoder.encoder()).ok());
  EXPECT_EQ(fake->log().requests.size(), 2u);
  // Both requests were answered; the connection count alone shows whether the idle gap kept the
  // connection.
  return fake->log().connections;
}

TEST(LoopbackTransport, ConnectionIdleFor1500msIsReused) { EXPECT_EQ(connections_for_two_requests_with_idle(1500ms), 1); }

TEST(LoopbackTransport, ConnectionIdleFor2500msIsReplaced) {
  EXPECT_EQ(connections_for_two_requests_with_idle(2500ms), 2);
}

TEST(LoopbackTransport, NewDaemonInstanceGetsANewClientAndConnection) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  // One read per execution: the same instance twice, then instance {9, 9}.
  reader.then_endpoint(endpoint_at(fake->port()))
      .then_endpoint(endpoint_at(fake->port()))
      .then_endpoint(endpoint_at(fake->port(), "127.0.0.1", DaemonInstanceId{9, 9}));
  auto transport = make_transport(reader.reader());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transport->execute(Encoder{}.encoder()).ok());
  EXPECT_EQ(fake->log().connections, 2);  // same instance reused, new instance reconnected
}

// Several callers at once, so the client holds several handles.
void run_concurrent_calls(const LoopbackTransportTest& f, int threads_count, int calls_each,
                          std::atomic<int>& failures) {
  std::mutex ids_mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_count; ++t) {
    // Each thread captures the shared fixture, mutex and failure counter by reference. All of them
    // outlive the threads, which are joined below.
    threads.emplace_back([&] {
      for (int i = 0; i < calls_each; ++i) {
        auto result = f.transport->execute([&](std::string_view id) {
          // The Encoder's id vector has no lock of its own, so appends from the threads are
          // serialised here.
          std::lock_guard lock(ids_mutex);
          return f.encoder.encoder()(id);
        });
        // Counts both failed calls and non-200 replies; 80 default replies must all be 200.
        if (!result.ok() || result->status != 200) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST_F(LoopbackTransportTest, ConcurrentCallersEachGetTheirOwnHandle) {
  start();
  std::atomic<int> failures{0};
  run_concurrent_calls(*this, 8, 10, failures);
  EXPECT_EQ(failures.load(), 0);
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 80u);
  std::set<std::string> ids;
  for (const auto& request : log.requests) ids.insert(request.header("X-QEL-Request-Id").value_or(""));
  // Eighty distinct ids show each concurrent call got its own id.
  EXPECT_EQ(ids.size(), 80u);
}

// Descriptor number -> whether it is close-on-exec, for every open descriptor.
std::map<int, bool> open_descriptors() {
  std::vector<int> listed;
  // Linux-only: lists this process's open descriptors through /proc/self/fd.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    listed.push_back(std::stoi(entry.path().filename().string()));
  }
  std::map<int, bool> out;
  for (const int fd : listed) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) out[fd] = (flags & FD_CLOEXEC) != 0;  // the listing's own descriptor is closed by now
  }
  return out;
}

TEST_F(LoopbackTransportTest, EveryDescriptorOpenedForCallsIsCloseOnExec) {
  // Taken before the fake and the transport start, so everything they open counts as new.
  const auto before = open_descriptors();
  start();
  std::atomic<int> failures{0};
  run_concurrent_calls(*this, 4, 5, failures);
  // A new daemon instance: a new client with handles of its own.
  reader.then_endpoint(endpoint_at(fake->port(), "127.0.0.1", DaemonInstanceId{9, 9}));
  run_concurrent_calls(*this, 2, 2, failures);
  EXPECT_EQ(failures.load(), 0);

  std::vector<int> inheritable;
  for (const auto& [fd, cloexec] : open_descriptors()) {
    // Only descriptors opened since `before` that lack FD_CLOEXEC are collected; the test expects
    // none.
    if (!before.contains(fd) && !cloexec) inheritable.push_back(fd);
  }
  EXPECT_EQ(inheritable, std::vector<int>{});
}

// libcurl makes a wake-up socket pair for each multi handle (an easy handle
// has one for its transfers). Only those it makes for the client are made
// close-on-exec; a pair it makes for any other user of libcurl in the process
// is left as that user's call made it.
TEST(HttpLibrary, OnlyTheSocketPairsLibcurlMakesForTheClientBecomeCloseOnExec) {
  start_http_library();
  for (const bool for_the_client : {false, true}) {
    SCOPED_TRACE(for_the_client ? "for the client" : "for another user");
    const auto before = open_descriptors();
    CURLM* multi = nullptr;
    {
      // The OwnSocketPairs guard exists only while curl_multi_init runs, so only pairs made inside
      // that scope belong to the client.
      std::optional<platform::OwnSocketPairs> own;
      if (for_the_client) own.emplace();
      multi = curl_multi_init();
    }
    ASSERT_NE(multi, nullptr);
    std::vector<bool> made;
    for (const auto& [fd, cloexec] : open_descriptors()) {
      if (!before.contains(fd)) made.push_back(cloexec);
    }
    curl_multi_cleanup(multi);
    // curl_multi_init makes one pair, so two descriptors are new. They are close-on-exec only when
    // made under the guard.
    EXPECT_EQ(made, std::vector<bool>(2, for_the_client));
  }
}

// ---------------------------------------------------------------- span

TEST(LoopbackTransport, EachExecutionRunsInOneSpan) {
  ScriptedReader reader;
  // An absent record makes the execution fail without contacting any daemon, which is enough to
  // open and close the span.
  reader.then_absent();
  auto transport = make_transport(reader.reader());
  const qel::testing::EventCapture capture;
  auto result = transport->execute(Encoder{}.encoder());
  ASSERT_FALSE(result.ok());

  const auto spans = capture.spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "qel_http_runtime.client.execute");
  EXPECT_EQ(spans[0].target, "qel_http_runtime::client::client_tail");
  EXPECT_EQ(spans[0].level, platform::events::Level::Info);
  // Exactly two fields: the deadline and its remaining milliseconds.
  ASSERT_EQ(spans[0].fields.size(), 2u);
  const auto deadline = qel::testing::field_value(spans[0], "deadline");
  ASSERT_TRUE(deadline.has_value());
  EXPECT_TRUE(deadline->starts_with("RequestDeadline(Instant { tv_sec: "));
  const auto remaining = qel::testing::field_value(spans[0], "deadline_remaining_ms");
  // The budget is 3250 ms; one millisecond may pass before the field is recorded, so 3249 is also
  // accepted.
  EXPECT_TRUE(remaining == "Some(3249)" || remaining == "Some(3250)") << remaining.value_or("none");
  EXPECT_EQ(capture.closed_spans(), std::vector<std::uint64_t>{spans[0].id});
  // The span is closed once and no events were emitted inside it.
  EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace qel::daemon

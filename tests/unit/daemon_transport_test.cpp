// The loopback transport against the fake daemon: what goes on the wire, how
// each failure is classified, the probe and the single retry, the budget,
// connection reuse and the never-replay guard. Each test runs its own fake.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/http_attempt.hpp"
#include "daemon/loopback_transport.hpp"
#include "fake_daemon.hpp"
#include "platform/events.hpp"

namespace qel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::FakeDaemon;
using testing::FakeDaemonOptions;
using testing::FakeStep;

constexpr std::string_view kCapability = "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c";
constexpr DaemonInstanceId kInstance{0x0123, 0x4567};
const std::filesystem::path kRecordPath = "/nowhere/.qel/daemon/local-http.json";

LocalHttpEndpoint endpoint_at(std::uint16_t port, std::string ip = "127.0.0.1", DaemonInstanceId instance = kInstance) {
  return LocalHttpEndpoint{SocketAddress{std::move(ip), port}, std::string(kCapability), instance};
}

// A reader that answers from a list, one entry per call (the last repeats),
// and counts its calls.
struct ScriptedReader {
  using Answer = std::function<HttpResult<LocalHttpEndpoint>()>;
  std::shared_ptr<std::vector<Answer>> answers = std::make_shared<std::vector<Answer>>();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  ScriptedReader& then(Answer answer) {
    answers->push_back(std::move(answer));
    return *this;
  }
  ScriptedReader& then_endpoint(LocalHttpEndpoint endpoint) {
    return then([endpoint] { return HttpResult<LocalHttpEndpoint>(endpoint); });
  }
  ScriptedReader& then_absent() {
    return then([] {
      return HttpResult<LocalHttpEndpoint>(HttpRuntimeError::connect_failed(
          "local HTTP endpoint record /nowhere/.qel/daemon/local-http.json is absent: No such file or directory"));
    });
  }
  EndpointRecordReader reader() const {
    return [answers = answers, calls = calls](const std::filesystem::path& path) {
      EXPECT_EQ(path, kRecordPath);
      const auto n = static_cast<std::size_t>(calls->fetch_add(1));
      return (*answers)[std::min(n, answers->size() - 1)]();
    };
  }
};

std::shared_ptr<const LoopbackHttpTransport> make_transport(const EndpointRecordReader& reader,
                                                            std::chrono::nanoseconds budget = 3250ms) {
  auto transport = new_loopback_http_transport(kRecordPath, budget, reader);
  EXPECT_TRUE(transport.ok());
  return transport.ok() ? transport.value() : nullptr;
}

// An encoder of a fixed request that remembers the ids it was given.
struct Encoder {
  SharedHttpRequest request{"POST", "/v1/qel/messages", {"Content-Type: application/json"}, R"({"to":"a@t"})"};
  std::shared_ptr<std::vector<std::string>> ids = std::make_shared<std::vector<std::string>>();

  RequestEncoder encoder() const {
    return [request = request, ids = ids](std::string_view id) -> Result<SharedHttpRequest> {
      ids->emplace_back(id);
      SharedHttpRequest out = request;
      out.headers.push_back("X-QEL-Request-Id: " + std::string(id));
      return out;
    };
  }
};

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

FakeStep reply(int status, std::string body = {}, std::vector<std::string> headers = {}) {
  FakeStep step;
  step.status = status;
  step.body = std::move(body);
  step.header_lines = std::move(headers);
  return step;
}

FakeStep act(FakeStep::Action action) {
  FakeStep step;
  step.action = action;
  return step;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ------------------------------------------------------------ on the wire

TEST(LoopbackTransport, SendsTheEncodedRequestAndReturnsTheWholeReply) {
  auto fake = start_fake(steps({reply(201, "{\"ok\":true}",
                                      {"X-Multi: a", "X-Other:  b ", "X-Multi: c", "X-Bad: caf\xE9", "X-Ctl: a\x01"})}));
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader());
  Encoder encoder;

  auto reply = transport->execute(encoder.encoder());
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
  EXPECT_FALSE(seen.header("Expect").has_value());

  // Ours in order: content type, request id, capability last of them.
  std::vector<std::string> ours;
  for (const auto& line : seen.header_lines) {
    if (line.starts_with("content-type") || line.starts_with("x-qel-")) ours.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"content-type", "x-qel-request-id", "x-qel-local-capability"}));
}

TEST(LoopbackTransport, ReachesAnIpv6EndpointAndSendsGetWithAndWithoutBody) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  if (fake->ipv6_port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->ipv6_port(), "::1"));
  auto transport = make_transport(reader.reader());
  Encoder with_body;
  with_body.request.method = "GET";
  Encoder without_body;
  without_body.request.method = "GET";
  without_body.request.body.clear();
  ASSERT_TRUE(transport->execute(with_body.encoder()).ok());
  ASSERT_TRUE(transport->execute(without_body.encoder()).ok());
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 2u);
  EXPECT_EQ(log.requests[0].request_line, "GET /v1/qel/messages HTTP/1.1");
  EXPECT_EQ(log.requests[0].body, R"({"to":"a@t"})");
  EXPECT_EQ(log.requests[1].body, "");
  EXPECT_FALSE(log.requests[1].header("Content-Length").has_value());
}

TEST(LoopbackTransport, LargeBodyIsSentWithoutWaitingForContinue) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader());
  Encoder encoder;
  encoder.request.body.assign(2 * 1024 * 1024, 'b');
  auto reply = transport->execute(encoder.encoder());
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(log.requests[0].body.size(), 2u * 1024 * 1024);
  EXPECT_FALSE(log.requests[0].header("Expect").has_value());
}

// ------------------------------------------------ replies of any status

TEST(LoopbackTransport, ErrorAndRedirectRepliesAreReturnedNeitherRetriedNorFollowed) {
  const std::string error_body = R"({"code":"QEL_MEMBER_NOT_FOUND","message":"no such member","cause":null})";
  auto fake = start_fake(steps({reply(500, error_body), reply(302, "", {"Location: /v1/qel/elsewhere"})}));
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader());
  Encoder encoder;

  auto failed = transport->execute(encoder.encoder());
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, error_body);
  auto moved = transport->execute(encoder.encoder());
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(fake->log().requests.size(), 2u);  // one each: no retry, no redirect
  EXPECT_EQ(reader.calls->load(), 2);          // and no probe
}

// ---------------------------------------------------------- failures

TEST(LoopbackTransport, RefusedConnectionIsProbedRetriedOnceAndGivesCode12) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->refused_port()));
  auto transport = make_transport(reader.reader());
  Encoder encoder;
  auto result = transport->execute(encoder.encoder());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, QelErrorCode::DaemonUnavailable);
  EXPECT_EQ(result.error().message, message_with_recovery(QelErrorCode::DaemonUnavailable,
                                                          "HTTP client could not connect to the configured daemon endpoint"));
  ASSERT_TRUE(result.error().cause.has_value());
  EXPECT_TRUE(result.error().cause->starts_with("HTTP connector could not establish a connection: "));
  EXPECT_EQ(reader.calls->load(), 3);  // attempt, probe, retry; never a third attempt
  EXPECT_EQ(encoder.ids->size(), 1u);
}

TEST(LoopbackTransport, AcceptAndCloseGivesCode16AndTheRequestWasSeenOnce) {
  auto fake = start_fake(steps({act(FakeStep::Action::Close)}));
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader());
  auto result = transport->execute(Encoder{}.encoder());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, QelErrorCode::DaemonMayHaveExecuted);
  ASSERT_TRUE(result.error().cause.has_value());
  EXPECT_TRUE(result.error().cause->starts_with("HTTP connector request failed after a connection was established: "));
  EXPECT_EQ(fake->log().requests.size(), 1u);
  EXPECT_EQ(reader.calls->load(), 1);  // no probe
}

TEST(LoopbackTransport, KeptAliveConnectionClosedAfterReadingIsNeverReplayed) {
  auto fake = start_fake(steps({reply(200, "first"), act(FakeStep::Action::Close), reply(200, "later")}));
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader());
  Encoder encoder;
  ASSERT_TRUE(transport->execute(encoder.encoder()).ok());

  auto second = transport->execute(encoder.encoder());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, QelErrorCode::DaemonMayHaveExecuted);
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 2u);  // the second request exactly once
  EXPECT_EQ(log.requests[1].connection, log.requests[0].connection);
  EXPECT_EQ(log.requests[1].header("X-QEL-Request-Id"), encoder.ids->at(1));

  // The transport stays usable.
  auto third = transport->execute(encoder.encoder());
  ASSERT_TRUE(third.ok()) << third.error().message;
  EXPECT_EQ(third->body, "later");
}

TEST(LoopbackTransport, DaemonThatNeverAnswersGivesCode16WhenTheBudgetEnds) {
  auto fake = start_fake(steps({act(FakeStep::Action::Hang)}));
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader(), 3250ms);
  const auto start = std::chrono::steady_clock::now();
  auto result = transport->execute(Encoder{}.encoder());
  const double elapsed = seconds_since(start);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, QelErrorCode::DaemonMayHaveExecuted);
  EXPECT_EQ(result.error().cause, "loopback endpoint record `" + kRecordPath.string() +
                                      "` request exceeded its absolute request budget after dispatch");
  // About the budget: not the connect timeout, not two budgets.
  EXPECT_GE(elapsed, 3.2);
  EXPECT_LT(elapsed, 4.5);
  EXPECT_EQ(fake->log().requests.size(), 1u);
}

TEST(LoopbackTransport, BodyCutShortAfterTheHeadIsAResponseFailure) {
  FakeStep cut = reply(200, "short", {"Content-Length: 100"});
  cut.content_length = false;
  cut.keep_alive = false;
  auto fake = start_fake(steps({cut}));
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto result = make_transport(reader.reader())->execute(Encoder{}.encoder());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, QelErrorCode::DaemonUnavailable);
  EXPECT_EQ(result.error().message,
            message_with_recovery(QelErrorCode::DaemonUnavailable, "failed to read HTTP response body"));
  EXPECT_TRUE(result.error().cause.has_value());
  EXPECT_EQ(reader.calls->load(), 1);
}

TEST(LoopbackTransport, MalformedRequestIsUnconfirmedAndNothingIsSent) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  Encoder encoder;
  encoder.request.headers.push_back("Broken");
  auto result = make_transport(reader.reader())->execute(encoder.encoder());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, QelErrorCode::DaemonMayHaveExecuted);
  EXPECT_EQ(result.error().cause, "shared HTTP request has a malformed header `Broken`");
  EXPECT_EQ(fake->log().connections, 0);
  EXPECT_EQ(reader.calls->load(), 1);
}

TEST(LoopbackTransport, EncoderFailureIsReturnedUnchangedAndUsesOneId) {
  ScriptedReader reader;
  reader.then_absent();
  auto transport = make_transport(reader.reader());
  std::string given;
  const QelError refused = error_from_json("path contains invalid UTF-8 characters");
  auto result = transport->execute([&](std::string_view id) -> Result<SharedHttpRequest> {
    given = id;
    return refused;
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), refused);
  EXPECT_EQ(reader.calls->load(), 0);
  EXPECT_GT(next_request_id(), std::stoull(given));
}

TEST(LoopbackTransport, BudgetSpentBeforeDispatchGivesCode86AndSendsNothing) {
  ScriptedReader reader;
  reader.then_absent();
  auto transport = make_transport(reader.reader(), 20ms);
  Encoder slow;
  auto result = transport->execute([&](std::string_view id) {
    std::this_thread::sleep_for(40ms);
    return slow.encoder()(id);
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
  const RequestDeadline passed{platform::monotonic_now()};
  auto result = perform_http_exchange(*client.value(), encoder.request,
                                      "http://127.0.0.1:" + std::to_string(fake->port()) + "/v1/qel/messages",
                                      kCapability, passed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpFailureKind::Cancelled);
  EXPECT_EQ(fake->log().connections, 0);
}

// ----------------------------------------------------- probe and retry

TEST(LoopbackTransport, RetryAfterConnectFailureCarriesTheSameRequestId) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  for (const bool refused_first : {false, true}) {
    SCOPED_TRACE(refused_first ? "first attempt refused at connect" : "first attempt finds no record");
    ScriptedReader reader;
    if (refused_first) {
      reader.then_endpoint(endpoint_at(fake->refused_port()));
    } else {
      reader.then_absent();
    }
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
    EXPECT_EQ(reader.calls->load(), 2);
    EXPECT_EQ(encoder.ids->size(), 1u);
  }
  {
    SCOPED_TRACE("record revoked");
    ScriptedReader reader;
    reader.then([] { return HttpResult<LocalHttpEndpoint>(HttpRuntimeError::local(endpoint_record_revoked_error())); });
    auto result = make_transport(reader.reader())->execute(Encoder{}.encoder());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), endpoint_record_revoked_error());
    EXPECT_EQ(reader.calls->load(), 2);
  }
  EXPECT_EQ(fake->log().connections, 0);
}

TEST(LoopbackTransport, BudgetEndingDuringTheProbeGivesCode16) {
  ScriptedReader reader;
  reader.then_absent().then([] {
    std::this_thread::sleep_for(300ms);
    return HttpResult<LocalHttpEndpoint>(HttpRuntimeError::connect_failed("still absent"));
  });
  auto result = make_transport(reader.reader(), 150ms)->execute(Encoder{}.encoder());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, QelErrorCode::DaemonMayHaveExecuted);
  EXPECT_EQ(reader.calls->load(), 2);
}

// ------------------------------------------------------ connection reuse

int connections_for_two_requests_with_idle(std::chrono::milliseconds idle) {
  auto fake = start_fake();
  if (fake == nullptr) return -1;
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader());
  Encoder encoder;
  EXPECT_TRUE(transport->execute(encoder.encoder()).ok());
  std::this_thread::sleep_for(idle);
  EXPECT_TRUE(transport->execute(encoder.encoder()).ok());
  EXPECT_EQ(fake->log().requests.size(), 2u);
  return fake->log().connections;
}

TEST(LoopbackTransport, ConnectionIdleFor1900msIsReused) { EXPECT_EQ(connections_for_two_requests_with_idle(1900ms), 1); }

TEST(LoopbackTransport, ConnectionIdleFor2100msIsReplaced) {
  EXPECT_EQ(connections_for_two_requests_with_idle(2100ms), 2);
}

TEST(LoopbackTransport, NewDaemonInstanceGetsANewClientAndConnection) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()))
      .then_endpoint(endpoint_at(fake->port()))
      .then_endpoint(endpoint_at(fake->port(), "127.0.0.1", DaemonInstanceId{9, 9}));
  auto transport = make_transport(reader.reader());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transport->execute(Encoder{}.encoder()).ok());
  EXPECT_EQ(fake->log().connections, 2);  // same instance reused, new instance reconnected
}

TEST(LoopbackTransport, ConcurrentCallersEachGetTheirOwnHandle) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  ScriptedReader reader;
  reader.then_endpoint(endpoint_at(fake->port()));
  auto transport = make_transport(reader.reader());
  Encoder encoder;
  std::mutex ids_mutex;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto result = transport->execute([&](std::string_view id) {
          std::lock_guard lock(ids_mutex);
          return encoder.encoder()(id);
        });
        if (!result.ok() || result->status != 200) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 80u);
  std::set<std::string> ids;
  for (const auto& request : log.requests) ids.insert(request.header("X-QEL-Request-Id").value_or(""));
  EXPECT_EQ(ids.size(), 80u);
}

// ---------------------------------------------------------------- span

TEST(LoopbackTransport, EachExecutionRunsInOneSpan) {
  ScriptedReader reader;
  reader.then_absent();
  auto transport = make_transport(reader.reader());
  auto sink = std::make_shared<platform::events::CapturingSink>();
  const auto previous = platform::events::install_sink(sink);
  auto result = transport->execute(Encoder{}.encoder());
  platform::events::install_sink(previous);
  ASSERT_FALSE(result.ok());

  const auto spans = sink->spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "qel_http_runtime.client.execute");
  EXPECT_EQ(spans[0].target, "qel_http_runtime::client::client_tail");
  EXPECT_EQ(spans[0].level, platform::events::Level::Info);
  ASSERT_EQ(spans[0].fields.size(), 2u);
  EXPECT_EQ(spans[0].fields[0].name, "deadline");
  EXPECT_TRUE(spans[0].fields[0].value.starts_with("RequestDeadline(Instant { tv_sec: "));
  EXPECT_EQ(spans[0].fields[1].name, "deadline_remaining_ms");
  EXPECT_TRUE(spans[0].fields[1].value == "Some(3249)" || spans[0].fields[1].value == "Some(3250)")
      << spans[0].fields[1].value;
  EXPECT_EQ(sink->closed_spans(), std::vector<std::uint64_t>{spans[0].id});
  EXPECT_TRUE(sink->events().empty());
}

}  // namespace
}  // namespace qel::daemon

// The daemon transport end to end: a request goes out encoded, comes back
// decoded by its kind, and a daemon error reply is a reply, not a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "daemon/daemon_client.hpp"
#include "daemon/daemon_transport.hpp"
#include "daemon_request_samples.hpp"
#include "doctor_report_samples.hpp"
#include "fake_daemon.hpp"
#include "json/codec.hpp"
#include "profile_folder.hpp"

namespace qel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::FakeDaemon;
using testing::FakeDaemonOptions;
using testing::FakeStep;
using testing::Profile;

// Members are destroyed in reverse order, so the transport goes first, then the fake daemon, then
// the profile folder its records live in.
struct Running {
  Profile profile;
  std::unique_ptr<FakeDaemon> fake;
  std::shared_ptr<const DaemonTransport> transport;
};

// The fake writes its records into the profile's daemon dir, and the transport reads them through
// the profile's record path. EXPECT is used because this helper returns a value, so each caller
// checks fake and transport itself before going on.
std::unique_ptr<Running> start(std::vector<FakeStep> steps) {
  auto running = std::make_unique<Running>();
  FakeDaemonOptions options;
  options.steps = std::move(steps);
  options.records_daemon_dir = running->profile.daemon_dir();
  std::string error;
  running->fake = FakeDaemon::start(options, &error);
  EXPECT_NE(running->fake, nullptr) << error;
  // The 3250 ms value is the timeout passed to the loopback transport.
  auto transport = new_loopback_daemon_transport(running->profile.record_path(), 3250ms);
  EXPECT_TRUE(transport.ok());
  if (transport.ok()) running->transport = std::move(transport).value();
  return running;
}

// Builds one scripted fake reply with a JSON content type. The reason phrase is "OK" only for 200
// and "Error" for any other status.
FakeStep reply(int status, std::string body) {
  FakeStep step;
  step.status = status;
  step.reason = status == 200 ? "OK" : "Error";
  step.header_lines = {"Content-Type: application/json"};
  step.body = std::move(body);
  return step;
}

// An empty unread list with all bucket counts zero, enough to decode as a List outcome.
constexpr std::string_view kListReply =
    R"({"action":"list","team":"core","agent":"ann","selection_mode":"unread","history_collapsed":false,)"
    R"("count":0,"rows":[],"bucket_counts":{"unread":0,"pending_ack":0,"history":0}})";

TEST(DaemonTransportSend, ListRequestComesBackAsItsOutcome) {
  auto running = start({reply(200, std::string(kListReply))});
  ASSERT_TRUE(running->fake && running->transport);
  // The blocking call sends the request and decodes the reply according to the request's kind.
  auto response = call_daemon_blocking(running->transport, dt::sample_request(DaemonRequestKind::List));
  ASSERT_TRUE(response.ok()) << response.error().message;
  const auto* list = std::get_if<DaemonResponse::List>(&response->value);
  ASSERT_NE(list, nullptr) << json::debug_string(*response);
  EXPECT_EQ(list->payload.team.text(), "core");
  EXPECT_EQ(list->payload.selection_mode, wire::SelectionMode::Unread);

  const auto log = running->fake->log();
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(log.requests[0].request_line, "GET /v1/qel/messages HTTP/1.1");
  // The capability the transport read from the fake's records is sent on each request.
  EXPECT_EQ(log.requests[0].header("X-QEL-Local-Capability"), running->fake->capability());
  EXPECT_TRUE(log.requests[0].header("X-QEL-Request-Id").has_value());
}

TEST(DaemonTransportSend, DoctorReplyComesBackAsTheTypedReport) {
  auto running = start({reply(200, doctor_samples::full_report())});
  ASSERT_TRUE(running->fake && running->transport);
  auto response = call_daemon_blocking(running->transport, dt::sample_request(DaemonRequestKind::Doctor));
  ASSERT_TRUE(response.ok()) << response.error().message;
  const auto* doctor = std::get_if<DaemonResponse::Doctor>(&response->value);
  ASSERT_NE(doctor, nullptr) << json::debug_string(*response);
  // The Doctor payload is held behind a pointer, so it is dereferenced to reach the report.
  const status::DoctorReport& report = *doctor->payload;
  EXPECT_EQ(report.summary.status, status::DoctorStatus::Warning);
  // The expected counts and outcomes match what doctor_samples::full_report holds.
  EXPECT_EQ(report.findings.size(), 3u);
  ASSERT_TRUE(report.runtime_status.has_value());
  EXPECT_EQ(report.runtime_status->members.size(), 6u);
  ASSERT_TRUE(report.bootstrap_trace.has_value());
  EXPECT_EQ(report.bootstrap_trace->daemon_connect, status::DaemonConnectOutcome::NotFound);

  const auto log = running->fake->log();
  ASSERT_EQ(log.requests.size(), 1u);
  // rfind(x, 0) == 0 is a prefix test. It checks method and route without comparing the rest of
  // the line.
  EXPECT_EQ(log.requests[0].request_line.rfind("GET /v1/qel/doctor", 0), 0u);
}

TEST(DaemonTransportSend, SearchReplyComesBackAsTheTypedResponse) {
  const std::string body =
      R"({"hits":[{"key":{"team":"core","agent":"ann","message_key":"k1"},"message_id":"m1",)"
      R"("message_at":"2026-01-05T09:30:00Z","from_agent":{"agent":"bob","team":"core"},)"
      R"("to_agent":{"agent":"ann","team":"core"},"snippet":"deploy done"}],)"
      R"("aggregate":{"Groups":{"by":{"Field":"Team"},"groups":[{"key":"core","count":1}]}},"next_cursor":"p2"})";
  auto running = start({reply(200, body)});
  ASSERT_TRUE(running->fake && running->transport);
  auto response = call_daemon_blocking(running->transport, dt::sample_request(DaemonRequestKind::Search));
  ASSERT_TRUE(response.ok()) << response.error().message;
  const auto* found = std::get_if<DaemonResponse::Search>(&response->value);
  ASSERT_NE(found, nullptr) << json::debug_string(*response);
  const search::SearchResponse& result = *found->payload;
  ASSERT_EQ(result.hits.size(), 1u);
  EXPECT_EQ(result.hits[0].snippet, "deploy done");
  EXPECT_EQ(result.hits[0].from_agent.agent.text(), "bob");
  // The aggregate is an optional and is compared through its debug string.
  EXPECT_EQ(json::debug_string(result.aggregate),
            R"(Some(Groups { by: Field(Team), groups: [SearchGroup { key: "core", count: 1 }] }))");
  ASSERT_TRUE(result.next_cursor.has_value());
  EXPECT_EQ(result.next_cursor->text(), "p2");

  const auto log = running->fake->log();
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(log.requests[0].request_line.rfind("GET /v1/qel/messages/search?request=", 0), 0u);
}

TEST(DaemonTransportSend, DaemonErrorReplyIsTheErrorVariantAndIsNotRetried) {
  const std::string body =
      R"({"code":"QEL_MEMBER_NOT_FOUND","message":"member bob is not in team core\n  Recovery: x"})";
  // A success reply is queued after the 500. If the transport retried, it would take that reply
  // and the log would hold two requests.
  auto running = start({reply(500, body), reply(200, std::string(kListReply))});
  ASSERT_TRUE(running->fake && running->transport);
  auto response = call_daemon_blocking(running->transport, dt::sample_request(DaemonRequestKind::List));
  // A 500 carrying a daemon error body still counts as a successful call. The error comes back as
  // a response variant.
  ASSERT_TRUE(response.ok()) << response.error().message;
  const auto* error = std::get_if<DaemonResponse::Error>(&response->value);
  ASSERT_NE(error, nullptr) << json::debug_string(*response);
  EXPECT_EQ(error->payload.code, QelErrorCode::MemberNotFound);
  EXPECT_EQ(error->payload.message, "member bob is not in team core\n  Recovery: x");
  EXPECT_EQ(running->fake->log().requests.size(), 1u);
}

TEST(DaemonTransportSend, BlockingCallsFromSeveralThreadsEachGetTheirReply) {
  // Four scripted replies, one for each concurrent call, so no call runs out of steps.
  std::vector<FakeStep> steps(4, reply(200, std::string(kListReply)));
  auto running = start(steps);
  ASSERT_TRUE(running->fake && running->transport);
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 4; ++i) {
    // The lambda captures running by reference. This holds because every future is waited on
    // below, before running goes out of scope.
    calls.push_back(std::async(std::launch::async, [&] {
      auto response = call_daemon_blocking(running->transport, dt::sample_request(DaemonRequestKind::List));
      return response.ok() && std::holds_alternative<DaemonResponse::List>(response->value);
    }));
  }
  // Each call must get a List reply, and the fake must have logged exactly four requests.
  for (auto& call : calls) EXPECT_TRUE(call.get());
  EXPECT_EQ(running->fake->log().requests.size(), 4u);
}

TEST(DaemonTransportSend, NoDaemonIsUnavailable) {
  Profile profile;  // no records at all
  // Making the transport still succeeds with no records. The failure only shows when a call is
  // made.
  auto transport = new_loopback_daemon_transport(profile.record_path(), 3250ms);
  ASSERT_TRUE(transport.ok());
  auto response = call_daemon_blocking(std::move(transport).value(), dt::sample_request(DaemonRequestKind::List));
  ASSERT_FALSE(response.ok());
  // With no daemon to reach, the call fails with DaemonUnavailable rather than returning an error
  // reply.
  EXPECT_EQ(response.error().code, QelErrorCode::DaemonUnavailable);
}

}  // namespace
}  // namespace qel::daemon

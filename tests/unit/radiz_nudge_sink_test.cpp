// The nudge sink and its host-nudge helpers: the time budget, the helper budget, the host's outcomes and close.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon_request_samples.hpp"
#include "eventually.hpp"
#include "injector_double.hpp"
#include "json/codec.hpp"
#include "platform/events.hpp"
#include "push_samples.hpp"
#include "radiz/nudge_sink.hpp"
#include "radiz_runtime_doubles.hpp"
#include "receiver_observer_double.hpp"

namespace qel::radiz {
namespace {

namespace events = platform::events;
using namespace std::chrono_literals;
using dt::agent;
using dt::team;
using testing::error_of;
using testing::eventually;
using testing::event_json;
using testing::EventCapture;
using testing::InjectorDouble;
using testing::RecordingObserver;

// Parses the shared sample event JSON, assuming it parses, and gives the nudge the body "b".
RadizNudge sample_nudge() {
  RadizNudge nudge;
  nudge.event = json::from_json<daemon::PostSendHookEvent>(event_json()).value();
  nudge.body = "b";
  return nudge;
}

// Builds the fields in the order the warning emits them: timeout_ms appears only when a timeout is
// given, and the maximum budget is always 8. A timeout with one helper in flight, for example,
// gives timeout_ms "250" and helper_budget_inflight "1".
std::vector<events::Field> helper_error_fields(std::string_view outcome, std::optional<std::uint64_t> timeout_ms,
                                               unsigned in_flight, const QelError& error) {
  std::vector<events::Field> fields = {{"subsystem", "qel_radiz.host_nudge"}, {"action", "inject_nudge"},
                                       {"outcome", std::string(outcome)}};
  if (timeout_ms) fields.push_back({"timeout_ms", std::to_string(*timeout_ms)});
  fields.push_back({"helper_budget_max", "8"});
  fields.push_back({"helper_budget_inflight", std::to_string(in_flight)});
  fields.push_back({"error_code", std::string(as_str(error.code))});
  fields.push_back({"error_message", error.message});
  return fields;
}

TEST(HostNudgeHelpers, SlowHostTimesOutAndItsLateResultIsDropped) {
  EventCapture capture;
  // The host sleeps 1000ms, four times the 250ms delivery deadline.
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Sleep, 1000ms);
  HostNudgeHelperInjector helpers(injector);
  const auto start = std::chrono::steady_clock::now();
  const QelError error = error_of(helpers.inject_nudge(sample_nudge()));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, QelError::make(QelErrorCode::WaitTimeout,
                                  "radiz host nudge injection exceeded the 250ms delivery deadline"));
  EXPECT_GE(waited, 240ms);
  EXPECT_LT(waited, 900ms);
  const auto warned = capture.with_message("radiz host nudge helper error");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, events::Level::Warn);
  EXPECT_EQ(warned[0].target, "qel_radiz::runtime");
  // One helper is counted in flight at warning time because the slow host call is still running.
  EXPECT_EQ(warned[0].fields, helper_error_fields("timeout", 250, 1, error));
  const std::string dropped = "radiz host nudge helper dropped its result because the bounded caller already timed out";
  // When the host call finally returns, about a second in, the helper thread logs once that it
  // dropped the result.
  eventually([&] { return !capture.with_message(dropped).empty(); }, 3000ms);
  const auto late = capture.with_message(dropped);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].level, events::Level::Debug);
  EXPECT_EQ(late[0].thread_name, "qel-radiz-host-nudge");
  EXPECT_EQ(late[0].fields, (std::vector<events::Field>{{"timeout_ms", "250"}}));
  // The host call ran to completion despite the timeout.
  EXPECT_EQ(injector->finished(), 1);
  // The slot comes back only after the late helper has finished.
  eventually([&] { return helpers.budget().in_flight.load() == 0; }, 1000ms);
  EXPECT_EQ(helpers.budget().in_flight.load(), 0u);
}

TEST(HostNudgeHelpers, BudgetOfEightHelpers) {
  EventCapture capture;
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::BlockUntilReleased);
  HostNudgeHelperInjector helpers(injector);
  // Each blocked host call times out but keeps its helper, so the eight slots fill one by one.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(error_of(helpers.inject_nudge(sample_nudge())).code, QelErrorCode::WaitTimeout);
  // Waits until all eight helpers have reached the host, so every slot is surely held.
  eventually([&] { return injector->calls() >= 8; }, 1000ms);
  const auto start = std::chrono::steady_clock::now();
  // The ninth nudge is refused at once without a helper or a host call.
  const QelError exhausted = error_of(helpers.inject_nudge(sample_nudge()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(exhausted, QelError::make(QelErrorCode::WaitTimeout,
                                      "radiz host nudge helper budget is exhausted at 8 in-flight helpers"));
  EXPECT_EQ(injector->calls(), 8);
  const auto warned = capture.with_message("radiz host nudge helper error");
  // Nine warnings: eight timeouts plus the exhaustion, which has no timeout_ms field and reports 8
  // in flight.
  ASSERT_EQ(warned.size(), 9u);
  EXPECT_EQ(warned.back().fields, helper_error_fields("helper_budget_exhausted", std::nullopt, 8, exhausted));
  // Unblocks the eight host calls so their helpers end and give their slots back.
  injector->release();
  eventually([&] { return helpers.budget().in_flight.load() == 0; }, 3000ms);
  EXPECT_EQ(helpers.budget().in_flight.load(), 0u);
}

TEST(HostNudgeHelpers, OutcomesOfTheHost) {
  const QelError disconnected = QelError::make(
      QelErrorCode::InternalError, "radiz host nudge helper disconnected before returning a delivery result");
  struct Case {
    InjectorDouble::Behaviour behaviour;
    std::optional<QelError> expected;  // none: delivered
    std::vector<std::string> observed;
  };
  const std::vector<Case> cases = {
      {InjectorDouble::Behaviour::Return, std::nullopt, {"delivered"}},
      {InjectorDouble::Behaviour::Fail,
       QelError{QelErrorCode::InternalError, "Python radiz nudge callback failed", std::string("boom")},
       {"failed inject_nudge QEL_INTERNAL_ERROR"}},
      {InjectorDouble::Behaviour::Throw, disconnected, {"failed inject_nudge QEL_INTERNAL_ERROR"}},
  };
  for (const auto& c : cases) {
    auto injector = std::make_shared<InjectorDouble>(c.behaviour);
    auto helpers = std::make_shared<HostNudgeHelperInjector>(injector);
    auto observer = std::make_shared<RecordingObserver>();
    // The sink delivers through the helper injector, checks targets against the ann@core session
    // snapshot, and reports each outcome to the observer.
    const NudgeSinkContext sink{helpers, std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann")), observer};
    const auto nudge = sample_nudge();
    // The target matches the snapshot, so every case here reaches the host.
    auto result = deliver_post_send_event(
        sink, RadizDelivery{nudge.event, {PostSendHookTarget::Radiz{agent("ann"), team("core")}}, "b",
                            wire::NudgeKind::Steer});
    if (c.expected) {
      EXPECT_EQ(error_of(std::move(result)), *c.expected);
    } else {
      EXPECT_TRUE(result.ok());
    }
    EXPECT_EQ(observer->calls(), c.observed);
    eventually([&] { return helpers->budget().in_flight.load() == 0; }, 1000ms);
    EXPECT_EQ(helpers->budget().in_flight.load(), 0u);
  }
}

TEST(HostNudgeHelpers, HelperThatCannotStartFailsTheDeliveryAndGivesItsSlotBack) {
  // Only the host-nudge helper thread fails to spawn in this scope.
  const testing::RuntimeHooksScope hooks(false, std::string(kHostNudgeThreadName));
  EventCapture capture;
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
  auto helpers = std::make_shared<HostNudgeHelperInjector>(injector);
  auto observer = std::make_shared<RecordingObserver>();
  const NudgeSinkContext sink{helpers, std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann")), observer};
  const auto nudge = sample_nudge();
  const QelError error = error_of(deliver_post_send_event(
      sink, RadizDelivery{nudge.event, {PostSendHookTarget::Radiz{agent("ann"), team("core")}}, "b",
                          wire::NudgeKind::Steer}));
  // A spawn failure is an InternalError reported to the observer; the host is never called, the
  // slot is returned, and no helper warning is logged.
  EXPECT_EQ(error, QelError::make(QelErrorCode::InternalError, "failed to spawn radiz host nudge helper"));
  EXPECT_EQ(observer->calls(), (std::vector<std::string>{"failed inject_nudge QEL_INTERNAL_ERROR"}));
  EXPECT_EQ(injector->calls(), 0);
  EXPECT_EQ(helpers->budget().in_flight.load(), 0u);
  EXPECT_TRUE(capture.with_message("radiz host nudge helper error").empty());
}

TEST(HostNudgeHelpers, NothingReachesTheHostAfterClose) {
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
  HostNudgeHelperInjector helpers(injector);
  EXPECT_TRUE(helpers.inject_nudge(sample_nudge()).ok());
  // After close, later nudges are refused with DaemonUnavailable before reaching the host.
  helpers.close();
  EXPECT_EQ(error_of(helpers.inject_nudge(sample_nudge())),
            QelError::make(QelErrorCode::DaemonUnavailable, "radiz receiver is closed; the nudge was not delivered"));
  EXPECT_EQ(injector->calls(), 1);
}

TEST(NudgeSink, RefusalsCallNothing) {
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
  auto observer = std::make_shared<RecordingObserver>();
  auto snapshot = std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann"));
  // Here the injector double serves as the sink's injector directly, with no helper layer, so any
  // call would show up on it.
  const NudgeSinkContext sink{injector, snapshot, observer};
  const auto event = sample_nudge().event;
  struct Case {
    PostSendHookTarget target;
    std::string message;
  };
  // A non-radiz target, a different team and a different agent are each refused as
  // MessageValidationFailed.
  const std::vector<Case> cases = {
      {{PostSendHookTarget::Other{"command"}}, "radiz receive hook received a non-radiz target"},
      {{PostSendHookTarget::Radiz{agent("ann"), team("other")}},
       "radiz receive hook received an event for a different recipient"},
      {{PostSendHookTarget::Radiz{agent("bob"), team("core")}},
       "radiz receive hook received an event for a different recipient"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(deliver_post_send_event(sink, RadizDelivery{event, c.target, "b", wire::NudgeKind::Steer})),
              QelError::make(QelErrorCode::MessageValidationFailed, c.message));
  }
  // Refused events reach neither the host nor the observer.
  EXPECT_EQ(injector->calls(), 0);
  EXPECT_TRUE(observer->calls().empty());
}

}  // namespace
}  // namespace qel::radiz

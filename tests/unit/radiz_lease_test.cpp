// The receiver lease: the daemon lease client, the bounded helper every lease
// call runs on, and the refresh schedule with its backoff, re-registration and
// displacement, against a scripted double and against the fake daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "daemon/daemon_client.hpp"
#include "daemon_request_samples.hpp"
#include "fake_daemon.hpp"
#include "platform/thread.hpp"
#include "profile_folder.hpp"
#include "radiz/receiver_lease.hpp"
#include "radiz_runtime_doubles.hpp"

namespace qel::radiz {
namespace {

using namespace std::chrono_literals;
using dt::agent;
using dt::team;
using testing::EventCapture;
using testing::RuntimeHooksScope;
using testing::ScriptedLeaseClient;

// Produces the full text that an unexpected-reply error carries, so an expected QelError can be
// built directly with std::nullopt as its third field and compared whole against the client's
// result.
std::string with_recovery(QelErrorCode code, std::string_view text) { return message_with_recovery(code, text); }

// Every daemon-side error in these tests has the same message, so cases differ only by code, and
// an equality check shows the client passed the daemon's error through unchanged.
QelError daemon_error(QelErrorCode code) { return QelError::make(code, "from the daemon"); }

// ---- the daemon lease client over a transport ------------------------------

// A transport that answers every request with one fixed result.
class FixedTransport final : public daemon::DaemonTransport {
 public:
  // The answer function runs again on each send, so each call gets a freshly built response rather
  // than one shared value.
  explicit FixedTransport(std::function<Result<daemon::DaemonResponse>()> answer) : answer_(std::move(answer)) {}
  // The request is ignored, so these tests check only how the client reads a reply, not what it
  // sends.
  Result<daemon::DaemonResponse> send(daemon::DaemonTransportRequest) const override { return answer_(); }

 private:
  std::function<Result<daemon::DaemonResponse>()> answer_;
};

// One scripted transport answer paired with the outcome refresh_radiz_receiver must produce for
// it.
struct ReplyCase {
  const char* name;
  std::function<Result<daemon::DaemonResponse>()> answer;
  std::optional<QelError> expected;  // none: success
};

// Refresh accepts only a RadizReceiverRefresh reply; a daemon Error reply and a transport failure
// come back as the same QelError, and any other reply kind becomes MessageValidationFailed naming
// the route and the variant it got.
TEST(RadizLeaseClient, RefreshTakesItsOwnReplyKindAndPassesErrorsThrough) {
  using R = daemon::DaemonResponse;
  const QelError transport_error = QelError::make(QelErrorCode::DaemonUnavailable, "connection refused");
  const std::vector<ReplyCase> cases = {
      {"own kind", [] { return R{R::RadizReceiverRefresh{}}; }, std::nullopt},
      {"daemon error reply", [] { return R{R::Error{daemon_error(QelErrorCode::RadizReceiverNotOwner)}}; },
       daemon_error(QelErrorCode::RadizReceiverNotOwner)},
      {"transport error", [&] { return Result<R>(transport_error); }, transport_error},
      {"another kind", [] { return R{R::RadizReceiverRegister{}}; },
       QelError{QelErrorCode::MessageValidationFailed,
                with_recovery(QelErrorCode::MessageValidationFailed,
                              "transport returned an unexpected response for `radiz receiver refresh`: "
                              "RadizReceiverRegister"),
                std::nullopt}},
  };
  // Each case gets a fresh client over a fresh transport, so no answer leaks from one case into
  // the next.
  for (const auto& c : cases) {
    DaemonLeaseClient client(std::make_shared<FixedTransport>(c.answer));
    auto result = client.refresh_radiz_receiver(team("core"), agent("ann"), dt::generation());
    testing::expect_outcome(result, c.expected, c.name);
  }
}

// The transport replies with a kind that register and unregister do not expect, so both fail, and
// each message must name that call's own label rather than a shared one.
TEST(RadizLeaseClient, EachCallChecksItsOwnReplyLabel) {
  using R = daemon::DaemonResponse;
  DaemonLeaseClient client(std::make_shared<FixedTransport>([] { return R{R::RuntimeViewReloaded{}}; }));
  const auto text = [](std::string_view label) {
    return with_recovery(QelErrorCode::MessageValidationFailed,
                         "transport returned an unexpected response for `" + std::string(label) +
                             "`: RuntimeViewReloaded");
  };
  // The address, capability and generation have no effect here because FixedTransport never reads
  // the request.
  auto registered = client.register_radiz_receiver(team("core"), agent("ann"), daemon::SocketAddress{"127.0.0.1", 4100},
                                                   dt::capability(), dt::generation());
  auto unregistered = client.unregister_radiz_receiver(team("core"), agent("ann"), dt::generation());
  ASSERT_FALSE(registered.ok());
  ASSERT_FALSE(unregistered.ok());
  EXPECT_EQ(registered.error().message, text("radiz receiver register"));
  EXPECT_EQ(unregistered.error().message, text("radiz receiver unregister"));
}

// ---- the bounded helper ------------------------------------------------------

TEST(RadizLeaseCall, HelperOutcomesBecomeTheirErrors) {
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
    std::optional<QelError> expected;
  };
  // The "fails" case returns this error, and the helper must hand it back unchanged rather than
  // wrap it.
  const QelError own = daemon_error(QelErrorCode::RadizReceiverNotRegistered);
  const std::vector<Case> cases = {
      {"returns", [] { return Result<void>(); }, std::nullopt},
      {"fails", [&] { return Result<void>(own); }, own},
      {"too slow",
       [] {
         // Sleeps three times the one-second deadline, so the helper must give up with WaitTimeout
         // instead of waiting for the call to return.
         std::this_thread::sleep_for(3s);
         return Result<void>();
       },
       QelError::make(QelErrorCode::WaitTimeout, "radiz lease_refresh exceeded the 1s bounded deadline")},
      {"throws", []() -> Result<void> { throw std::runtime_error("boom"); },
       QelError::make(QelErrorCode::DaemonUnavailable,
                      "radiz lease_refresh helper disconnected before returning a result")},
  };
  // Every case is timed, and all must finish under 2.5s, which shows the too-slow case returns at
  // the deadline while its call is still sleeping.
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // kLeaseRefreshLabel shows up as "lease_refresh" in the timeout and disconnect messages, and
    // an exception thrown by the call becomes a DaemonUnavailable disconnect rather than escaping.
    auto result = run_lease_call(kLeaseRefreshLabel, c.call);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << c.name;
    testing::expect_outcome(result, c.expected, c.name);
  }
}

TEST(RadizLeaseCall, RunsOnANamedHelperAndFailsWhenNoThreadCanBeMade) {
  std::string seen;
  ASSERT_TRUE(run_lease_call(kLeaseAnnounceLabel, [&] {
                // Reads the thread name from inside the call, proving the call runs on the named
                // helper thread and not on the caller's.
                seen = platform::current_thread_name();
                return Result<void>();
              }).ok());
  EXPECT_EQ(seen, "qel-radiz-lease-call");

  // Within this scope, spawning a thread with this name fails, as the expected spawn error below
  // shows.
  RuntimeHooksScope hooks(false, "qel-radiz-lease-call");
  bool ran = false;
  auto result = run_lease_call(kLeaseAnnounceLabel, [&] {
    ran = true;
    return Result<void>();
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), QelError::make(QelErrorCode::DaemonUnavailable,
                                           "failed to spawn radiz lease_announce helper"));
  // The call never ran, so a failed spawn does not fall back to running it on the caller's thread.
  EXPECT_FALSE(ran);
}

// ---- the refresh schedule -----------------------------------------------------

// Records what the refresh ticks report.
struct RecordingReport final : LeaseRefreshReport {
  std::vector<std::string> outcomes;
  std::vector<QelErrorCode> failures;
  // Only the code is kept, which is all the backoff and fake-daemon tests compare.
  void refresh_failed(const QelError& error) override { failures.push_back(error.code); }
  // Receives one string per tick that did something, such as "ok", "error" or "displaced", in tick
  // order.
  void refresh_outcome(std::string_view outcome) override { outcomes.emplace_back(outcome); }
};

LeaseAnnouncement announcement(std::function<Result<daemon::SocketAddress>()> address = [] {
  return Result<daemon::SocketAddress>(daemon::SocketAddress{"127.0.0.1", 4100});
}) {
  return LeaseAnnouncement{team("core"), agent("ann"), dt::capability(), dt::generation(), std::move(address)};
}

// Moves the clock to the schedule's due instant and runs one tick.
void tick(RuntimeHooksScope& clock, ReceiverLease& lease, LeaseRefreshSchedule& schedule, LeaseRefreshReport& report) {
  // Setting the hooked clock exactly to next_due makes every tick due, and afterwards next_due
  // minus now reads out the chosen wait directly.
  clock.set(schedule.next_due);
  lease.refresh(schedule, report);
}

TEST(RadizReceiverLease, RefreshesOncePerSecondAfterTheAnnouncement) {
  // A hooked clock that only moves when the test sets or advances it, so schedule waits can be
  // compared exactly.
  RuntimeHooksScope clock(true);
  auto client = std::make_shared<ScriptedLeaseClient>();
  RecordingReport report;
  {
    ReceiverLease lease(announcement(), client);
    ASSERT_TRUE(lease.announce().ok());
    EXPECT_TRUE(lease.registered());
    auto schedule = LeaseRefreshSchedule::starting_now();
    EXPECT_EQ(schedule.next_due - clock.now(), 1s);
    // At 999ms the schedule is still 1ms short of due, so the refresh below must make no call and
    // report nothing.
    clock.advance(999ms);
    lease.refresh(schedule, report);  // not due yet
    EXPECT_EQ(client->routes(), (std::vector<std::string>{"register"}));
    tick(clock, lease, schedule, report);
    // A successful tick schedules the next one exactly one second after it.
    EXPECT_EQ(schedule.next_due - clock.now(), 1s);
    tick(clock, lease, schedule, report);
  }
  EXPECT_EQ(client->routes(), (std::vector<std::string>{"register", "refresh", "refresh", "unregister"}));
  EXPECT_EQ(report.outcomes, (std::vector<std::string>{"ok", "ok"}));
}

TEST(RadizReceiverLease, NotRegisteredLeadsToARegisterAtTheNextTick) {
  RuntimeHooksScope clock(true);
  auto client = std::make_shared<ScriptedLeaseClient>();
  // The first answer lets the announce register succeed and the second makes the first refresh
  // fail with NotRegistered; later calls succeed, as the outcomes show.
  client->answer({{}, daemon_error(QelErrorCode::RadizReceiverNotRegistered)});
  RecordingReport report;
  {
    ReceiverLease lease(announcement(), client);
    ASSERT_TRUE(lease.announce().ok());
    auto schedule = LeaseRefreshSchedule::starting_now();
    tick(clock, lease, schedule, report);
    // NotRegistered clears the registered flag, so the next tick sends a register instead of a
    // refresh. That register reports "ok", and the tick after it refreshes again.
    EXPECT_FALSE(lease.registered());
    tick(clock, lease, schedule, report);
    EXPECT_TRUE(lease.registered());
    tick(clock, lease, schedule, report);
  }
  EXPECT_EQ(client->routes(), (std::vector<std::string>{"register", "refresh", "register", "refresh", "unregister"}));
  EXPECT_EQ(report.outcomes, (std::vector<std::string>{"error", "ok", "ok"}));
  // Only the NotRegistered refresh is reported as a failure; the re-registration and the refreshes
  // that follow report none.
  EXPECT_EQ(report.failures, std::vector<QelErrorCode>{QelErrorCode::RadizReceiverNotRegistered});
}

TEST(RadizReceiverLease, DisplacedEndsEveryCallButTheUnregister) {
  RuntimeHooksScope clock(true);
  auto client = std::make_shared<ScriptedLeaseClient>();
  // The register succeeds, and the first refresh is told the lease now belongs to someone else.
  client->answer({{}, daemon_error(QelErrorCode::RadizReceiverNotOwner)});
  RecordingReport report;
  {
    ReceiverLease lease(announcement(), client);
    ASSERT_TRUE(lease.announce().ok());
    auto schedule = LeaseRefreshSchedule::starting_now();
    tick(clock, lease, schedule, report);
    EXPECT_TRUE(lease.displaced());
    // A displaced tick waits one second, not a backoff step.
    EXPECT_EQ(schedule.next_due - clock.now(), 1s);
    tick(clock, lease, schedule, report);
    EXPECT_EQ(schedule.next_due - clock.now(), 1s);  // a displaced tick resets the backoff
    // Displaced ticks make no daemon call, yet each still reports "ok", as the outcome list shows.
    tick(clock, lease, schedule, report);
  }
  // No refresh follows displacement, but the unregister is still sent when the lease is destroyed.
  EXPECT_EQ(client->routes(), (std::vector<std::string>{"register", "refresh", "unregister"}));
  EXPECT_EQ(report.outcomes, (std::vector<std::string>{"displaced", "ok", "ok"}));
}

TEST(RadizReceiverLease, FailuresBackOffDoublingToThirtySecondsAndSuccessResets) {
  RuntimeHooksScope clock(true);
  auto client = std::make_shared<ScriptedLeaseClient>();
  const QelError down = daemon_error(QelErrorCode::DaemonUnavailable);
  // Eight failures cover the announce register plus the first seven ticks, and the ninth answer
  // lets the eighth tick succeed.
  client->answer({down, down, down, down, down, down, down, down, {}});  // register fails at bind, then 7 ticks
  RecordingReport report;
  ReceiverLease lease(announcement(), client);
  // The failed announce leaves the lease unregistered, so every tick below tries register instead
  // of refresh.
  ASSERT_FALSE(lease.announce().ok());
  auto schedule = LeaseRefreshSchedule::starting_now();
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < 8; ++i) {
    tick(clock, lease, schedule, report);
    waits.push_back(schedule.next_due - clock.now());
  }
  // Failed ticks wait 1, 2, 4, 8 and 16 seconds; the next doubling, 32, is capped at 30 and stays
  // there, and the first success resets the wait to one second.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 1s}));
  EXPECT_TRUE(lease.registered());
  // Nine registers, one from announce and eight from ticks, with no unregister because the lease
  // is still alive at this check.
  EXPECT_EQ(client->routes(), std::vector<std::string>(9, "register"));
}

TEST(RadizReceiverLease, UnreadableListenerAddressFailsTheAnnouncementWithoutACall) {
  auto client = std::make_shared<ScriptedLeaseClient>();
  const QelError unresolved = QelError::make(QelErrorCode::DaemonUnavailable, "no address");
  {
    // The resolver fails, so announce returns that exact error and sends no register.
    ReceiverLease lease(announcement([&] { return Result<daemon::SocketAddress>(unresolved); }), client);
    auto result = lease.announce();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), unresolved);
    EXPECT_FALSE(lease.registered());
  }
  // The destructor sends unregister even for a lease that never registered.
  EXPECT_EQ(client->routes(), std::vector<std::string>{"unregister"});
}

TEST(RadizReceiverLease, FailedUnregisterIsOneDebugEvent) {
  EventCapture capture;
  auto client = std::make_shared<ScriptedLeaseClient>();
  const QelError refused = daemon_error(QelErrorCode::RadizReceiverNotOwner);
  // Announce is never called here, so this single answer is the one the destructor's unregister
  // receives.
  client->answer({refused});
  { ReceiverLease lease(announcement(), client); }
  const auto events = capture.of("qel_radiz::runtime::lease_client");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, platform::events::Level::Debug);
  EXPECT_EQ(events[0].message, "radiz receiver lease unregister did not complete");
  using F = platform::events::Field;
  EXPECT_EQ(events[0].fields, (std::vector<F>{{"subsystem", "qel_radiz.receiver_loop"},
                                              {"action", "unregister_radiz_receiver"},
                                              {"outcome", "best_effort_failure"},
                                              {"error_code", "QEL_RADIZ_RECEIVER_NOT_OWNER"},
                                              {"error_message", refused.message}}));
}

// ---- against the fake daemon ----------------------------------------------------

struct FakeLeaseDaemon {
  testing::Profile profile;
  std::unique_ptr<testing::FakeDaemon> fake;
  std::shared_ptr<const RadizLeaseClient> client;

  // The leases string is handed to the fake daemon as its lease behaviour; the hang test passes
  // {"action":"hang"} to make it stop answering.
  explicit FakeLeaseDaemon(std::string leases = "{}") {
    testing::FakeDaemonOptions options;
    // The fake is given the profile's daemon dir, and the transport is opened from the same
    // profile's record path.
    options.records_daemon_dir = profile.daemon_dir();
    options.leases = std::move(leases);
    std::string error;
    fake = testing::FakeDaemon::start(options, &error);
    // EXPECT rather than ASSERT because this is a constructor; each test checks that fake and
    // client are set before using them.
    EXPECT_NE(fake, nullptr) << error;
    // The transport waits up to 3250ms, longer than the lease helper's one-second deadline, so
    // against a hanging daemon that deadline ends each call.
    auto transport = daemon::new_loopback_daemon_transport(profile.record_path(), 3250ms);
    EXPECT_TRUE(transport.ok());
    if (transport.ok()) client = std::make_shared<DaemonLeaseClient>(std::move(transport).value());
  }

  [[nodiscard]] std::vector<std::string> routes() const {
    std::vector<std::string> out;
    // Each recorded call becomes route plus HTTP status, for example "refresh 404".
    for (const auto& call : fake->lease_calls()) out.push_back(call.route + " " + std::to_string(call.status));
    return out;
  }
};

TEST(RadizReceiverLease, KeepsItsLeaseWithTheFakeDaemon) {
  FakeLeaseDaemon daemon;
  ASSERT_TRUE(daemon.fake && daemon.client);
  RuntimeHooksScope clock(true);
  RecordingReport report;
  {
    ReceiverLease lease(announcement(), daemon.client);
    ASSERT_TRUE(lease.announce().ok());
    // A direct lookup that the fake records alongside the lease calls, used to check that register
    // sent this endpoint and capability.
    auto lookup = daemon.fake->call("POST", "/v1/qel/radiz/receiver/lookup", R"({"team":"core","agent":"ann"})");
    EXPECT_NE(lookup.body.find(R"("endpoint": "127.0.0.1:4100", "capability": ")" DT_CAPABILITY "\""),
              std::string::npos)
        << lookup.body;
    auto schedule = LeaseRefreshSchedule::starting_now();
    tick(clock, lease, schedule, report);
    // Makes the fake forget the lease, so the next refresh is rejected and the tick after it
    // registers again.
    EXPECT_EQ(daemon.fake->call("POST", "/fake/leases/forget", "core ann").status, 200);
    tick(clock, lease, schedule, report);  // 128
    tick(clock, lease, schedule, report);  // registers again
    // Makes the fake treat the lease as displaced, so the next refresh is refused and later ticks
    // make no call.
    EXPECT_EQ(daemon.fake->call("POST", "/fake/leases/displace", "core ann").status, 200);
    tick(clock, lease, schedule, report);  // 127
    tick(clock, lease, schedule, report);  // no call
  }
  // The unregister after displacement is refused too, and destruction carries on regardless.
  EXPECT_EQ(daemon.routes(), (std::vector<std::string>{"register 200", "lookup 200", "refresh 200", "refresh 404",
                                                       "register 200", "refresh 409", "unregister 409"}));
  EXPECT_EQ(report.outcomes, (std::vector<std::string>{"ok", "error", "ok", "displaced", "ok"}));
}

TEST(RadizReceiverLease, ADaemonThatNeverAnswersCostsOneSecondPerTickAndBacksOff) {
  FakeLeaseDaemon daemon(R"({"action":"hang"})");
  ASSERT_TRUE(daemon.fake && daemon.client);
  RuntimeHooksScope clock(true);
  RecordingReport report;
  // This lease never announces, so each tick tries to register against the hanging daemon.
  ReceiverLease lease(announcement(), daemon.client);
  auto schedule = LeaseRefreshSchedule::starting_now();
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < 6; ++i) {
    const auto start = std::chrono::steady_clock::now();
    tick(clock, lease, schedule, report);
    const auto spent = std::chrono::steady_clock::now() - start;
    // At least 900ms per tick shows the tick waited for the lease deadline, and the upper bound
    // shows it did not wait for the longer transport timeout.
    EXPECT_GE(spent, 900ms);
    EXPECT_LT(spent, 2500ms);
    waits.push_back(schedule.next_due - clock.now());
  }
  // A hanging daemon gives the same doubling with a 30s cap as a daemon that answers with errors.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 30s}));
  EXPECT_EQ(report.failures, std::vector<QelErrorCode>(6, QelErrorCode::WaitTimeout));
  EXPECT_EQ(daemon.fake->lease_calls().size(), 6u);
  // Switches the fake back to replying before the lease is destroyed at the end of the test, so
  // the destructor's unregister gets an answer.
  EXPECT_EQ(daemon.fake->call("POST", "/fake/leases/behaviour", R"({"action":"reply"})").status, 200);
}

}  // namespace
}  // namespace qel::radiz

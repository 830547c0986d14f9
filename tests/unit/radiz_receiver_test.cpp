// The radiz receiver end to end: activation, the receive loop with its lease,
// pushes, recovery and circuit, and close within its deadlines, against the
// fake daemon or a scripted lease client.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "daemon/daemon_client.hpp"
#include "daemon_request_samples.hpp"
#include "fake_daemon.hpp"
#include "injector_double.hpp"
#include "profile_folder.hpp"
#include "radiz/receiver_lifecycle.hpp"
#include "radiz_runtime_doubles.hpp"
#include "temp_folder.hpp"
#include "event_fields.hpp"

namespace qel::radiz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dt::agent;
using dt::team;
using testing::EventCapture;
using testing::RuntimeHooksScope;
using testing::ScriptedLeaseClient;

// A workspace folder removed at the end.
struct Workspace {
  // The folder member is declared before root, so it is built first and root can refer to the path
  // it holds; root lives only as long as this Workspace.
  testing::TempFolder folder{"qel-workspace"};
  const std::filesystem::path& root = folder.path();
  // Tests create a directory at this path to make every rebind fail, and remove it so that rebinds
  // can succeed again.
  [[nodiscard]] std::filesystem::path legacy_file() const { return root / ".qel/radiz/core/ann.json"; }
  // Options for receiver ann of team core, rooted at this workspace, with the last option left
  // empty.
  [[nodiscard]] RadizReceiverOptions options() const { return {root, team("core"), agent("ann"), std::nullopt}; }
};

// Records every observer call as one line of text, and can hold the loop
// inside a lease refresh report for as long as the test wants.
class HoldingObserver final : public RadizReceiverObserver {
 public:
  // Each state change becomes a line "state <text>"; tests pick these out by their "state "
  // prefix.
  void on_state_changed(const RadizSnapshotCopy& s) override {
    add("state " + std::string(session_state_text(s.state)));
  }
  void record_delivered(const RadizSnapshotCopy&) override { add("delivered"); }
  // Failures read "failed <operation> <code>", for example "failed
  // radiz_receiver_recovery_circuit_open QEL_DAEMON_UNAVAILABLE".
  void record_failed(const RadizSnapshotCopy&, std::string_view operation, const QelError& error) override {
    add("failed " + std::string(operation) + " " + std::string(as_str(error.code)));
  }
  // The outcome line is added before any hold, so a test that sees the loop parked also finds that
  // report already in lines().
  void record_outcome(const RadizSnapshotCopy&, std::string_view operation, std::string_view outcome) override {
    add(std::string(operation) + " " + std::string(outcome));
    // Only the lease refresh and activation reports can be held; every other report returns at
    // once.
    if (operation == "refresh_receiver_lease" || operation == "activate_receiver_owner") {
      std::unique_lock<std::mutex> lock(mutex_);
      if (hold_ && operation == *hold_) {
        held_ = true;
        changed_.notify_all();
        // The reporting thread, which is the receive loop, parks here with mutex_ released until
        // release() clears hold_; a parked loop is how tests keep readiness or a join from
        // finishing within its deadline.
        changed_.wait(lock, [&] { return !hold_; });
      }
    }
  }

  // The next report of this operation blocks the loop until release().
  void hold(std::string operation) {
    // Resetting held_ stops an earlier hold from satisfying the next wait_held.
    const std::lock_guard<std::mutex> lock(mutex_);
    hold_ = std::move(operation);
    held_ = false;
  }
  // Returns false when the armed operation was not reported within wait.
  bool wait_held(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return held_; });
  }
  void release() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Clearing hold_ under the lock makes the parked predicate true, and it also disarms any
      // report that comes later.
      hold_.reset();
    }
    changed_.notify_all();
  }

  // Returns a copy, so callers can scan it while the loop goes on appending.
  [[nodiscard]] std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Counts exact whole-line matches, such as "rebind_receiver_owner ok".
  [[nodiscard]] std::size_t count(std::string_view line) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }

 private:
  void add(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> hold_;
  bool held_ = false;
  std::vector<std::string> lines_;
};

// Counts the entries of /proc/self/fd, which include the descriptor the directory walk itself
// holds; that extra one is present in every call, so counts compare evenly.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.path().empty() ? 0 : 1;
  return n;
}

// One entry of /proc/self/task per thread, so 1 means only the test's main thread is left.
std::size_t live_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A push request for ann@core from bob@core.
std::string push_request(std::string_view recipient_team = "core") {
  // The recipient is ann, and only the recipient team varies; passing "ops" yields an event meant
  // for someone else.
  return R"({"event":{"sender":"bob","sender_team":"core","recipient":"ann","recipient_team":")" +
         std::string(recipient_team) +
         R"(","message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","description":"review the plan","requires_ack":false,)"
         R"("is_ack":false},"kind":"queue","rendered_nudge":"new work from bob"})";
}

// The outer team and agent stay core and ann even when the inner event names another team, which
// is how the test reaches the different-recipient rejection.
std::string push_body(std::string_view recipient_team = "core") {
  return R"({"team":"core","agent":"ann","request":)" + push_request(recipient_team) + "}";
}

// ---- activation, lease and pushes against the fake daemon -----------------

struct FakeSession {
  // The profile supplies the daemon directory, the record path and the environment for activation.
  testing::Profile profile;
  Workspace workspace;
  std::unique_ptr<testing::FakeDaemon> fake;
  std::shared_ptr<const daemon::DaemonTransport> transport;
  std::shared_ptr<testing::InjectorDouble> injector =
      std::make_shared<testing::InjectorDouble>(testing::InjectorDouble::Behaviour::Return);

  // Non-fatal checks only; each test then checks with ASSERT_TRUE(session.fake &&
  // session.transport), because fatal assertions cannot be used in a constructor.
  FakeSession() {
    testing::FakeDaemonOptions options;
    options.records_daemon_dir = profile.daemon_dir();
    // The fake starts with an empty lease table, so the first route it records is the receiver's
    // register.
    options.leases = "{}";
    std::string error;
    fake = testing::FakeDaemon::start(options, &error);
    EXPECT_NE(fake, nullptr) << error;
    auto made = daemon::new_loopback_daemon_transport(profile.record_path(), 3250ms);
    EXPECT_TRUE(made.ok());
    // On failure transport stays null, and the test's ASSERT_TRUE stops it there.
    if (made.ok()) transport = std::move(made).value();
  }

  // Goes through the real activation path over the daemon transport; calling it again tries a
  // second activation for the same ann@core.
  Result<RadizReceiverHandle> activate() {
    return activate_radiz_receiver(transport, workspace.options(), injector, profile.env());
  }

  // Filters the fake's recorded lease calls by route: "register", "refresh" or "unregister".
  [[nodiscard]] std::vector<testing::FakeLeaseCall> calls(std::string_view route) const {
    std::vector<testing::FakeLeaseCall> out;
    for (auto& call : fake->lease_calls()) {
      if (call.route == route) out.push_back(std::move(call));
    }
    return out;
  }
};

// Falls back to the read error's message, so a failed comparison shows why the snapshot was
// unreadable.
std::string state_of(const RadizReceiverHandle& handle) {
  auto copy = read_session_snapshot(handle);
  return copy.ok() ? std::string(session_state_text(copy->state)) : copy.error().message;
}

TEST(RadizReceiver, ListensRegistersRefreshesEverySecondAndUnregistersAtClose) {
  FakeSession session;
  ASSERT_TRUE(session.fake && session.transport);
  auto handle = session.activate();
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  EXPECT_EQ(state_of(*handle), "listening");
  // Up to 6 s for three refreshes at roughly one a second.
  ASSERT_TRUE(testing::eventually([&] { return session.calls("refresh").size() >= 3; }, 6000ms));
  ASSERT_TRUE(close_radiz_receiver(std::move(handle).value()).ok());

  const auto calls = session.fake->lease_calls();
  // At least register, three refreshes and unregister.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls.front().route, "register");
  EXPECT_EQ(calls.back().route, "unregister");
  EXPECT_EQ(calls.back().status, 200);
  // Every call between the first and the last must be a successful refresh. The gap is measured
  // from the call before, so the first gap runs from register to the first refresh.
  for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].route, "refresh");
    EXPECT_EQ(calls[i].status, 200);
    const long gap = calls[i].millis - calls[i - 1].millis;
    EXPECT_GE(gap, 800) << i;
    EXPECT_LE(gap, 1800) << i;
  }
  // One owner generation for the whole life of the receiver, unregister included.
  for (const auto& call : calls) EXPECT_EQ(call.owner_generation, calls.front().owner_generation);
}

TEST(RadizReceiver, APushReachesTheInjectorAndTheDaemonReadsDelivered) {
  FakeSession session;
  ASSERT_TRUE(session.fake && session.transport);
  auto handle = session.activate();
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  const auto reply = session.fake->call("POST", "/fake/push", push_body());
  EXPECT_EQ(reply.status, 200);
  // The fake returns the delivery outcome as a JSON string.
  EXPECT_EQ(reply.body, R"("Delivered")");
  const auto nudges = session.injector->nudges();
  ASSERT_EQ(nudges.size(), 1u);
  EXPECT_EQ(nudges[0].body, "new work from bob");
  // The notice holds a fixed UTF-8 prefix, then "from bob@core", a newline and the description.
  EXPECT_EQ(nudges[0].notice_text, "\xF0\x9F\x93\xAC from bob@core\nreview the plan");

  // The outer target is still ann@core but the event names team ops; the HTTP status stays 200 and
  // the body carries an Error object instead.
  const auto other = session.fake->call("POST", "/fake/push", push_body("ops"));
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.body.find(R"({"Error":{"code":"QEL_MESSAGE_VALIDATION_FAILED","message":"radiz receive hook received an event for a different recipient)"),
            std::string::npos)
      << other.body;
  // The rejected event never reached the injector.
  EXPECT_EQ(session.injector->nudges().size(), 1u);
  ASSERT_TRUE(close_radiz_receiver(std::move(handle).value()).ok());
}

// Close tells the injector that its receiver is closed, and the handle, not
// the joined loop, is the last of the receiver to let go of it.
TEST(RadizReceiver, CloseTellsTheInjectorAndTheHandleLetsGoOfItLast) {
  FakeSession session;
  ASSERT_TRUE(session.fake && session.transport);
  auto handle = session.activate();
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  EXPECT_FALSE(session.injector->told_closed());
  // Closes in place, so the handle object still exists afterwards.
  ASSERT_TRUE(close_receiver(*handle).ok());
  EXPECT_TRUE(session.injector->told_closed());
  EXPECT_EQ(session.injector.use_count(), 2);  // this test's and the handle's
  { const RadizReceiverHandle released = std::move(handle).value(); }
  EXPECT_EQ(session.injector.use_count(), 1);
}

TEST(RadizReceiver, ForgottenLeaseIsRegisteredAgainAndADisplacedOneIsLeftAlone) {
  FakeSession session;
  ASSERT_TRUE(session.fake && session.transport);
  auto handle = session.activate();
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  ASSERT_TRUE(testing::eventually([&] { return !session.calls("refresh").empty(); }));
  // Removing the lease from the fake makes the next refresh find nothing.
  ASSERT_EQ(session.fake->call("POST", "/fake/leases/forget", "core ann").status, 200);
  // The loop answers the missing lease by registering again.
  ASSERT_TRUE(testing::eventually([&] { return session.calls("register").size() == 2; }));
  const auto after_forget = session.fake->lease_calls();
  ASSERT_GE(after_forget.size(), 2u);
  EXPECT_EQ(after_forget[after_forget.size() - 2].status, 404);  // the refresh that found nothing

  // Displacement makes the next refresh get 409, a lease now held by another owner.
  ASSERT_EQ(session.fake->call("POST", "/fake/leases/displace", "core ann").status, 200);
  ASSERT_TRUE(testing::eventually([&] {
    const auto refreshes = session.calls("refresh");
    return !refreshes.empty() && refreshes.back().status == 409;
  }));
  const std::size_t seen = session.fake->lease_calls().size();
  // 2.5 s covers more than two refresh periods, which run at about 1 s, so a loop that kept
  // refreshing or registering would show new calls.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(session.fake->lease_calls().size(), seen);  // neither refresh nor register
  ASSERT_TRUE(close_radiz_receiver(std::move(handle).value()).ok());
  const auto calls = session.fake->lease_calls();
  // The close adds exactly one call, the unregister.
  ASSERT_EQ(calls.size(), seen + 1);
  EXPECT_EQ(calls.back().route, "unregister");
}

TEST(RadizReceiver, RepeatedActivationsLeaveNoThreadDescriptorOrLockBehind) {
  FakeSession session;
  ASSERT_TRUE(session.fake && session.transport);
  {  // warm the transport's connection cache
    // The first cycle opens the transport's cached connection, so it is not counted as a leak
    // below.
    auto handle = session.activate();
    ASSERT_TRUE(handle.ok()) << handle.error().message;
    ASSERT_TRUE(close_radiz_receiver(std::move(handle).value()).ok());
  }
  // Waits until the warm-up's loop thread is gone before taking the baseline.
  ASSERT_TRUE(testing::eventually([&] { return live_threads() == 1; }));
  // Baseline taken after warm-up; five more cycles must not raise it.
  const std::size_t descriptors = open_descriptors();
  for (int i = 0; i < 5; ++i) {
    auto handle = session.activate();
    ASSERT_TRUE(handle.ok()) << handle.error().message;
    ASSERT_TRUE(close_radiz_receiver(std::move(handle).value()).ok());
  }
  EXPECT_TRUE(testing::eventually([&] { return live_threads() == 1; })) << live_threads();
  EXPECT_LE(open_descriptors(), descriptors);
  // The ownership lock is free: another owner takes it at once.
  auto again = session.activate();
  ASSERT_TRUE(again.ok()) << again.error().message;
  ASSERT_TRUE(close_radiz_receiver(std::move(again).value()).ok());
}

TEST(RadizReceiver, SecondActivationForTheSameReceiverFailsWithTheLoopsOwnError) {
  FakeSession session;
  ASSERT_TRUE(session.fake && session.transport);
  auto first = session.activate();
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto second = session.activate();
  // A second activation is refused while the first is still active.
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), QelError::make(QelErrorCode::RadizReceiverAlreadyActive, "receiver already active for ann@core"));
  // The refused activation leaves the first receiver listening.
  EXPECT_EQ(state_of(*first), "listening");
  ASSERT_TRUE(close_radiz_receiver(std::move(first).value()).ok());
}

// ---- recovery, circuit and stops, on the seam clock ---------------------------

struct SeamSession {
  // Drives start_receive_loop directly with a scripted lease client and a recording observer, and
  // no daemon at all.
  Workspace workspace;
  testing::Profile profile;
  // With no script given, every lease call succeeds.
  std::shared_ptr<ScriptedLeaseClient> lease = std::make_shared<ScriptedLeaseClient>();
  std::shared_ptr<HoldingObserver> observer = std::make_shared<HoldingObserver>();
  std::shared_ptr<testing::InjectorDouble> injector =
      std::make_shared<testing::InjectorDouble>(testing::InjectorDouble::Behaviour::Return);

  Result<RadizReceiverHandle> start() {
    return start_receive_loop(workspace.options(), injector, observer, lease, profile.env());
  }
};

// Hooks whose accept fails once when armed.
struct FailingAccept {
  // The counter is shared, so the test can arm failures after the hook has been copied into the
  // runtime hooks.
  std::shared_ptr<std::atomic<int>> failures = std::make_shared<std::atomic<int>>(0);
  std::function<std::optional<QelError>()> hook() const {
    return [failures = failures]() -> std::optional<QelError> {
      // Zero means the accept goes ahead normally. Each unit stored fails one accept, with
      // DaemonUnavailable.
      if (failures->load() == 0) return std::nullopt;
      failures->fetch_sub(1);
      return QelError::make(QelErrorCode::DaemonUnavailable, "failed while accepting radiz receiver connection");
    };
  }
};

TEST(RadizReceiver, AListenerFailureDegradesAndRebindsWithANewOwnerGeneration) {
  EventCapture capture;
  SeamSession session;
  FailingAccept accept;
  // Real clock; only the accept hook is replaced.
  RuntimeHooksScope hooks(false);
  hooks.change([&](detail::RuntimeHooks& h) { h.accept_failure = accept.hook(); });
  auto handle = session.start();
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  // Armed only after activation succeeded, so the failure hits the listening loop and not its
  // startup.
  accept.failures->store(1);
  ASSERT_TRUE(testing::eventually([&] { return session.observer->count("rebind_receiver_owner ok") == 1; }));
  ASSERT_TRUE(testing::eventually([&] { return state_of(*handle) == "listening"; }));
  ASSERT_TRUE(close_radiz_receiver(std::move(handle).value()).ok());

  std::vector<std::string> states;
  for (const auto& line : session.observer->lines()) {
    if (line.rfind("state ", 0) == 0) states.push_back(line);
  }
  // "closed" from the loop's end, the close, and the drop of the closed handle.
  EXPECT_EQ(states, (std::vector<std::string>{"state listening", "state degraded", "state listening", "state closed",
                                              "state closed", "state closed"}));
  const auto calls = session.lease->calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0].route, "register");
  // The search starts after the first call, so it finds the register made by the rebind.
  const auto second_register = std::find_if(calls.begin() + 1, calls.end(), [](const auto& c) { return c.route == "register"; });
  ASSERT_NE(second_register, calls.end());
  // The rebind must announce itself under a fresh owner generation.
  EXPECT_NE(second_register->owner_generation, calls[0].owner_generation);
  // The first lease was given up before the new one was announced.
  EXPECT_TRUE(std::any_of(calls.begin(), second_register, [&](const auto& c) {
    return c.route == "unregister" && c.owner_generation == calls[0].owner_generation;
  }));
  const auto warnings = capture.of("qel_radiz::runtime");
  ASSERT_FALSE(warnings.empty());
  // The first runtime warning comes from the poll that failed on accept.
  EXPECT_EQ(testing::field_value(warnings[0], "action"), "poll_radiz_receiver");
}

TEST(RadizReceiver, TheRecoveryCircuitOpensAfterThirtySeconds) {
  EventCapture capture;
  SeamSession session;
  // Manual clock, so recovery waits cost no real time and move the clock on by their length.
  RuntimeHooksScope clock(true);
  FailingAccept accept;
  clock.change([&](detail::RuntimeHooks& h) { h.accept_failure = accept.hook(); });

  auto handle = session.start();
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  // Makes the recovery keep failing until the circuit opens.
  std::filesystem::create_directories(session.workspace.legacy_file());  // every rebind fails
  accept.failures->store(1);
  ASSERT_TRUE(testing::eventually([&] { return session.observer->count("rebind_receiver_owner circuit_open") >= 1; }));
  // Lines are copied before the blocker is removed, so the circuit-open run is checked as it stood
  // then.
  const auto lines = session.observer->lines();
  std::filesystem::remove_all(session.workspace.legacy_file());
  // With the blocker gone the loop recovers once more.
  ASSERT_TRUE(testing::eventually([&] { return state_of(*handle) == "listening"; }));
  ASSERT_TRUE(close_radiz_receiver(std::move(handle).value()).ok());

  std::vector<std::string> outcomes;
  for (const auto& line : lines) {
    if (line.rfind("rebind_receiver_owner", 0) == 0 || line.rfind("failed", 0) == 0) outcomes.push_back(line);
  }
  // 23 cycles of three failed tries each (0.3 s of waits, 1 s pause) before
  // the 24th finds 30.2 s gone.
  std::vector<std::string> expected;
  // Each cycle takes 0.1 + 0.2 + 1.0 = 1.3 s, so 23 cycles come to 29.9 s, and the 24th cycle's
  // two waits reach 30.2 s. Each cycle reports one error and one retry, not one line per try.
  for (int cycle = 0; cycle < 23; ++cycle) {
    expected.push_back("rebind_receiver_owner error");
    expected.push_back("rebind_receiver_owner retry");
  }
  expected.push_back("rebind_receiver_owner error");
  expected.push_back("rebind_receiver_owner circuit_open");
  expected.push_back("failed radiz_receiver_recovery_circuit_open QEL_DAEMON_UNAVAILABLE");
  // Only the prefix is compared; lines after the circuit opened are ignored.
  ASSERT_GE(outcomes.size(), expected.size());
  outcomes.resize(expected.size());
  EXPECT_EQ(outcomes, expected);

  std::vector<std::string> actions;
  for (const auto& event : capture.of("qel_radiz::runtime")) {
    if (auto action = testing::field_value(event, "action")) actions.push_back(*action);
  }
  // "rearm" events after 1.6, 2.9, 5.5, 10.7 and 19.8 s, then the circuit.
  const std::vector<std::string> expected_actions = {"poll_radiz_receiver",  "rearm_radiz_receiver",
                                                     "rearm_radiz_receiver", "rearm_radiz_receiver",
                                                     "rearm_radiz_receiver", "rearm_radiz_receiver",
                                                     "radiz_receiver_recovery_circuit_open"};
  // Only the first seven runtime actions are compared.
  ASSERT_GE(actions.size(), expected_actions.size());
  actions.resize(expected_actions.size());
  EXPECT_EQ(actions, expected_actions);
}

TEST(RadizReceiver, AStopDuringEveryWaitOfRecoveryEndsTheLoopClosed) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds wait;
    bool rebinds_fail;
    // Counted among waits of the same length, because 100 ms waits occur both between tries and
    // after a rebind.
    int nth;  // which wait of that length
  };
  const std::vector<Case> cases = {
      {"between the first and second try", 100ms, true, 1},
      {"between the second and third try", 200ms, true, 1},
      {"between cycles", 1s, true, 1},
      {"circuit pause", 5s, true, 1},
      {"settle after a rebind", 100ms, false, 1},
  };
  // Each case gets a fresh session, hooks and clock.
  for (const auto& c : cases) {
    SeamSession session;
    FailingAccept accept;  // outlives the hooks that use it
    // Manual clock whose wait hook is replaced below.
    RuntimeHooksScope clock(true);
    auto in_wait = std::make_shared<std::atomic<bool>>(false);
    clock.change([&](detail::RuntimeHooks& hooks) {
      hooks.accept_failure = accept.hook();
      // This replaces the scope's default wait: it moves the clock on by the wait's length itself,
      // and on the nth wait of the case's length it flags in_wait and sleeps 300 ms of real time,
      // so that the close below arrives while the loop is inside that wait.
      hooks.wait = [&clock, c, in_wait, seen = std::make_shared<int>(0)](std::chrono::nanoseconds length) {
        clock.advance(length);
        if (length == c.wait && ++*seen == c.nth) {
          in_wait->store(true);
          std::this_thread::sleep_for(300ms);  // the test sends its stop meanwhile
        }
      };
    });
    auto handle = session.start();
    ASSERT_TRUE(handle.ok()) << c.name << handle.error().message;
    // Only the failing cases block rebinds; the settle case lets the rebind succeed and stops in
    // the wait after it.
    if (c.rebinds_fail) std::filesystem::create_directories(session.workspace.legacy_file());
    accept.failures->store(1);
    // A generous bound, because each case first runs recovery up to its chosen wait.
    ASSERT_TRUE(testing::eventually([&] { return in_wait->load(); }, 60000ms)) << c.name;
    const auto start = Clock::now();
    EXPECT_TRUE(close_receiver(*handle).ok()) << c.name;
    // The stop must end the loop within 2.5 s despite being sent mid-wait.
    EXPECT_LT(Clock::now() - start, 2500ms) << c.name;
    EXPECT_EQ(state_of(*handle), "closed") << c.name;
    const auto lines = session.observer->lines();
    // The loop's own final report must be the closed state.
    EXPECT_EQ(lines.back(), "state closed") << c.name;
  }
}

// ---- readiness, close and drop ------------------------------------------------

TEST(RadizReceiver, ALoopThatIsNotReadyInThreeSecondsFailsActivation) {
  SeamSession session;
  // The loop parks in its activation report, before readiness is signalled.
  session.observer->hold("activate_receiver_owner");
  std::thread releaser([&] {
    // The releaser keeps the loop parked 3.5 s after the hold, past the 3 s readiness limit.
    session.observer->wait_held(5000ms);
    std::this_thread::sleep_for(3500ms);
    session.observer->release();
  });
  // start waits for readiness and gives up at the deadline.
  auto handle = session.start();
  // Joined before the fatal assertions, because a std::thread still joinable at destruction ends
  // the program.
  releaser.join();
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error(), QelError::make(QelErrorCode::WaitTimeout,
                                           "radiz receiver readiness was not signaled within 3s; the receive loop is "
                                           "still running and has not bound its loopback endpoint (the receive loop "
                                           "stopped without reporting a failure)"));
}

TEST(RadizReceiver, CloseThatCannotJoinInFiveSecondsFailsAndADropThenOnlyWritesClosed) {
  EventCapture capture;
  SeamSession session;
  auto handle = session.start();
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  // Parks the loop in a refresh report, so close cannot join it.
  session.observer->hold("refresh_receiver_lease");
  ASSERT_TRUE(session.observer->wait_held(5000ms));
  const auto start = Clock::now();
  // A close that times out on the join must return an error rather than block.
  const Result<void> closed = close_receiver(*handle);
  const auto spent = Clock::now() - start;
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), QelError::make(QelErrorCode::DaemonUnavailable,
                                           "radiz receive loop shutdown exceeded the 5s join deadline"));
  // About the 5 s join deadline, with slack on both sides.
  EXPECT_GE(spent, 4500ms);
  EXPECT_LT(spent, 7000ms);
  EXPECT_EQ(state_of(*handle), "close_failed");
  const auto joins = capture.of("qel_radiz::runtime");
  const auto timed_out = std::find_if(joins.begin(), joins.end(), [](const auto& e) {
    return e.message == "radiz receive-loop join timed out; helper left detached after deadline";
  });
  ASSERT_NE(timed_out, joins.end());
  EXPECT_EQ(timed_out->level, platform::events::Level::Debug);
  // The timeout event carries exactly the timeout and the thread id.
  ASSERT_EQ(timed_out->fields.size(), 2u);
  EXPECT_EQ(testing::field_value(*timed_out, "timeout_ms"), "5000");
  const auto thread_id = testing::field_value(*timed_out, "thread_id");
  ASSERT_TRUE(thread_id.has_value());
  EXPECT_NE(*thread_id, "0");
  // Dropping the closed handle, while its loop still runs detached, only
  // writes "closed" again: nothing is left to stop, and nothing is logged.
  const std::shared_ptr<RadizSessionSnapshot> snapshot = handle->snapshot();
  { const RadizReceiverHandle dropped = std::move(*handle); }
  const auto state_now = [&] {
    auto copy = read_snapshot(*snapshot);
    return copy.ok() ? std::string(session_state_text(copy->state)) : copy.error().message;
  };
  EXPECT_EQ(state_now(), "closed");
  // The "qel_radiz" target gets no event from this drop; the join timeout above was logged under
  // "qel_radiz::runtime".
  EXPECT_TRUE(capture.of("qel_radiz").empty());
  // Lets the detached loop go on and end.
  session.observer->release();
  // The loop ends on its own later and writes its final state.
  EXPECT_TRUE(testing::eventually([&] { return state_now() == "closed"; }));
}

TEST(RadizReceiver, DroppingAHandleWhoseLoopCannotBeJoinedLogsTheFailure) {
  EventCapture capture;
  SeamSession session;
  {
    auto handle = session.start();
    ASSERT_TRUE(handle.ok()) << handle.error().message;
    session.observer->hold("refresh_receiver_lease");
    ASSERT_TRUE(session.observer->wait_held(5000ms));
  }
  // Released only after the drop, so the drop's own join had to time out.
  session.observer->release();
  const auto warnings = capture.of("qel_radiz");
  // Exactly one warning, from the failed drop cleanup.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, platform::events::Level::Warn);
  EXPECT_EQ(warnings[0].message, "radiz session drop cleanup failed");
  const QelError expected = QelError::make(QelErrorCode::DaemonUnavailable,
                                           "radiz receive loop shutdown exceeded the 5s join deadline");
  EXPECT_EQ(warnings[0].fields, (std::vector<platform::events::Field>{{"identity", "ann@core"},
                                                                      {"error_code", "QEL_DAEMON_UNAVAILABLE"},
                                                                      {"error_message", expected.message}}));
}

TEST(RadizReceiver, ActivationFailuresBeforeTheLoopRuns) {
  SeamSession session;
  {
    // Spawning a thread named qel-radiz-ann fails with resource_unavailable_try_again, and the
    // error carries that cause.
    RuntimeHooksScope hooks(false, "qel-radiz-ann");
    auto handle = session.start();
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error(),
              with_io_error_cause(QelError::make(QelErrorCode::DaemonUnavailable, "failed to spawn radiz receive loop"),
                                  std::make_error_code(std::errc::resource_unavailable_try_again)));
  }
  // Refused before any thread is made: a missing lease client, a broken
  // workspace configuration.
  std::vector<std::string> spawned;
  RuntimeHooksScope recording(false);
  recording.change([&spawned](detail::RuntimeHooks& hooks) {
    // Records every spawn attempt and lets it go ahead, so an empty list proves that the next two
    // starts failed before any thread was made.
    hooks.spawn_failure = [&spawned](std::string_view name) -> std::optional<std::error_code> {
      spawned.emplace_back(name);
      return std::nullopt;
    };
  });
  // A null lease client is refused with InternalError.
  auto without_lease_client =
      start_receive_loop(session.workspace.options(), session.injector, session.observer, nullptr, session.profile.env());
  // An unterminated table header, written only after the previous start, so that start saw an
  // unbroken workspace.
  std::ofstream(session.workspace.root / ".qel.toml") << "[qel\n";
  auto bad_configuration = session.start();
  ASSERT_FALSE(without_lease_client.ok());
  EXPECT_EQ(without_lease_client.error(),
            QelError::make(QelErrorCode::InternalError,
                           "radiz receive loop started without its injector, observer or lease client"));
  ASSERT_FALSE(bad_configuration.ok());
  EXPECT_EQ(bad_configuration.error().code, QelErrorCode::ConfigParseFailed);
  EXPECT_TRUE(spawned.empty());
  // Neither refused start reached the lease client.
  EXPECT_TRUE(session.lease->calls().empty());
}

}  // namespace
}  // namespace qel::radiz

// The receive-loop thread's bounded join.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "radiz/loop_thread.hpp"
#include "radiz_runtime_doubles.hpp"
#include "event_fields.hpp"

namespace qel::radiz {
namespace {

using namespace std::chrono_literals;

// Aborts the whole test binary if the loop thread cannot start, because every test here needs a
// running loop.
LoopThread spawn(LoopThread::Body body) {
  auto loop = LoopThread::spawn("qel-radiz-ann", std::move(body));
  if (!loop.ok()) std::abort();
  return std::move(loop).value();
}

// The body's empty optional joins as success, a returned error comes back unchanged, and a thrown
// exception becomes DaemonUnavailable "panicked".
TEST(RadizLoopJoin, CollectsTheLoopsOutcome) {
  struct Case {
    const char* name;
    LoopThread::Body body;
    std::optional<QelError> expected;
  };
  const QelError own = QelError::make(QelErrorCode::RadizReceiverAlreadyActive, "receiver already active for ann@core");
  const std::vector<Case> cases = {
      {"clean end", [] { return std::optional<QelError>(); }, std::nullopt},
      {"own error", [&] { return std::optional<QelError>(own); }, own},
      {"abnormal end", []() -> std::optional<QelError> { throw std::runtime_error("boom"); },
       QelError::make(QelErrorCode::DaemonUnavailable, "radiz receiver loop panicked")},
  };
  for (const auto& c : cases) testing::expect_outcome(join_receive_loop(spawn(c.body)), c.expected, c.name);
}

TEST(RadizLoopJoin, GivesUpAfterFiveSecondsAndStillCollectsTheLoopLater) {
  testing::EventCapture capture;
  // The flags live on the heap and are shared with the body because the loop keeps running after
  // the join gives up on it.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  LoopThread loop = spawn([release, ended] {
    while (!release->load()) std::this_thread::sleep_for(10ms);
    ended->store(true);
    return std::optional<QelError>();
  });
  const auto start = std::chrono::steady_clock::now();
  const Result<void> joined = join_receive_loop(std::move(loop));
  const auto spent = std::chrono::steady_clock::now() - start;
  testing::expect_outcome(joined, QelError::make(QelErrorCode::DaemonUnavailable,
                                                 "radiz receive loop shutdown exceeded the 5s join deadline"),
                          "deadline");
  // The join gives up close to its five-second deadline instead of waiting for the loop.
  EXPECT_GE(spent, 4900ms);
  EXPECT_LT(spent, 7000ms);
  const auto events = capture.of("qel_radiz::runtime");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, platform::events::Level::Debug);
  EXPECT_EQ(events[0].message, "radiz receive-loop join timed out; helper left detached after deadline");
  ASSERT_EQ(events[0].fields.size(), 2u);
  // The timeout event carries exactly two fields: a timeout of 5000ms and a thread id other than
  // "0".
  EXPECT_EQ(testing::field_value(events[0], "timeout_ms"), "5000");
  const auto thread_id = testing::field_value(events[0], "thread_id");
  ASSERT_TRUE(thread_id.has_value());
  EXPECT_NE(*thread_id, "0");
  // The loop was left running after the failed join, and releasing it now lets its body run to the
  // end.
  release->store(true);
  EXPECT_TRUE(testing::eventually([&] { return ended->load(); }));
}

TEST(RadizLoopJoin, NoHelperThreadLeavesTheLoopRunning) {
  // Only the join's helper thread fails to spawn, so the loop itself starts normally and the join
  // reports the spawn failure.
  testing::RuntimeHooksScope hooks(false, "qel-radiz-receive-loop-join");
  auto release = std::make_shared<std::atomic<bool>>(false);
  LoopThread loop = spawn([release] {
    while (!release->load()) std::this_thread::sleep_for(10ms);
    return std::optional<QelError>();
  });
  testing::expect_outcome(join_receive_loop(std::move(loop)),
                          QelError::make(QelErrorCode::DaemonUnavailable, "failed to spawn radiz receive-loop join helper"),
                          "no helper");
  // Lets the still-running loop thread finish before the test ends.
  release->store(true);
}

}  // namespace
}  // namespace qel::radiz

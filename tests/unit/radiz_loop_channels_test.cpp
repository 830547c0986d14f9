// The stop and readiness channels between a receiver's owner and its loop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "radiz/loop_channels.hpp"
#include "radiz_runtime_doubles.hpp"

namespace qel::radiz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RadizStopChannel, ASentStopAndAReleasedSenderBothMeanStop) {
  // Each pass uses a fresh channel: one sends stop twice, the other only drops the sender, and
  // both must leave the receiver stopped.
  for (const bool release : {false, true}) {
    auto [sender, receiver] = make_stop_channel();
    // The optional lets the test destroy the sender in the middle of the test.
    std::optional<StopSender> held(std::move(sender));
    EXPECT_FALSE(receiver.stopped());
    // Before any stop, a short wait runs out and returns false.
    EXPECT_FALSE(receiver.wait_for_stop(10ms));
    if (release) {
      // Destroying the sender is enough to read as a stop.
      held.reset();
    } else {
      held->send();
      held->send();  // any number of stops
    }
    EXPECT_TRUE(receiver.stopped()) << release;
    // Once stopped, even a long wait returns true at once.
    EXPECT_TRUE(receiver.wait_for_stop(5s)) << release;
  }
}

TEST(RadizStopChannel, EveryKindOfWaitEndsAtOnceOnAStop) {
  auto [sender, receiver] = make_stop_channel();
  // The thread refers to the sender by reference, which holds because the thread is joined before
  // the sender goes out of scope.
  std::thread stopper([&stop = sender] {
    std::this_thread::sleep_for(100ms);
    stop.send();
  });
  const auto start = Clock::now();
  // An idle poll with no sources and a five-second limit must still end when the stop arrives,
  // about 100ms in.
  receiver.idle_on({}, 5000ms);  // the idle poll wakes for the stop too
  const auto idle = Clock::now() - start;
  EXPECT_TRUE(receiver.wait_for_stop(5s));
  stopper.join();
  // At least 90ms shows it really waited for the stop; under 2.5s shows it did not run to its
  // limit.
  EXPECT_GE(idle, 90ms);
  EXPECT_LT(idle, 2500ms);
}

TEST(RadizStopChannel, AWaitUnderTheHookTakesNoTimeAndMovesTheClock) {
  testing::RuntimeHooksScope hooks(true);
  auto [sender, receiver] = make_stop_channel();
  const auto before = hooks.now();
  const auto start = Clock::now();
  // Under the hooked clock, the wait returns false at once and moves the hooked clock forward by
  // the full 30s instead of sleeping.
  EXPECT_FALSE(receiver.wait_for_stop(30s));
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(hooks.now() - before, 30s);
  sender.send();
  EXPECT_TRUE(receiver.wait_for_stop(5s));
  EXPECT_EQ(hooks.now() - before, 30s);  // a stop ends the wait before it starts
}

TEST(RadizReadiness, WaitOutcomes) {
  struct Case {
    const char* name;
    bool signal;
    bool release_sender;
    std::optional<QelError> expected;
  };
  const std::vector<Case> cases = {
      {"signalled", true, false, std::nullopt},
      {"loop ended first", false, true,
       QelError::make(QelErrorCode::InternalError, "radiz receive loop exited before signaling readiness")},
      {"nothing within the wait", false, false,
       QelError::make(QelErrorCode::WaitTimeout,
                      "radiz receiver readiness was not signaled within 200ms; the receive loop is still running "
                      "and has not bound its loopback endpoint")},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = make_readiness_channel();
    std::optional<ReadinessSender> held(std::move(sender));
    if (c.signal) {
      ASSERT_TRUE(held->signal().ok());
    }
    // Releasing the sender without a signal must give the early-exit error at once, not the
    // timeout.
    if (c.release_sender) held.reset();
    // The 200ms limit shows up in the timeout message.
    const Result<void> waited = wait_for_readiness(receiver, 200ms);
    testing::expect_outcome(waited, c.expected, c.name);
  }
}

TEST(RadizReadiness, SenderRefusesASecondMessageAndAReleasedReceiver) {
  auto [sender, receiver] = make_readiness_channel();
  // A sender may signal only once; a second signal is an InternalError.
  ASSERT_TRUE(sender.signal().ok());
  auto twice = sender.signal();
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), QelError::make(QelErrorCode::InternalError,
                                          "radiz receiver readiness was signaled more than once"));

  auto [late_sender, gone] = make_readiness_channel();
  { const ReadinessReceiver released = std::move(gone); }
  auto unavailable = late_sender.signal();
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error(),
            QelError::make(QelErrorCode::InternalError, "radiz receiver readiness latch is unavailable"));
}

TEST(RadizReadiness, AMessageThatArrivesWhileTheOwnerWaitsEndsTheWait) {
  auto [sender, receiver] = make_readiness_channel();
  // A signal from another thread 100ms in must end a three-second wait early.
  std::thread loop([&ready = sender] {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ready.signal().ok());
  });
  const auto start = Clock::now();
  EXPECT_TRUE(wait_for_readiness(receiver, 3s).ok());
  EXPECT_LT(Clock::now() - start, 2500ms);
  loop.join();
}

}  // namespace
}  // namespace qel::radiz

// The receiver's snapshot: state texts, writes, a poisoned lock and its events.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon_request_samples.hpp"
#include "platform/events.hpp"
#include "radiz/snapshot.hpp"
#include "radiz_runtime_doubles.hpp"
#include "receiver_observer_double.hpp"

namespace qel::radiz {
namespace {

namespace fs = std::filesystem;
namespace events = platform::events;
using dt::agent;
using dt::team;
using testing::error_of;
using testing::EventCapture;
using testing::RecordingObserver;

TEST(ReceiverSnapshot, StateTextsAndWrites) {
  const std::vector<std::pair<RadizSessionState, std::string>> texts = {
      {RadizSessionState::Inactive, "inactive"}, {RadizSessionState::Listening, "listening"},
      {RadizSessionState::Degraded, "degraded"}, {RadizSessionState::Closed, "closed"},
      {RadizSessionState::CloseFailed, "close_failed"}};
  // Each session state has a fixed snake_case text.
  for (const auto& [state, text] : texts) EXPECT_EQ(session_state_text(state), text);

  RadizSessionSnapshot snapshot(team("core"), agent("ann"));
  RecordingObserver observer;
  // A new snapshot starts as `Inactive` with its team and agent.
  EXPECT_EQ(read_snapshot(snapshot).value(), (RadizSnapshotCopy{team("core"), agent("ann"), RadizSessionState::Inactive}));
  ASSERT_TRUE(set_session_state(snapshot, RadizSessionState::Listening, observer).ok());
  ASSERT_TRUE(set_session_state(snapshot, RadizSessionState::Listening, observer).ok());
  // Setting the same state twice notifies the observer twice; repeated states are not filtered
  // out.
  EXPECT_EQ(observer.calls(), (std::vector<std::string>{"state listening", "state listening"}));
  EXPECT_EQ(read_snapshot(snapshot)->state, RadizSessionState::Listening);
}

TEST(ReceiverSnapshot, ExceptionUnderTheLockPoisonsItForGood) {
  RadizSessionSnapshot snapshot(team("core"), agent("ann"));
  RecordingObserver observer;
  // An exception thrown by the holder of the write lock leaves the lock poisoned.
  EXPECT_THROW(snapshot.with_write_lock([](RadizSessionState&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  const QelError poisoned = QelError::make(QelErrorCode::DaemonUnavailable, "radiz session snapshot lock poisoned");
  // Both reads and writes keep failing on a second attempt, so the poison is never cleared. The
  // observer is never told of the failed writes.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of(read_snapshot(snapshot)), poisoned);
    EXPECT_EQ(error_of(set_session_state(snapshot, RadizSessionState::Closed, observer)), poisoned);
  }
  EXPECT_TRUE(observer.calls().empty());
}

TEST(ReceiverSnapshot, RuntimeErrorEvent) {
  const QelError error = QelError::make(QelErrorCode::DaemonUnavailable, "listener failed");
  struct Case {
    std::optional<fs::path> root;
    std::vector<events::Field> fields;
  };
  // The `endpoint` field is present only when a root is given; without one, the other fields keep
  // their order.
  const std::vector<Case> cases = {
      {fs::path("/work/repo"),
       {{"subsystem", "qel_radiz.receiver_loop"}, {"action", "poll_radiz_receiver"}, {"outcome", "error"},
        {"endpoint", "/work/repo"}, {"error_code", "QEL_DAEMON_UNAVAILABLE"}, {"error_message", error.message}}},
      {std::nullopt,
       {{"subsystem", "qel_radiz.receiver_loop"}, {"action", "poll_radiz_receiver"}, {"outcome", "error"},
        {"error_code", "QEL_DAEMON_UNAVAILABLE"}, {"error_message", error.message}}},
  };
  for (const auto& c : cases) {
    EventCapture capture;
    // A single warning event is emitted for each call.
    log_receiver_runtime_error("poll_radiz_receiver", c.root, error);
    const auto emitted = capture.events();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].level, events::Level::Warn);
    EXPECT_EQ(emitted[0].target, "qel_radiz::runtime");
    EXPECT_EQ(emitted[0].message, "radiz receiver runtime error");
    EXPECT_EQ(emitted[0].fields, c.fields);
  }
}

}  // namespace
}  // namespace qel::radiz

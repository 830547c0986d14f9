#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/capability.hpp"
#include "json/codec.hpp"
#include "platform/events.hpp"
#include "radiz/nudge_sink.hpp"
#include "radiz/push_protocol.hpp"
#include "radiz/receiver_endpoint.hpp"
#include "radiz/snapshot.hpp"
#include "file_tools.hpp"
#include "temp_folder.hpp"
#include "injector_double.hpp"
#include "test_pusher.hpp"

namespace qel::radiz {
namespace {

namespace fs = std::filesystem;
namespace events = platform::events;
using namespace std::chrono_literals;
using qel::testing::InjectorDouble;
using qel::testing::TempFolder;
using qel::testing::TestPusher;

TeamName team(std::string_view text) { return TeamName::parse(text).value(); }
AgentName agent(std::string_view text) { return AgentName::parse(text).value(); }

template <class T>
QelError error_of(Result<T> result) {
  EXPECT_FALSE(result.ok());
  if (result.ok()) return {};
  return std::move(result).error();
}

QelError with_os_cause(QelErrorCode code, const std::string& text, int os_error) {
  return with_io_error_cause(QelError::make(code, text), std::error_code(os_error, std::system_category()));
}

// Captures events for the life of the object.
class EventCapture {
 public:
  EventCapture() : previous_(events::install_sink(sink_)) {}
  ~EventCapture() { events::install_sink(previous_); }
  [[nodiscard]] std::vector<events::Event> events() const { return sink_->events(); }
  [[nodiscard]] std::vector<events::Event> with_message(std::string_view message) const {
    std::vector<events::Event> out;
    for (auto& e : sink_->events()) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }

 private:
  std::shared_ptr<events::CapturingSink> sink_ = std::make_shared<events::CapturingSink>();
  std::shared_ptr<events::Sink> previous_;
};

class RecordingObserver final : public RadizReceiverObserver {
 public:
  void on_state_changed(const RadizSnapshotCopy& s) override { add("state " + std::string(session_state_text(s.state))); }
  void record_delivered(const RadizSnapshotCopy&) override { add("delivered"); }
  void record_failed(const RadizSnapshotCopy&, std::string_view operation, const QelError& error) override {
    add("failed " + std::string(operation) + " " + std::string(as_str(error.code)));
  }
  void record_outcome(const RadizSnapshotCopy&, std::string_view operation, std::string_view outcome) override {
    add("outcome " + std::string(operation) + " " + std::string(outcome));
  }
  std::vector<std::string> calls() const {
    const std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    const std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// --- snapshot -----------------------------------------------------------------

TEST(ReceiverSnapshot, StateTextsAndWrites) {
  const std::vector<std::pair<RadizSessionState, std::string>> texts = {
      {RadizSessionState::Inactive, "inactive"}, {RadizSessionState::Listening, "listening"},
      {RadizSessionState::Degraded, "degraded"}, {RadizSessionState::Closed, "closed"},
      {RadizSessionState::CloseFailed, "close_failed"}};
  for (const auto& [state, text] : texts) EXPECT_EQ(session_state_text(state), text);

  RadizSessionSnapshot snapshot(team("core"), agent("ann"));
  RecordingObserver observer;
  EXPECT_EQ(read_snapshot(snapshot).value(), (RadizSnapshotCopy{team("core"), agent("ann"), RadizSessionState::Inactive}));
  ASSERT_TRUE(set_session_state(snapshot, RadizSessionState::Listening, observer).ok());
  ASSERT_TRUE(set_session_state(snapshot, RadizSessionState::Listening, observer).ok());
  EXPECT_EQ(observer.calls(), (std::vector<std::string>{"state listening", "state listening"}));
  EXPECT_EQ(read_snapshot(snapshot)->state, RadizSessionState::Listening);
}

TEST(ReceiverSnapshot, ExceptionUnderTheLockPoisonsItForGood) {
  RadizSessionSnapshot snapshot(team("core"), agent("ann"));
  RecordingObserver observer;
  EXPECT_THROW(snapshot.with_write_lock([](RadizSessionState&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  const QelError poisoned = QelError::make(QelErrorCode::DaemonUnavailable, "radiz session snapshot lock poisoned");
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
    log_receiver_runtime_error("poll_radiz_receiver", c.root, error);
    const auto emitted = capture.events();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].level, events::Level::Warn);
    EXPECT_EQ(emitted[0].target, "qel_radiz::runtime");
    EXPECT_EQ(emitted[0].message, "radiz receiver runtime error");
    EXPECT_EQ(emitted[0].fields, c.fields);
  }
}

// --- endpoint -----------------------------------------------------------------

Result<RadizReceiverEndpoint> open_for(const fs::path& root) { return open_radiz_receiver(root, team("core"), agent("ann")); }

bool fd_is_cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The descriptors of this process that refer to `path`.
std::vector<int> descriptors_of(const fs::path& path) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target == path) out.push_back(std::stoi(entry.path().filename().string()));
  }
  return out;
}

TEST(ReceiverEndpoint, OpenHoldsLockListenerAndFreshSecrets) {
  TempFolder dir;
  EventCapture capture;
  const fs::path lock_path = radiz_receiver_lock_path(dir.path(), team("core"), agent("ann"));
  EXPECT_EQ(lock_path, dir.path() / ".qel/radiz/core/ann.lock");
  std::string first_capability;
  std::string first_generation;
  {
    auto endpoint = open_for(dir.path());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;
    auto address = receiver_local_addr(endpoint.value());
    ASSERT_TRUE(address.ok());
    EXPECT_EQ(address->text().rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(address->port, 0);
    EXPECT_TRUE(fd_is_cloexec(endpoint->listener.native()));
    const auto lock_fds = descriptors_of(lock_path);
    ASSERT_EQ(lock_fds.size(), 1u);
    EXPECT_TRUE(fd_is_cloexec(lock_fds[0]));
    first_capability = encode_local_capability(endpoint->capability);
    first_generation = endpoint->owner_generation.text();
    EXPECT_EQ(first_generation.size(), 26u);
  }
  EXPECT_TRUE(descriptors_of(lock_path).empty());
  auto again = open_for(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(encode_local_capability(again->capability), first_capability);
  EXPECT_NE(again->owner_generation.text(), first_generation);

  const auto acquired = capture.with_message("radiz receiver ownership acquired");
  ASSERT_EQ(acquired.size(), 2u);
  EXPECT_EQ(acquired[0].level, events::Level::Info);
  EXPECT_EQ(acquired[0].target, "qel_core::radiz");
  EXPECT_EQ(acquired[0].fields, (std::vector<events::Field>{{"team", "core"}, {"agent", "ann"},
                                                            {"action", "receiver_ownership"}, {"outcome", "acquired"}}));
  EXPECT_TRUE(capture.with_message("removed obsolete radiz endpoint artifact").empty());
}

TEST(ReceiverEndpoint, SecondOpenConflictsAndLeavesTheFirstWorking) {
  TempFolder dir;
  TempFolder other_root;
  std::ofstream(dir.path() / "keep");
  auto first = open_for(dir.path());
  ASSERT_TRUE(first.ok());
  EventCapture capture;
  EXPECT_EQ(error_of(open_for(dir.path())),
            QelError::make(QelErrorCode::RadizReceiverAlreadyActive, "receiver already active for ann@core"));
  const auto conflict = capture.with_message("radiz receiver ownership already active");
  ASSERT_EQ(conflict.size(), 1u);
  EXPECT_EQ(conflict[0].level, events::Level::Warn);
  EXPECT_EQ(conflict[0].target, "qel_core::radiz");
  EXPECT_EQ(conflict[0].fields, (std::vector<events::Field>{{"team", "core"}, {"agent", "ann"},
                                                            {"action", "receiver_ownership"}, {"outcome", "conflict"}}));
  // The first still serves connections; another root is independent.
  auto address = receiver_local_addr(first.value());
  ASSERT_TRUE(address.ok());
  TestPusher pusher(address->port);
  EXPECT_TRUE(pusher.connected());
  EXPECT_TRUE(open_for(other_root.path()).ok());

  // Another process conflicts too.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto other = open_for(dir.path());
    ::_exit(!other.ok() && other.error().code == QelErrorCode::RadizReceiverAlreadyActive ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What the open creates is the user's only: another user who could open the
// lock file, even read-only, could take the lock first. Folders that exist
// already keep their modes.
TEST(ReceiverEndpoint, FoldersAndLockFileItCreatesAreTheUsersOnly) {
  const testing::ScopedUmask umask(022);
  TempFolder dir;
  struct Case {
    const char* name;
    const char* existing;  // made 0755 before the open (with its parents), below the case's folder
  };
  const std::vector<Case> cases = {{"nothing there yet", ""}, {"workspace exists", "ws"}, {".qel exists", "ws/.qel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir.path() / c.name / "ws";
    fs::create_directories(dir.path() / c.name / c.existing);
    const std::vector<fs::path> folders = {root, root / ".qel", root / ".qel/radiz", root / ".qel/radiz/core"};
    std::vector<bool> existed;
    for (const fs::path& folder : folders) {
      existed.push_back(fs::exists(folder));
      if (existed.back()) fs::permissions(folder, fs::perms(0755));
    }
    auto endpoint = open_for(root);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      EXPECT_EQ(testing::mode_of(folders[i]), existed[i] ? 0755u : 0700u) << folders[i];
    }
    EXPECT_EQ(testing::mode_of(radiz_receiver_lock_path(root, team("core"), agent("ann"))), 0600u);
  }
}

TEST(ReceiverEndpoint, LegacyEndpointFile) {
  {
    TempFolder dir;
    fs::create_directories(dir.path() / ".qel/radiz/core");
    std::ofstream(dir.path() / ".qel/radiz/core/ann.json") << "{}";
    EventCapture capture;
    auto endpoint = open_for(dir.path());
    ASSERT_TRUE(endpoint.ok());
    EXPECT_FALSE(fs::exists(dir.path() / ".qel/radiz/core/ann.json"));
    const auto removed = capture.with_message("removed obsolete radiz endpoint artifact");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].fields,
              (std::vector<events::Field>{{"path", (dir.path() / ".qel/radiz/core/ann.json").string()},
                                          {"action", "legacy_endpoint_cleanup"},
                                          {"outcome", "removed"}}));
  }
  {
    TempFolder dir;
    fs::create_directories(dir.path() / ".qel/radiz/core/ann.json");
    EXPECT_EQ(error_of(open_for(dir.path())),
              with_os_cause(QelErrorCode::DaemonUnavailable,
                            "failed to remove obsolete radiz endpoint artifact at " +
                                (dir.path() / ".qel/radiz/core/ann.json").string(),
                            EISDIR));
    fs::remove(dir.path() / ".qel/radiz/core/ann.json");
    EXPECT_TRUE(open_for(dir.path()).ok());  // the lock was given back
  }
}

TEST(ReceiverEndpoint, SymbolicLinksOnTheWayAreRefused) {
  struct Case {
    const char* link;          // below the workspace root
    const char* directories;   // made real before the link
  };
  const std::vector<Case> cases = {{".qel", ""}, {".qel/radiz", ".qel"}, {".qel/radiz/core", ".qel/radiz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TempFolder workspace;
    TempFolder outside;
    if (*c.directories) fs::create_directories(workspace.path() / c.directories);
    fs::create_directory_symlink(outside.path(), workspace.path() / c.link);
    const QelError error = error_of(open_for(workspace.path()));
    EXPECT_EQ(error.code, QelErrorCode::DaemonUnavailable);
    EXPECT_EQ(error.message,
              message_with_recovery(QelErrorCode::DaemonUnavailable,
                                    "failed to prepare radiz receiver directory " +
                                        (workspace.path() / ".qel/radiz/core").string()));
    ASSERT_TRUE(error.cause.has_value());
    EXPECT_TRUE(error.cause->find("(os error 40)") != std::string::npos ||
                error.cause->find("(os error 20)") != std::string::npos)
        << *error.cause;
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

// --- push protocol -----------------------------------------------------------

#define EVENT_ID "01ARZ3NDEKTSV4RRFFQ69G5FAV"
std::string event_json(std::string_view recipient = "ann", std::string_view recipient_team = "core") {
  return R"({"sender":"bob","sender_chat_id":"c1","sender_team":"core","recipient":")" + std::string(recipient) +
         R"(","recipient_team":")" + std::string(recipient_team) + R"(","message_id":")" EVENT_ID
         R"(","description":"review the patch","requires_ack":true,"is_ack":false})";
}

std::string request_json(const std::string& capability, const std::string& event = event_json(),
                         const std::string& kind_entry = R"("kind":"queue",)") {
  return R"({"capability_base64url":")" + capability + R"(","request":{"event":)" + event + "," + kind_entry +
         R"("rendered_nudge":"You have mail"}})";
}

struct PushFixture {
  TempFolder dir;
  RadizReceiverEndpoint endpoint = open_for(dir.path()).value();
  std::string capability = encode_local_capability(endpoint.capability);
  std::uint16_t port = receiver_local_addr(endpoint).value().port;

  // Waits (at most 5 s) for the next connection.
  std::optional<platform::TcpConnection> accept() {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      auto accepted = accept_radiz_connection(endpoint);
      if (!accepted.ok()) return std::nullopt;
      if (accepted.value()) return std::move(accepted.value());
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // One connection as the receive loop serves it: read, deliver, reply.
  Result<RadizPostSendRequest> serve(const NudgeSinkContext* sink = nullptr) {
    auto connection = accept();
    if (!connection) return QelError::make(QelErrorCode::InternalError, "no connection");
    auto request = read_radiz_post_send_request(endpoint, *connection, kRadizIoTimeout);
    if (!request.ok() || sink == nullptr) return request;
    const auto& event = request->event;
    auto delivered = deliver_post_send_event(
        *sink, RadizDelivery{event, PostSendHookTarget{PostSendHookTarget::Radiz{event.recipient, event.recipient_team}},
                             request->rendered_nudge, request->kind});
    const RadizPostSendResponse response =
        delivered.ok() ? RadizPostSendResponse{RadizPostSendResponse::Delivered{}}
                       : RadizPostSendResponse{RadizPostSendResponse::Error{delivered.error()}};
    EXPECT_TRUE(write_radiz_post_send_response(*connection, response, kRadizIoTimeout).ok());
    return request;
  }
};

const std::string kWrongCapability(43, 'A');

TEST(PushProtocol, DeliveredPushReachesTheInjectorOnce) {
  EventCapture capture;
  PushFixture fixture;
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
  auto observer = std::make_shared<RecordingObserver>();
  const NudgeSinkContext sink{std::make_shared<HostNudgeHelperInjector>(injector),
                              std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann")), observer};
  TestPusher pusher(fixture.port);
  ASSERT_TRUE(pusher.send_raw(TestPusher::frame(request_json(fixture.capability))));
  auto served = fixture.serve(&sink);
  ASSERT_TRUE(served.ok()) << served.error().message;
  EXPECT_EQ(served->kind, wire::NudgeKind::Queue);
  EXPECT_EQ(pusher.read_reply(), "\"Delivered\"");
  EXPECT_EQ(injector->calls(), 1);
  const auto nudges = injector->nudges();
  ASSERT_EQ(nudges.size(), 1u);
  EXPECT_EQ(nudges[0].body, "You have mail");
  EXPECT_EQ(nudges[0].notice_text, "\xF0\x9F\x93\xAC from bob:c1@core\nreview the patch");
  EXPECT_EQ(nudges[0].kind, wire::NudgeKind::Queue);
  EXPECT_EQ(observer->calls(), std::vector<std::string>{"delivered"});
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.message.find(fixture.capability), std::string::npos);
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find(fixture.capability), std::string::npos) << f.name;
  }
}

TEST(PushProtocol, ReplyFrameBytes) {
  PushFixture fixture;
  TestPusher pusher(fixture.port);
  auto connection = fixture.accept();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(write_radiz_post_send_response(*connection, {RadizPostSendResponse::Delivered{}}, 1000ms).ok());
  const QelError no_cause = QelError::make(QelErrorCode::MessageValidationFailed, "x");
  ASSERT_TRUE(write_radiz_post_send_response(*connection, {RadizPostSendResponse::Error{no_cause}}, 1000ms).ok());
  connection.reset();
  EXPECT_EQ(pusher.read_reply(), "\"Delivered\"");
  EXPECT_EQ(pusher.read_reply(), R"({"Error":{"code":"QEL_MESSAGE_VALIDATION_FAILED","message":")" +
                                     json::to_json(no_cause.message).substr(1) + "}}");
  EXPECT_EQ(TestPusher::frame("\"Delivered\""), std::string("\0\0\0\x0B\"Delivered\"", 15));
}

TEST(PushProtocol, RecipientMismatchIsAnsweredWithAnErrorFrame) {
  PushFixture fixture;
  for (const auto& [recipient, recipient_team] : std::vector<std::pair<std::string, std::string>>{
           {"ann", "other"}, {"bob", "core"}}) {
    auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
    auto observer = std::make_shared<RecordingObserver>();
    const NudgeSinkContext sink{std::make_shared<HostNudgeHelperInjector>(injector),
                                std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann")), observer};
    TestPusher pusher(fixture.port);
    ASSERT_TRUE(
        pusher.send_raw(TestPusher::frame(request_json(fixture.capability, event_json(recipient, recipient_team)))));
    ASSERT_TRUE(fixture.serve(&sink).ok());
    const QelError mismatch = QelError::make(QelErrorCode::MessageValidationFailed,
                                             "radiz receive hook received an event for a different recipient");
    EXPECT_EQ(pusher.read_reply(), json::to_json(RadizPostSendResponse{RadizPostSendResponse::Error{mismatch}}));
    EXPECT_EQ(injector->calls(), 0);
    EXPECT_TRUE(observer->calls().empty());
  }
}

TEST(PushProtocol, RequestsThatFailToReadOrDecode) {
  const QelError decode_error =
      QelError::make(QelErrorCode::MessageValidationFailed, "failed to decode radiz post-send message");
  const QelError bad_capability =
      QelError::make(QelErrorCode::MessageValidationFailed, "radiz post-send request presented an invalid local capability");
  struct Case {
    const char* name;
    std::function<std::string(const std::string& capability)> bytes;
    QelError expected;  // code and message; the cause is checked apart
    std::optional<std::string> cause_part;
    bool whole_cause = false;  // cause_part is the whole cause
  };
  const std::vector<Case> cases = {
      {"zero length", [](const std::string&) { return TestPusher::length_prefix(0); }, decode_error,
       "EOF while parsing"},
      {"kind null",
       [](const std::string& cap) { return TestPusher::frame(request_json(cap, event_json(), R"("kind":null,)")); },
       decode_error, std::nullopt},
      {"event without is_ack",
       [](const std::string& cap) {
         return TestPusher::frame(request_json(cap, R"({"sender":"bob","sender_team":"core","recipient":"ann",)"
                                                    R"("recipient_team":"core","message_id":")" EVENT_ID
                                                    R"(","description":"d","requires_ack":true})"));
       },
       decode_error, "missing field `is_ack`"},
      {"undecodable with a wrong capability",
       [](const std::string&) { return TestPusher::frame(request_json(kWrongCapability, "[]")); }, decode_error,
       std::nullopt},
      {"wrong capability", [](const std::string&) { return TestPusher::frame(request_json(kWrongCapability)); },
       bad_capability, std::nullopt},
      {"capability not base64url", [](const std::string&) { return TestPusher::frame(request_json("!!not-base64!!")); },
       bad_capability, std::nullopt},
      {"capability of 31 bytes",
       [](const std::string& cap) { return TestPusher::frame(request_json(cap.substr(0, 41))); }, bad_capability,
       std::nullopt},
      {"length above the cap", [](const std::string&) { return TestPusher::length_prefix(1'048'577); },
       QelError::make(QelErrorCode::DaemonUnavailable, "radiz post-send request exceeded the bounded payload cap"),
       std::nullopt},
      {"two bytes then end of stream", [](const std::string&) { return std::string("\0\0", 2); },
       QelError::make(QelErrorCode::DaemonUnavailable, "failed to read radiz post-send request"),
       "unexpected end of stream", true},  // no OS error happened, none is named
  };
  EventCapture capture;
  PushFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPusher pusher(fixture.port);
    ASSERT_TRUE(pusher.send_raw(c.bytes(fixture.capability)));
    pusher.close_write();
    const auto start = std::chrono::steady_clock::now();
    const QelError error = error_of(fixture.serve());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(error.code, c.expected.code);
    EXPECT_EQ(error.message, c.expected.message);
    if (c.expected == bad_capability ||
        c.expected.message.find("payload cap") != std::string::npos) {
      EXPECT_EQ(error.cause, std::nullopt);
    } else {
      ASSERT_TRUE(error.cause.has_value());
      if (c.whole_cause) {
        EXPECT_EQ(*error.cause, *c.cause_part);
      } else if (c.cause_part) {
        EXPECT_NE(error.cause->find(*c.cause_part), std::string::npos) << *error.cause;
      }
      EXPECT_EQ(error.cause->find(fixture.capability), std::string::npos);
    }
    EXPECT_EQ(error.message.find(fixture.capability), std::string::npos);
  }
  for (const auto& e : capture.events()) {
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find(fixture.capability), std::string::npos) << f.name;
  }
}

TEST(PushProtocol, KindDefaultsToSteerAndUnknownKeysAreSkipped) {
  PushFixture fixture;
  const std::string event = event_json().substr(0, event_json().size() - 1) + R"(,"extra":{"x":[1]}})";
  TestPusher pusher(fixture.port);
  ASSERT_TRUE(pusher.send_raw(TestPusher::frame(
      R"({"capability_base64url":")" + fixture.capability + R"(","unknown":1,"request":{"event":)" + event +
      R"(,"rendered_nudge":"r","more":null}})")));
  auto served = fixture.serve();
  ASSERT_TRUE(served.ok()) << served.error().message;
  EXPECT_EQ(served->kind, wire::NudgeKind::Steer);
  EXPECT_EQ(served->rendered_nudge, "r");
}

TEST(PushProtocol, RequestOfExactlyTheCapIsRead) {
  PushFixture fixture;
  std::string body = request_json(fixture.capability);
  body.append(kRadizPayloadCap - body.size(), ' ');
  TestPusher pusher(fixture.port);
  std::thread writer([&] { pusher.send_raw(TestPusher::frame(body)); });
  auto served = fixture.serve();
  writer.join();
  EXPECT_TRUE(served.ok()) << served.error().message;
}

TEST(PushProtocol, SlowPeerIsDroppedAtTheFrameDeadline) {
  PushFixture fixture;
  TestPusher pusher(fixture.port);
  std::thread trickle([&] { pusher.send_slowly(TestPusher::frame(request_json(fixture.capability)), 500ms); });
  const auto start = std::chrono::steady_clock::now();
  const QelError error = error_of(fixture.serve());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, with_os_cause(QelErrorCode::DaemonUnavailable, "failed to read radiz post-send request", ETIMEDOUT));
  EXPECT_GE(waited, 2500ms);
  EXPECT_LT(waited, 4500ms);
  pusher.close_write();
  trickle.join();
}

TEST(PushProtocol, OnlyLoopbackPeersAreServed) {
  const auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    platform::SocketAddress s;
    s.bytes[0] = a;
    s.bytes[1] = b;
    s.bytes[2] = c;
    s.bytes[3] = d;
    return s;
  };
  const auto v6 = [](std::uint8_t last, std::uint8_t first = 0) {
    platform::SocketAddress s;
    s.family = platform::SocketAddress::Family::V6;
    s.bytes[0] = first;
    s.bytes[15] = last;
    return s;
  };
  const std::vector<std::pair<platform::SocketAddress, bool>> cases = {
      {v4(127, 0, 0, 1), true}, {v4(127, 255, 3, 9), true}, {v4(10, 0, 0, 1), false}, {v4(0, 0, 0, 0), false},
      {v6(1), true},           {v6(2), false},             {v6(1, 0xfe), false},     {v6(0), false}};
  for (const auto& [peer, loopback] : cases) EXPECT_EQ(is_loopback_peer(peer), loopback) << peer.text();
}

// --- host-nudge helpers --------------------------------------------------------

RadizNudge sample_nudge() {
  RadizNudge nudge;
  nudge.event = json::from_json<daemon::PostSendHookEvent>(event_json()).value();
  nudge.body = "b";
  return nudge;
}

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
  EXPECT_EQ(warned[0].fields, helper_error_fields("timeout", 250, 1, error));
  const std::string dropped = "radiz host nudge helper dropped its result because the bounded caller already timed out";
  for (int i = 0; i < 300 && capture.with_message(dropped).empty(); ++i) std::this_thread::sleep_for(10ms);
  const auto late = capture.with_message(dropped);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].level, events::Level::Debug);
  EXPECT_EQ(late[0].thread_name, "qel-radiz-host-nudge");
  EXPECT_EQ(late[0].fields, (std::vector<events::Field>{{"timeout_ms", "250"}}));
  EXPECT_EQ(injector->finished(), 1);
  for (int i = 0; i < 100 && helpers.budget().in_flight.load() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(helpers.budget().in_flight.load(), 0u);
}

TEST(HostNudgeHelpers, BudgetOfEightHelpers) {
  EventCapture capture;
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::BlockUntilReleased);
  HostNudgeHelperInjector helpers(injector);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(error_of(helpers.inject_nudge(sample_nudge())).code, QelErrorCode::WaitTimeout);
  for (int i = 0; i < 100 && injector->calls() < 8; ++i) std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  const QelError exhausted = error_of(helpers.inject_nudge(sample_nudge()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(exhausted, QelError::make(QelErrorCode::WaitTimeout,
                                      "radiz host nudge helper budget is exhausted at 8 in-flight helpers"));
  EXPECT_EQ(injector->calls(), 8);
  const auto warned = capture.with_message("radiz host nudge helper error");
  ASSERT_EQ(warned.size(), 9u);
  EXPECT_EQ(warned.back().fields, helper_error_fields("helper_budget_exhausted", std::nullopt, 8, exhausted));
  injector->release();
  for (int i = 0; i < 300 && helpers.budget().in_flight.load() != 0; ++i) std::this_thread::sleep_for(10ms);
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
    const NudgeSinkContext sink{helpers, std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann")), observer};
    const auto nudge = sample_nudge();
    auto result = deliver_post_send_event(
        sink, RadizDelivery{nudge.event, {PostSendHookTarget::Radiz{agent("ann"), team("core")}}, "b",
                            wire::NudgeKind::Steer});
    if (c.expected) {
      EXPECT_EQ(error_of(std::move(result)), *c.expected);
    } else {
      EXPECT_TRUE(result.ok());
    }
    EXPECT_EQ(observer->calls(), c.observed);
    for (int i = 0; i < 100 && helpers->budget().in_flight.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(helpers->budget().in_flight.load(), 0u);
  }
}

TEST(HostNudgeHelpers, NothingReachesTheHostAfterClose) {
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
  HostNudgeHelperInjector helpers(injector);
  EXPECT_TRUE(helpers.inject_nudge(sample_nudge()).ok());
  helpers.close();
  EXPECT_EQ(error_of(helpers.inject_nudge(sample_nudge())),
            QelError::make(QelErrorCode::DaemonUnavailable, "radiz receiver is closed; the nudge was not delivered"));
  EXPECT_EQ(injector->calls(), 1);
}

TEST(NudgeSink, RefusalsCallNothing) {
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
  auto observer = std::make_shared<RecordingObserver>();
  auto snapshot = std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann"));
  const NudgeSinkContext sink{injector, snapshot, observer};
  const auto event = sample_nudge().event;
  struct Case {
    PostSendHookTarget target;
    std::string message;
  };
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
  EXPECT_EQ(injector->calls(), 0);
  EXPECT_TRUE(observer->calls().empty());
}

}  // namespace
}  // namespace qel::radiz

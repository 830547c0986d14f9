// The push protocol of the receiver: frames read, decoded, delivered and answered, against a test pusher.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/capability.hpp"
#include "daemon_request_samples.hpp"
#include "eventually.hpp"
#include "injector_double.hpp"
#include "json/codec.hpp"
#include "platform/events.hpp"
#include "push_samples.hpp"
#include "radiz/nudge_sink.hpp"
#include "radiz/push_protocol.hpp"
#include "radiz/receiver_endpoint.hpp"
#include "radiz_runtime_doubles.hpp"
#include "receiver_observer_double.hpp"
#include "temp_folder.hpp"
#include "test_pusher.hpp"

namespace qel::radiz {
namespace {

using namespace std::chrono_literals;
using dt::agent;
using dt::team;
using testing::error_of;
using testing::event_json;
using testing::EventCapture;
using testing::InjectorDouble;
using testing::RecordingObserver;
using testing::TempFolder;
using testing::TestPusher;
using testing::with_os_cause;

// Builds a push request body around `capability`. `kind_entry` sits between the event and
// `rendered_nudge` and carries its own trailing comma, so passing an empty string leaves the
// request with no kind at all.
std::string request_json(const std::string& capability, const std::string& event = event_json(),
                         const std::string& kind_entry = R"("kind":"queue",)") {
  return R"({"capability_base64url":")" + capability + R"(","request":{"event":)" + event + "," + kind_entry +
         R"("rendered_nudge":"You have mail"}})";
}

// Members are initialised in declaration order, and that order is relied on: `capability` and
// `port` both read `endpoint`, so `endpoint` must stay declared above them. The `.value()` calls
// throw if the open or the address lookup fails, which fails the test at construction.
struct PushFixture {
  TempFolder dir;
  RadizReceiverEndpoint endpoint = open_radiz_receiver(dir.path(), team("core"), agent("ann")).value();
  std::string capability = encode_local_capability(endpoint.capability);
  std::uint16_t port = receiver_local_addr(endpoint).value().port;

  // Waits (at most 5 s) for the next connection.
  std::optional<platform::TcpConnection> accept() {
    std::optional<platform::TcpConnection> connection;
    bool failed = false;
    testing::eventually([&] {
      auto accepted = accept_radiz_connection(endpoint);
      failed = !accepted.ok();
      if (!failed && accepted.value()) connection = std::move(accepted.value());
      return failed || connection.has_value();
    });
    return connection;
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

// 43 characters of 'A' form well-formed base64url text, yet the "wrong capability" case expects it
// to be refused as an invalid capability.
const std::string kWrongCapability(43, 'A');

TEST(PushProtocol, DeliveredPushReachesTheInjectorOnce) {
  EventCapture capture;
  PushFixture fixture;
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
  auto observer = std::make_shared<RecordingObserver>();
  const NudgeSinkContext sink{std::make_shared<HostNudgeHelperInjector>(injector),
                              std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann")), observer};
  TestPusher pusher(fixture.port);
  // The frame is sent before `serve` accepts; the connection and the bytes wait in the kernel
  // until then.
  ASSERT_TRUE(pusher.send_raw(TestPusher::frame(request_json(fixture.capability))));
  auto served = fixture.serve(&sink);
  ASSERT_TRUE(served.ok()) << served.error().message;
  EXPECT_EQ(served->kind, wire::NudgeKind::Queue);
  EXPECT_EQ(pusher.read_reply(), "\"Delivered\"");
  EXPECT_EQ(injector->calls(), 1);
  const auto nudges = injector->nudges();
  ASSERT_EQ(nudges.size(), 1u);
  EXPECT_EQ(nudges[0].body, "You have mail");
  // The expected notice is built from the sender, the sender's team and the description carried by
  // the sample event.
  EXPECT_EQ(nudges[0].notice_text, "\xF0\x9F\x93\xAC from bob:c1@core\nreview the patch");
  EXPECT_EQ(nudges[0].kind, wire::NudgeKind::Queue);
  EXPECT_EQ(observer->calls(), std::vector<std::string>{"delivered"});
  // Nothing logged during the push, in a message or in any field value, may contain the encoded
  // capability.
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
  // Closing the receiver's end lets the pusher read both queued frames and then see the end of the
  // stream.
  connection.reset();
  EXPECT_EQ(pusher.read_reply(), "\"Delivered\"");
  // `to_json` of the message yields a quoted, escaped string. `substr(1)` drops its opening quote
  // because the literal already supplies one, while its closing quote stays before the `}}`.
  EXPECT_EQ(pusher.read_reply(), R"({"Error":{"code":"QEL_MESSAGE_VALIDATION_FAILED","message":")" +
                                     json::to_json(no_cause.message).substr(1) + "}}");
  // A frame is a 4-byte big-endian length followed by the body: `"Delivered"` with its quotes is
  // 11 bytes, hence `\x0B`, and 4 + 11 = 15.
  EXPECT_EQ(TestPusher::frame("\"Delivered\""), std::string("\0\0\0\x0B\"Delivered\"", 15));
}

TEST(PushProtocol, RecipientMismatchIsAnsweredWithAnErrorFrame) {
  PushFixture fixture;
  // Two cases: the right agent with the wrong team, and the wrong agent with the right team.
  // Either mismatch must be refused.
  for (const auto& [recipient, recipient_team] : std::vector<std::pair<std::string, std::string>>{
           {"ann", "other"}, {"bob", "core"}}) {
    auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
    auto observer = std::make_shared<RecordingObserver>();
    const NudgeSinkContext sink{std::make_shared<HostNudgeHelperInjector>(injector),
                                std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann")), observer};
    TestPusher pusher(fixture.port);
    ASSERT_TRUE(
        pusher.send_raw(TestPusher::frame(request_json(fixture.capability, event_json(recipient, recipient_team)))));
    // Serving succeeds, because the request itself decoded; the refusal comes back only in the
    // reply frame.
    ASSERT_TRUE(fixture.serve(&sink).ok());
    const QelError mismatch = QelError::make(QelErrorCode::MessageValidationFailed,
                                             "radiz receive hook received an event for a different recipient");
    EXPECT_EQ(pusher.read_reply(), json::to_json(RadizPostSendResponse{RadizPostSendResponse::Error{mismatch}}));
    // A refused event reaches neither the injector nor the observer.
    EXPECT_EQ(injector->calls(), 0);
    EXPECT_TRUE(observer->calls().empty());
  }
}

TEST(PushProtocol, RequestsThatFailToReadOrDecode) {
  const QelError decode_error =
      QelError::make(QelErrorCode::MessageValidationFailed, "failed to decode radiz post-send message");
  const QelError bad_capability =
      QelError::make(QelErrorCode::MessageValidationFailed, "radiz post-send request presented an invalid local capability");
  // A single case gives the bytes to send for a given capability, the error expected from the
  // read, and how much of its cause is checked.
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
         // `EVENT_ID` is joined to the neighbouring literals by string-literal concatenation. The
         // object lacks `is_ack`, which the decoder requires.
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
  // The capture is opened before the fixture, so events from opening the endpoint are checked too.
  EventCapture capture;
  PushFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPusher pusher(fixture.port);
    ASSERT_TRUE(pusher.send_raw(c.bytes(fixture.capability)));
    // Ending the write side makes each read hit end of stream at once instead of waiting out the
    // frame deadline; the bound on the next lines depends on this.
    pusher.close_write();
    const auto start = std::chrono::steady_clock::now();
    const QelError error = error_of(fixture.serve());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(error.code, c.expected.code);
    EXPECT_EQ(error.message, c.expected.message);
    // The bad-capability and payload-cap errors must carry no cause, while every other case must
    // carry one, and that cause must not contain the capability.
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
  // The closing brace of the sample event is cut off and an unknown key with a nested value is
  // added. The outer object also gains `unknown` and `more`, so the decoder has to skip unknown
  // keys at each level.
  const std::string event = event_json().substr(0, event_json().size() - 1) + R"(,"extra":{"x":[1]}})";
  TestPusher pusher(fixture.port);
  ASSERT_TRUE(pusher.send_raw(TestPusher::frame(
      R"({"capability_base64url":")" + fixture.capability + R"(","unknown":1,"request":{"event":)" + event +
      R"(,"rendered_nudge":"r","more":null}})")));
  auto served = fixture.serve();
  ASSERT_TRUE(served.ok()) << served.error().message;
  // The request has no `kind` entry, so the kind falls back to `Steer`.
  EXPECT_EQ(served->kind, wire::NudgeKind::Steer);
  EXPECT_EQ(served->rendered_nudge, "r");
}

TEST(PushProtocol, RequestOfExactlyTheCapIsRead) {
  PushFixture fixture;
  std::string body = request_json(fixture.capability);
  // Trailing spaces are valid JSON whitespace, so padding with them brings the body to exactly
  // `kRadizPayloadCap` bytes without changing what it decodes to.
  body.append(kRadizPayloadCap - body.size(), ' ');
  TestPusher pusher(fixture.port);
  // A frame this large may not fit in the socket buffers, so the send may block until the receiver
  // reads. It therefore runs on its own thread while `serve` reads on this one.
  std::thread writer([&] { pusher.send_raw(TestPusher::frame(body)); });
  auto served = fixture.serve();
  writer.join();
  EXPECT_TRUE(served.ok()) << served.error().message;
}

TEST(PushProtocol, SlowPeerIsDroppedAtTheFrameDeadline) {
  PushFixture fixture;
  TestPusher pusher(fixture.port);
  // Bytes keep arriving at 500 ms intervals, so the connection never stays quiet for long. The
  // 2.5–4.5 s window expects the read to be cut off by one deadline over the whole frame, with
  // `ETIMEDOUT` as the OS cause.
  std::thread trickle([&] { pusher.send_slowly(TestPusher::frame(request_json(fixture.capability)), 500ms); });
  const auto start = std::chrono::steady_clock::now();
  const QelError error = error_of(fixture.serve());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, with_os_cause(QelErrorCode::DaemonUnavailable, "failed to read radiz post-send request", ETIMEDOUT));
  EXPECT_GE(waited, 2500ms);
  EXPECT_LT(waited, 4500ms);
  // Ending the stream lets the trickling sender stop, so the join does not wait for the whole
  // frame.
  pusher.close_write();
  trickle.join();
}

// SIGALRM every `period` with a handler installed without SA_RESTART, as a
// host's handlers and libFuzzer's timeout alarm are: a system call it
// interrupts fails with EINTR instead of going on.
class InterruptingAlarm {
 public:
  explicit InterruptingAlarm(std::chrono::microseconds period) {
    // `sa_flags` stays zero, which leaves `SA_RESTART` unset.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    // The handler that was installed before is kept in `previous_` so the destructor can put it
    // back.
    sigaction(SIGALRM, &action, &previous_);
    // All of `period` goes into the microseconds field, so this only works for periods under one
    // second; here it is 50 µs.
    const timeval every{0, static_cast<suseconds_t>(period.count())};
    // The same value is used as both the interval and the first expiry, so the alarm repeats until
    // it is switched off.
    const itimerval timer{every, every};
    setitimer(ITIMER_REAL, &timer, nullptr);
  }
  // The timer is stopped before the old handler is restored, so no SIGALRM can arrive after the
  // empty handler is gone; under the default disposition SIGALRM ends the process.
  ~InterruptingAlarm() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }
  // Copying is deleted, because a copy would switch off the timer and restore the handler a second
  // time.
  InterruptingAlarm(const InterruptingAlarm&) = delete;
  InterruptingAlarm& operator=(const InterruptingAlarm&) = delete;

 private:
  struct sigaction previous_ {};
};

// Both ends of a push through signals that interrupt their system calls: the
// pusher's connect, send and reads, the receiver's accept, reads and writes.
TEST(PushProtocol, PushesGoThroughWhileSignalsInterruptSystemCalls) {
  PushFixture fixture;
  auto injector = std::make_shared<InjectorDouble>(InjectorDouble::Behaviour::Return);
  const NudgeSinkContext sink{std::make_shared<HostNudgeHelperInjector>(injector),
                              std::make_shared<RadizSessionSnapshot>(team("core"), agent("ann")),
                              std::make_shared<RecordingObserver>()};
  const std::string frame = TestPusher::frame(request_json(fixture.capability));
  constexpr int kPushes = 200;
  // The alarm runs for all 200 pushes, each of which must connect, send, be served and read
  // `Delivered` despite the interruptions.
  const InterruptingAlarm alarm(50us);
  for (int i = 0; i < kPushes; ++i) {
    SCOPED_TRACE("push " + std::to_string(i));
    TestPusher pusher(fixture.port);
    ASSERT_TRUE(pusher.connected()) << std::strerror(errno);
    ASSERT_TRUE(pusher.send_raw(frame)) << std::strerror(errno);
    auto served = fixture.serve(&sink);
    ASSERT_TRUE(served.ok()) << served.error().message << served.error().cause.value_or("");
    ASSERT_EQ(pusher.read_reply(), "\"Delivered\"");
  }
  EXPECT_EQ(injector->calls(), kPushes);
}

TEST(PushProtocol, OnlyLoopbackPeersAreServed) {
  // Only the first four bytes are set, and the family is left at its default for these IPv4 cases.
  const auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    platform::SocketAddress s;
    s.bytes[0] = a;
    s.bytes[1] = b;
    s.bytes[2] = c;
    s.bytes[3] = d;
    return s;
  };
  // The bytes form an IPv6 address whose last byte is `last` and first byte is `first`: `v6(1)` is
  // `::1`, `v6(1, 0xfe)` is `fe00::1`, and `v6(0)` is `::`.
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

}  // namespace
}  // namespace qel::radiz

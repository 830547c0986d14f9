/*
 * Tests the session operations `write_operation`, `read_operation` and `list_operation` against a
 * scripted transport that gives back one prepared reply per call and records the kind of each
 * request. The tests check four behaviours. Daemon error replies and transport errors reach the
 * caller unchanged, and a reply of the wrong variant becomes a `MessageValidationFailed` error
 * that names the operation. Matching replies yield their outcome, and `write_operation` keeps no
 * share of the transport it was handed. The last test checks how the local transport label and the
 * loopback connect read their environment variables.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/daemon_client.hpp"
#include "daemon_request_samples.hpp"
#include "json/codec.hpp"
#include "json/debug.hpp"
#include "radiz_runtime_doubles.hpp"
#include "session/session_operations.hpp"
#include "session/session_transport.hpp"

namespace qel::session {
namespace {

using daemon::DaemonRequest;
using daemon::DaemonRequestKind;
using daemon::DaemonResponse;
using daemon::SendReply;

using dt::kAckBody;
using dt::kListBody;
using dt::kReadBody;
using dt::kSendBody;
using dt::parsed;

// A transport that answers every request with one prepared reply (made
// afresh per call) and keeps the kinds of the requests it was given.
class ScriptedTransport final : public daemon::DaemonTransport {
 public:
  // The reply factory runs on every `send`, so each call gets a freshly built `Result` and no
  // reply is moved out twice.
  explicit ScriptedTransport(std::function<Result<DaemonResponse>()> reply) : reply_(std::move(reply)) {}
  Result<DaemonResponse> send(daemon::DaemonTransportRequest request) const override {
    // `send` is const, so `kinds_` is mutable and guarded by the mutex; `kinds()` takes the same
    // lock, so recording and reading never overlap.
    const std::lock_guard guard(mutex_);
    // The transport request is converted back into a `DaemonRequest` only to record its kind,
    // which lets the tests check which operation sent what and in what order.
    kinds_.push_back(daemon::from_transport_request(std::move(request)).kind());
    return reply_();
  }
  // Gives back a copy taken under the lock, so the caller holds a snapshot that later sends do not
  // change.
  std::vector<DaemonRequestKind> kinds() const {
    const std::lock_guard guard(mutex_);
    return kinds_;
  }

 private:
  std::function<Result<DaemonResponse>()> reply_;
  mutable std::mutex mutex_;
  mutable std::vector<DaemonRequestKind> kinds_;
};

// Returns a `shared_ptr` because `write_operation` takes the transport by shared pointer, while
// the read and list operations take a reference.
std::shared_ptr<ScriptedTransport> answering(std::function<Result<DaemonResponse>()> reply) {
  return std::make_shared<ScriptedTransport>(std::move(reply));
}

// Builds the sample Send request and moves its payload out through `take()`, so each call yields a
// new `SendRequest`.
daemon::SendRequest send_request() {
  auto request = dt::sample_request(DaemonRequestKind::Send);
  return std::move(std::get<DaemonRequest::Send>(request.value).payload).take();
}
daemon::ListRequest list_request() {
  return std::get<DaemonRequest::List>(dt::sample_request(DaemonRequestKind::List).value).payload;
}

// The refusal carries a recovery line and a cause, so an equality check also proves that neither
// is stripped or rewritten on the way through.
const QelError kDaemonRefusal{QelErrorCode::MessageValidationFailed, "daemon says no\n  Recovery: fix it",
                              std::string("the daemon's cause")};

DaemonResponse receive_reply() {
  return DaemonResponse{DaemonResponse::Receive{parsed<wire::ReadOutcome>(kReadBody)}};
}

using testing::error_of;

// For each case, all three operations end with the same expected error. The recorded kinds Send,
// Receive, List show that each operation sent exactly one request and made no retry.
TEST(SessionOperations, DaemonErrorReplyAndTransportErrorPassUnchanged) {
  const QelError transport_failure = QelError::make(QelErrorCode::DaemonUnavailable, "daemon is not running");
  struct Case {
    const char* name;
    std::function<Result<DaemonResponse>()> reply;
    QelError expected;
  };
  const std::vector<Case> cases = {
      {"daemon error reply", [] { return Result<DaemonResponse>(DaemonResponse{DaemonResponse::Error{kDaemonRefusal}}); },
       kDaemonRefusal},
      {"transport error", [&] { return Result<DaemonResponse>(transport_failure); }, transport_failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh transport per case keeps the recorded kinds from building up across the loop.
    const auto transport = answering(c.reply);
    EXPECT_EQ(error_of(write_operation(send_request(), transport)), c.expected);
    EXPECT_EQ(error_of(read_operation(dt::sample_request(DaemonRequestKind::Receive), *transport)), c.expected);
    EXPECT_EQ(error_of(list_operation(list_request(), *transport)), c.expected);
    EXPECT_EQ(transport->kinds(),
              (std::vector<DaemonRequestKind>{DaemonRequestKind::Send, DaemonRequestKind::Receive,
                                              DaemonRequestKind::List}));
  }
}

TEST(SessionOperations, ReplyOfAnotherKindNamesTheOperation) {
  const std::string read_shown = json::debug_string(parsed<wire::ReadOutcome>(kReadBody));
  const std::string list_shown = json::debug_string(parsed<wire::ListOutcome>(kListBody));
  const auto receive_answers = answering([] { return Result<DaemonResponse>(receive_reply()); });
  const auto list_answers = answering([] {
    return Result<DaemonResponse>(DaemonResponse{DaemonResponse::List{parsed<wire::ListOutcome>(kListBody)}});
  });
  EXPECT_EQ(error_of(list_operation(list_request(), *receive_answers)),
            QelError::make(QelErrorCode::MessageValidationFailed,
                           "transport returned an unexpected response for `list`: Receive(" + read_shown + ")"));
  EXPECT_EQ(error_of(read_operation(dt::sample_request(DaemonRequestKind::Receive), *list_answers)),
            QelError::make(QelErrorCode::MessageValidationFailed,
                           "transport returned an unexpected response for `read`: List(" + list_shown + ")"));
  EXPECT_EQ(error_of(write_operation(send_request(), list_answers)),
            QelError::make(QelErrorCode::MessageValidationFailed,
                           "transport returned an unexpected response for `write`: List(" + list_shown + ")"));
  // A variant that has no payload is shown by its name alone, with no parentheses, and the message
  // ends with the recovery line for `MessageValidationFailed`.
  EXPECT_EQ(daemon::unexpected_response_error("radiz receiver register", DaemonResponse{DaemonResponse::RadizReceiverRefresh{}})
                .message,
            message_with_recovery(QelErrorCode::MessageValidationFailed,
                                  "transport returned an unexpected response for `radiz receiver register`: "
                                  "RadizReceiverRefresh"));
}

// Both Send reply variants, Sent and Acknowledged, come back as they are, so the caller can tell a
// plain send from an acknowledged one.
TEST(SessionOperations, SuccessfulRepliesYieldTheirOutcomes) {
  const auto sent = answering([] {
    return Result<DaemonResponse>(
        DaemonResponse{DaemonResponse::Send{SendReply{SendReply::Sent{parsed<wire::SendOutcome>(kSendBody)}}}});
  });
  const auto acknowledged = answering([] {
    return Result<DaemonResponse>(DaemonResponse{
        DaemonResponse::Send{SendReply{SendReply::Acknowledged{parsed<wire::AckOutcome>(kAckBody)}}}});
  });
  auto plain = write_operation(send_request(), sent);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(std::holds_alternative<SendReply::Sent>(plain->value));
  auto ack = write_operation(send_request(), acknowledged);
  ASSERT_TRUE(ack.ok());
  EXPECT_TRUE(std::holds_alternative<SendReply::Acknowledged>(ack->value));

  const auto receives = answering([] { return Result<DaemonResponse>(receive_reply()); });
  auto read = read_operation(dt::sample_request(DaemonRequestKind::Receive), *receives);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), parsed<wire::ReadOutcome>(kReadBody));
}

// Even on the failing path, where the reply is of the wrong kind, `use_count()` of 1 afterwards
// shows that `write_operation` held on to no copy of the shared transport.
TEST(SessionOperations, WriteLetsGoOfTheTransportOnceDone) {
  const auto transport = answering([] { return Result<DaemonResponse>(receive_reply()); });
  EXPECT_TRUE(write_operation(send_request(), transport).error().message.find("`write`: Receive(") !=
              std::string::npos);
  EXPECT_EQ(transport.use_count(), 1);
}

// Only an unset variable, an empty string or exactly "tcp" is accepted, and all three map to
// "tcp_loopback". The check is case-sensitive, so "TCP" is rejected just as "unix" is.
TEST(SessionTransport, LabelAndConnect) {
  struct Case {
    std::optional<std::string> value;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, true}, {"", true}, {"tcp", true}, {"unix", false},
                                         {"TCP", false}}) {
    platform::Environment env{{"HOME", "/tmp"}};
    // The environment is replaced as a whole, so HOME has to be given again next to the transport
    // variable.
    if (c.value) env = platform::Environment{{"HOME", "/tmp"}, {"QEL_LOCAL_TRANSPORT", *c.value}};
    auto label = local_transport_label(env);
    SCOPED_TRACE(c.value.value_or("unset"));
    if (c.allowed) {
      ASSERT_TRUE(label.ok());
      EXPECT_EQ(label.value(), "tcp_loopback");
    } else {
      EXPECT_EQ(error_of(std::move(label)),
                QelError::make(QelErrorCode::MessageValidationFailed,
                               "QEL_LOCAL_TRANSPORT must be `tcp` on this platform; received `" + *c.value + "`"));
    }
  }
  // With only HOME set, the connect succeeds. Setting `QEL_DAEMON_SOCKET` (here to "x") fails with
  // `SocketOverrideForbidden` before any connection is made.
  EXPECT_TRUE(connect_loopback_client(platform::Environment{{"HOME", "/tmp"}}).ok());
  EXPECT_EQ(error_of(connect_loopback_client(platform::Environment{{"HOME", "/tmp"}, {"QEL_DAEMON_SOCKET", "x"}})),
            QelError::make(QelErrorCode::SocketOverrideForbidden,
                           "QEL_DAEMON_SOCKET cannot override the host singleton endpoint"));
}

}  // namespace
}  // namespace qel::session

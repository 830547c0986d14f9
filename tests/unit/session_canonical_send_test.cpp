// The session's internals against the fake daemon: the request a canonical
// send makes and the reply variant it reads, its check order, and the named
// locks that poison for good.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>

#include "fake_daemon.hpp"
#include "json/codec.hpp"
#include "profile_folder.hpp"
#include "session/canonical_send.hpp"

namespace qel::session {
namespace {

using testing::FakeDaemon;
using testing::FakeDaemonOptions;
using testing::FakeStep;
using testing::Profile;

// Twenty-six characters long, the length the check-order test's "abc" fails and the first send
// test passes with.
constexpr std::string_view kMessageId = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

// Members are destroyed in reverse order, so the session goes first, then the fake daemon, then
// the profile folder both use. session stays null when the loopback client fails to connect.
struct Running {
  Profile profile;
  std::unique_ptr<FakeDaemon> fake;
  std::unique_ptr<RadizSession> session;
};

// A session of `caller` whose daemon answers every request with `reply_body`.
std::unique_ptr<Running> start(std::string reply_body, std::string_view caller = "ann@core") {
  // A single step is configured, so the fake has only this one reply to give.
  auto running = std::make_unique<Running>();
  FakeStep step;
  step.header_lines = {"Content-Type: application/json"};
  step.body = std::move(reply_body);
  FakeDaemonOptions options;
  options.steps = {step};
  // The fake and the client are pointed at the same profile: the fake through its daemon
  // directory, the client through the profile's environment.
  options.records_daemon_dir = running->profile.daemon_dir();
  running->fake = FakeDaemon::start(options);
  auto client = connect_loopback_client(running->profile.env());
  // EXPECT rather than ASSERT, since this helper returns a value; on failure the session stays
  // null and each test's ASSERT on running->session stops it.
  EXPECT_TRUE(client.ok());
  if (client.ok()) {
    // The caller text must parse, since value() is taken without a check; the session's fallback
    // log goes to fallback.jsonl in the daemon directory.
    running->session = std::make_unique<RadizSession>(
        parse_agent_address(caller).value(), std::move(client).value(),
        spawn_fallback_log_writer(running->profile.daemon_dir() / "fallback.jsonl"));
  }
  return running;
}

// The arguments carry a destination and requires_ack true, yet an acknowledgement is sent with to
// null and requires_ack false, and the daemon's reply decodes into the Acknowledged variant.
TEST(CanonicalSend, AnAcknowledgementGoesWithoutDestinationAndReadsAsAcknowledged) {
  const std::string ack =
      R"({"action":"ack","team":"core","agent":"ann","message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAV",)"
      R"("reply_disposition":{"kind":"sent","reply_message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAW",)"
      R"("reply_target":"bob@core"},"reply_text":"done"})";
  auto running = start(ack);
  ASSERT_TRUE(running->fake && running->session);
  auto reply = canonical_send(*running->session, SendArguments{"bob@core", "done", true, std::string(kMessageId)},
                              running->profile.env());
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  const auto* acknowledged = std::get_if<daemon::SendReply::Acknowledged>(&reply->value);
  ASSERT_NE(acknowledged, nullptr);
  // Re-encoding the decoded payload gives the daemon's body byte for byte, so no field is lost or
  // reordered by the decode.
  EXPECT_EQ(json::to_json(acknowledged->payload), ack);
  // The text QelSendResult.reply_disposition shows.
  EXPECT_EQ(json::debug_string(acknowledged->payload.reply_disposition),
            "Sent { reply_message_id: QelMessageId(Ulid(1777027686520646174104517696511196508)), "
            "reply_target: ReplyTarget { agent: AgentName(\"bob\"), team: TeamName(\"core\"), host: None } }");

  const auto log = running->fake->log();
  // Exactly one request reached the fake.
  ASSERT_EQ(log.requests.size(), 1u);
  const std::string& body = log.requests[0].body;
  // Each expected substring ends in a comma, which pins the value and shows another field follows
  // it.
  EXPECT_NE(body.find(R"("to":null,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("requires_ack":false,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("acknowledges_message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAV",)"), std::string::npos) << body;
}

TEST(CanonicalSend, AnAcknowledgementWithoutDestinationCarriesTheCallersChatId) {
  // The caller "ann:c1@core" splits into identity, chat id and team; the reply "{}" is never read,
  // only the request matters here.
  auto running = start("{}", "ann:c1@core");
  ASSERT_TRUE(running->fake && running->session);
  auto reply = canonical_send(*running->session, SendArguments{std::nullopt, "note", false, std::string(kMessageId)},
                              running->profile.env());
  const auto log = running->fake->log();
  ASSERT_EQ(log.requests.size(), 1u);
  const std::string& body = log.requests[0].body;
  EXPECT_NE(body.find(R"("caller_identity":"ann","caller_chat_id":"c1","caller_team":"core",)"), std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("to":null,)"), std::string::npos) << body;
}

// with_home picks the profile's environment or an empty one; an empty text means only the code and
// the missing cause are checked.
struct CheckCase {
  const char* name;
  SendArguments arguments;
  bool with_home;
  QelErrorCode code;
  std::string text;
};

// The cases fix the order: a missing destination and id is reported even without a home; the same
// "abc" arguments give ConfigHomeUnavailable without a home but an invalid length with one, so the
// home check precedes the id check; the last case fails on the destination text alone.
TEST(CanonicalSend, ChecksInOrderBeforeAnythingIsSent) {
  const CheckCase cases[] = {
      {"neither destination nor id, before the directories", {std::nullopt, "b", false, std::nullopt}, false,
       QelErrorCode::MessageValidationFailed, "QEL send requires either a destination or acknowledges_message_id"},
      {"directories before the id", {"bob@core", "b", false, "abc"}, false, QelErrorCode::ConfigHomeUnavailable,
       "home directory is unavailable"},
      {"short id", {"bob@core", "b", false, "abc"}, true, QelErrorCode::MessageValidationFailed,
       "invalid acknowledges_message_id: invalid length"},
      {"bad character", {std::nullopt, "b", false, "01ARZ3NDEKTSV4RRFFQ69G5FA!"}, true,
       QelErrorCode::MessageValidationFailed, "invalid acknowledges_message_id: invalid character"},
      {"destination text", {"bob@", "b", false, std::nullopt}, true, QelErrorCode::AddressParseFailed, ""},
  };
  auto running = start("{}");
  ASSERT_TRUE(running->fake && running->session);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A default Environment stands for a process with no home directory.
    const platform::Environment no_home;
    auto reply = canonical_send(*running->session, c.arguments, c.with_home ? running->profile.env() : no_home);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, c.code);
    if (!c.text.empty()) {
      EXPECT_EQ(message_without_recovery(reply.error()), c.text);
    }
    // No validation error carries a cause.
    EXPECT_EQ(reply.error().cause, std::nullopt);
  }
  // None of the failed checks sent a request.
  EXPECT_TRUE(running->fake->log().requests.empty());
}

TEST(SessionClient, AClosedSessionAndAPoisonedLock) {
  auto running = start("{}");
  ASSERT_TRUE(running->session);
  RadizSession& session = *running->session;
  // A fresh session hands out its client.
  EXPECT_TRUE(session_client(session).ok());

  // The throw escapes with(); the lock it happened under is left poisoned.
  EXPECT_THROW((void)session.client.with([](Client&) -> Result<void> { throw std::runtime_error("fault"); }),
               std::runtime_error);
  // Two attempts show the poison stays: being reported once does not clear it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto client = session_client(session);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().code, QelErrorCode::InternalError);
    EXPECT_EQ(message_without_recovery(client.error()), "QEL radiz session lock poisoned");
  }

  // A second session is needed because the first one's lock is poisoned for good.
  auto second = start("{}");
  ASSERT_TRUE(second->session);
  (void)second->session->client.with([](Client& held) -> Result<void> {
    // Resetting the held client inside the lock leaves the session without one, which reads as
    // closed from then on.
    held.reset();
    return {};
  });
  auto expect_closed = [](const QelError& error) {
    EXPECT_EQ(error.code, QelErrorCode::DaemonUnavailable);
    EXPECT_EQ(message_without_recovery(error), "QEL radiz session is closed");
  };
  auto client = session_client(*second->session);
  ASSERT_FALSE(client.ok());
  expect_closed(client.error());
  // A refresh with a working environment does not reopen a closed session; it fails the same way.
  auto refreshed = refresh_session_client(*second->session, second->profile.env());
  ASSERT_FALSE(refreshed.ok());
  expect_closed(refreshed.error());
}

}  // namespace
}  // namespace qel::session

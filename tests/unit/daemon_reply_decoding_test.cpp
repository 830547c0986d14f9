// Reply decoding: the HTTP 204 path of Clear, the daemon's error replies, the
// 2xx bodies of every request kind with their labels and messages, and the
// debug rendering of a response.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base64url.hpp"
#include "core/error.hpp"
#include "daemon_request_samples.hpp"
#include "daemon/reply_decoding.hpp"
#include "doctor_report_samples.hpp"
#include "json/codec.hpp"

namespace qel::daemon {
namespace {

using Kind = DaemonRequestKind;

// The recovery line that follows every body-validation message; invalid() appends it after the
// reader's text, so each expected failure string ends with it.
constexpr std::string_view kBodyRemedy =
    "\n  Recovery: ensure the daemon returns the documented JSON response body and retry";

// One clear outcome used two ways: base64url-encoded into the x-qel-clear-outcome header for HTTP
// 204, and sent as a plain body for HTTP 200.
constexpr std::string_view kClearBody =
    R"({"action":"clear","team":"core","agent":"ann","removed_total":2,"remaining_total":1,)"
    R"("removed_by_class":{"acknowledged":1,"read":1}})";

using dt::kAckBody;
using dt::kListBody;
using dt::kReadBody;
using dt::kSendBody;
using dt::parsed;

// Built from the shared sample macros, so LeaseLookup can search the debug output for the raw
// DT_CAPABILITY text and find it absent.
constexpr std::string_view kLeaseBody =
    R"({"endpoint":"127.0.0.1:4100","capability":")" DT_CAPABILITY R"(","owner_generation":")" DT_ID_A
    R"(","registered_at":"2026-01-05T09:00:00Z","last_seen_at":"2026-01-05T09:00:01Z"})";
// An error body with a code, a message that already carries its own recovery line, and a cause;
// DaemonErrorReplies decodes it under many statuses.
constexpr std::string_view kErrorBody =
    R"({"code":"QEL_DAEMON_UNAVAILABLE","message":"daemon is draining\n  Recovery: wait","cause":"shutdown"})";
// kErrorBody as decoded: the daemon's error, carried unchanged.
constexpr std::string_view kErrorBodyDecoded =
    "= Error(QelError { code: DaemonUnavailable, message: \"daemon is draining\\n  Recovery: wait\", cause: "
    "Some(\"shutdown\") })";

// Reinterprets the characters of kClearBody as bytes and base64url-encodes them; this is the valid
// header value that the 204 cases start from or corrupt.
std::string clear_header_value() {
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(kClearBody.data()), kClearBody.size()));
}

// Headers come before the body in SharedHttpResponse, and most calls pass none, hence the default.
SharedHttpResponse reply(std::uint16_t status, std::string body, std::vector<std::string> headers = {}) {
  return SharedHttpResponse{status, std::move(headers), std::move(body)};
}

// "= <debug form>" for a response, "<code>: <message>" (and " [cause: <cause>]") for an error.
std::string outcome(const Result<DaemonResponse>& result) {
  // Turns success and failure into one string, so each case is a single EXPECT_EQ; e.g. a failure
  // with code X, message "m" and cause "c" becomes "X: m [cause: c]".
  if (result.ok()) return "= " + json::debug_string(*result);
  std::string out(as_str(result.error().code));
  out += ": ";
  out += result.error().message;
  if (result.error().cause) out += " [cause: " + *result.error().cause + "]";
  return out;
}

// Decodes through the production entry point and renders the result with outcome().
std::string decoded(ExpectedReply expected, const SharedHttpResponse& http) {
  return outcome(decode_daemon_response(expected, http));
}

// The expected text when a body fails to decode; e.g. invalid("list", "x") gives
// "QEL_MESSAGE_VALIDATION_FAILED: daemon HTTP list response body is invalid: x" followed by
// kBodyRemedy.
std::string invalid(std::string_view label, std::string_view reader_text) {
  return "QEL_MESSAGE_VALIDATION_FAILED: daemon HTTP " + std::string(label) + " response body is invalid: " +
         std::string(reader_text) + std::string(kBodyRemedy);
}


// ------------------------------------------------------------------ HTTP 204

TEST(DaemonReplyDecoding, ClearOutcomeHeader) {
  // Each 204 case below carries this value, alone or among other header lines.
  const std::string value = clear_header_value();
  // What a decoded Clear looks like: the ClearOutcome debug form wrapped in "= Clear(...)".
  const std::string cleared = "= Clear(" + json::debug_string(parsed<wire::ClearOutcome>(kClearBody)) + ")";
  // Expected when no header line has exactly the outcome name before its colon.
  const std::string missing =
      "QEL_MESSAGE_VALIDATION_FAILED: daemon HTTP 204 response is missing clear outcome metadata\n  Recovery: ensure "
      "the daemon includes clear outcome metadata in its HTTP 204 response";
  struct HeaderCase {
    std::vector<std::string> headers;
    std::string expected;
  };
  // The name is matched without regard to case, and the value is trimmed of spaces and tabs
  // whether or not a space follows the colon. Lines without a colon, or with a longer name, are
  // skipped. A space before the colon, a leading space, a shortened name or a missing colon all
  // count as no outcome line.
  const std::vector<HeaderCase> cases = {
      {{"x-qel-clear-outcome: " + value}, cleared},
      {{"X-QEL-Clear-Outcome: " + value}, cleared},
      {{"X-QEL-CLEAR-OUTCOME:" + value}, cleared},
      {{"content-length: 0", "x-qel-clear-outcome: \t " + value + " \t"}, cleared},
      {{"no colon here", "x-qel-clear-outcome-2: x", "x-qel-clear-outcome: " + value}, cleared},
      // Two outcome lines: the first is taken, even an empty one.
      {{"x-qel-clear-outcome: " + value, "x-qel-clear-outcome: !!"}, cleared},
      {{"x-qel-clear-outcome:", "x-qel-clear-outcome: " + value},
       invalid("clear outcome", "EOF while parsing a value at line 1 column 0")},
      {{}, missing},
      {{"x-qel-clear-outcome : " + value}, missing},
      {{" x-qel-clear-outcome: " + value}, missing},
      {{"x-qel-clear-outcom: " + value}, missing},
      {{"x-qel-clear-outcome " + value}, missing},
  };
  // Each case is traced by its first header line, so a failure can be told apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? std::string("no headers") : c.headers.front());
    // Every case uses an empty body, because any body on a 204 fails before the header is read.
    EXPECT_EQ(decoded({Kind::Clear}, reply(204, "", c.headers)), c.expected);
  }
}

TEST(DaemonReplyDecoding, InvalidClearOutcomeMetadata) {
  // A header value that is not valid base64url gives this message, with the decoder's own text
  // attached as the cause.
  const std::string invalid_metadata =
      "QEL_MESSAGE_VALIDATION_FAILED: daemon HTTP clear outcome metadata is invalid\n  Recovery: ensure the daemon "
      "encodes valid clear outcome metadata in its HTTP 204 response";
  const std::string value = clear_header_value();  // ends in "=" once padded
  // Each cause is the base64url decoder's text: excess padding, a symbol outside the URL-safe
  // alphabet (the cause names its byte value and offset), a length that cannot be decoded, and a
  // final symbol the decoder rejects.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {value + "=", "Invalid padding"},
      {"eyI=", "Invalid padding"},
      {"eyJ9==", "Invalid symbol 61, offset 4."},
      {"ey=J", "Invalid symbol 61, offset 2."},
      {"ey*J", "Invalid symbol 42, offset 2."},
      {"eyJ9+w", "Invalid symbol 43, offset 4."},
      {"eyJ9e", "Invalid input length: 5"},
      {"eB", "Invalid last symbol 66, offset 1."},
      // The transport's stand-in for a value that is not visible ASCII.
      {"<non-UTF-8 header value>", "Invalid symbol 60, offset 0."},
  };
  // The header name is fixed and only the value changes, so each failure comes from decoding the
  // value.
  for (const auto& [header, cause] : cases) {
    SCOPED_TRACE(header);
    // Metadata errors keep the decoder's text in the cause rather than in the message.
    EXPECT_EQ(decoded({Kind::Clear}, reply(204, "", {"x-qel-clear-outcome: " + header})),
              invalid_metadata + " [cause: " + cause + "]");
  }
  // Decoded bytes that are not a clear outcome.
  EXPECT_EQ(decoded({Kind::Clear}, reply(204, "", {"x-qel-clear-outcome: e30"})),  // "{}"
            invalid("clear outcome", "missing field `action` at line 1 column 2"));
}

// A 204 is accepted only for Clear, and only with an empty body.
TEST(DaemonReplyDecoding, NoContentOutsideClear) {
  const std::string with_body =
      "QEL_MESSAGE_VALIDATION_FAILED: daemon returned a body with an HTTP 204 response\n  Recovery: ensure the daemon "
      "returns an empty body for HTTP 204 responses";
  const std::string not_clear =
      "QEL_MESSAGE_VALIDATION_FAILED: daemon returned HTTP 204 for a request that does not clear messages\n  "
      "Recovery: ensure the daemon returns HTTP 204 only for clear-message requests";
  const std::vector<std::string> outcome_header = {"x-qel-clear-outcome: " + clear_header_value()};
  // The body is tested before the request kind.
  EXPECT_EQ(decoded({Kind::List}, reply(204, "null", outcome_header)), with_body);
  EXPECT_EQ(decoded({Kind::Clear}, reply(204, std::string(kClearBody), outcome_header)), with_body);
  // One space counts as a body; a 204 body is not trimmed.
  EXPECT_EQ(decoded({Kind::Clear}, reply(204, " ", outcome_header)), with_body);
  // Walks every kind by casting each index below kDaemonRequestKindCount, so a newly added kind is
  // covered without editing this test.
  for (std::size_t i = 0; i < kDaemonRequestKindCount; ++i) {
    const auto kind = static_cast<Kind>(i);
    if (kind == Kind::Clear) continue;
    SCOPED_TRACE(kind_name(kind));
    // The outcome header is present but ignored; every other kind fails on the status alone.
    EXPECT_EQ(decoded({kind}, reply(204, "", outcome_header)), not_clear);
  }
}

// ------------------------------------------------------------ error replies

TEST(DaemonReplyDecoding, DaemonErrorReplies) {
  const std::string daemon_error(kErrorBodyDecoded);
  // Every status outside 200–299 is read as a daemon error body, including 1xx, 3xx, 304 and 600,
  // which are outside the usual ranges.
  for (const std::uint16_t status : {100, 199, 300, 304, 400, 404, 500, 503, 599, 600}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(decoded({Kind::List}, reply(status, std::string(kErrorBody))), daemon_error);
  }
  // Whatever the request kind, an acknowledging send included.
  EXPECT_EQ(decoded({Kind::Send, true}, reply(409, std::string(kErrorBody))), daemon_error);
  EXPECT_EQ(decoded({Kind::RadizReceiverRefresh}, reply(500, std::string(kErrorBody))), daemon_error);

  // The error is carried unchanged: the message gains no recovery line, an absent cause stays absent.
  auto bare = decode_daemon_response(
      {Kind::Receive}, reply(500, R"({"code":"QEL_RADIZ_RECEIVER_NOT_OWNER","message":"not yours"})"));
  ASSERT_TRUE(bare.ok());
  const auto* error = std::get_if<DaemonResponse::Error>(&bare->value);
  ASSERT_NE(error, nullptr);
  // The message gains no recovery line and the cause stays nullopt, unlike QelError::make in
  // DaemonResponseDebug.
  EXPECT_EQ(error->payload, (QelError{QelErrorCode::RadizReceiverNotOwner, "not yours", std::nullopt}));

  // A non-2xx body that is not a well-formed error record fails under the label "error": HTML, an
  // empty body, an unknown code, a missing message, or trailing data after a valid record.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"<html><body>Not Found</body></html>", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"code":"QEL_NOPE","message":"m"})", "unknown QEL error code: QEL_NOPE at line 1 column 18"},
      {R"({"code":"QEL_DAEMON_UNAVAILABLE"})", "missing field `message` at line 1 column 33"},
      {std::string(kErrorBody) + " {}", "trailing characters at line 1 column 103"},
  };
  for (const auto& [body, reader_text] : refused) {
    SCOPED_TRACE(body);
    EXPECT_EQ(decoded({Kind::List}, reply(404, body)), invalid("error", reader_text));
  }
}

// --------------------------------------------------------------- 2xx bodies

struct KindLabel {
  // The request as the caller sent it; for Send, the acknowledgement flag is part of it.
  ExpectedReply expected;
  // The word used in "daemon HTTP <label> response body is invalid".
  std::string_view label;
};

// Send appears twice because its acknowledgement flag changes the label, "write" against
// "acknowledged write".
constexpr KindLabel kEveryReply[] = {
    {{Kind::Send, false}, "write"},
    {{Kind::Send, true}, "acknowledged write"},
    {{Kind::TaskMove}, "task move"},
    {{Kind::Compatibility}, "compatibility"},
    {{Kind::Heartbeat}, "heartbeat"},
    {{Kind::QueueGetNext}, "queue get next"},
    {{Kind::RadizReceiverRegister}, "radiz receiver register"},
    {{Kind::RadizReceiverRefresh}, "radiz receiver refresh"},
    {{Kind::RadizReceiverUnregister}, "radiz receiver unregister"},
    {{Kind::RadizReceiverLookup}, "radiz receiver lookup"},
    {{Kind::List}, "list"},
    {{Kind::Peek}, "peek"},
    {{Kind::Receive}, "receive"},
    {{Kind::Clear}, "clear"},
    {{Kind::Doctor}, "doctor"},
    {{Kind::Search}, "search"},
    {{Kind::RuntimeReload}, "runtime reload"},
};

TEST(DaemonReplyDecoding, EmptyAndMalformedBodiesFailForEveryKind) {
  for (const auto& [expected, label] : kEveryReply) {
    SCOPED_TRACE(label);
    for (const std::uint16_t status : {200, 201, 299}) {
      // Any 2xx status with an empty body fails under that kind's label; the checks at 200, 201
      // and 299 show the whole range is treated the same.
      EXPECT_EQ(decoded(expected, reply(status, "")), invalid(label, "EOF while parsing a value at line 1 column 0"));
    }
    EXPECT_EQ(decoded(expected, reply(200, " \n ")), invalid(label, "EOF while parsing a value at line 2 column 1"));
  }
}

TEST(DaemonReplyDecoding, NullReplies) {
  struct NullCase {
    Kind kind;
    std::string_view label;
    std::string_view shown;
  };
  // These kinds succeed with a JSON null body; for the lookup, null means no lease, shown as None.
  static constexpr NullCase kKinds[] = {
      {Kind::RadizReceiverRegister, "radiz receiver register", "= RadizReceiverRegister"},
      {Kind::RadizReceiverRefresh, "radiz receiver refresh", "= RadizReceiverRefresh"},
      {Kind::RadizReceiverUnregister, "radiz receiver unregister", "= RadizReceiverUnregister"},
      {Kind::RuntimeReload, "runtime reload", "= RuntimeViewReloaded"},
      {Kind::RadizReceiverLookup, "radiz receiver lookup", "= RadizReceiverLookup(None)"},
  };
  for (const auto& [kind, label, shown] : kKinds) {
    SCOPED_TRACE(label);
    // null is accepted with whitespace around it and under any 2xx status such as 202, but text
    // after it is refused.
    EXPECT_EQ(decoded({kind}, reply(200, "null")), shown);
    EXPECT_EQ(decoded({kind}, reply(200, " \t\r\nnull\n ")), shown);
    EXPECT_EQ(decoded({kind}, reply(202, "null")), shown);
    EXPECT_EQ(decoded({kind}, reply(200, "null x")), invalid(label, "trailing characters at line 1 column 6"));
  }
  // Anything other than the literal null is refused, including the string "null", a truncated or
  // miscased literal, and 0; each message names the type that was found.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{}", "invalid type: map, expected unit at line 1 column 0"},
      {"[]", "invalid type: sequence, expected unit at line 1 column 0"},
      {"\"null\"", "invalid type: string \"null\", expected unit at line 1 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"0", "invalid type: integer `0`, expected unit at line 1 column 1"},
  };
  for (const auto& [body, reader_text] : refused) {
    SCOPED_TRACE(body);
    EXPECT_EQ(decoded({Kind::RadizReceiverRefresh}, reply(200, body)), invalid("radiz receiver refresh", reader_text));
  }
}

TEST(DaemonReplyDecoding, LeaseLookup) {
  // Decodes a full lease and then checks the typed payload, not only its debug form.
  auto found = decode_daemon_response({Kind::RadizReceiverLookup}, reply(200, std::string(kLeaseBody)));
  ASSERT_TRUE(found.ok());
  const auto* lookup = std::get_if<DaemonResponse::RadizReceiverLookup>(&found->value);
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->payload, parsed<RadizReceiverLease>(kLeaseBody));
  const std::string shown = json::debug_string(*found);
  // rfind with position 0 tests for a prefix: the capability prints as
  // LocalCapability([REDACTED]).
  EXPECT_EQ(shown.rfind("RadizReceiverLookup(Some(RadizReceiverLease { endpoint: 127.0.0.1:4100, capability: "
                        "LocalCapability([REDACTED]), ",
                        0),
            0U)
      << shown;
  // The raw capability must not appear anywhere in the rendering.
  EXPECT_EQ(shown.find(DT_CAPABILITY), std::string::npos);

  // A value rule that fails inside the reply: its own recovery line, then the decoder's.
  std::string bad_generation(kLeaseBody);
  // Overwrites 26 characters, starting where the sample id begins, with a value that fails the
  // ULID rule.
  bad_generation.replace(bad_generation.find(DT_ID_A), 26, "not-a-ulid");
  // The nested message keeps the value rule's own recovery line, then the reader's position, then
  // the decoder's kBodyRemedy.
  EXPECT_EQ(decoded({Kind::RadizReceiverLookup}, reply(200, bad_generation)),
            invalid("radiz receiver lookup",
                    "radiz receiver owner generation must be a valid ULID\n  Recovery: Correct the invalid QEL request "
                    "or state before retrying. at line 1 column 119"));
  // An empty object is not treated as "no lease"; only null means None.
  EXPECT_EQ(decoded({Kind::RadizReceiverLookup}, reply(200, "{}")),
            invalid("radiz receiver lookup", "missing field `endpoint` at line 1 column 2"));
}

TEST(DaemonReplyDecoding, SendChoosesItsRecordByTheRequest) {
  // With the flag false, the body is read as SendOutcome and wrapped as Send(Sent(...)).
  auto sent = decode_daemon_response({Kind::Send, false}, reply(200, std::string(kSendBody)));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent,
            (DaemonResponse{DaemonResponse::Send{SendReply{SendReply::Sent{parsed<wire::SendOutcome>(kSendBody)}}}}));
  EXPECT_EQ(json::debug_string(*sent),
            "Send(Sent(" + json::debug_string(parsed<wire::SendOutcome>(kSendBody)) + "))");

  // With the flag true, the body is read as AckOutcome and wrapped as Send(Acknowledged(...)).
  auto acknowledged = decode_daemon_response({Kind::Send, true}, reply(200, std::string(kAckBody)));
  ASSERT_TRUE(acknowledged.ok());
  EXPECT_EQ(*acknowledged, (DaemonResponse{DaemonResponse::Send{
                               SendReply{SendReply::Acknowledged{parsed<wire::AckOutcome>(kAckBody)}}}}));
  EXPECT_EQ(json::debug_string(*acknowledged),
            "Send(Acknowledged(" + json::debug_string(parsed<wire::AckOutcome>(kAckBody)) + "))");

  // The same bodies the other way round are the wrong records.
  EXPECT_EQ(decoded({Kind::Send, false}, reply(200, std::string(kAckBody))),
            invalid("write", "missing field `sender` at line 1 column 231"));
  EXPECT_EQ(decoded({Kind::Send, true}, reply(200, std::string(kSendBody))),
            invalid("acknowledged write", "missing field `reply_disposition` at line 1 column 206"));
  // Only Send looks at the acknowledgement flag.
  EXPECT_EQ(decoded({Kind::List, true}, reply(200, std::string(kListBody))),
            "= List(" + json::debug_string(parsed<wire::ListOutcome>(kListBody)) + ")");
}

TEST(DaemonReplyDecoding, MailboxAndTaskReplies) {
  // Peek and Receive share the ReadOutcome shape and differ only in the wrapper name.
  const std::string read_shown = json::debug_string(parsed<wire::ReadOutcome>(kReadBody));
  EXPECT_EQ(decoded({Kind::Peek}, reply(200, std::string(kReadBody))), "= Peek(" + read_shown + ")");
  EXPECT_EQ(decoded({Kind::Receive}, reply(200, std::string(kReadBody))), "= Receive(" + read_shown + ")");
  EXPECT_EQ(decoded({Kind::List}, reply(200, std::string(kListBody))),
            "= List(" + json::debug_string(parsed<wire::ListOutcome>(kListBody)) + ")");
  // A 200 to Clear carries its outcome in the body.
  EXPECT_EQ(decoded({Kind::Clear}, reply(200, std::string(kClearBody))),
            "= Clear(" + json::debug_string(parsed<wire::ClearOutcome>(kClearBody)) + ")");
  // Queue positions are nonzero integers, shown as QueuePosition.
  EXPECT_EQ(decoded({Kind::TaskMove}, reply(200, R"({"task_id":"t","assignee":"ann","from":3,"to":1})")),
            R"(= TaskMove(TaskMoveOutcome { task_id: TaskId("t"), assignee: AgentName("ann"), from: QueuePosition(3), )"
            R"(to: QueuePosition(1) }))");
  // Each queued message is a three-element array: kind, message id and body.
  EXPECT_EQ(decoded({Kind::QueueGetNext}, reply(200, R"({"messages":[["queue",")" DT_ID_A R"(","ping"]]})")),
            R"(= QueueGetNext(QueueGetNextResponse { messages: [QueuedNudgeMessage { kind: Queue, msg_id: )"
            R"(QelMessageId(Ulid(1777027686520646174104517696511196507)), body: "ping" }] }))");
  // The verdict is externally tagged: the variant name is the key and its fields come as a
  // positional array.
  EXPECT_EQ(decoded({Kind::Compatibility}, reply(200, R"({"Compatible":["1.2.3",7,"1.0.0"]})")),
            "= CompatibilityVerdict(Compatible { daemon_release: Version { major: 1, minor: 2, patch: 3 }, "
            "daemon_schema_version: 7, daemon_http_api_version: Version { major: 1, minor: 0, patch: 0 } })");

  // The payloads travel boxed; the box holds the decoded outcome.
  auto peek = decode_daemon_response({Kind::Peek}, reply(200, std::string(kReadBody)));
  ASSERT_TRUE(peek.ok());
  const auto* boxed = std::get_if<DaemonResponse::Peek>(&peek->value);
  ASSERT_NE(boxed, nullptr);
  EXPECT_EQ(*boxed->payload, parsed<wire::ReadOutcome>(kReadBody));

  // Reader errors name the key and the place; a value rule adds its own recovery line.
  std::string bad_team(kListBody);
  // Replaces the first quoted "core" (6 characters with its quotes) so the team name fails the
  // address rule.
  bad_team.replace(bad_team.find("\"core\""), 6, "\"co re\"");
  EXPECT_EQ(decoded({Kind::List}, reply(200, bad_team)),
            invalid("list",
                    "address parse failed: team name must use only ASCII letters, digits, '-' or '_'\n  Recovery: "
                    "Correct the QEL address or team selection and retry. at line 1 column 31"));
  EXPECT_EQ(decoded({Kind::Receive}, reply(200, R"({"action":"read"})")),
            invalid("receive", "missing field `team` at line 1 column 17"));
  // A bare variant name where a struct variant is expected fails with no line and column.
  EXPECT_EQ(decoded({Kind::Compatibility}, reply(200, R"("Compatible")")),
            invalid("compatibility", "invalid type: unit variant, expected struct variant"));
  // A target position of 0 fails the nonzero rule, with the reader's position.
  EXPECT_EQ(decoded({Kind::TaskMove}, reply(200, R"({"task_id":"t","assignee":"ann","from":3,"to":0})")),
            invalid("task move", "invalid value: integer `0`, expected a nonzero u32 at line 1 column 48"));
  EXPECT_EQ(decoded({Kind::Clear}, reply(200, std::string(kClearBody) + "\n\n x")),
            invalid("clear", "trailing characters at line 3 column 2"));
}

// A 2xx heartbeat reply is the typed reply; a bad one fails under its label.
TEST(DaemonReplyDecoding, HeartbeatReply) {
  // Fields left out of the body get defaults: pid_changed false, last_active_at and session_id
  // None; pid has no default.
  EXPECT_EQ(decoded({Kind::Heartbeat}, reply(200, R"({"team":"core","member":"ann","pid":42,"state":"idle"})")),
            "= Heartbeat(TeamMemberHeartbeatResponse { team: TeamName(\"core\"), member: AgentName(\"ann\"), "
            "pid: 42, pid_changed: false, state: Idle, last_active_at: None, session_id: None })");
  EXPECT_EQ(decoded({Kind::Heartbeat}, reply(200, R"({"team":"core","member":"ann","state":"idle"})")),
            invalid("heartbeat", "missing field `pid` at line 1 column 45"));
  // Unlike the null-reply kinds, a heartbeat must be an object.
  EXPECT_EQ(decoded({Kind::Heartbeat}, reply(200, "null")),
            invalid("heartbeat", "invalid type: null, expected struct TeamMemberHeartbeatResponse at line 1 column 4"));
}

// A 2xx Search reply is the typed search response; a value rule that fails
// inside it quotes the rule's own recovery line before the decoder's.
TEST(DaemonReplyDecoding, SearchReply) {
  // One hit with tuple-shaped key and agent fields, a Count aggregate and a cursor.
  constexpr std::string_view kSearchBody =
      R"({"hits":[{"key":["core","ann","k1"],"message_at":"2026-01-05T09:30:00Z","from_agent":["ann","core",null],)"
      R"("to_agent":["bob","core",null],"snippet":"hi"}],"aggregate":{"Count":{"value":1}},"next_cursor":"c2"})";
  auto found = decode_daemon_response({Kind::Search}, reply(200, std::string(kSearchBody)));
  // On failure, the decode error's message is printed to help diagnosis.
  ASSERT_TRUE(found.ok()) << found.error().message;
  const auto* search_reply = std::get_if<DaemonResponse::Search>(&found->value);
  ASSERT_NE(search_reply, nullptr);
  EXPECT_EQ(*search_reply->payload, parsed<search::SearchResponse>(kSearchBody));
  // Only hits is required; the other fields become None.
  EXPECT_EQ(decoded({Kind::Search}, reply(200, R"({"hits":[]})")),
            "= Search(SearchResponse { hits: [], aggregate: None, next_cursor: None, lifecycle: None })");

  // Each refused body: null hits, missing hits, an empty cursor against the 1-to-2048-byte rule,
  // and a lifecycle entry whose workflow stage fails the identifier rule. The rule failures carry
  // their own recovery lines.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"hits":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"next_cursor":"c"})", "missing field `hits` at line 1 column 19"},
      {R"({"hits":[],"next_cursor":""})",
       "search cursor must contain 1 through 2048 bytes\n  Recovery: Correct the invalid QEL request or state before "
       "retrying. at line 1 column 28"},
      {R"({"hits":[],"lifecycle":[{"Incomplete":[[["core","ann","k"],null,"2026-01-05T09:30:00Z",)"
       R"(["task","T-1","open","Review","opened"],[[],[],[],[]]]]}]})",
       "workflow stage must be a bounded lower-kebab-case identifier\n  Recovery: Correct the template source or its "
       "supplied variables before retrying. at line 1 column 117"},
  };
  for (const auto& [body, reader_text] : refused) {
    SCOPED_TRACE(body);
    EXPECT_EQ(decoded({Kind::Search}, reply(200, body)), invalid("search", reader_text));
  }
}

// A 2xx Doctor reply is the typed report; only blanks may follow it, and a
// value rule that fails inside it quotes the rule's own recovery line before
// the decoder's.
TEST(DaemonReplyDecoding, DoctorReply) {
  // The reference rendering; both accepted bodies below must decode to it exactly.
  const std::string report = json::debug_string(parsed<status::DoctorReport>(doctor_samples::kMinimalReport));
  // Leading and trailing whitespace, including CR and tab, is accepted around the report.
  EXPECT_EQ(decoded({Kind::Doctor}, reply(200, " \n" + std::string(doctor_samples::kMinimalReport) + "\r\n\t ")),
            "= Doctor(" + report + ")");
  // A second sample form of the same minimal report decodes to the same value.
  EXPECT_EQ(decoded({Kind::Doctor}, reply(200, std::string(doctor_samples::kArray21))), "= Doctor(" + report + ")");
  // Refused doctor bodies: trailing text, empty, null, missing summary, an unknown status variant,
  // and a team name that fails the address rule.
  const std::pair<std::string, std::string> refused[] = {
      {std::string(doctor_samples::kMinimalReport) + " x", "trailing characters at line 1 column 279"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct DoctorReport at line 1 column 4"},
      {"{}", "missing field `summary` at line 1 column 2"},
      {R"({"summary":{"status":"fine"}})",
       "unknown variant `fine`, expected one of `healthy`, `warning`, `error` at line 1 column 27"},
      {R"({"environment":{"qel_team":"a b"}})",
       "address parse failed: team name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the "
       "QEL address or team selection and retry. at line 1 column 33"},
  };
  for (const auto& [body, reader_text] : refused) {
    SCOPED_TRACE(body);
    EXPECT_EQ(decoded({Kind::Doctor}, reply(200, body)), invalid("doctor", reader_text));
  }
  // The daemon's errors still come back as replies.
  EXPECT_EQ(decoded({Kind::Doctor}, reply(500, std::string(kErrorBody))), kErrorBodyDecoded);
  // The body decoder called directly.
  auto direct = decode_doctor_reply(doctor_samples::kMinimalReport);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(json::debug_string(*direct), report);
}

// ---------------------------------------------------------- debug rendering

TEST(DaemonResponseDebug, Renderings) {
  // Variants without a payload render as their bare name.
  EXPECT_EQ(json::debug_string(DaemonResponse{DaemonResponse::RadizReceiverRefresh{}}), "RadizReceiverRefresh");
  EXPECT_EQ(json::debug_string(DaemonResponse{DaemonResponse::RadizReceiverRegister{}}), "RadizReceiverRegister");
  EXPECT_EQ(json::debug_string(DaemonResponse{DaemonResponse::RadizReceiverUnregister{}}), "RadizReceiverUnregister");
  EXPECT_EQ(json::debug_string(DaemonResponse{DaemonResponse::RuntimeViewReloaded{}}), "RuntimeViewReloaded");
  // QelError::make adds a recovery line to the message, so only the prefix of the rendering is
  // checked.
  const QelError error = QelError::make(QelErrorCode::DaemonUnavailable, "gone");
  const std::string shown = json::debug_string(DaemonResponse{DaemonResponse::Error{error}});
  // Error(...) wraps the QelError's own debug form unchanged.
  EXPECT_EQ(shown, "Error(" + json::debug_string(error) + ")");
  EXPECT_EQ(shown.rfind("Error(QelError { code: DaemonUnavailable, message: \"gone\\n  Recovery: ", 0), 0U) << shown;

  const wire::SendOutcome outcome = parsed<wire::SendOutcome>(kSendBody);
  // A SendReply renders on its own as Sent(...), without the Send wrapper.
  EXPECT_EQ(json::debug_string(SendReply{SendReply::Sent{outcome}}), "Sent(" + json::debug_string(outcome) + ")");
  EXPECT_EQ(json::debug_string(outcome).rfind("SendOutcome { action: Send, team: TeamName(\"core\")", 0), 0U);
  // A default DoctorReport renders with the Healthy summary status.
  EXPECT_EQ(json::debug_string(DaemonResponse{DaemonResponse::Doctor{status::DoctorReport{}}}).rfind(
                "Doctor(DoctorReport { summary: DoctorSummary { status: Healthy, ", 0),
            0U);
}

}  // namespace
}  // namespace qel::daemon

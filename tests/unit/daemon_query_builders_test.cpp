// The mailbox query builders: defaults, limits, the order of their checks,
// the contains filter, and the chat-id, caller-context and acknowledgement
// steps.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/query_builders.hpp"
#include "daemon_request_samples.hpp"

namespace qel::daemon {
namespace {

// The recovery tail of MessageValidationFailed errors, spelled out in full so that these cases
// also pin the hint's wording. The blank-target send case builds its AddressParseFailed tail from
// recovery_hint instead.
#define RECOVERY_50 "\n  Recovery: Correct the invalid QEL request or state before retrying."

// Each of these fails its own parser: an address with two '@', a name containing a blank, and a
// task id made only of blanks.
constexpr std::string_view kBadAddress = "a@b@c";
constexpr std::string_view kBadName = "bad name";
constexpr std::string_view kBlankTask = "   ";

// Formats an error the way outcome does, "<code name>: <text>". The code defaults to
// MessageValidationFailed, the code that the builders' own limit checks report.
std::string error_of(std::string_view text, QelErrorCode code = QelErrorCode::MessageValidationFailed) {
  return std::string(as_str(code)) + ": " + std::string(text);
}

// "<code name>: <message>" of a failure, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
  // A success of any type collapses to "ok", so one expected string can cover both outcomes in a
  // case table.
  if (result.ok()) return "ok";
  return error_of(result.error().message, result.error().code);
}

std::string parser_error(const QelError& error) { return error_of(error.message, error.code); }

// Expected failures are taken from the parsers themselves. The tests then check that the builders
// pass a parser's error through unchanged, without fixing its wording here.
const std::string kAddressError = parser_error(parse_agent_address(kBadAddress).error());
const std::string kSenderError = parser_error(parse_agent_name(kBadName).error());
const std::string kTaskError = parser_error(parse_task_id(kBlankTask).error());
const std::string kContainsError = error_of("contains filter exceeds the 1024-byte maximum" RECOVERY_50);

// ------------------------------------------------------------------ contains filter

TEST(DaemonQueryBuilders, ContainsFilterIsTrimmedLowercasedAndLimited) {
  // Exactly 1024 bytes, the largest contains filter accepted.
  const std::string at_limit(1024, 'x');
  struct Case {
    std::string label;
    std::optional<std::string> input;
    // "= text" for a kept filter, "none" when the builder yields no filter, otherwise the full
    // error string.
    std::string expected;  // "= text", "none" or the error
  };
  // Blanks are trimmed, including U+3000 and U+00A0, and the length is checked only after
  // trimming. Only ASCII letters are lowered: in "Ärger ÜBER Zeit" the Ä and Ü keep their case,
  // while BER and Z are lowered. The last case is 512 + 2×2 + 509 = 1025 bytes but only 1023
  // letters, so the limit counts bytes.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "none"},
      {"empty", "", "none"},
      {"blanks only", " \t\n\u3000 ", "none"},
      {"trimmed and lowered", "  Hello WORLD  ", "= hello world"},
      {"non-ASCII keeps its case", "\u00C4rger \u00DCBER Zeit", "= \u00C4rger \u00DCber zeit"},
      {"1024 bytes after trimming", "   " + at_limit + "\u00A0", "= " + at_limit},
      {"1025 bytes", at_limit + "y", kContainsError},
      {"1025 bytes of two-byte letters", std::string(512, 'a') + "\u00E9\u00E9" + std::string(509, 'b'), kContainsError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An absent input passes nullopt, which is distinct from an empty string; both give no filter.
    const auto result = normalize_contains_filter(c.input ? std::optional<std::string_view>(*c.input) : std::nullopt);
    std::string got;
    if (!result.ok()) {
      got = outcome(result);
    } else {
      // A success holding nullopt means the builder dropped the filter.
      got = result.value() ? "= " + *result.value() : "none";
    }
    EXPECT_EQ(got, c.expected);
  }
}

// ------------------------------------------------------------------ list

TEST(DaemonQueryBuilders, ListLimits) {
  struct Case {
    std::optional<std::uint64_t> limit;
    std::string expected;  // "= <limit>" or the error
  };
  // The limit defaults to 200 when absent and must lie in 1..10000; both bounds are accepted.
  const Case cases[] = {
      {std::nullopt, "= 200"},
      {1, "= 1"},
      {10000, "= 10000"},
      {0, error_of("list limit must be at least 1" RECOVERY_50)},
      {10001, error_of("list limit exceeds the 10000 row maximum" RECOVERY_50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "none");
    // The caller is fixed as ann of core, and the limit is read back from the built request.
    const auto result = build_list_query(dt::kHome, dt::kCwd, "ann", "core", ListQuery{.limit = c.limit});
    EXPECT_EQ(result.ok() ? "= " + std::to_string(*result->limit) : outcome(result), c.expected);
  }
}

TEST(DaemonQueryBuilders, ListChecksInOrder) {
  const std::string long_filter(1025, 'x');
  struct Case {
    std::string label;
    ListQuery query;
    std::string expected;
  };
  // Each case breaks two fields, and the reported error belongs to the one checked first. This
  // pins the order limit, target, sender, task, contains; reordering the checks changes which
  // message a user sees when several fields are wrong.
  const std::vector<Case> cases = {
      {"limit before target", {.target = kBadAddress, .limit = 0},
       error_of("list limit must be at least 1" RECOVERY_50)},
      {"limit above the maximum before target", {.target = kBadAddress, .limit = 10001},
       error_of("list limit exceeds the 10000 row maximum" RECOVERY_50)},
      {"target before sender", {.target = kBadAddress, .sender = kBadName}, kAddressError},
      {"sender before task", {.sender = kBadName, .task = kBlankTask}, kSenderError},
      {"task before contains", {.task = kBlankTask, .contains = long_filter}, kTaskError},
      {"contains", {.contains = long_filter}, kContainsError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(build_list_query(dt::kHome, dt::kCwd, "ann", "core", c.query)), c.expected);
  }
}

TEST(DaemonQueryBuilders, ListRequestFields) {
  // Fields are padded or mixed in case to show which of them the builder normalises.
  const ListQuery query{.target = " bob@core ",
                        .selection_mode = wire::SelectionMode::PendingAck,
                        .seen_state_filter = true,
                        .sender = " carl ",
                        .since = dt::timestamp(),
                        .task = " t-1 ",
                        .contains = " Deploy "};
  // Identity and team are taken as given, not validated.
  const ListRequest r = dt::ok(build_list_query(dt::kHome, dt::kCwd, "not a name!", " core ", query));
  // Target, sender and task come back trimmed and parsed, the contains filter is trimmed and
  // lowered to "deploy", and the limit takes its default of 200. Caller identity and team keep
  // their blanks.
  ListRequest expected;
  expected.home_dir = dt::kHome;
  expected.current_dir = dt::kCwd;
  expected.caller_identity = "not a name!";
  expected.caller_team = " core ";
  expected.target_address = dt::address("bob@core");
  expected.selection_mode = wire::SelectionMode::PendingAck;
  expected.seen_state_filter = true;
  expected.limit = 200;
  expected.sender_filter = dt::agent("carl");
  expected.timestamp_filter = dt::timestamp();
  expected.task_filter = dt::task("t-1");
  expected.contains_filter = "deploy";
  EXPECT_EQ(r, expected);
}

// ------------------------------------------------------------------ read and peek

TEST(DaemonQueryBuilders, ReadChecksInOrderAndTimeout) {
  // 1025 bytes, one past the contains limit.
  const std::string long_filter(1025, 'x');
  struct Case {
    std::string label;
    ReadQuery query;
    std::string expected;
  };
  // Reads check target, message id, sender, task, contains, then timeout. Message ids are not
  // trimmed: " nope " is quoted with its blanks, and a lower-case id with a trailing blank is
  // refused. Case does not matter, since the same id without the blank is accepted. Timeouts run
  // from 0 to 3600 seconds inclusive.
  const std::vector<Case> cases = {
      {"target before message id", {.target = kBadAddress, .message_id = "nope"}, kAddressError},
      {"message id before sender", {.message_id = " nope ", .sender = kBadName},
       error_of("invalid message id:  nope " RECOVERY_50)},
      {"a lower-case id with a blank is no id", {.message_id = "01arz3ndektsv4rrffq69g5fav "},
       error_of("invalid message id: 01arz3ndektsv4rrffq69g5fav " RECOVERY_50)},
      {"sender before task", {.sender = kBadName, .task = kBlankTask}, kSenderError},
      {"task before contains", {.task = kBlankTask, .contains = long_filter}, kTaskError},
      {"contains before timeout", {.contains = long_filter, .timeout_secs = 3601}, kContainsError},
      {"timeout above the maximum", {.timeout_secs = 3601},
       error_of("timeout exceeds the 3600 second maximum" RECOVERY_50)},
      {"timeout at the maximum", {.timeout_secs = 3600}, "ok"},
      {"timeout 0", {.timeout_secs = 0}, "ok"},
      {"a message id in lower case", {.message_id = "01arz3ndektsv4rrffq69g5fav"}, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The same query goes through three builders. The peek and read builders also take caller
    // identity and team, which play no part in these failures.
    EXPECT_EQ(outcome(build_read_query(dt::kHome, dt::kCwd, c.query)), c.expected);
    // Peek and read fail the same way.
    EXPECT_EQ(outcome(build_peek_request(dt::kHome, dt::kCwd, "ann", "core", c.query)), c.expected);
    EXPECT_EQ(outcome(build_read_request(dt::kHome, dt::kCwd, "ann", "core", c.query, true)), c.expected);
  }
}

TEST(DaemonQueryBuilders, ReadQueryFields) {
  const ReadQuery query{.target = "bob@core",
                        .selection_mode = wire::SelectionMode::Unread,
                        .seen_state_filter = true,
                        .message_id = DT_ID_A,
                        .sender = "carl",
                        .since = dt::timestamp(),
                        .task = "t-1",
                        .contains = "X",
                        .timeout_secs = 5};
  // Starts from the selector that dt::selector gives and overrides only what the query sets. The
  // contains filter "X" becomes "x".
  MailboxSelector expected = dt::selector();
  expected.target_address = dt::address("bob@core");
  expected.selection_mode = wire::SelectionMode::Unread;
  expected.seen_state_filter = true;
  expected.message_id_filter = dt::message_id();
  expected.sender_filter = dt::agent("carl");
  expected.timestamp_filter = dt::timestamp();
  expected.task_filter = dt::task("t-1");
  expected.contains_filter = "x";
  expected.timeout_secs = 5;
  EXPECT_EQ(dt::ok(build_read_query(dt::kHome, dt::kCwd, query)), expected);

  const ReceiveRequest read = dt::ok(build_read_request(dt::kHome, dt::kCwd, "ann", "core", query, false));
  // The fields in order are selector, caller identity, chat id (none yet), team, the seen-state
  // flag taken from the builder's last argument, and no activity observation.
  EXPECT_EQ(read, (ReceiveRequest{expected, "ann", std::nullopt, "core", false, std::nullopt}));
}

TEST(DaemonQueryBuilders, CallerChatIdSetsOrRemovesTheParticipantFilter) {
  // The peek builder's default: messages to the caller, with no chat.
  const ParticipantFilter no_chat{"ann", std::nullopt, ParticipantDirection::To};
  const ParticipantFilter with_chat{"ann", dt::chat("c1"), ParticipantDirection::To};

  const PeekRequest peek = dt::ok(build_peek_request(dt::kHome, dt::kCwd, "ann", "core", {}));
  EXPECT_EQ(peek.mailbox.participant_filter, no_chat);
  EXPECT_EQ(peek.caller_chat_id, std::nullopt);
  EXPECT_EQ(peek.caller_identity, "ann");
  EXPECT_EQ(peek.caller_team, "core");

  // Passing no chat id removes the participant filter entirely, rather than keeping one without a
  // chat.
  const PeekRequest peek_none = peek_request_with_caller_chat_id(peek, std::nullopt);
  EXPECT_EQ(peek_none.mailbox.participant_filter, std::nullopt);
  EXPECT_EQ(peek_none.caller_chat_id, std::nullopt);
  // In JSON an absent filter is written as null, while an absent caller_chat_id is left out.
  const std::string peek_body = json::to_json(peek_none);
  EXPECT_NE(peek_body.find(R"("participant_filter":null)"), std::string::npos);
  EXPECT_EQ(peek_body.find("caller_chat_id"), std::string::npos);

  // A chat id goes both into the participant filter and into the request's caller_chat_id; the
  // expected JSON tail also pins the field order.
  const PeekRequest peek_chat = peek_request_with_caller_chat_id(peek, dt::chat("c1"));
  EXPECT_EQ(peek_chat.mailbox.participant_filter, with_chat);
  EXPECT_EQ(peek_chat.caller_chat_id, dt::chat("c1"));
  EXPECT_TRUE(json::to_json(peek_chat).ends_with(
      R"("participant_filter":{"agent":"ann","chat_id":"c1","direction":"to"},"timestamp_filter":null,)"
      R"("task_filter":null,"contains_filter":null,"timeout_secs":null},"caller_identity":"ann",)"
      R"("caller_chat_id":"c1","caller_team":"core"})"));

  // Unlike peek, a read request starts with no participant filter.
  const ReceiveRequest read = dt::ok(build_read_request(dt::kHome, dt::kCwd, "ann", "core", {}, true));
  EXPECT_EQ(read.mailbox.participant_filter, std::nullopt);
  const ReceiveRequest read_chat = read_request_with_caller_chat_id(read, dt::chat("c1"));
  EXPECT_EQ(read_chat.mailbox.participant_filter, with_chat);
  EXPECT_EQ(read_chat.caller_chat_id, dt::chat("c1"));
  // Clearing the chat id again removes the filter that setting it added.
  const ReceiveRequest read_none = read_request_with_caller_chat_id(read_chat, std::nullopt);
  EXPECT_EQ(read_none.mailbox.participant_filter, std::nullopt);
  EXPECT_EQ(read_none.caller_chat_id, std::nullopt);
}

TEST(DaemonQueryBuilders, ActivityObservationIsWrittenOnlyWhenPresent) {
  const ReceiveRequest read = dt::ok(build_read_request(dt::kHome, dt::kCwd, "ann", "core", {}, true));
  // With no observation, the key is left out of the JSON.
  EXPECT_TRUE(json::to_json(read).ends_with(R"("caller_team":"core","seen_state_update":true})"));
  // With true, the sample context includes session_id and pid; with false it gives only team and
  // member, as in the send case below.
  const ReceiveRequest observed = read_request_with_activity_observation(read, dt::context(true));
  EXPECT_TRUE(json::to_json(observed).ends_with(
      R"("seen_state_update":true,"activity_observation":{"team":"core","member":"ann","session_id":"s-1","pid":42}})"));
  // Removing the observation gives back a request equal to the original.
  EXPECT_EQ(read_request_with_activity_observation(observed, std::nullopt), read);

  const SendRequest send = dt::ok(build_send_request(dt::kHome, dt::kCwd, "ann", "bob@core", "core",
                                                     MessageSource{MessageSource::Inline{"hi"}}, std::nullopt, false,
                                                     std::nullopt, false));
  const SendRequest send_observed = send_request_with_activity_observation(send, dt::context(false));
  // In a send request, the observation sits between caller_team and to.
  EXPECT_NE(json::to_json(send_observed)
                .find(R"("caller_team":"core","activity_observation":{"team":"core","member":"ann"},"to":)"),
            std::string::npos);
  const SendRequest send_chat = send_request_with_caller_chat_id(send_observed, dt::chat("c1"));
  EXPECT_NE(json::to_json(send_chat).find(R"("caller_identity":"ann","caller_chat_id":"c1","caller_team":"core",)"),
            std::string::npos);
  // Clearing both additions restores the original request, so neither step changes any other
  // field.
  EXPECT_EQ(send_request_with_caller_chat_id(send_request_with_activity_observation(send_chat, std::nullopt),
                                             std::nullopt),
            send);
}

// ------------------------------------------------------------------ send

TEST(DaemonQueryBuilders, SendRequestDefaultsAndAcknowledgement) {
  // The arguments are identity, target, team, inline body, summary, requires_ack, task id and dry
  // run; the target is trimmed before parsing.
  const SendRequest send =
      dt::ok(build_send_request(dt::kHome, dt::kCwd, "ann", " bob:c2@core ", "core",
                                MessageSource{MessageSource::Inline{"hi"}}, "sum", true, "t-1", true));
  SendRequest expected;
  expected.home_dir = dt::kHome;
  expected.current_dir = dt::kCwd;
  expected.caller_identity = "ann";
  expected.caller_team = "core";
  expected.to = dt::address("bob:c2@core");
  expected.message_source = MessageSource{MessageSource::Inline{"hi"}};
  // Defaults not passed in: a message size cap of 1048576 = 1024 × 1024 bytes and an Immediate
  // nudge mode.
  expected.max_message_bytes = 1048576;
  expected.summary_override = "sum";
  expected.requires_ack = true;
  expected.task_id = "t-1";
  expected.dry_run = true;
  expected.nudge_mode = NudgeMode::Immediate;
  EXPECT_EQ(send, expected);
  EXPECT_TRUE(send.classification.tags.empty());
  EXPECT_EQ(send.thread_mode, std::nullopt);
  EXPECT_EQ(send.acknowledges_message_id, std::nullopt);
  EXPECT_EQ(send.origin_message_id, std::nullopt);
  EXPECT_EQ(send.parent_message_id, std::nullopt);

  // requires_ack given as true is turned off; nothing else changes.
  const SendRequest ack = send_request_acknowledging(send, dt::message_id());
  // Acknowledging clears the target address, turns requires_ack off and records the acknowledged
  // id; every other field stays as it was.
  SendRequest expected_ack = expected;
  expected_ack.to.reset();
  expected_ack.requires_ack = false;
  expected_ack.acknowledges_message_id = dt::message_id();
  EXPECT_EQ(ack, expected_ack);

  EXPECT_EQ(outcome(build_send_request(dt::kHome, dt::kCwd, "ann", kBadAddress, "core",
                                       MessageSource{MessageSource::Inline{"hi"}}, std::nullopt, false, std::nullopt,
                                       false)),
            kAddressError);
  // A blank target trims to nothing and fails as an empty agent name, under AddressParseFailed
  // rather than the default code.
  EXPECT_EQ(outcome(build_send_request(dt::kHome, dt::kCwd, "ann", "  ", "core",
                                       MessageSource{MessageSource::Inline{"hi"}}, std::nullopt, false, std::nullopt,
                                       false)),
            error_of("address parse failed: agent name must not be empty\n  Recovery: " +
                         std::string(recovery_hint(QelErrorCode::AddressParseFailed)),
                     QelErrorCode::AddressParseFailed));
}

}  // namespace
}  // namespace qel::daemon

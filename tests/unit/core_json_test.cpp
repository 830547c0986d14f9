// JSON forms of the core value types: error codes by name, the error body,
// the validated names and ids, timestamps, addresses, the capability,
// semantic versions, home paths and the caller's activity observation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/address.hpp"
#include "core/caller_context.hpp"
#include "core/capability.hpp"
#include "core/error_json.hpp"
#include "core/names.hpp"
#include "core/paths.hpp"
#include "core/semver.hpp"
#include "json_test_support.hpp"

namespace qel {
namespace {

using jt::Case;

// Validated names fail with one of these recovery lines appended, and the JSON readers pass the
// whole message through as the read error.
constexpr std::string_view kAddressRecovery = "\n  Recovery: Correct the QEL address or team selection and retry.";
constexpr std::string_view kRequestRecovery = "\n  Recovery: Correct the invalid QEL request or state before retrying.";

// Address errors also carry the "address parse failed: " prefix in front of the rule text.
std::string address_failure(std::string_view text) {
  return "address parse failed: " + std::string(text) + std::string(kAddressRecovery);
}
std::string request_failure(std::string_view text) { return std::string(text) + std::string(kRequestRecovery); }

// Every case is read both from text and from a buffered value; the buffered
// read has no position, so `at` is appended to the text read's error only.
template <class T>
void expect_both(std::string_view input, const std::string& expected, std::string_view at = {}) {
  SCOPED_TRACE(std::string(input));
  // An expected string is either "= " followed by the value's debug form, or the error text.
  EXPECT_EQ(jt::read_text<T>(input), expected + std::string(at));
  EXPECT_EQ(jt::read_buffered<T>(input), expected);
}

// ---- error codes ----------------------------------------------------------------

TEST(ErrorCodeJson, ReadsOnlyAStringNamingACode) {
  // Both prefixed and unprefixed names read, and the value prints by its member name.
  expect_both<QelErrorCode>(R"("QEL_WAIT_TIMEOUT")", "= WaitTimeout");
  expect_both<QelErrorCode>(R"("REMOTE_DELIVERY_UNCONFIRMED")", "= RemoteDeliveryUnconfirmed");
  // The reported position depends on the token: column 2 after the integer 86, column 4 after
  // null, and column 0 for a map.
  expect_both<QelErrorCode>("86", "invalid type: integer `86`, expected a string", " at line 1 column 2");
  expect_both<QelErrorCode>("null", "invalid type: null, expected a string", " at line 1 column 4");
  expect_both<QelErrorCode>(R"({"QEL_WAIT_TIMEOUT":null})", "invalid type: map, expected a string",
                            " at line 1 column 0");
  // Unknown names give parse_error_code's text with no position, unlike the type errors above.
  expect_both<QelErrorCode>(R"("qel_wait_timeout")", "unknown QEL error code: qel_wait_timeout");
  expect_both<QelErrorCode>(R"(" QEL_WAIT_TIMEOUT")", "unknown QEL error code:  QEL_WAIT_TIMEOUT");
  expect_both<QelErrorCode>(R"("QEL_REMOTE_DELIVERY_UNCONFIRMED")",
                            "unknown QEL error code: QEL_REMOTE_DELIVERY_UNCONFIRMED");
  expect_both<QelErrorCode>(R"("86")", "unknown QEL error code: 86");
  expect_both<QelErrorCode>(R"("")", "unknown QEL error code: ");
}

TEST(ErrorCodeJson, ReadsAsNumberAndWritesEveryNameBack) {
  const auto read = json::from_json<QelErrorCode>(R"("QEL_WAIT_TIMEOUT")");
  ASSERT_TRUE(read.ok());
  // The enum reads as its number, so QEL_WAIT_TIMEOUT is 86.
  EXPECT_EQ(static_cast<int>(*read), 86);
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    const auto code = static_cast<QelErrorCode>(i);
    std::string written;
    // Each code is written as its quoted name and must read back through both the streaming reader
    // and the buffered-value path.
    serialize_error_code(written, code);
    EXPECT_EQ(written, "\"" + std::string(as_str(code)) + "\"");
    json::Reader reader(written);
    QelErrorCode back{};
    ASSERT_TRUE(deserialize_error_code(reader, back)) << written;
    EXPECT_EQ(back, code);
    json::Error error;
    // The buffered path takes the bare name as a string value, not as quoted JSON text.
    ASSERT_TRUE(deserialize_error_code_from_content(json::BufferedValue(std::string(as_str(code))), back, error));
    EXPECT_EQ(back, code);
  }
}

// ---- error body ---------------------------------------------------------------------

TEST(ErrorBodyJson, WritesCauseOnlyWhenPresentAndLast) {
  QelError error = QelError::make(QelErrorCode::WaitTimeout, "waited");
  std::string out;
  serialize_error_body(out, error);
  // Keys come in the order code, then message. The message includes the recovery line, with its
  // newline escaped.
  const std::string message = R"("message":"waited\n  Recovery: Retry after the bounded operation becomes available.")";
  EXPECT_EQ(out, R"({"code":"QEL_WAIT_TIMEOUT",)" + message + "}");
  error = with_cause(std::move(error), "os said \"no\"");
  out.clear();
  serialize_error_body(out, error);
  // cause is written last, and only once it is set, with its inner quotes escaped.
  EXPECT_EQ(out, R"({"code":"QEL_WAIT_TIMEOUT",)" + message + R"(,"cause":"os said \"no\""})");
}

TEST(ErrorBodyJson, ReadsObjectsAndArrays) {
  const std::string no_cause = R"(= QelError { code: DaemonUnavailable, message: "gone", cause: None })";
  // Objects may list fields in any order and carry unknown keys with nested values, which are
  // skipped. Arrays are positional: code, message, cause. A null or missing cause reads as None.
  const Case cases[] = {
      {R"({"message":"gone","code":"QEL_DAEMON_UNAVAILABLE","extra":[1,{"x":2}]})", no_cause},
      {R"(["QEL_DAEMON_UNAVAILABLE","gone"])", no_cause},
      {R"({"code":"QEL_DAEMON_UNAVAILABLE","message":"gone","cause":null})", no_cause},
      {R"(["QEL_DAEMON_UNAVAILABLE","gone",null])", no_cause},
      {R"(["QEL_DAEMON_UNAVAILABLE","gone","refused"])",
       R"(= QelError { code: DaemonUnavailable, message: "gone", cause: Some("refused") })"},
  };
  // The text reader and the buffered reader must give the same result for each case.
  jt::expect_text_cases<QelError>(cases);
  jt::expect_buffered_cases<QelError>(cases);
}

TEST(ErrorBodyJson, RejectsMalformedBodies) {
  // Missing fields are reported at the end of the object: column 33 here and column 2 in "{}" are
  // the closing braces.
  expect_both<QelError>(R"({"code":"QEL_DAEMON_UNAVAILABLE"})", "missing field `message`", " at line 1 column 33");
  expect_both<QelError>("{}", "missing field `code`", " at line 1 column 2");
  // A repeated key fails at its second occurrence: 27 bytes lead up to it, so its closing quote is
  // at column 33.
  expect_both<QelError>(R"({"code":"QEL_WAIT_TIMEOUT","code":"QEL_WAIT_TIMEOUT","message":"m"})",
                        "duplicate field `code`", " at line 1 column 33");
  expect_both<QelError>(R"({"code":86,"message":"m"})", "invalid type: integer `86`, expected a string",
                        " at line 1 column 10");
  expect_both<QelError>(R"({"code":"QEL_NOPE","message":"m"})", "unknown QEL error code: QEL_NOPE",
                        " at line 1 column 18");
  expect_both<QelError>(R"({"code":"QEL_WAIT_TIMEOUT","message":5})", "invalid type: integer `5`, expected a string",
                        " at line 1 column 38");
  // An array holding only the code is too short, and column 20 is its closing bracket.
  expect_both<QelError>(R"(["QEL_WAIT_TIMEOUT"])", "invalid length 1, expected struct QelError with 3 elements",
                        " at line 1 column 20");
  expect_both<QelError>(R"("QEL_WAIT_TIMEOUT")", R"(invalid type: string "QEL_WAIT_TIMEOUT", expected struct QelError)",
                        " at line 1 column 18");
  // A fourth element counts as trailing characters for the text reader, where it starts at column
  // 30, but as a length error for the buffered reader, so the two are checked separately.
  EXPECT_EQ(jt::read_text<QelError>(R"(["QEL_WAIT_TIMEOUT","m",null,"x"])"),
            "trailing characters at line 1 column 30");
  EXPECT_EQ(jt::read_buffered<QelError>(R"(["QEL_WAIT_TIMEOUT","m",null,"x"])"),
            "invalid length 4, expected 3 elements in sequence");
  // Text after a complete object is also rejected: the object takes 41 bytes, so the x after the
  // space sits at column 43.
  EXPECT_EQ(jt::read_text<QelError>(R"({"code":"QEL_WAIT_TIMEOUT","message":"m"} x)"),
            "trailing characters at line 1 column 43");
}

TEST(ErrorBodyJson, MessageIsKeptByteForByte) {
  // A message with no recovery line reads back unchanged, because reading adds no recovery line.
  const std::string body = R"({"code":"QEL_WAIT_TIMEOUT","message":"no recovery \u00e9 here"})";
  const auto read = deserialize_error_body(body);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(read->message, "no recovery \u00e9 here");
  EXPECT_FALSE(read->cause.has_value());
  std::string out;
  serialize_error_body(out, *read);
  EXPECT_EQ(out, R"({"code":"QEL_WAIT_TIMEOUT","message":"no recovery é here"})");
  const auto again = deserialize_error_body(out);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *read);
}

// ---- validated names --------------------------------------------------------------

TEST(NameJson, ReadersApplyTheRulesWithTheWholeMessage) {
  // Name readers trim the outer blanks and then give the validator's full message, address prefix
  // and recovery line included.
  const std::string only_ascii = "name must use only ASCII letters, digits, '-' or '_'";
  expect_both<TeamName>(R"(" core ")", R"(= TeamName("core"))");
  expect_both<TeamName>(R"("co re")", address_failure("team " + only_ascii));
  expect_both<TeamName>("5", "invalid type: integer `5`, expected a string", " at line 1 column 1");
  expect_both<AgentName>(R"("ann\u00e9")", address_failure("agent " + only_ascii));
  expect_both<AgentName>(R"("\t")", address_failure("agent name must not be empty"));
  expect_both<ChatId>(R"("c:1")", address_failure("chat id " + only_ascii));
  expect_both<HostName>(R"("a..b")", address_failure("host label name must not be empty"));
  expect_both<HostName>(R"(" box.lan ")", R"(= HostName("box.lan"))");
  // TaskId trims its ends but keeps the inner double space; only blank text fails.
  expect_both<TaskId>(R"(" task  7 ")", R"(= TaskId("task  7"))");
  expect_both<TaskId>(R"("  ")", request_failure("task id must not be blank"));
  expect_both<TaskId>("[]", "invalid type: sequence, expected a string", " at line 1 column 0");
  // ModelName accepts empty text but limits its length to 256 bytes.
  expect_both<ModelName>(R"("")", R"(= ModelName(""))");
  expect_both<ModelName>("\"" + std::string(257, 'm') + "\"", request_failure("model must be at most 256 bytes"));
  // An owner generation keeps its lowercase text as written, while dropping the last of its 26
  // characters makes it fail.
  expect_both<OwnerGeneration>(R"("01arz3ndektsv4rrffq69g5fav")", R"(= OwnerGeneration("01arz3ndektsv4rrffq69g5fav"))");
  expect_both<OwnerGeneration>(R"("01ARZ3NDEKTSV4RRFFQ69G5FA")",
                               request_failure("radiz receiver owner generation must be a valid ULID"));
}

// A record as the wire model declares them, to show positions and optional readers.
struct Row {
  TeamName team;
  std::optional<PaneId> pane;
  std::optional<SessionId> session;
};
// The record maps each JSON key to a member. The optional members may be missing, null or present.
constexpr auto describe_json(json::tag<Row>) {
  return json::record<Row>("Row", json::field("team", &Row::team), json::field("pane", &Row::pane),
                           json::field("session", &Row::session));
}

TEST(NameJson, FailureInsideARecordIsTheWholeMessageAtThePosition) {
  const auto read = json::from_json<Row>(R"({"team":"co re"})");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text, address_failure("team name must use only ASCII letters, digits, '-' or '_'"));
  // Column 16 is the closing brace just past the bad team value, and no position text is added to
  // the error text itself.
  EXPECT_EQ(read.error().at, (json::Position{1, 16}));
}

TEST(NameJson, OptionalPaneAndSessionIds) {
  const std::string long_pane(256, 'p');
  const std::string long_session(257, 's');
  // A blank optional session reads as None and a non-blank one keeps its spaces, while a pane id
  // is trimmed.
  const Case cases[] = {
      {R"({"team":"core","pane":null,"session":null})",
       R"(= Row { team: TeamName("core"), pane: None, session: None })"},
      {R"({"team":"core"})", R"(= Row { team: TeamName("core"), pane: None, session: None })"},
      {R"({"team":"core","session":" \t "})", R"(= Row { team: TeamName("core"), pane: None, session: None })"},
      {R"({"team":"core","session":" s "})",
       R"(= Row { team: TeamName("core"), pane: None, session: Some(SessionId(" s ")) })"},
      {R"({"team":"core","pane":" %1 "})",
       R"(= Row { team: TeamName("core"), pane: Some(PaneId("%1")), session: None })"},
  };
  jt::expect_text_cases<Row>(cases);
  jt::expect_buffered_cases<Row>(cases);

  // A 256-byte pane id padded with spaces passes, so the length limit applies after trimming.
  const std::string padded_pane = R"({"team":"core","pane":"  )" + long_pane + R"(  "})";
  const auto pane = json::from_json<Row>(padded_pane);
  ASSERT_TRUE(pane.ok());
  EXPECT_EQ(pane->pane->text(), long_pane);

  // A blank pane fails, unlike a blank optional session, which becomes None.
  expect_both<Row>(R"({"team":"core","pane":" "})", request_failure("pane id must not be blank"),
                   " at line 1 column 26");
  // Columns 282 and 285 are again the closing braces. For the pane, 23 bytes of prefix, 257 id
  // bytes and the quote make 281. A too-long session has its own message with no recovery line.
  expect_both<Row>(R"({"team":"core","pane":")" + long_pane + R"(p"})",
                   request_failure("pane id must be at most 256 bytes"), " at line 1 column 282");
  expect_both<Row>(R"({"team":"core","session":")" + long_session + R"("})",
                   "session id is 257 bytes; maximum is 256 bytes", " at line 1 column 285");
  expect_both<Row>(R"({"team":"core","session":5})", "invalid type: integer `5`, expected a string",
                   " at line 1 column 26");
}

TEST(NameJson, RequiredSessionIdRejectsBlankText) {
  // The required SessionId rejects blank text that the optional reader turns into None, and it
  // keeps the spaces around non-blank text.
  expect_both<SessionId>(R"(" ")", "session id must not be blank");
  expect_both<SessionId>(R"(" x ")", R"(= SessionId(" x "))");
  expect_both<SessionId>("\"" + std::string(257, 's') + "\"", "session id is 257 bytes; maximum is 256 bytes");
}

TEST(NameJson, WrittenAsTheirStoredText) {
  const Row row{*parse_team_name(" core "), *parse_pane_id(" %1 "), std::nullopt};
  // The stored text is the trimmed form, and the absent session is left out rather than written as
  // null.
  EXPECT_EQ(json::to_json(row), R"({"team":"core","pane":"%1"})");
}

// ---- message ids and timestamps -------------------------------------------------------

TEST(MessageIdJson, UlidTextBothWays) {
  // A ULID is 26 characters: 25 or 27 fail on length, and an L is rejected as an invalid
  // character.
  expect_both<QelMessageId>(R"("00000000000000000000000001")", "= QelMessageId(Ulid(1))");
  expect_both<QelMessageId>(R"("0000000000000000000000001")", "invalid length");
  expect_both<QelMessageId>(R"("000000000000000000000000001")", "invalid length");
  expect_both<QelMessageId>(R"("0000000000000000000000000L")", "invalid character");
  expect_both<QelMessageId>("1", "invalid type: integer `1`, expected a string", " at line 1 column 1");
  const auto id = json::from_json<QelMessageId>(R"("01arz3ndektsv4rrffq69g5fav")");
  ASSERT_TRUE(id.ok());
  // Lowercase input reads, but writing always gives uppercase.
  EXPECT_EQ(json::to_json(*id), R"("01ARZ3NDEKTSV4RRFFQ69G5FAV")");
}

// Reading accepts offsets, a lowercase t or z, a space separator and a UTC suffix. Writing always
// gives UTC with Z, with the fraction padded to 3, 6 or 9 digits, so .25 becomes .250 and a whole
// second gets none. A leap second 60 is kept.
TEST(TimestampJson, WrittenInUtcWithZAndFractionOf0369Digits) {
  const struct {
    const char* input;
    const char* written;
  } cases[] = {
      {R"("2026-01-05T11:30:00+02:00")", R"("2026-01-05T09:30:00Z")"},
      {R"("2026-01-05t09:30:00.25z")", R"("2026-01-05T09:30:00.250Z")"},
      {R"("2026-01-05 09:30:00.123456UTC")", R"("2026-01-05T09:30:00.123456Z")"},
      {R"("2026-01-05T09:30:00.000000001Z")", R"("2026-01-05T09:30:00.000000001Z")"},
      {R"("2016-12-31T23:59:60.5Z")", R"("2016-12-31T23:59:60.500Z")"},
  };
  for (const auto& c : cases) {
    const auto read = json::from_json<IsoTimestamp>(c.input);
    ASSERT_TRUE(read.ok()) << c.input << ": " << read.error().display();
    EXPECT_EQ(json::to_json(*read), c.written);
    // The written form must read back equal, so rewriting never changes the instant.
    EXPECT_EQ(json::from_json<IsoTimestamp>(c.written).value(), *read);
  }
}

TEST(TimestampJson, ReadFailuresGiveTheParserReason) {
  constexpr std::string_view kExpected = "expected an RFC 3339 formatted date and time string";
  // For string input the parser's reason passes through without a position.
  expect_both<IsoTimestamp>(R"("2026-01-05")", "premature end of input");
  expect_both<IsoTimestamp>(R"("2026-01-05X09:30:00Z")", "input contains invalid characters");
  expect_both<IsoTimestamp>(R"("2026-01-05T09:30:00Zx")", "trailing input");
  expect_both<IsoTimestamp>(R"("2026-13-05T09:30:00Z")", "input is out of range");
  // A number is a type error, reported at column 10, its last digit.
  expect_both<IsoTimestamp>("1767605400", "invalid type: integer `1767605400`, " + std::string(kExpected),
                            " at line 1 column 10");
}

// ---- addresses, capability, versions, paths ------------------------------------------------

TEST(AddressJson, ObjectWithAbsentPartsLeftOut) {
  const auto full = parse_agent_address("ann:c1@core.box.lan");
  ASSERT_TRUE(full.ok());
  // Absent chat id, team and host keys are left out of the object.
  EXPECT_EQ(json::to_json(*full), R"({"agent":"ann","chat_id":"c1","team":"core","host":"box.lan"})");
  const auto bare = parse_agent_address("ann");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(json::to_json(*bare), R"({"agent":"ann"})");

  const auto back = json::from_json<AgentAddress>(json::to_json(*full));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *full);
  // The host-without-team rule fails with no position, while a bad agent name and a missing agent
  // are both reported at column 15, the closing brace.
  expect_both<AgentAddress>(R"({"agent":"ann","host":"box"})",
                            address_failure("a host-qualified address must also specify a team"));
  expect_both<AgentAddress>(R"({"agent":"a b"})",
                            address_failure("agent name must use only ASCII letters, digits, '-' or '_'"),
                            " at line 1 column 15");
  expect_both<AgentAddress>(R"({"team":"core"})", "missing field `agent`", " at line 1 column 15");
}

TEST(CapabilityJson, TextFormBothWaysAndMessageOnlyOnFailure) {
  const auto capability = generate_local_capability();
  ASSERT_TRUE(capability.ok());
  const std::string text = encode_local_capability(*capability);
  EXPECT_EQ(json::to_json(*capability), "\"" + text + "\"");
  const auto back = json::from_json<LocalCapability>("\"" + text + "\"");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *capability);

  // Capability text is 43 characters. Replacing the last one with '+' puts in a character outside
  // base64url, and adding one more leaves a length that cannot decode to 32 bytes.
  const std::string bad = text.substr(0, 42) + "+";
  expect_both<LocalCapability>("\"" + bad + "\"",
                               request_failure("local HTTP capability is not base64url"));
  expect_both<LocalCapability>("\"" + text + "A\"",
                               request_failure("local HTTP capability must decode to exactly 32 bytes"));
  expect_both<LocalCapability>("32", "invalid type: integer `32`, expected a string", " at line 1 column 2");
}

TEST(CapabilityJson, DefaultValueMatchesNothing) {
  const LocalCapability none;
  // A default capability equals nothing, not even itself, and matches no text.
  EXPECT_FALSE(none == none);
  EXPECT_FALSE(local_capability_matches(none, std::string(43, 'A')));
  const auto zeros = parse_local_capability(std::string(43, 'A'));
  ASSERT_TRUE(zeros.ok());
  // A parsed capability equals itself but not the default one.
  EXPECT_FALSE(*zeros == none);
  EXPECT_TRUE(*zeros == *zeros);
}

TEST(SemverJson, TextBothWays) {
  expect_both<SemanticVersion>(R"("1.4.0-rc.1+b7")", R"(= Version { major: 1, minor: 4, patch: 0, )"
                                                     R"(pre: Prerelease("rc.1"), build: BuildMetadata("b7") })");
  // For string input the semver parser's messages pass through, and only the type error carries a
  // position.
  expect_both<SemanticVersion>(R"("")", "empty string, expected a semver version");
  expect_both<SemanticVersion>(R"("1.")", "unexpected end of input while parsing minor version number");
  expect_both<SemanticVersion>(R"("v1.0.0")", "unexpected character 'v' while parsing major version number");
  expect_both<SemanticVersion>("1", "invalid type: integer `1`, expected semver version", " at line 1 column 1");
  const auto version = json::from_json<SemanticVersion>(R"("1.4.0-rc.1+b7")");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(json::to_json(*version), R"("1.4.0-rc.1+b7")");
}

TEST(HomeDirPathJson, TextReadThroughTheHomeRules) {
  // A home path must be absolute, and the failure ends with the configuration recovery line.
  expect_both<HomeDirPath>(R"("/home/ann")", R"(= HomeDirPath("/home/ann"))");
  expect_both<HomeDirPath>(R"("relative")",
                           "QEL home path must be an absolute path: relative\n  Recovery: Repair the active QEL "
                           "configuration and retry.");
  const auto path = json::from_json<HomeDirPath>(R"("/home/ann")");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(json::to_json(*path), R"("/home/ann")");
}

// ---- activity observation -------------------------------------------------------------

TEST(ActivityObservation, OptionalKeysLeftOutInOrder) {
  // The optional session_id and pid keys are left out while absent. When present they come after
  // team and member, session_id first.
  CallerContext context{*parse_team_name("core"), *parse_agent_name("alice"), std::nullopt, std::nullopt};
  std::string out;
  write_activity_observation(context, out);
  EXPECT_EQ(out, R"({"team":"core","member":"alice"})");

  context.pid = 42;
  out.clear();
  write_activity_observation(context, out);
  EXPECT_EQ(out, R"({"team":"core","member":"alice","pid":42})");

  // session_id is written untrimmed, and pid holds the full 32-bit unsigned range.
  context.session_id = parse_optional_session_id(" s-1 ").value();
  context.pid = 4294967295U;
  // The writer appends to out and keeps the text already there.
  out = "prefix:";
  write_activity_observation(context, out);
  EXPECT_EQ(out, R"(prefix:{"team":"core","member":"alice","session_id":" s-1 ","pid":4294967295})");
}

}  // namespace
}  // namespace qel

/*
 * Tests how the caller context is read from a platform::Environment holding QEL_IDENTITY,
 * QEL_TEAM, QEL_SESSION_ID and QEL_PID. A context exists only when the identity's agent and the
 * team match the expected ones exactly; the session id and pid are optional and dropped when
 * invalid. Only an over-long session id produces an event, captured by an EventCapture that lives
 * for the test or loop pass. Failing identity or team values give errors with their own codes and
 * recovery lines.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/caller_context.hpp"
#include "platform/environment.hpp"
#include "platform/events.hpp"
#include "event_fields.hpp"
#include "event_capture.hpp"

namespace qel {
namespace {

namespace events = platform::events;

// These recovery texts are appended after every caller identity or team error message.
constexpr std::string_view kIdentityRecovery = "\n  Recovery: Set a valid QEL identity before retrying.";
constexpr std::string_view kTeamRecovery = "\n  Recovery: Correct the QEL address or team selection and retry.";
constexpr std::string_view kOnlyAscii = "name must use only ASCII letters, digits, '-' or '_'";

// .value() assumes the text is a valid name; an invalid one would break the test itself.
AgentName agent(std::string_view text) { return parse_agent_name(text).value(); }
TeamName team(std::string_view text) { return parse_team_name(text).value(); }

using qel::testing::EventCapture;

struct ContextCase {
  const char* what;
  platform::Environment env;
  bool has_context;
  // Defaults of nullopt let rows without a session id or pid list only what, env and has_context.
  std::optional<std::string> session_id = std::nullopt;
  std::optional<std::uint32_t> pid = std::nullopt;
};

TEST(CallerContext, FromEnvironmentForAliceInCore) {
  // One byte over the limit, so the session id is dropped while the context is still built.
  const std::string long_session(kSessionIdMaxBytes + 1, 's');
  // Identity and team are trimmed, and a chat id in the identity is accepted but not compared.
  // Matching is case-sensitive. An unset, blank, non-UTF-8 or malformed identity or team gives no
  // context. A bad session id or pid only drops that field. A session id is kept as written,
  // blanks included, as " s-1 " shows.
  const ContextCase cases[] = {
      {"identity with chat id and blanks, team exact", {{"QEL_IDENTITY", " \talice:chat-7 \n"}, {"QEL_TEAM", "core"}}, true},
      {"team with blanks around it", {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", "\u3000core\t"}}, true},
      {"team spelled with another case", {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", "Core"}}, false},
      {"agent spelled with another case", {{"QEL_IDENTITY", "Alice"}, {"QEL_TEAM", "core"}}, false},
      {"team unset", {{"QEL_IDENTITY", "alice"}}, false},
      {"identity unset", {{"QEL_TEAM", "core"}}, false},
      {"nothing set", {}, false},
      {"identity empty", {{"QEL_IDENTITY", ""}, {"QEL_TEAM", "core"}}, false},
      {"identity white space only", {{"QEL_IDENTITY", " \t\u00a0"}, {"QEL_TEAM", "core"}}, false},
      {"team empty", {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", ""}}, false},
      {"team white space only", {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", "  "}}, false},
      {"identity not UTF-8", {{"QEL_IDENTITY", "alice\xff"}, {"QEL_TEAM", "core"}}, false},
      {"team not UTF-8", {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", "core\xc3"}}, false},
      {"identity with two colons", {{"QEL_IDENTITY", "alice:a:b"}, {"QEL_TEAM", "core"}}, false},
      {"another agent of the same team, everything else valid",
       {{"QEL_IDENTITY", "bob"}, {"QEL_TEAM", "core"}, {"QEL_SESSION_ID", "s-1"}, {"QEL_PID", "42"}}, false},
      {"session id and pid",
       {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", "core"}, {"QEL_SESSION_ID", " s-1 "}, {"QEL_PID", "42"}}, true, " s-1 ", 42},
      {"blank session id, bad pid",
       {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", "core"}, {"QEL_SESSION_ID", " \t"}, {"QEL_PID", "0"}}, true},
      {"session id over the maximum",
       {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", "core"}, {"QEL_SESSION_ID", long_session}, {"QEL_PID", "7"}}, true, std::nullopt, 7},
      {"session id not UTF-8",
       {{"QEL_IDENTITY", "alice"}, {"QEL_TEAM", "core"}, {"QEL_SESSION_ID", "s\xff"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto context = caller_context_from_env(c.env, agent("alice"), team("core"));
    // An ASSERT inside the loop stops the whole test at the first row with the wrong outcome.
    ASSERT_EQ(context.has_value(), c.has_context);
    if (!context) continue;
    EXPECT_EQ(context->member.text(), "alice");
    EXPECT_EQ(context->team.text(), "core");
    // Turns the session id into plain text, or nullopt, so it can be compared with the row's
    // std::optional<std::string>.
    EXPECT_EQ(context->session_id ? std::optional<std::string>(context->session_id->text()) : std::nullopt, c.session_id);
    EXPECT_EQ(context->pid, c.pid);
  }
}

// Accepted values are a decimal number from 1 to 4294967295, the largest uint32, with an optional
// single '+', blanks around it (U+3000 included) and leading zeros. Zero, signs alone, inner
// blanks, other characters, invalid UTF-8 and any value above the uint32 range, however long, all
// give no pid.
TEST(CallerContext, PidValues) {
  const struct {
    std::optional<std::string> value;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"+42", 42},
      {" 42 ", 42},
      {"\u3000\t42\n", 42},
      {"0042", 42},
      {"4294967295", 4294967295u},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"4x", std::nullopt},
      {"4 2", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"4\xff", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    platform::Environment env;
    // The row whose value is nullopt leaves QEL_PID unset.
    if (c.value) env.set("QEL_PID", *c.value);
    EXPECT_EQ(read_caller_pid(env), c.pid);
  }
}

// A blank or non-UTF-8 session id is also dropped, but silently; only a value over
// kSessionIdMaxBytes logs an event.
TEST(CallerContext, SessionIdEventOnlyWhenTooLong) {
  const std::string at_max(kSessionIdMaxBytes, 's');
  const std::string over_max(kSessionIdMaxBytes + 1, 's');
  const struct {
    const char* what;
    std::optional<std::string> value;
    std::optional<std::string> session_id;
    bool event;
  } cases[] = {
      {"unset", std::nullopt, std::nullopt, false},
      {"white space only", " \t\u3000", std::nullopt, false},
      {"not UTF-8", "ab\xfe", std::nullopt, false},
      {"kept as written", " s-1 ", " s-1 ", false},
      {"at the maximum", at_max, at_max, false},
      {"over the maximum", over_max, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventCapture captured;
    platform::Environment env;
    if (c.value) env.set("QEL_SESSION_ID", *c.value);
    const auto session_id = read_caller_session_id(env);
    EXPECT_EQ(session_id ? std::optional<std::string>(session_id->text()) : std::nullopt, c.session_id);
    const auto emitted = captured.events();
    if (!c.event) {
      EXPECT_TRUE(emitted.empty());
      continue;
    }
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].level, events::Level::Info);
    EXPECT_EQ(emitted[0].target, "qel_core::caller_context");
    EXPECT_EQ(emitted[0].message, "suppressing invalid optional caller session telemetry");
    // These counts are hard-coded, so this row assumes kSessionIdMaxBytes is 256.
    const std::vector<events::Field> fields = {{"error", "session id is 257 bytes; maximum is 256 bytes"},
                                               {"env_var", "QEL_SESSION_ID"}};
    EXPECT_EQ(emitted[0].fields, fields);
  }
}

TEST(CallerContext, OverLongSessionIdStillGivesContextAndOneEvent) {
  EventCapture captured;
  const platform::Environment env{{"QEL_IDENTITY", "alice"},
                                  {"QEL_TEAM", "core"},
                                  {"QEL_SESSION_ID", std::string(kSessionIdMaxBytes + 1, 'x')}};
  const auto context = caller_context_from_env(env, agent("alice"), team("core"));
  ASSERT_TRUE(context.has_value());
  EXPECT_FALSE(context->session_id.has_value());
  ASSERT_EQ(captured.events().size(), 1u);
  EXPECT_EQ(qel::testing::field_value(captured.events()[0], "env_var"), "QEL_SESSION_ID");
}

// A wrong identity, a team in another case and a bad pid are all dropped without any log line.
TEST(CallerContext, NothingIsLoggedForMismatchOrMalformedValues) {
  EventCapture captured;
  const platform::Environment env{{"QEL_IDENTITY", "a b"}, {"QEL_TEAM", "Core"}, {"QEL_PID", "-1"}};
  EXPECT_FALSE(caller_context_from_env(env, agent("alice"), team("core")).has_value());
  EXPECT_TRUE(captured.events().empty());
}

// read_caller_env_var returns the raw value, neither trimmed nor checked, and keeps an empty value
// apart from an unset one.
TEST(CallerContext, ReadEnvVar) {
  const platform::Environment env{{"QEL_IDENTITY", " alice "}, {"QEL_TEAM", ""}};
  const auto identity = read_caller_env_var(env, "QEL_IDENTITY");
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity.value(), std::optional<std::string>(" alice "));
  const auto team_value = read_caller_env_var(env, "QEL_TEAM");
  ASSERT_TRUE(team_value.ok());
  EXPECT_EQ(team_value.value(), std::optional<std::string>(""));
  const auto unset = read_caller_env_var(platform::Environment{}, "QEL_TEAM");
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(unset.value(), std::nullopt);
}

TEST(CallerContext, ReadEnvVarNotUtf8) {
  // The error quotes the value with escapes: a quote becomes \", a backslash \\, a bad byte \xff
  // or \x80, and a line feed \n.
  const platform::Environment env{{"QEL_IDENTITY", "al\"ice\xff\n"}, {"QEL_TEAM", "co\\re\x80"}};
  const auto identity = read_caller_env_var(env, "QEL_IDENTITY");
  ASSERT_FALSE(identity.ok());
  // The error code follows the variable: IdentityInvalid for QEL_IDENTITY, TeamInvalid for
  // QEL_TEAM.
  EXPECT_EQ(identity.error().code, QelErrorCode::IdentityInvalid);
  EXPECT_EQ(identity.error().message,
            "caller identity is invalid: QEL_IDENTITY must be valid UTF-8 text, got \"al\\\"ice\\xff\\n\"" +
                std::string(kIdentityRecovery));
  EXPECT_FALSE(identity.error().cause.has_value());
  const auto team_value = read_caller_env_var(env, "QEL_TEAM");
  ASSERT_FALSE(team_value.ok());
  EXPECT_EQ(team_value.error().code, QelErrorCode::TeamInvalid);
  EXPECT_EQ(team_value.error().message,
            "caller team is invalid: QEL_TEAM must be valid UTF-8 text, got \"co\\\\re\\x80\"" + std::string(kTeamRecovery));
}

// The identity parser trims the value and drops the chat id. An empty or blank value gets its own
// "must not be blank" reason. Address parse errors are wrapped as the reason, keeping their own
// prefix, while only the caller's recovery line ends the message, not the address one.
TEST(CallerContext, ParseIdentityAndTeam) {
  const auto identity_error = [](std::string_view reason) {
    return "caller identity is invalid: " + std::string(reason) + std::string(kIdentityRecovery);
  };
  const auto team_error = [](std::string_view reason) {
    return "caller team is invalid: " + std::string(reason) + std::string(kTeamRecovery);
  };
  const struct {
    const char* what;
    bool team;
    std::string input;
    std::string expected;  // the agent or team name, or the whole error message
    bool ok;
  } cases[] = {
      {"identity trimmed, chat dropped", false, " alice:c1\t", "alice", true},
      {"blank identity", false, " \u3000 ", identity_error("caller identity must not be blank"), false},
      {"empty identity", false, "", identity_error("caller identity must not be blank"), false},
      {"two colons", false, "a:b:c", identity_error("address parse failed: agent identity may contain only one ':'"), false},
      {"inner blank", false, "a b", identity_error("address parse failed: agent " + std::string(kOnlyAscii)), false},
      {"team trimmed", true, "\tcore ", "core", true},
      {"blank team", true, "\n", team_error("caller team must not be blank"), false},
      {"team with a dot", true, "co.re", team_error("address parse failed: team " + std::string(kOnlyAscii)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.team) {
      const auto parsed = parse_caller_team(c.input);
      ASSERT_EQ(parsed.ok(), c.ok);
      if (c.ok) {
        EXPECT_EQ(parsed->text(), c.expected);
      } else {
        EXPECT_EQ(parsed.error().code, QelErrorCode::TeamInvalid);
        EXPECT_EQ(parsed.error().message, c.expected);
      }
    } else {
      const auto parsed = parse_caller_identity(c.input);
      ASSERT_EQ(parsed.ok(), c.ok);
      if (c.ok) {
        EXPECT_EQ(parsed->agent().text(), c.expected);
      } else {
        EXPECT_EQ(parsed.error().code, QelErrorCode::IdentityInvalid);
        EXPECT_EQ(parsed.error().message, c.expected);
      }
    }
  }
}

TEST(CallerContext, ErrorConstructorsBorrowedOrOwned) {
  const std::string owned = "because";
  // An owned string and a literal must build equal errors.
  EXPECT_EQ(caller_identity_invalid_error(owned), caller_identity_invalid_error("because"));
  EXPECT_EQ(caller_team_invalid_error(std::string("because")), caller_team_invalid_error("because"));
  const QelError identity = caller_identity_invalid_error("because");
  EXPECT_EQ(identity.code, QelErrorCode::IdentityInvalid);
  EXPECT_EQ(identity.message, "caller identity is invalid: because" + std::string(kIdentityRecovery));
  EXPECT_FALSE(identity.cause.has_value());
  const QelError team_error = caller_team_invalid_error("because");
  EXPECT_EQ(team_error.code, QelErrorCode::TeamInvalid);
  EXPECT_EQ(team_error.message, "caller team is invalid: because" + std::string(kTeamRecovery));
}

}  // namespace
}  // namespace qel

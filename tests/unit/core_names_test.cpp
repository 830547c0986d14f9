/*
 * Checks the validated text types and the helpers behind them: name-like identifiers, task, pane,
 * model and session ids, message ids, owner generations, timestamps and the Unicode white-space
 * trimming they share. stored_text wraps each typed parser in one function-pointer signature. A
 * single table of TextCase rows can therefore drive every parser through one loop, which compares
 * either the stored text or the full error code and message. Expected messages are rebuilt from
 * the shared prefix and recovery strings, so a change to those texts must be mirrored here.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/names.hpp"
#include "core/text.hpp"

namespace qel {
namespace {

using Parser = Result<std::string> (*)(std::string_view);

// Adapts a parser for any type T into the common Parser signature by returning the text the parsed
// value stores, so rows for different types fit one array.
template <class T, Result<T> (*Parse)(std::string_view)>
Result<std::string> stored_text(std::string_view input) {
  auto parsed = Parse(input);
  // On failure the error is forwarded as it is, so the table can still compare its code, message
  // and absent cause.
  if (!parsed) return std::move(parsed).error();
  return parsed->text();
}

// Each constant instantiates the adapter for one type, and the table rows choose among these
// pointers.
constexpr Parser kTeam = stored_text<TeamName, parse_team_name>;
constexpr Parser kAgent = stored_text<AgentName, parse_agent_name>;
constexpr Parser kChat = stored_text<ChatId, parse_chat_id>;
constexpr Parser kTask = stored_text<TaskId, parse_task_id>;
constexpr Parser kHost = stored_text<HostName, parse_host_name>;
constexpr Parser kPane = stored_text<PaneId, parse_pane_id>;
constexpr Parser kModel = stored_text<ModelName, parse_model_name>;
constexpr Parser kGeneration = stored_text<OwnerGeneration, parse_owner_generation>;

// This is the shared tail of the ASCII-alphabet failures; rows prepend the label, such as "team "
// or "host label ", to form the full text.
constexpr std::string_view kOnlyAscii = "name must use only ASCII letters, digits, '-' or '_'";
constexpr std::string_view kAddressRecovery = "\n  Recovery: Correct the QEL address or team selection and retry.";
constexpr std::string_view kRequestRecovery = "\n  Recovery: Correct the invalid QEL request or state before retrying.";

struct TextCase {
  const char* what;
  Parser parse;
  std::string input;
  // Stored text on success; otherwise the whole message, recovery line included.
  std::string expected;
  // The defaults describe a successful row, and AddressParseFailed is the code for failing address
  // rows; rows for request parsers override it with MessageValidationFailed.
  bool ok = true;
  QelErrorCode code = QelErrorCode::AddressParseFailed;
};

// Address failures get a fixed prefix and the address recovery line, so "team name must not be
// empty" becomes "address parse failed: team name must not be empty" followed by a newline and the
// recovery sentence.
std::string address_failure(std::string_view text) {
  return "address parse failed: " + std::string(text) + std::string(kAddressRecovery);
}
std::string request_failure(std::string_view text) { return std::string(text) + std::string(kRequestRecovery); }

// The rows show which types trim. Team, chat and host names lose Unicode White_Space at both ends
// and then allow only ASCII letters, digits, '-' and '_'; host labels between dots are checked one
// by one and are not trimmed. Task and pane ids are trimmed but keep their inner blanks. Models
// and owner generations are kept exactly as given. A pane id is measured after trimming, since 256
// 'p' wrapped in blanks passes, while a model is measured raw and may be empty or blank.
TEST(ValidatedText, TableOfCases) {
  const std::string ideographic_space = "\u3000";
  // 256 bytes is the longest accepted pane id and model; one more byte gives the failing rows.
  const std::string long_pane(256, 'p');
  const TextCase cases[] = {
      {"team trimmed of blanks, line feeds and U+3000", kTeam, " \n\t" + ideographic_space + "core" + ideographic_space + "\r\n ", "core"},
      {"team trimmed of U+0085, U+00A0, U+2000..U+200A, U+205F", kTeam, "\u0085\u00a0\u2000\u200a core\u205f\u2028\u2029\u202f\u1680", "core"},
      {"team with an inner blank", kTeam, "co re", address_failure(std::string("team ") + std::string(kOnlyAscii)), false},
      {"empty team", kTeam, "", address_failure("team name must not be empty"), false},
      {"all-blank team", kTeam, " \t\u3000 ", address_failure("team name must not be empty"), false},
      {"U+200B is no White_Space", kTeam, "\u200bcore", address_failure(std::string("team ") + std::string(kOnlyAscii)), false},
      {"agent with a non-ASCII letter", kAgent, "ann\u00e9", address_failure(std::string("agent ") + std::string(kOnlyAscii)), false},
      {"agent of '-' and '_' only", kAgent, "-_-", "-_-"},
      {"agent with a dot", kAgent, "a.b", address_failure(std::string("agent ") + std::string(kOnlyAscii)), false},
      {"chat id", kChat, " Chat-01_x ", "Chat-01_x"},
      {"blank chat id", kChat, "  ", address_failure("chat id name must not be empty"), false},
      {"host of one part", kHost, " host-1 ", "host-1"},
      {"host of three labels", kHost, "a.b_c.d-1", "a.b_c.d-1"},
      {"host with a trailing dot", kHost, "a.b.", address_failure("host label name must not be empty"), false},
      {"host with a leading dot", kHost, ".a", address_failure("host label name must not be empty"), false},
      {"host with two dots in a row", kHost, "a..b", address_failure("host label name must not be empty"), false},
      {"host label with a blank", kHost, "a. b", address_failure(std::string("host label ") + std::string(kOnlyAscii)), false},
      {"blank host", kHost, " \n", address_failure("host must not be empty"), false},
      {"task id of blanks", kTask, " \t\u3000", request_failure("task id must not be blank"), false, QelErrorCode::MessageValidationFailed},
      {"task id keeps inner blanks", kTask, "  fix the  build\u00a0", "fix the  build"},
      {"pane id 256 bytes and blanks", kPane, " \t" + long_pane + "\n ", long_pane},
      {"pane id 257 bytes", kPane, long_pane + "x", request_failure("pane id must be at most 256 bytes"), false, QelErrorCode::MessageValidationFailed},
      {"blank pane id", kPane, "\u2003", request_failure("pane id must not be blank"), false, QelErrorCode::MessageValidationFailed},
      {"model of 256 bytes", kModel, std::string(256, 'm'), std::string(256, 'm')},
      {"model of 257 bytes", kModel, std::string(257, 'm'), request_failure("model must be at most 256 bytes"), false, QelErrorCode::MessageValidationFailed},
      {"empty model", kModel, "", ""},
      {"blank model kept unchanged", kModel, " \t ", " \t "},
      {"owner generation in lower case kept", kGeneration, "01arz3ndektsv4rrffq69g5fav", "01arz3ndektsv4rrffq69g5fav"},
      {"owner generation not a ULID", kGeneration, "01ARZ3NDEKTSV4RRFFQ69G5FAL",
       request_failure("radiz receiver owner generation must be a valid ULID"), false, QelErrorCode::MessageValidationFailed},
      {"owner generation not trimmed", kGeneration, " 01ARZ3NDEKTSV4RRFFQ69G5FAV",
       request_failure("radiz receiver owner generation must be a valid ULID"), false, QelErrorCode::MessageValidationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<std::string> got = c.parse(c.input);
    // The streamed text is built only when the check fails, so it shows the unexpected stored text
    // or error message from whichever accessor is valid.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error().message);
    if (c.ok) {
      EXPECT_EQ(*got, c.expected);
    } else {
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().message, c.expected);
      // None of these validation failures carries an underlying cause.
      EXPECT_FALSE(got.error().cause.has_value());
    }
  }
}

// The label passed in begins the message, so "hook member" yields "hook member name must not be
// empty" inside the address failure text.
TEST(ValidatedText, NameComponentRuleTakesTheLabel) {
  EXPECT_TRUE(validate_name_component("A-z_09", "anything").ok());
  const auto empty = validate_name_component("", "hook member");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, address_failure("hook member name must not be empty"));
  // The rule itself does not trim.
  EXPECT_FALSE(validate_name_component(" a", "team").ok());
}

// Session ids are optional. Empty or all-blank input gives an absent value; otherwise the
// untrimmed text is kept and its full byte length is checked against 256. Blankness is decided
// first, as 300 blanks count as absent rather than too long, while 255 bytes wrapped in two blanks
// count as 257 and fail.
TEST(SessionId, LengthIsCountedUntrimmed) {
  const struct {
    const char* what;
    std::string input;
    std::optional<std::uint64_t> too_long;  // the reported length
    bool present = true;
  } cases[] = {
      {"256 bytes", std::string(256, 's'), std::nullopt},
      {"257 bytes", std::string(257, 's'), 257},
      {"255 bytes and two blanks", " " + std::string(255, 's') + " ", 257},
      {"all blank", " \t\u3000\n", std::nullopt, false},
      {"empty", "", std::nullopt, false},
      {"kept with its blanks", "  sess 1 ", std::nullopt},
      {"300 bytes of blanks is absent", std::string(300, ' '), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = parse_optional_session_id(c.input);
    // A length error exposes the measured length and the maximum as fields, and text() formats
    // both into one sentence.
    if (c.too_long) {
      ASSERT_FALSE(got.ok());
      const auto& error = got.error();
      EXPECT_EQ(error.len, *c.too_long);
      EXPECT_EQ(error.max, 256U);
      EXPECT_EQ(error.text(), "session id is " + std::to_string(*c.too_long) + " bytes; maximum is 256 bytes");
      continue;
    }
    ASSERT_TRUE(got.ok());
    const auto& id = *got;
    ASSERT_EQ(id.has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(id->text(), c.input);
    }
  }
}

// Message ids must be exactly 26 characters: 25 or 27 fail with InvalidLength, a bad character
// fails with InvalidCharacter, and lower-case input is accepted and formatted back in upper case.
TEST(MessageId, LengthAndAlphabet) {
  const struct {
    std::string input;
    std::optional<UlidError> error;
    std::string_view formatted;
  } cases[] = {
      {"01ARZ3NDEKTSV4RRFFQ69G5FA", UlidError::InvalidLength, ""},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAVX", UlidError::InvalidLength, ""},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAL", UlidError::InvalidCharacter, ""},
      {"01arz3ndektsv4rrffq69g5fav", std::nullopt, "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", std::nullopt, "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parse_message_id(c.input);
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(format_message_id(*got), c.formatted);
    }
  }
  EXPECT_EQ(text(UlidError::InvalidLength), "invalid length");
  EXPECT_EQ(text(UlidError::InvalidCharacter), "invalid character");
}

TEST(Timestamp, HeldInUtcAndFormattedWithFewestDigits) {
  const struct {
    std::string_view input;
    std::string_view display;
    std::string_view json;
  } cases[] = {
      {"2026-01-05T11:30:00+02:00", "2026-01-05T09:30:00+00:00", "2026-01-05T09:30:00Z"},
      {"2026-01-05T09:30:00.120Z", "2026-01-05T09:30:00.120+00:00", "2026-01-05T09:30:00.120Z"},
      {"2026-01-05T09:30:00.123456Z", "2026-01-05T09:30:00.123456+00:00", "2026-01-05T09:30:00.123456Z"},
      {"2026-01-05T09:30:00.000000001Z", "2026-01-05T09:30:00.000000001+00:00", "2026-01-05T09:30:00.000000001Z"},
      {"2026-01-05T09:30:00.000Z", "2026-01-05T09:30:00+00:00", "2026-01-05T09:30:00Z"},
      {"2026-01-05T09:30:00.25Z", "2026-01-05T09:30:00.250+00:00", "2026-01-05T09:30:00.250Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parse_timestamp(c.input);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(format_timestamp(*got), c.display);
    EXPECT_EQ(format_timestamp_json(*got), c.json);
  }
  // A leading blank is rejected rather than trimmed, with the same phrase the RFC 3339 parser uses
  // for InvalidCharacters.
  const auto failed = parse_timestamp(" 2026-01-05T09:30:00Z");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(text(failed.error()), "input contains invalid characters");
}

TEST(Timestamp, FromUnixNanos) {
  EXPECT_EQ(format_timestamp_json(IsoTimestamp::from_unix_nanos(0)), "1970-01-01T00:00:00Z");
  // 1'500'000'000 ns is 1.5 s, so the result is one second after the epoch with a fraction of
  // .500.
  EXPECT_EQ(format_timestamp_json(IsoTimestamp::from_unix_nanos(1'500'000'000)), "1970-01-01T00:00:01.500Z");
  // A negative count is floored to the previous second, not truncated toward zero, so -1 ns prints
  // as the last nanosecond before the epoch with nine fraction digits.
  EXPECT_EQ(format_timestamp_json(IsoTimestamp::from_unix_nanos(-1)), "1969-12-31T23:59:59.999999999Z");
  const auto parsed = parse_timestamp("2001-09-09T01:46:40.000001Z");
  ASSERT_TRUE(parsed.ok());
  // The six-digit fraction 000001 is 1'000 ns, so the instant is 1'000'000'000 seconds times 10^9
  // plus 1'000 nanoseconds.
  EXPECT_EQ(*parsed, IsoTimestamp::from_unix_nanos(1'000'000'000'000'001'000));
}

TEST(OwnerGeneration, GeneratedTextIsAnUpperCaseUlid) {
  const auto first = generate_owner_generation();
  const auto second = generate_owner_generation();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->text().size(), 26U);
  EXPECT_TRUE(parse_owner_generation(first->text()).ok());
  for (const char c : first->text()) EXPECT_FALSE(c >= 'a' && c <= 'z');
}

// trim_white_space decodes multi-byte sequences such as U+3000 and U+00A0 at both ends. is_blank
// is true for empty input and for text made only of White_Space code points.
TEST(WhiteSpace, TrimDecodesUtf8AtBothEnds) {
  EXPECT_EQ(trim_white_space("\u3000a b\u3000"), "a b");
  EXPECT_EQ(trim_white_space("\u00a0"), "");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("\u2028\u2029\v\f"));
  EXPECT_FALSE(is_blank("\u200b"));  // zero width space has no White_Space property
  // Malformed UTF-8 is text, never trimmed away or read past.
  EXPECT_EQ(trim_white_space(std::string_view("\x80 ", 2)), std::string_view("\x80", 1));
  // An incomplete three-byte sequence at the end is not taken for U+3000, so only the leading
  // blank goes.
  EXPECT_EQ(trim_white_space(std::string_view(" \xe3\x80", 3)), std::string_view("\xe3\x80", 2));
  EXPECT_EQ(trim_white_space(std::string_view("\xc2", 1)), std::string_view("\xc2", 1));
}

}  // namespace
}  // namespace qel

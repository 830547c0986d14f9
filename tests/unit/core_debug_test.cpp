// Debug forms of the core value types and the shared debug rules: text
// escapes, date-times, durations, socket addresses, versions, error codes,
// the error value, addresses and the capability.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.hpp"
#include "core/capability.hpp"
#include "core/debug_forms.hpp"
#include "core/error_json.hpp"
#include "core/names.hpp"
#include "core/paths.hpp"
#include "core/semver.hpp"

namespace qel {
namespace {

using std::chrono::nanoseconds;

// EXPECT rather than ASSERT records the parser's message and lets the remaining cases in the table
// still run.
template <class T>
T parsed(const Result<T>& result) {
  EXPECT_TRUE(result.ok()) << result.error().message;
  return result.value();
}

IsoTimestamp timestamp(std::string_view text) { return parse_timestamp(text).value(); }

TEST(DebugForm, TextWrappers) {
  // The TaskId case with a NUL builds its std::string with an explicit length of 7, so the NUL
  // stays inside the text instead of ending it.
  const struct {
    std::string rendered;
    const char* expected;
  } cases[] = {
      {json::debug_string(parsed(parse_team_name(" core "))), R"(TeamName("core"))"},
      {json::debug_string(parsed(parse_agent_name("ann"))), R"(AgentName("ann"))"},
      {json::debug_string(parsed(parse_chat_id("c-1"))), R"(ChatId("c-1"))"},
      {json::debug_string(parsed(parse_host_name("box.lan"))), R"(HostName("box.lan"))"},
      {json::debug_string(parsed(parse_pane_id("%3"))), R"(PaneId("%3"))"},
      {json::debug_string(parsed(parse_model_name(""))), R"(ModelName(""))"},
      {json::debug_string(parsed(parse_owner_generation("01arz3ndektsv4rrffq69g5fav"))),
       R"(OwnerGeneration("01arz3ndektsv4rrffq69g5fav"))"},
      {json::debug_string(*parse_optional_session_id(" s ").value()),
       R"(SessionId(" s "))"},
      // Rule 7: one line; line feed, quote, backslash, tab, NUL and other
      // controls escaped; the single quote and printable non-ASCII unchanged.
      {json::debug_string(parsed(parse_task_id("a\n\"b\" 'c' \\ \t\u00e9"))),
       R"(TaskId("a\n\"b\" 'c' \\ \t)" "\u00e9" R"("))"},
      {json::debug_string(parsed(parse_task_id(std::string("x\0y\x1b\x7f\rz", 7)))),
       R"(TaskId("x\0y\u{1b}\u{7f}\rz"))"},
  };
  // Each wrapper prints as its type name around the quoted text. The text is as parsed: the team "
  // core " is trimmed, while the session id keeps its blanks.
  for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

TEST(DebugForm, MessageIdShowsTheUlidInDecimal) {
  // The second Ulid argument is the low half. All bits set prints 2^128 − 1 in decimal, not as the
  // ULID's usual text form.
  EXPECT_EQ(json::debug_string(QelMessageId(Ulid(0, 1))), "QelMessageId(Ulid(1))");
  EXPECT_EQ(json::debug_string(QelMessageId(Ulid(~0ULL, ~0ULL))),
            "QelMessageId(Ulid(340282366920938463463374607431768211455))");
}

TEST(DebugForm, TimestampsAlwaysInZWithFractionOf0369Digits) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"2025-03-04T05:06:07Z", "IsoTimestamp(2025-03-04T05:06:07Z)"},
      {"2025-03-04T05:06:07.25Z", "IsoTimestamp(2025-03-04T05:06:07.250Z)"},
      {"2025-03-04T05:06:07.000001Z", "IsoTimestamp(2025-03-04T05:06:07.000001Z)"},
      {"2025-03-04T05:06:07.000000001Z", "IsoTimestamp(2025-03-04T05:06:07.000000001Z)"},
      {"2025-03-04T07:06:07.120+02:00", "IsoTimestamp(2025-03-04T05:06:07.120Z)"},
      {"2016-12-31T23:59:60Z", "IsoTimestamp(2016-12-31T23:59:60Z)"},
  };
  // Fractions are padded to 3, 6 or 9 digits (".25" becomes ".250"), offsets are converted to Z
  // (07:06 at +02:00 becomes 05:06), and a leap second :60 is kept.
  for (const auto& c : cases) EXPECT_EQ(json::debug_string(timestamp(c.input)), c.expected) << c.input;
  // The display form is the one with "+00:00".
  EXPECT_EQ(format_timestamp(timestamp("2025-03-04T05:06:07.25Z")), "2025-03-04T05:06:07.250+00:00");
}

// The unit is the largest one whose value is at least 1, up to seconds, and the fraction drops
// trailing zeros. For example, 1500 ns is 1.5µs, 90 s stays "90s", and a negative duration keeps
// its sign.
TEST(DebugForm, Durations) {
  const struct {
    nanoseconds duration;
    const char* expected;
  } cases[] = {
      {std::chrono::milliseconds(1500), "1.5s"},
      {std::chrono::milliseconds(250), "250ms"},
      {std::chrono::seconds(1) + std::chrono::microseconds(1), "1.000001s"},
      {nanoseconds(0), "0ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5\u00b5s"},
      {std::chrono::microseconds(1), "1\u00b5s"},
      {std::chrono::milliseconds(1) + nanoseconds(1), "1.000001ms"},
      {std::chrono::seconds(90), "90s"},
      {std::chrono::seconds(1) + nanoseconds(1), "1.000000001s"},
      {-std::chrono::milliseconds(250), "-250ms"},
  };
  for (const auto& c : cases) {
    std::string out;
    // debug_duration appends to out; starting from an empty string leaves exactly the rendered
    // duration.
    debug_duration(out, c.duration);
    EXPECT_EQ(out, c.expected) << c.duration.count();
  }
}

// Four bytes print dotted; sixteen print bracketed IPv6 with the longest zero run compressed. Per
// the expected texts, a tie compresses the first run, a single zero group is not compressed, a
// mapped address ends in dotted form, and any other length gives an empty host.
TEST(DebugForm, SocketAddresses) {
  const auto render = [](std::vector<std::uint8_t> ip, std::uint16_t port) {
    std::string out;
    debug_socket_address(out, ip, port);
    return out;
  };
  const std::vector<std::uint8_t> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<std::uint8_t> any6(16, 0);
  const std::vector<std::uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  const std::vector<std::uint8_t> tie = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  const std::vector<std::uint8_t> longest_last = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> single_zero = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(render({127, 0, 0, 1}, 8080), "127.0.0.1:8080");
  EXPECT_EQ(render({10, 200, 0, 255}, 0), "10.200.0.255:0");
  EXPECT_EQ(render(loopback6, 65535), "[::1]:65535");
  EXPECT_EQ(render(any6, 1), "[::]:1");
  EXPECT_EQ(render(mapped, 80), "[::ffff:127.0.0.1]:80");
  EXPECT_EQ(render(tie, 443), "[2001:db8::1:0:0:1]:443");
  EXPECT_EQ(render(longest_last, 443), "[2001:db8:0:0:1::]:443");
  EXPECT_EQ(render(single_zero, 443), "[2001:db8:0:1:1:1:1:1]:443");
  EXPECT_EQ(render({1, 2, 3}, 7), ":7");
}

// An address given as text keeps that text; only IPv6 gets brackets.
TEST(DebugForm, SocketAddressTexts) {
  struct TextCase {
    std::string_view ip;
    std::uint16_t port;
    std::string_view expected;
  };
  static constexpr TextCase kCases[] = {
      {"127.0.0.1", 8080, "127.0.0.1:8080"},
      {"::1", 65535, "[::1]:65535"},
      {"0:0:0:0:0:0:0:1", 9, "[0:0:0:0:0:0:0:1]:9"},
      {"::FFFF:127.0.0.1", 80, "[::FFFF:127.0.0.1]:80"},
      {"", 0, ":0"},
  };
  for (const TextCase& c : kCases) {
    // Starts with "at " to show that the text is appended after existing content. The address text
    // itself is not normalised, as the uppercase "::FFFF" shows.
    std::string out = "at ";
    debug_socket_address_text(out, c.ip, c.port);
    EXPECT_EQ(out, "at " + std::string(c.expected)) << c.ip;
  }
}

// The pre and build fields appear only when the version has them.
TEST(DebugForm, SemanticVersions) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1.4.0", "Version { major: 1, minor: 4, patch: 0 }"},
      {"1.4.0-rc.1", R"(Version { major: 1, minor: 4, patch: 0, pre: Prerelease("rc.1") })"},
      {"0.0.7+build.5", R"(Version { major: 0, minor: 0, patch: 7, build: BuildMetadata("build.5") })"},
      {"2.0.0-a+b", R"(Version { major: 2, minor: 0, patch: 0, pre: Prerelease("a"), build: BuildMetadata("b") })"},
  };
  for (const auto& c : cases) {
    const auto version = SemanticVersion::parse(c.text);
    ASSERT_TRUE(version.ok()) << c.text;
    EXPECT_EQ(json::debug_string(*version), c.expected);
  }
}

TEST(DebugForm, ErrorCodesByMemberName) {
  // Raw numeric values render by member name just as named enumerators do.
  EXPECT_EQ(json::debug_string(static_cast<QelErrorCode>(1)), "QelHomeUnresolved");
  EXPECT_EQ(json::debug_string(static_cast<QelErrorCode>(66)), "EmptyNudgeTemplateBody");
  EXPECT_EQ(json::debug_string(static_cast<QelErrorCode>(25)), "RemoteDeliveryUnconfirmed");
  EXPECT_EQ(json::debug_string(QelErrorCode::DaemonUnavailable), "DaemonUnavailable");
  // Every code from 0 up to kErrorCodeCount must render to member_name's text, and none may be
  // empty.
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    const auto code = static_cast<QelErrorCode>(i);
    EXPECT_EQ(json::debug_string(code), member_name(code));
    EXPECT_FALSE(json::debug_string(code).empty());
  }
}

TEST(DebugForm, ErrorValueIsARecordOnOneLine) {
  // make adds WaitTimeout's recovery line. In the debug form, the quotes and the line break are
  // escaped, so the record stays on one line, and an absent cause prints None.
  QelError error = QelError::make(QelErrorCode::WaitTimeout, "waited \"long\"");
  EXPECT_EQ(json::debug_string(error),
            R"(QelError { code: WaitTimeout, message: "waited \"long\"\n  Recovery: Retry after the bounded )"
            R"(operation becomes available.", cause: None })");
  error = with_cause(std::move(error), "os");
  // 21 is the length of the expected tail ", cause: Some("os") }", so only the cause part is
  // compared.
  EXPECT_EQ(json::debug_string(error).substr(json::debug_string(error).size() - 21), R"(, cause: Some("os") })");
}

TEST(DebugForm, AddressIsARecordWithItsFourFields) {
  EXPECT_EQ(json::debug_string(parsed(parse_agent_address("lead@core"))),
            R"(AgentAddress { agent: AgentName("lead"), chat_id: None, team: Some(TeamName("core")), host: None })");
  EXPECT_EQ(json::debug_string(parsed(parse_agent_address("ann:c1@core.box"))),
            R"(AgentAddress { agent: AgentName("ann"), chat_id: Some(ChatId("c1")), team: Some(TeamName("core")), )"
            R"(host: Some(HostName("box")) })");
}

TEST(DebugForm, HomePathQuotedWithBackslashesDoubled) {
  // The backslash is doubled and the inner quotes are escaped inside the quoted path.
  EXPECT_EQ(json::debug_string(parsed(validate_home_path("/home/a\\b \"q\""))),
            R"(HomeDirPath("/home/a\\b \"q\""))");
}

// A record holding a capability, as the lease records do.
struct Lease {
  // A capability held directly and one inside an optional check redaction in both positions.
  LocalCapability capability;
  std::optional<LocalCapability> previous;
};
// Found through json::tag<Lease>. The record name and the field order given here set Lease's debug
// text.
constexpr auto describe_json(json::tag<Lease>) {
  return json::record<Lease>("Lease", json::field("capability", &Lease::capability),
                             json::field("previous", &Lease::previous));
}

// Both a generated capability and a default-constructed one print only the redaction marker,
// including when nested in a record or an optional.
TEST(DebugForm, CapabilityIsAlwaysRedacted) {
  const auto capability = generate_local_capability();
  ASSERT_TRUE(capability.ok());
  EXPECT_EQ(json::debug_string(*capability), "LocalCapability([REDACTED])");
  EXPECT_EQ(json::debug_string(LocalCapability()), "LocalCapability([REDACTED])");
  EXPECT_EQ(json::debug_string(Lease{*capability, *capability}),
            "Lease { capability: LocalCapability([REDACTED]), previous: Some(LocalCapability([REDACTED])) }");
}

}  // namespace
}  // namespace qel

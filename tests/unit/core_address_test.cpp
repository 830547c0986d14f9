/*
 * Tests the address parsers and builders against exact failure messages, all of which use code
 * AddressParseFailed and the address recovery line. Tables pin which rule reports first for each
 * malformed input. Seeded random tests produce valid addresses padded with blanks and require that
 * format_agent_address gives the canonical text and that parsing it again gives an equal value.
 * They also insert bad characters into valid names and expect the ASCII-only rule for that part.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/address.hpp"

namespace qel {
namespace {

// The same text as SR_ADDRESS_RECOVERY.
constexpr std::string_view kRecovery = "\n  Recovery: Correct the QEL address or team selection and retry.";
constexpr std::string_view kOnlyAscii = " name must use only ASCII letters, digits, '-' or '_'";

std::string failure(std::string_view reason) {
  return "address parse failed: " + std::string(reason) + std::string(kRecovery);
}

// Because ASSERT_FALSE returns only from this helper, a failed check here does not stop the
// calling loop.
template <class T>
void expect_failure(const Result<T>& got, std::string_view reason) {
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, QelErrorCode::AddressParseFailed);
  EXPECT_EQ(got.error().message, failure(reason));
  EXPECT_FALSE(got.error().cause.has_value());
}

// For a case with ok set, expected is the formatted address; otherwise it is the failure reason,
// without the prefix or the recovery line.
struct Case {
  std::string input;
  std::string expected;  // formatted address, or the failure reason
  bool ok;
};

TEST(AgentAddress, ParseTable) {
  // These rows pin the order of checks: "a n@core@x" and "@@" report the second '@' before any bad
  // or empty part, and "::x@core" reports the second ':'. After '@', the first '.' splits team
  // from host, so "ann@.core" has an empty team and "ann@core..x" an empty host label. A ':' after
  // '@' is a character error, not a separator. Blanks around each part, including U+3000, are
  // trimmed.
  const Case cases[] = {
      {"  \t\u3000", "agent name must not be empty", false},
      {"@core", "agent identity must not be empty", false},
      {" @core", "agent identity must not be empty", false},
      {"ann@", "team name must not be empty", false},
      {"ann@ ", "team name must not be empty", false},
      {"ann@core@x", "address may contain only one '@'", false},
      {"a n@core@x", "address may contain only one '@'", false},
      {"@@", "address may contain only one '@'", false},
      {" ann : c1 @ core . host-1 ", "ann:c1@core.host-1", true},
      {"ann@core.a.b", "ann@core.a.b", true},
      {"ann@core.", "host must not be empty", false},
      {"ann@core. ", "host must not be empty", false},
      {"ann@core..x", "host label name must not be empty", false},
      {"ann@.core", "team name must not be empty", false},
      {"ann:", "chat id name must not be empty", false},
      {"ann:c1:c2", "agent identity may contain only one ':'", false},
      {"::x@core", "agent identity may contain only one ':'", false},
      {":c1", "agent name must not be empty", false},
      {"ann@co:re", "team" + std::string(kOnlyAscii), false},
      {"ann@core.h:1", "host label" + std::string(kOnlyAscii), false},
      {"an n@core", "agent" + std::string(kOnlyAscii), false},
      {"ann:c 1@core", "chat id" + std::string(kOnlyAscii), false},
      {"ann@core.a. b", "host label" + std::string(kOnlyAscii), false},
      {"ann", "ann", true},
      {"ann:c1", "ann:c1", true},
      {"ann@core", "ann@core", true},
      {"\u00e9@core", "agent" + std::string(kOnlyAscii), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parse_agent_address(c.input);
    if (c.ok) {
      // ASSERT here ends the whole test at the first row that fails to parse, because the test
      // body returns.
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(format_agent_address(*got), c.expected);
    } else {
      expect_failure(got, c.expected);
    }
  }
}

// Blanks are trimmed around each separator, while the dots inside the host are kept: "h1.h2" stays
// one host.
TEST(AgentAddress, PartsAreTrimmedAndKept) {
  const auto got = parse_agent_address(" ann : c1 @ core . h1.h2 ");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->agent().text(), "ann");
  ASSERT_TRUE(got->chat_id().has_value());
  EXPECT_EQ(got->chat_id()->text(), "c1");
  ASSERT_TRUE(got->team().has_value());
  EXPECT_EQ(got->team()->text(), "core");
  ASSERT_TRUE(got->host().has_value());
  EXPECT_EQ(got->host()->text(), "h1.h2");
}

// Unlike the address parser, parse_agent_identity does not split at '@', so "ann@core" fails on
// the agent's characters.
TEST(AgentIdentity, ParseTable) {
  const Case cases[] = {
      {" \n ", "agent identity must not be empty", false},
      {"", "agent identity must not be empty", false},
      {"ann:c1:c2", "agent identity may contain only one ':'", false},
      {"::", "agent identity may contain only one ':'", false},
      {":a:b", "agent identity may contain only one ':'", false},
      {"ann:", "chat id name must not be empty", false},
      {" :c1", "agent name must not be empty", false},
      {"a b:c d", "agent" + std::string(kOnlyAscii), false},
      {"ann:c d", "chat id" + std::string(kOnlyAscii), false},
      {"ann@core", "agent" + std::string(kOnlyAscii), false},
      {" ann : c1 ", "ann:c1", true},
      {"ann", "ann", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parse_agent_identity(c.input);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(format_agent_identity(*got), c.expected);
    } else {
      expect_failure(got, c.expected);
    }
  }
}

TEST(AgentAddress, BuildNeedsATeamForAHost) {
  const auto agent = *parse_agent_name("ann");
  const auto chat = *parse_chat_id("c1");
  const auto team = *parse_team_name("core");
  const auto host = *parse_host_name("box.lan");

  // A host without a team is refused, even when every part is valid on its own.
  expect_failure(build_agent_address(agent, chat, std::nullopt, host),
                 "a host-qualified address must also specify a team");
  const auto with_team = build_agent_address(agent, std::nullopt, team, std::nullopt);
  ASSERT_TRUE(with_team.ok());
  EXPECT_EQ(format_agent_address(*with_team), "ann@core");
  const auto bare = build_agent_address(agent, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(format_agent_address(*bare), "ann");

  const auto full = build_agent_address(agent, chat, team, host);
  ASSERT_TRUE(full.ok());
  const std::string text = format_agent_address(*full);
  EXPECT_EQ(text, "ann:c1@core.box.lan");
  const auto reparsed = parse_agent_address(text);
  ASSERT_TRUE(reparsed.ok());
  // Formatting and then parsing again must give a value equal to the built one.
  EXPECT_EQ(*reparsed, *full);

  AgentAddress copy = *full;  // copies are independent values
  EXPECT_EQ(copy, *full);
}

std::string random_name(std::mt19937& rng) {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  // Names are 1 to 12 characters long and use only the 64 allowed characters, so each one is
  // valid.
  std::uniform_int_distribution<std::size_t> length(1, 12);
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out(length(rng), ' ');
  for (char& c : out) c = kChars[pick(rng)];
  return out;
}

std::string random_blanks(std::mt19937& rng) {
  // Each of these is trimmed by the parser, as the generated round trip requires.
  static const std::string_view kBlanks[] = {"", " ", "\t", "\u3000", "\u00a0", " \n"};
  return std::string(kBlanks[std::uniform_int_distribution<std::size_t>(0, std::size(kBlanks) - 1)(rng)]);
}

TEST(AgentAddress, GeneratedAddressesRoundTrip) {
  // A fixed seed makes every run produce the same 2000 addresses, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  std::bernoulli_distribution coin(0.5);
  for (int i = 0; i < 2000; ++i) {
    const std::string agent = random_name(rng);
    const std::optional<std::string> chat = coin(rng) ? std::optional(random_name(rng)) : std::nullopt;
    const std::optional<std::string> team = coin(rng) ? std::optional(random_name(rng)) : std::nullopt;
    std::optional<std::string> host;
    // A host is generated only with a team, since a host without a team fails to parse; extra
    // labels are joined with '.'.
    if (team && coin(rng)) {
      host = random_name(rng);
      while (coin(rng)) *host += "." + random_name(rng);
    }
    // canonical is the expected formatted text; padded is the same address with random blanks
    // around every part.
    std::string canonical = agent;
    std::string padded = random_blanks(rng) + agent + random_blanks(rng);
    if (chat) {
      canonical += ":" + *chat;
      padded += ":" + random_blanks(rng) + *chat + random_blanks(rng);
    }
    if (team) {
      canonical += "@" + *team;
      padded += "@" + random_blanks(rng) + *team + random_blanks(rng);
    }
    if (host) {
      canonical += "." + *host;
      padded += "." + random_blanks(rng) + *host + random_blanks(rng);
    }
    SCOPED_TRACE(padded);
    const auto parsed = parse_agent_address(padded);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(format_agent_address(*parsed), canonical);
    const auto again = parse_agent_address(format_agent_address(*parsed));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *parsed);
  }
}

TEST(AgentAddress, GeneratedInvalidAddressesFailWithCode39) {
  // Each valid address is broken by one inserted character in one part.
  std::mt19937 rng(7);
  static constexpr std::string_view kBad[] = {" x", "!", "\u00e9", "/", "*"};
  for (int i = 0; i < 500; ++i) {
    const std::string agent = random_name(rng);
    const std::string team = random_name(rng);
    // i % 5 cycles through the bad characters, and even values of i break the team, odd values the
    // agent.
    const std::string bad(kBad[static_cast<std::size_t>(i) % std::size(kBad)]);
    const bool in_team = i % 2 == 0;
    // For example, at i = 0 the text is "<agent>@<team> xx", so the blank sits inside the team
    // name.
    const std::string text = in_team ? agent + "@" + team + bad + "x" : agent + bad + "x@" + team;
    SCOPED_TRACE(text);
    expect_failure(parse_agent_address(text), (in_team ? "team" : "agent") + std::string(kOnlyAscii));
  }
}

}  // namespace
}  // namespace qel

/*
 * Checks SemanticVersion::parse against fixed texts: accepted versions with their five parts and
 * their unchanged text, rejected versions with their exact error text, and equality. Each table
 * row runs under SCOPED_TRACE, so a failure names its input. Error texts are compared whole, so
 * any change to their wording fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/semver.hpp"

namespace qel {
namespace {

// The rows show that pre-release segments may mix letters, digits and hyphens (a lone '-' is a
// segment), while build metadata keeps leading zeros such as "01.007". The last row, 2^64 − 1, is
// the largest u64, so the major part is read right up to its limit without overflow.
TEST(SemanticVersion, AcceptedAndRenderedBack) {
  const struct {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::string_view pre, build;
  } cases[] = {
      {"1.2.3", 1, 2, 3, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.4.0-rc.1+build.7", 1, 4, 0, "rc.1", "build.7"},
      {"1.2.3-rc.1+build.5", 1, 2, 3, "rc.1", "build.5"},
      {"1.2.3-0", 1, 2, 3, "0", ""},
      {"1.2.3-0a.-.x-y", 1, 2, 3, "0a.-.x-y", ""},
      {"1.2.3+01.007", 1, 2, 3, "", "01.007"},
      {"1.2.3-a+b-", 1, 2, 3, "a", "b-"},
      {"18446744073709551615.0.10", 18446744073709551615ULL, 0, 10, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = SemanticVersion::parse(c.text);
    ASSERT_TRUE(got.ok()) << got.error().text();
    const auto& version = *got;
    EXPECT_EQ(version.major(), c.major);
    EXPECT_EQ(version.minor(), c.minor);
    EXPECT_EQ(version.patch(), c.patch);
    EXPECT_EQ(version.pre(), c.pre);
    EXPECT_EQ(version.build(), c.build);
    // text() gives back the input exactly as written, pre-release and build parts included, not a
    // normalized form.
    EXPECT_EQ(version.text(), c.text);
  }
}

TEST(SemanticVersion, FailureTexts) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"V1.2.3", "unexpected character 'V' while parsing major version number"},
      {"=1.2.3", "unexpected character '=' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1..3", "unexpected character '.' while parsing minor version number"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"1.2.-3", "unexpected character '-' while parsing patch version number"},
      {"1a.2.3", "unexpected character 'a' after major version number"},
      {"1.2a.3", "unexpected character 'a' after minor version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3\n", "unexpected character '\\n' after patch version number"},
      {"1.2.3\t", "unexpected character '\\t' after patch version number"},
      {"1.2.3\x1b", "unexpected character '\\u{1b}' after patch version number"},
      {"1.2.3\x7f", "unexpected character '\\u{7f}' after patch version number"},
      {"1.2.3'", "unexpected character '\\'' after patch version number"},
      {"1.2.3\\", "unexpected character '\\\\' after patch version number"},
      {"1.2.3\u00e9", "unexpected character '\u00e9' after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"1.99999999999999999999.0", "value of minor version number exceeds u64::MAX"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3-.a", "empty identifier segment in pre-release identifier"},
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-\u00e9", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a b", "unexpected character ' ' after pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"1.2.3+b c", "unexpected character ' ' after build metadata"},
      {"1.2.3+b+c", "unexpected character '+' after build metadata"},
      {"1.2.3+b-c_d", "unexpected character '_' after build metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = SemanticVersion::parse(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.message);
  }
  // A NUL inside the text is an ordinary unexpected character.
  const auto nul = SemanticVersion::parse(std::string_view("1.2.3\0", 6));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text(), "unexpected character '\\0' after patch version number");
}

// The first inequality differs only in build metadata and the second only in one pre-release
// segment, so == compares both, not just the three numbers.
TEST(SemanticVersion, EqualityCoversEveryPart) {
  const auto a = SemanticVersion::parse("1.2.3-rc.1+b").value();
  EXPECT_EQ(a, SemanticVersion::parse("1.2.3-rc.1+b").value());
  EXPECT_NE(a, SemanticVersion::parse("1.2.3-rc.1").value());
  EXPECT_NE(a, SemanticVersion::parse("1.2.3-rc.2+b").value());
}

}  // namespace
}  // namespace qel

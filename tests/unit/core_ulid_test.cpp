/*
 * Exercises Ulid: parsing of the 26-character text in either case, the upper-case text and decimal
 * forms, the rejection kinds, assembly from a millisecond time and 10 random bytes, and generation
 * against the wall clock. parsed() wraps parse for tests that expect success: it records a failure
 * and returns a default Ulid instead of stopping the test.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <variant>

#include "core/ulid.hpp"
#include "platform/clock.hpp"

namespace qel {
namespace {

Ulid parsed(std::string_view text) {
  const auto got = Ulid::parse(text);
  EXPECT_TRUE(got.ok()) << text;
  // Returning Ulid() on failure lets the caller go on; the EXPECT above has already marked the
  // test failed.
  return got.ok() ? *got : Ulid();
}

TEST(Ulid, TextAndDecimalForms) {
  const struct {
    std::string_view text;
    std::string_view decimal;
  } cases[] = {
      {"00000000000000000000000000", "0"},
      {"00000000000000000000000001", "1"},
      {"00000000000000000000XSNJG0", "1000000000"},
      {"00000000000000VR5PPEKP8000", "1000000000000000000"},
      {"0000000000000G000000000000", "18446744073709551616"},
      {"0996RFDW026C9W8JCGA3F3HWTE", "12345678901234567890123456789012345678"},
      {"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", "340282366920938463463374607431768211455"},
  };
  // Each row checks both directions: the text parses to the value with the given decimal, and
  // text() renders the same 26 characters again. The last row is 2^128 − 1, the largest value.
  for (const auto& c : cases) {
    const Ulid id = parsed(c.text);
    EXPECT_EQ(id.text(), c.text);
    EXPECT_EQ(id.decimal(), c.decimal);
  }
  EXPECT_EQ(parsed("01ARZ3NDEKTSV4RRFFQ69G5FAV").unix_millis(), 1469922850259U);
}

TEST(Ulid, EitherCaseReadsTheSame) {
  // Lower-case input parses to the same value, but text() always renders upper case.
  EXPECT_EQ(parsed("01arz3ndektsv4rrffq69g5fav"), parsed("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
  EXPECT_EQ(parsed("7zzzzzzzzzzzzzzzzzzzzzzzzz").text(), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
}

TEST(Ulid, Rejections) {
  const struct {
    std::string_view text;
    UlidError error;
  } cases[] = {
      {"", UlidError::InvalidLength},
      {"0000000000000000000000000", UlidError::InvalidLength},
      {"000000000000000000000000000", UlidError::InvalidLength},
      {" 0000000000000000000000000", UlidError::InvalidCharacter},
      {"0000000000000000000000000 ", UlidError::InvalidCharacter},
      // 'I', 'L', 'O' and 'U' are outside the alphabet in both cases.
      {"0000000000000000000000000I", UlidError::InvalidCharacter},
      {"0000000000000000000000000l", UlidError::InvalidCharacter},
      {"0000000000000000000000000O", UlidError::InvalidCharacter},
      {"0000000000000000000000000u", UlidError::InvalidCharacter},
      // Above 128 bits: would otherwise decode to the same value as "0...".
      {"80000000000000000000000000", UlidError::InvalidCharacter},
      {"Z0000000000000000000000000", UlidError::InvalidCharacter},
      // 26 bytes, 25 characters.
      {"\u00e9000000000000000000000000", UlidError::InvalidCharacter},
  };
  // Only the error kind is compared. The 25- and 27-character texts give InvalidLength, while
  // same-length texts with a bad character give InvalidCharacter. Length is counted in bytes, so
  // the 'é' row passes the length check.
  for (const auto& c : cases) {
    const auto got = Ulid::parse(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(Ulid, FromPartsPlacesTimeAndRandomBits) {
  // With all ten random bytes at 0xFF, the random part renders as all 'Z' while unix_millis still
  // returns the given time, so the two parts do not overlap.
  const std::array<std::uint8_t, 10> random = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Ulid id = Ulid::from_parts(1469922850259, random);
  EXPECT_EQ(id.unix_millis(), 1469922850259U);
  EXPECT_EQ(id.text(), "01ARZ3NDEKZZZZZZZZZZZZZZZZ");
  // A zero time with zero random bytes equals a default-constructed Ulid.
  EXPECT_EQ(Ulid::from_parts(0, std::array<std::uint8_t, 10>{}), Ulid());
}

TEST(Ulid, GeneratedIdsCarryTheTimeAndDiffer) {
  // before is read ahead of the loop and a fresh reading is taken after each generation, so each
  // id's time must lie between two readings of the same wall clock.
  const std::int64_t before = platform::wall_now_unix_millis();
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = Ulid::generate();
    ASSERT_TRUE(id.ok());
    EXPECT_GE(static_cast<std::int64_t>(id->unix_millis()), before);
    EXPECT_LE(static_cast<std::int64_t>(id->unix_millis()), platform::wall_now_unix_millis());
    seen.insert(id->text());
  }
  // All 64 texts must be distinct. The set would hold fewer on any repeat, including ids made
  // within the same millisecond.
  EXPECT_EQ(seen.size(), 64U);
}

}  // namespace
}  // namespace qel

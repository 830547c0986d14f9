/*
 * Checks parse_rfc3339, which reads an RFC 3339 timestamp into a UtcInstant of Unix seconds plus
 * nanoseconds. It also checks the formatters that print such an instant in UTC with a Z or +00:00
 * suffix. Rows cover the lenient forms the parser accepts, each rejection category, how a leap
 * second is held, and years that need more or fewer than four digits.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/rfc3339.hpp"

namespace qel {
namespace {

// The parser accepts a lower-case t or a space as separator, and z or UTC in any letter case for a
// zero offset. Offsets are subtracted to reach UTC, so +05:30 takes five and a half hours off and
// can change the day. Fraction digits past nine are cut, not rounded, and .5 prints as .500. Years
// below 0 or above 9999 print with a sign.
TEST(Rfc3339, AcceptedForms) {
  const struct {
    std::string_view input;
    std::string_view zulu;  // format_rfc3339(..., Zulu)
  } cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00UTC", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00utc", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00uTc", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00+05:30", "2024-05-01T06:30:00Z"},
      {"2024-05-01T12:00:00-00:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00-23:59", "2024-05-02T11:59:00Z"},
      {"2024-05-01T00:30:00+01:00", "2024-04-30T23:30:00Z"},
      {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
      {"2024-05-01T12:00:00.1234567891Z", "2024-05-01T12:00:00.123456789Z"},
      {"2024-05-01T12:00:00.000001000Z", "2024-05-01T12:00:00.000001Z"},
      {"2024-05-01T12:00:00.0000000009Z", "2024-05-01T12:00:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.25Z", "2016-12-31T23:59:60.250Z"},
      {"2017-01-01T00:59:60+01:00", "2016-12-31T23:59:60Z"},
      {"0000-01-01T00:00:00+01:00", "-0001-12-31T23:00:00Z"},
      {"9999-12-31T23:30:00-01:00", "+10000-01-01T00:30:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parse_rfc3339(c.input);
    ASSERT_TRUE(got.ok()) << text(got.error());
    const UtcInstant instant = *got;
    EXPECT_EQ(format_rfc3339(instant, UtcOffsetStyle::Zulu), c.zulu);
    EXPECT_EQ(format_utc_date_time(instant), c.zulu);
    // The numeric form is the Zulu text with its final Z replaced by +00:00.
    std::string numeric(c.zulu.substr(0, c.zulu.size() - 1));
    EXPECT_EQ(format_rfc3339(instant, UtcOffsetStyle::Numeric), numeric + "+00:00");
  }
}

// A leap second keeps the Unix second of :59 and is marked by nanos equal to one full second, so
// nanos reaches kNanosPerSecond only in this case.
TEST(Rfc3339, LeapSecondFollowsSecond59) {
  const auto at59 = parse_rfc3339("2016-12-31T23:59:59Z").value();
  const auto at60 = parse_rfc3339("2016-12-31T23:59:60Z").value();
  const auto next = parse_rfc3339("2017-01-01T00:00:00Z").value();
  EXPECT_EQ(at60.unix_seconds, at59.unix_seconds);
  EXPECT_EQ(at60.nanos, kNanosPerSecond);
  EXPECT_EQ(next.unix_seconds, at59.unix_seconds + 1);
}

// PrematureEnd means the input stopped inside a field. InvalidCharacters means a wrong character
// where a field or separator was due, TrailingInput means anything after a complete timestamp, and
// OutOfRange means a well-formed field with an impossible value. Second 60 is allowed but 61 is
// not, day 29 of February needs a leap year and 1900 is not one, and offsets must stay below 24:00
// with minutes below 60. "UT" ends too early, while "UTX" and "GMT" have a wrong character.
TEST(Rfc3339, Rejections) {
  using E = Rfc3339Error;
  const struct {
    std::string_view input;
    Rfc3339Error error;
  } cases[] = {
      {"", E::PrematureEnd},
      {"2024-05-01", E::PrematureEnd},
      {"2024-05-01T", E::PrematureEnd},
      {"2024-05-01T12:00", E::PrematureEnd},
      {"2024-05-01T12:00:00", E::PrematureEnd},
      {"2024-05-01T12:00:00.", E::PrematureEnd},
      {"2024-05-01T12:00:00+01", E::PrematureEnd},
      {"2024-05-01T12:00:00+01:0", E::PrematureEnd},
      {"2024-05-01T12:00:00UT", E::PrematureEnd},
      {" 2024-05-01T12:00:00Z", E::InvalidCharacters},
      {"+2024-05-01T12:00:00Z", E::InvalidCharacters},
      {"24-05-01T12:00:00Z", E::InvalidCharacters},
      {"2024-5-01T12:00:00Z", E::InvalidCharacters},
      {"2024/05/01T12:00:00Z", E::InvalidCharacters},
      {"2024-05-01X12:00:00Z", E::InvalidCharacters},
      {"2024-05-01T12:00:00.Z", E::InvalidCharacters},
      {"2024-05-01T12:00:00,5Z", E::InvalidCharacters},
      {"2024-05-01T12:00:00 Z", E::InvalidCharacters},
      {"2024-05-01T12:00:00+0100", E::InvalidCharacters},
      {"2024-05-01T12:00:00UTX", E::InvalidCharacters},
      {"2024-05-01T12:00:00GMT", E::InvalidCharacters},
      {"2024-05-01T12:00:00Zx", E::TrailingInput},
      {"2024-05-01T12:00:00Z ", E::TrailingInput},
      {"2024-05-01T12:00:00+01:00:00", E::TrailingInput},
      {"2024-13-01T00:00:00Z", E::OutOfRange},
      {"2024-00-01T00:00:00Z", E::OutOfRange},
      {"2024-01-00T00:00:00Z", E::OutOfRange},
      {"2024-04-31T00:00:00Z", E::OutOfRange},
      {"2023-02-29T00:00:00Z", E::OutOfRange},
      {"1900-02-29T00:00:00Z", E::OutOfRange},
      {"2024-05-01T24:00:00Z", E::OutOfRange},
      {"2024-05-01T12:60:00Z", E::OutOfRange},
      {"2024-05-01T12:00:61Z", E::OutOfRange},
      {"2024-05-01T12:00:00+24:00", E::OutOfRange},
      {"2024-05-01T12:00:00+01:60", E::OutOfRange},
  };
  for (const auto& c : cases) {
    const auto got = parse_rfc3339(c.input);
    ASSERT_FALSE(got.ok()) << c.input;
    EXPECT_EQ(got.error(), c.error) << c.input;
  }
  EXPECT_EQ(text(E::PrematureEnd), "premature end of input");
  EXPECT_EQ(text(E::InvalidCharacters), "input contains invalid characters");
  EXPECT_EQ(text(E::TrailingInput), "trailing input");
  EXPECT_EQ(text(E::OutOfRange), "input is out of range");
}

// Instants are given as raw Unix seconds and nanos: 250'000'000 nanos prints as .250, 1'000 prints
// as .000001, and 1 needs nine digits. Year 0 prints as 0000, and other years outside 0 to 9999
// get a sign.
TEST(Rfc3339, FormatsFractionsAndYearsOutsideFourDigits) {
  const struct {
    UtcInstant instant;
    std::string_view text;
  } cases[] = {
      {{1'741'064'767, 250'000'000}, "2025-03-04T05:06:07.250Z"},
      {{1'741'064'767, 0}, "2025-03-04T05:06:07Z"},
      {{1'741'064'767, 1'000}, "2025-03-04T05:06:07.000001Z"},
      {{1'741'064'767, 1}, "2025-03-04T05:06:07.000000001Z"},
      {{1'741'064'767, 120'000'000}, "2025-03-04T05:06:07.120Z"},
      {{1'741'064'767, 123'456'000}, "2025-03-04T05:06:07.123456Z"},
      {{-62'198'755'200, 0}, "-0001-01-01T00:00:00Z"},
      {{253'402'300'800, 0}, "+10000-01-01T00:00:00Z"},
      {{-62'167'219'200, 0}, "0000-01-01T00:00:00Z"},
      {{-377'736'739'200, 0}, "-10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_date_time(c.instant), c.text);
}

}  // namespace
}  // namespace qel

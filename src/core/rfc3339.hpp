#pragma once
// RFC 3339 date-time text in UTC.
//
// Read: "YYYY-MM-DD", a 'T', 't' or blank, "hh:mm:ss", an optional '.' and one
// or more fraction digits (digits beyond the ninth are dropped), then 'Z' or
// 'z', "UTC" in any letter case, or '+'/'-' "hh:mm" (less than a day). Second
// 60 is a leap second. The instant is converted to UTC; the offset is not kept.
// Written: the UTC date and time, a fraction of 0, 3, 6 or 9 digits (the
// fewest that show the value exactly), then "Z" or "+00:00". A year outside
// 0 to 9999 is written with its sign and at least four digits.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace qel {

inline constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// A UTC instant. `nanos` runs to 1'999'999'999: a value from 10^9 up marks a
// leap second, the 60th second of the minute whose second 59 is `unix_seconds`.
struct UtcInstant {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;

  friend constexpr bool operator==(const UtcInstant&, const UtcInstant&) = default;
};

// Why a text is not RFC 3339; the text forms are "premature end of input",
// "input contains invalid characters", "trailing input" and "input is out of
// range" (a month, day, hour, minute, second or offset beyond its limits).
enum class Rfc3339Error : std::uint8_t { PrematureEnd, InvalidCharacters, TrailingInput, OutOfRange };
[[nodiscard]] std::string_view text(Rfc3339Error error) noexcept;

// Parses the whole text, untrimmed.
[[nodiscard]] Expected<UtcInstant, Rfc3339Error> parse_rfc3339(std::string_view text) noexcept;

// The offset written after the time.
enum class UtcOffsetStyle : std::uint8_t {
  Zulu,     // "Z"
  Numeric,  // "+00:00"
};

[[nodiscard]] std::string format_rfc3339(UtcInstant instant, UtcOffsetStyle offset);

// The unquoted UTC date-time of debug renderings; the same text as
// format_rfc3339(instant, UtcOffsetStyle::Zulu).
[[nodiscard]] std::string format_utc_date_time(UtcInstant instant);

}  // namespace qel

// A bare UTC date-time: a JSON string of RFC 3339 text, written with "Z";
// another JSON type fails as an invalid type expecting "an RFC 3339 formatted
// date and time string", a text that does not parse with the parser's reason.
// Debug form: the text of format_utc_date_time, unquoted.
template <>
struct qel::json::Codec<qel::UtcInstant> {
  static bool read(Reader& r, UtcInstant& out);
  static bool read(const BufferedValue& v, UtcInstant& out, Error& e);
  static void write(std::string& out, const UtcInstant& v);
  static void debug(std::string& out, const UtcInstant& v);
};

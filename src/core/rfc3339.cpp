/*
 * Converts RFC 3339 date-time text to and from a UtcInstant of Unix seconds plus nanoseconds, and
 * plugs both directions into the JSON codec. parse_rfc3339 walks the text once with a Scanner: the
 * fixed-width fields, an optional fraction, then scan_offset. It rejects trailing text before
 * range-checking the fields, and days_from_civil turns the date into a day count. format_rfc3339
 * runs the reverse path: it splits the seconds into days and a second of the day, gets the date
 * back with civil_from_days, and picks the shortest exact fraction. A leap second travels as nanos
 * of 10^9 or more.
 */
#include "core/rfc3339.hpp"

#include <array>
#include <cstdio>
#include <optional>

namespace qel {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(std::int64_t year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
  constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, since it indexes kDays directly.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
  // Counting years from March puts February's leap day at the end of the year; an era is 400
  // years, or 146'097 days. Trace for 1970-01-01: year becomes 1969, era 4, year_of_era 369,
  // day_of_year 306, day_of_era 135'080, and 4 × 146'097 + 135'080 − 719'468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 first makes the division floor for negative years.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<std::uint64_t>(year - era * 400);
  // March is day 0. (153 × m + 2) / 5 gives each month's start from its March-based index m, for
  // example 306 for January (m = 10).
  const std::uint64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::uint64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) noexcept {
  // The inverse of days_from_civil: it shifts to the March-based count and splits into eras.
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146'097);
  // Removes the era's leap days before dividing by 365, so the last day of a leap year stays in
  // that year.
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year of the March-based count.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// A cursor over the text; every step reports the first fault it meets.
class Scanner {
 public:
  explicit Scanner(std::string_view text) noexcept : text_(text) {}

  [[nodiscard]] bool at_end() const noexcept { return pos_ == text_.size(); }
  // Callers must check at_end first, because there is no bounds check here.
  [[nodiscard]] char peek() const noexcept { return text_[pos_]; }
  void advance(std::size_t n = 1) noexcept { pos_ += n; }

  // Exactly `width` decimal digits into `value`.
  [[nodiscard]] std::optional<Rfc3339Error> digits(std::size_t width, unsigned& value) noexcept {
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      if (at_end()) return Rfc3339Error::PrematureEnd;
      const char c = peek();
      if (c < '0' || c > '9') return Rfc3339Error::InvalidCharacters;
      value = value * 10 + static_cast<unsigned>(c - '0');
      advance();
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<Rfc3339Error> literal(char expected) noexcept {
    if (at_end()) return Rfc3339Error::PrematureEnd;
    if (peek() != expected) return Rfc3339Error::InvalidCharacters;
    advance();
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The offset in seconds east of UTC.
Expected<std::int64_t, Rfc3339Error> scan_offset(Scanner& in) noexcept {
  if (in.at_end()) return Rfc3339Error::PrematureEnd;
  const char first = in.peek();
  if (first == 'Z' || first == 'z') {
    in.advance();
    return std::int64_t{0};
  }
  if (first == 'U' || first == 'u') {
    constexpr std::string_view kUtc = "utc";
    for (const char expected : kUtc) {
      if (in.at_end()) return Rfc3339Error::PrematureEnd;
      // Setting bit 0x20 lower-cases ASCII letters, so "UTC", "Utc" and "utc" all match.
      const char c = static_cast<char>(in.peek() | 0x20);
      if (c != expected) return Rfc3339Error::InvalidCharacters;
      in.advance();
    }
    return std::int64_t{0};
  }
  if (first != '+' && first != '-') return Rfc3339Error::InvalidCharacters;
  in.advance();
  unsigned hours = 0;
  unsigned minutes = 0;
  if (auto failed = in.digits(2, hours)) return *failed;
  if (auto failed = in.literal(':')) return *failed;
  if (auto failed = in.digits(2, minutes)) return *failed;
  // Offsets range up to ±23:59; for example, "+24:00" is OutOfRange.
  if (hours > 23 || minutes > 59) return Rfc3339Error::OutOfRange;
  const std::int64_t offset = std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60;
  // East is positive. "+02:00" gives 7200, and 12:00+02:00 becomes 10:00Z when the offset is
  // subtracted below.
  return first == '-' ? -offset : offset;
}

void append_padded(std::string& out, std::uint64_t value, int width) {
  std::array<char, 24> buffer{};
  // Zero-pads to `width`, while a wider value keeps all its digits: year 12345 prints as "12345".
  const int n = std::snprintf(buffer.data(), buffer.size(), "%0*llu", width, static_cast<unsigned long long>(value));
  out.append(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string_view text(Rfc3339Error error) noexcept {
  switch (error) {
    case Rfc3339Error::PrematureEnd:
      return "premature end of input";
    case Rfc3339Error::InvalidCharacters:
      return "input contains invalid characters";
    case Rfc3339Error::TrailingInput:
      return "trailing input";
    case Rfc3339Error::OutOfRange:
      // OutOfRange leaves the switch and takes the final return.
      break;
  }
  return "input is out of range";
}

Expected<UtcInstant, Rfc3339Error> parse_rfc3339(std::string_view text) noexcept {
  Scanner in(text);
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  // Exactly four digits, so a parsed year is always 0 to 9999, although format_rfc3339 handles
  // wider years.
  if (auto failed = in.digits(4, year)) return *failed;
  if (auto failed = in.literal('-')) return *failed;
  if (auto failed = in.digits(2, month)) return *failed;
  if (auto failed = in.literal('-')) return *failed;
  if (auto failed = in.digits(2, day)) return *failed;
  if (in.at_end()) return Rfc3339Error::PrematureEnd;
  if (const char c = in.peek(); c != 'T' && c != 't' && c != ' ') return Rfc3339Error::InvalidCharacters;
  in.advance();
  if (auto failed = in.digits(2, hour)) return *failed;
  if (auto failed = in.literal(':')) return *failed;
  if (auto failed = in.digits(2, minute)) return *failed;
  if (auto failed = in.literal(':')) return *failed;
  if (auto failed = in.digits(2, second)) return *failed;

  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    std::size_t count = 0;
    // Digits beyond the ninth are counted but dropped. ".25" gives 25, then the padding loop
    // scales it to 250'000'000; ".1234567891" gives 123'456'789.
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.advance();
    }
    // A '.' with no digits is PrematureEnd at the end of the text, otherwise InvalidCharacters.
    if (count == 0) return in.at_end() ? Rfc3339Error::PrematureEnd : Rfc3339Error::InvalidCharacters;
    for (; count < 9; ++count) nanos *= 10;
  }

  QEL_ASSIGN_OR_RETURN(auto offset, scan_offset(in));
  if (!in.at_end()) return Rfc3339Error::TrailingInput;

  // The range check runs after the whole scan, so a syntax fault anywhere wins over a range fault.
  // The short-circuit keeps days_in_month from seeing a bad month. Second 60 is accepted in any
  // minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return Rfc3339Error::OutOfRange;
  }
  // 23:59:60.5Z is stored as the instant of 23:59:59 with nanos 1'500'000'000.
  if (second == 60) {
    second = 59;
    nanos += kNanosPerSecond;
  }
  const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay + std::int64_t{hour} * 3600 +
                             std::int64_t{minute} * 60 + second;
  // Subtracting the east offset gives UTC.
  return UtcInstant{local - offset, nanos};
}

std::string format_rfc3339(UtcInstant instant, UtcOffsetStyle offset) {
  // Division truncates toward zero, so negative seconds are corrected below. For example, −1 gives
  // day −1 at second 86'399, which is 1969-12-31T23:59:59.
  std::int64_t days = instant.unix_seconds / kSecondsPerDay;
  std::int64_t second_of_day = instant.unix_seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  // A leap second prints second 59 plus one, that is 60, with the excess 10^9 removed from the
  // fraction.
  const bool leap = instant.nanos >= kNanosPerSecond;
  const std::uint32_t fraction = leap ? instant.nanos - kNanosPerSecond : instant.nanos;

  std::string out;
  out.reserve(36);
  // Years 0 to 9999 have no sign. Year 10000 prints as "+10000" and year −1 as "-0001".
  if (date.year >= 0 && date.year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(date.year), 4);
  } else {
    out.push_back(date.year < 0 ? '-' : '+');
    const std::uint64_t magnitude =
        date.year < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(date.year) : static_cast<std::uint64_t>(date.year);
    append_padded(out, magnitude, 4);
  }
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back('T');
  append_padded(out, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second_of_day % 60 + (leap ? 1 : 0)), 2);
  // A zero fraction prints nothing.
  if (fraction != 0) {
    out.push_back('.');
    // The fewest exact digits: 250'000'000 prints as ".250", 250'000 as ".000250", and 1 as
    // ".000000001".
    if (fraction % 1'000'000 == 0) {
      append_padded(out, fraction / 1'000'000, 3);
    } else if (fraction % 1'000 == 0) {
      append_padded(out, fraction / 1'000, 6);
    } else {
      append_padded(out, fraction, 9);
    }
  }
  out.append(offset == UtcOffsetStyle::Zulu ? "Z" : "+00:00");
  return out;
}

std::string format_utc_date_time(UtcInstant instant) { return format_rfc3339(instant, UtcOffsetStyle::Zulu); }

}  // namespace qel

namespace qel::json {
namespace {
constexpr std::string_view kExpectedDateTime = "an RFC 3339 formatted date and time string";
}  // namespace

bool Codec<UtcInstant>::read(Reader& r, UtcInstant& out) {
  std::string_view text;
  if (!r.read_string(text, kExpectedDateTime)) return false;
  const auto parsed = parse_rfc3339(text);
  // The read fails with the parser's reason, for example "trailing input".
  if (!parsed.ok()) return r.fail(std::string(qel::text(parsed.error())));
  out = *parsed;
  return true;
}

bool Codec<UtcInstant>::read(const BufferedValue& v, UtcInstant& out, Error& e) {
  // Any non-string value fails as an invalid type naming kExpectedDateTime.
  if (v.kind() != BufferedValue::Kind::String) {
    e = Error{invalid_type(found_of(v), kExpectedDateTime), std::nullopt};
    return false;
  }
  const auto parsed = parse_rfc3339(v.as_string());
  if (!parsed.ok()) {
    e = Error{std::string(qel::text(parsed.error())), std::nullopt};
    return false;
  }
  out = *parsed;
  return true;
}

void Codec<UtcInstant>::write(std::string& out, const UtcInstant& v) {
  write_string(out, format_rfc3339(v, UtcOffsetStyle::Zulu));
}

void Codec<UtcInstant>::debug(std::string& out, const UtcInstant& v) { out += format_utc_date_time(v); }

}  // namespace qel::json


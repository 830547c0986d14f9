#pragma once
// The JSON facility's error value and the texts it is made of.
//
// A reader error is a text ("missing field `team`") and, where the reader
// knows it, the position at which the failure was noticed. Errors raised while
// reading a buffered value carry no position. Fallible functions of this
// facility return Result<T> or a [[nodiscard]] bool; nothing throws.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/expected.hpp"

namespace qel::json {

// Line counted from 1; column = bytes since the start of the line.
struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  std::string text;
  std::optional<Position> at;

  // "<text> at line L column C", or the bare text when there is no position.
  [[nodiscard]] std::string display() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// Either a T or an Error.
template <class T>
using Result = Expected<T, Error>;

// The offending value named by "invalid type" and "invalid value" texts:
// string "text", integer `5`, floating point `1.5` (`3` for an integral
// value, never an exponent), boolean `true`, null, sequence, map, unit variant.
struct Found {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map, UnitVariant };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view text;  // Kind::String only; must outlive the Found

  static Found null() { return {}; }
  static Found of_bool(bool b) { Found x; x.kind = Kind::Bool; x.boolean = b; return x; }
  static Found of_unsigned(std::uint64_t v) { Found x; x.kind = Kind::Unsigned; x.u = v; return x; }
  static Found of_signed(std::int64_t v) { Found x; x.kind = Kind::Signed; x.i = v; return x; }
  static Found of_float(double v) { Found x; x.kind = Kind::Float; x.f = v; return x; }
  static Found of_string(std::string_view s) { Found x; x.kind = Kind::String; x.text = s; return x; }
  static Found sequence() { Found x; x.kind = Kind::Sequence; return x; }
  static Found map() { Found x; x.kind = Kind::Map; return x; }
  static Found unit_variant() { Found x; x.kind = Kind::UnitVariant; return x; }
};

// The expected form in an error text, kept as up to four pieces and joined
// only when an error is made ("struct variant " "TaskOp" "::" "Close").
struct Expect {
  std::string_view a, b, c, d;
  constexpr Expect(std::string_view s) : a(s) {}  // NOLINT: implicit by design
  constexpr Expect(const char* s) : a(s) {}       // NOLINT: implicit by design
  constexpr Expect(std::string_view p, std::string_view q, std::string_view r = {}, std::string_view s = {})
      : a(p), b(q), c(r), d(s) {}
  [[nodiscard]] std::string str() const;
};

[[nodiscard]] std::string describe(const Found& found);  // "integer `5`"
[[nodiscard]] std::string invalid_type(const Found& found, const Expect& expected);
[[nodiscard]] std::string invalid_value(const Found& found, const Expect& expected);
[[nodiscard]] std::string invalid_length(std::uint64_t n, const Expect& expected);
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
[[nodiscard]] std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "unknown field `x`, expected ..." as above, for a record that refuses unknown keys.
[[nodiscard]] std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
// "struct X with N elements" (" element" for one), from the record's expected form.
[[nodiscard]] std::string with_elements(const Expect& record, std::size_t n);
// "N elements in sequence" (" element" for one).
[[nodiscard]] std::string elements_in_sequence(std::size_t n);

}  // namespace qel::json

#pragma once
// BufferedValue: a JSON value held in memory as it was read.
//
// Numbers keep the reader's classification: a non-negative integer is
// Unsigned (u64), a negative integer Signed (i64), anything with a fraction or
// an exponent, "-0" and integers beyond the u64 range are Float. Objects are
// lists of (key, value) pairs in document order; a repeated key keeps both
// places.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"

namespace qel::json {

class BufferedValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  using Array = std::vector<BufferedValue>;
  using Member = std::pair<std::string, BufferedValue>;
  using Object = std::vector<Member>;

  BufferedValue() = default;  // null
  BufferedValue(std::nullptr_t) {}                                                  // NOLINT
  BufferedValue(bool b) : v_(std::in_place_index<1>, b) {}                         // NOLINT
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  BufferedValue(I n) {  // NOLINT: non-negative integers are Unsigned, negative ones Signed
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        v_.emplace<3>(static_cast<std::int64_t>(n));
        return;
      }
    }
    v_.emplace<2>(static_cast<std::uint64_t>(n));
  }
  BufferedValue(double f) : v_(std::in_place_index<4>, f) {}                             // NOLINT
  BufferedValue(std::string s) : v_(std::in_place_index<5>, std::move(s)) {}            // NOLINT
  BufferedValue(std::string_view s) : v_(std::in_place_index<5>, std::string(s)) {}     // NOLINT
  BufferedValue(const char* s) : v_(std::in_place_index<5>, std::string(s)) {}          // NOLINT
  BufferedValue(Array a) : v_(std::in_place_index<6>, std::move(a)) {}                  // NOLINT
  BufferedValue(Object o) : v_(std::in_place_index<7>, std::move(o)) {}                 // NOLINT

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }

  // Accessors; each requires the matching kind.
  [[nodiscard]] bool as_bool() const { return std::get<1>(v_); }
  [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<2>(v_); }
  [[nodiscard]] std::int64_t as_signed() const { return std::get<3>(v_); }
  [[nodiscard]] double as_float() const { return std::get<4>(v_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<5>(v_); }
  [[nodiscard]] std::string& as_string() { return std::get<5>(v_); }
  [[nodiscard]] const Array& as_array() const { return std::get<6>(v_); }
  [[nodiscard]] Array& as_array() { return std::get<6>(v_); }
  [[nodiscard]] const Object& as_object() const { return std::get<7>(v_); }
  [[nodiscard]] Object& as_object() { return std::get<7>(v_); }

  friend bool operator==(const BufferedValue&, const BufferedValue&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Reads one whole document: blanks may surround the value, nothing else may follow.
[[nodiscard]] Result<BufferedValue> parse(std::string_view text);

// The "found" description of a buffered value, for invalid-type texts.
[[nodiscard]] Found found_of(const BufferedValue& v);

// Orders every object's members by the bytes of their keys, ascending, the last
// of a repeated key winning; nested objects included. This is the form of a
// JSON value kept aside for writing back (unknown keys of a record).
void normalize(BufferedValue& v);

// Compact JSON text of the value, members in their stored order.
void write_value(std::string& out, const BufferedValue& v);

// Debug form: Null, Bool(true), Number(1.0), String("x"), Array [..],
// Object {"k": ..} with members in ascending key order.
void debug_value(std::string& out, const BufferedValue& v);

}  // namespace qel::json

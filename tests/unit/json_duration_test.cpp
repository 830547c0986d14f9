// Durations on the wire: {secs, nanos} or [secs, nanos], the carry of whole
// seconds out of the nanoseconds, and the debug form.

#include <gtest/gtest.h>

#include "json/duration.hpp"
#include "json_test_support.hpp"

namespace {

namespace json = qel::json;
using jt::Case;

// Each expectation is either "= " with the debug form or the error text with the position where it
// was noticed. Nanoseconds above 999999999 carry into seconds: [1, 2500000000] carries 2 s and
// leaves 500000000 ns, giving 3.5s. The largest secs plus 1000000000 ns would carry past the u64
// limit, so that case is an overflow reported after the closing bracket: column 34 is the length
// of the array text, and 51 is the length of the object text.
constexpr Case kDurationCases[] = {
    {R"({"secs": 5, "nanos": 0})", "= 5s"},
    {"[5, 0]", "= 5s"},
    {R"({"nanos": 0, "secs": 5})", "= 5s"},
    {"[1, 2500000000]", "= 3.5s"},
    {"[0, 1000000000]", "= 1s"},
    {"[0, 4294967295]", "= 4.294967295s"},
    {"[18446744073709551615, 999999999]", "= 18446744073709551615.999999999s"},
    {"[0, 250000000]", "= 250ms"},
    {"[0, 1500]", "= 1.5\u00b5s"},
    {"[0, 7]", "= 7ns"},
    {"[0, 0]", "= 0ns"},
    {"[18446744073709551615, 1000000000]", "overflow deserializing Duration at line 1 column 34"},
    {R"({"secs": 18446744073709551615, "nanos": 1000000000})", "overflow deserializing Duration at line 1 column 51"},
    {R"({"secs": 5})", "missing field `nanos` at line 1 column 11"},
    {"{}", "missing field `secs` at line 1 column 2"},
    {R"({"secs": 5, "nanos": 0, "extra": 1})", "unknown field `extra`, expected `secs` or `nanos` at line 1 column 31"},
    {R"({"secs": 5, "secs": 6})", "duplicate field `secs` at line 1 column 18"},
    {"[5]", "invalid length 1, expected struct Duration at line 1 column 3"},
    {"[]", "invalid length 0, expected struct Duration at line 1 column 2"},
    {"[5, 0, 0]", "trailing characters at line 1 column 8"},
    {"[0, 4294967296]", "invalid value: integer `4294967296`, expected u32 at line 1 column 14"},
    {"[0, -1]", "invalid value: integer `-1`, expected u32 at line 1 column 6"},
    {"[-1, 0]", "invalid value: integer `-1`, expected u64 at line 1 column 3"},
    {"[0.5, 0]", "invalid type: floating point `0.5`, expected u64 at line 1 column 4"},
    {"5", "invalid type: integer `5`, expected struct Duration at line 1 column 1"},
    {"null", "invalid type: null, expected struct Duration at line 1 column 4"},
};

// Each input is read as a whole document of text.
TEST(JsonDuration, ReadFromText) { jt::expect_text_cases<json::Duration>(kDurationCases); }

// A buffered value gives the same values and texts, without positions.
TEST(JsonDuration, ReadFromBufferedValue) {
  // Here [5, 0, 0] fails on its length, whereas from text the third element was reported as
  // trailing characters at column 8.
  static constexpr Case kCases[] = {
      {R"({"secs": 5, "nanos": 0})", "= 5s"},
      {"[1, 2500000000]", "= 3.5s"},
      {"[18446744073709551615, 1000000000]", "overflow deserializing Duration"},
      {R"({"secs": 5})", "missing field `nanos`"},
      {R"({"secs": 5, "nanos": 0, "extra": 1})", "unknown field `extra`, expected `secs` or `nanos`"},
      {"[5]", "invalid length 1, expected struct Duration"},
      {"[5, 0, 0]", "invalid length 3, expected 2 elements in sequence"},
      {"true", "invalid type: boolean `true`, expected struct Duration"},
  };
  jt::expect_buffered_cases<json::Duration>(kCases);
}

TEST(JsonDuration, WrittenAsTheObject) {
  // The object form is written, secs before nanos, even though both forms are read.
  EXPECT_EQ(json::to_json(json::Duration{90, 500}), R"({"secs":90,"nanos":500})");
  // The braced value sits in parentheses so that its comma does not split the macro's arguments.
  EXPECT_EQ(json::from_json<json::Duration>(R"({"secs":90,"nanos":500})").value(), (json::Duration{90, 500}));
}

}  // namespace

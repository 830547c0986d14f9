// The compact writer: string escapes, numbers, buffered values written back.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "json_test_types.hpp"

namespace jt {
namespace {

namespace json = qel::json;

TEST(JsonWriter, StringEscapes) {
  struct Row {
    std::string_view text;
    std::string_view written;
  };
  static constexpr Row kRows[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"\x7f", "\"\x7f\""},                                     // DEL is written as it is
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},  // raw UTF-8
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
  };
  for (const auto& row : kRows) {
    std::string out;
    json::write_string(out, row.text);
    EXPECT_EQ(out, row.written);
  }
}

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
  struct Row {
    double value;
    std::string_view written;
  };
  // Whole values up to 1e15 are written in full with a trailing .0, and 1e16 and above in exponent
  // form. Small values down to 1e-5 are written as decimals, and 1e-6 and below in exponent form.
  // The sign of -0.0 is kept, and infinity and NaN, which JSON cannot hold, become null.
  static constexpr Row kRows[] = {
      {100.0, "100.0"},        {1e16, "1e16"},
      {1e15, "1000000000000000.0"}, {1e-7, "1e-7"},
      {-0.0, "-0.0"},          {0.0, "0.0"},
      {0.1, "0.1"},            {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},    {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},      {123456789.125, "123456789.125"},
      {1e21, "1e21"},          {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},      {-1.5, "-1.5"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& row : kRows) {
    std::string out;
    json::write_float(out, row.value);
    EXPECT_EQ(out, row.written) << row.value;
  }
}

// Read and written back: numbers keep their kind, 1e2 comes back as 100.0.
TEST(JsonWriter, BufferedValueRoundTrip) {
  struct Row {
    std::string_view input;
    std::string_view written;
  };
  static constexpr Row kRows[] = {
      {" [ 1 , -2 , 1e2 , -0 , 1.0 , true , false , null ] ", "[1,-2,100.0,-0.0,1.0,true,false,null]"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {R"({"b":1,"a":{"d":[],"c":{}},"b":2})", R"({"b":1,"a":{"d":[],"c":{}},"b":2})"},
      {R"("\u00e9\ud83d\ude00\u0007\/")", "\"\xc3\xa9\xf0\x9f\x98\x80\\u0007/\""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.input));
    auto v = json::parse(row.input);
    ASSERT_TRUE(v.ok());
    std::string out;
    json::write_value(out, *v);
    EXPECT_EQ(out, row.written);
    // The written text must parse back to a value equal to the first one, so writing loses nothing
    // the parser keeps.
    auto again = json::parse(out);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *v);
  }
}

// Normalised: members in ascending byte order of their keys, the last of a
// repeated key kept, nested objects too.
TEST(JsonWriter, NormalisedValue) {
  auto v = json::parse(R"({"z":1,"a":{"b":2,"a":[true,null]},"x":1,"x":2,"\u00e9":0,"B":3})");
  ASSERT_TRUE(v.ok());
  json::normalize(*v);
  std::string out;
  json::write_value(out, *v);
  EXPECT_EQ(out, "{\"B\":3,\"a\":{\"a\":[true,null],\"b\":2},\"x\":2,\"z\":1,\"\xc3\xa9\":0}");
}

// An absent optional field is left out, or written as null where the record says so.
struct Nullable {
  std::optional<std::uint32_t> left_out;
  std::optional<std::uint32_t> as_null;
  std::string text;
};
constexpr auto describe_json(json::tag<Nullable>) {
  // left_out is skipped when empty, as_null is written as null when empty, and text is written
  // under the wire name "Text" instead of its field name.
  return json::record<Nullable>("Nullable", json::field("left_out", &Nullable::left_out),
                                json::field("as_null", &Nullable::as_null).null_when_absent(),
                                json::field("text", &Nullable::text).wire("Text"));
}

TEST(JsonWriter, AbsentOptionalFields) {
  Nullable n;
  n.text = "t\n";
  EXPECT_EQ(json::to_json(n), R"({"as_null":null,"Text":"t\n"})");
  n.left_out = 1;
  n.as_null = 2;
  EXPECT_EQ(json::to_json(n), R"({"left_out":1,"as_null":2,"Text":"t\n"})");
  EXPECT_EQ(json::to_json(std::vector<std::optional<int>>{1, std::nullopt}), "[1,null]");
  // A map is written as an object, with its keys in the map's own sorted order.
  EXPECT_EQ(json::to_json(std::map<std::string, std::int64_t>{{"b", -1}, {"a", 2}}), R"({"a":2,"b":-1})");
}

}  // namespace
}  // namespace jt

// The pull reader: syntax, positions, numbers, strings, depth and skipping.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json_test_support.hpp"

namespace jt {
namespace {

using qel::json::BufferedValue;
using qel::json::Reader;

// Whole documents read into a BufferedValue: the value's debug form, or the
// error text with the position at which the reader noticed it.
TEST(JsonReader, DocumentsAndSyntaxErrors) {
  static constexpr Case kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n  ", "EOF while parsing a value at line 3 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"falsy", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[]]", "trailing characters at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD83D\uDE00")", "= String(\"😀\")"},
      {"\"a\tb\"", R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 3)"},
      {R"("\/\b\f\n\r\t\"\\")", R"(= String("/\u{8}\u{c}\n\r\t\"\\"))"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"0x1", "trailing characters at line 1 column 2"},
      {"Infinity", "expected value at line 1 column 1"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"({"a":1}})", "trailing characters at line 1 column 8"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"[\n1,\n2\n,]", "trailing comma at line 4 column 2"},
      {"{\n\"a\"\n:\n1\n,\n}", "trailing comma at line 6 column 1"},
      {"{\r\n\"a\":[1,\r\n2,]}", "trailing comma at line 3 column 3"},
      {R"({"a":1e999})", "number out of range at line 1 column 10"},
      {R"([[[]],{"b":{}}])", R"(= Array [Array [Array []], Object {"b": Object {}}])"},
      {R"({"a":1,"a":2})", R"(= Object {"a": Number(1), "a": Number(2)})"},
  };
  expect_text_cases<BufferedValue>(kCases);
}

// Numbers: non-negative integers are u64, negative ones i64, the rest (and
// "-0", and integers beyond u64) floats; never saturated, never wrapped.
TEST(JsonReader, NumberClassification) {
  static constexpr Case kCases[] = {
      {"18446744073709551615", "= Number(18446744073709551615)"},
      {"18446744073709551616", "= Number(1.8446744073709552e19)"},
      {"-1", "= Number(-1)"},
      {"-0", "= Number(-0.0)"},
      {"0", "= Number(0)"},
      {"1.0", "= Number(1.0)"},
      {"1e2", "= Number(100.0)"},
      {"1E2", "= Number(100.0)"},
      {"-9223372036854775808", "= Number(-9223372036854775808)"},
      {"-9223372036854775809", "= Number(-9.223372036854776e18)"},
      {"1.5e-7", "= Number(1.5e-7)"},
      {"123456789012345678901234567890", "= Number(1.2345678901234568e29)"},
      {"1e-400", "= Number(0.0)"},
      {"-1e-400", "= Number(-0.0)"},
      {"0e999999999999", "= Number(0.0)"},
      {"1e2147483648", "number out of range at line 1 column 12"},
      {"0.1", "= Number(0.1)"},
  };
  expect_text_cases<BufferedValue>(kCases);
}

TEST(JsonReader, NumberKinds) {
  struct Kind {
    std::string_view input;
    BufferedValue::Kind kind;
  };
  static constexpr Kind kKinds[] = {
      {"18446744073709551615", BufferedValue::Kind::Unsigned},
      {"18446744073709551616", BufferedValue::Kind::Float},
      {"-1", BufferedValue::Kind::Signed},
      {"-0", BufferedValue::Kind::Float},
      {"1.0", BufferedValue::Kind::Float},
      {"1e2", BufferedValue::Kind::Float},
      {"-9223372036854775808", BufferedValue::Kind::Signed},
      {"-9223372036854775809", BufferedValue::Kind::Float},
  };
  for (const auto& k : kKinds) {
    SCOPED_TRACE(std::string(k.input));
    auto v = qel::json::parse(k.input);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->kind(), k.kind);
  }
  EXPECT_EQ(qel::json::parse("18446744073709551615")->as_unsigned(), 18446744073709551615ULL);
  EXPECT_EQ(qel::json::parse("-9223372036854775808")->as_signed(), INT64_MIN);
  EXPECT_TRUE(std::signbit(qel::json::parse("-0")->as_float()));
  EXPECT_EQ(qel::json::parse("18446744073709551616")->as_float(), 18446744073709551616.0);
}

// A float named in an error text: every digit of its shortest round-trip
// form, no exponent, no fraction part when it has none; the same from text and
// from a buffered value (which carries no position).
TEST(JsonReader, FloatFoundTexts) {
  struct FloatCase {
    std::string_view input;
    std::string_view shown;
    int column;
  };
  static constexpr FloatCase kCases[] = {
      {"0.0", "0", 3},
      {"-0.0", "-0", 4},
      {"-0", "-0", 2},
      {"1e-400", "0", 6},
      {"-1e-400", "-0", 7},
      {"1.0", "1", 3},
      {"1e20", "100000000000000000000", 4},
      {"1e21", "1000000000000000000000", 4},
      {"2.5e-5", "0.000025", 6},
      {"1.5e-7", "0.00000015", 6},
      {"123456789.125", "123456789.125", 13},
      {"-1.5", "-1.5", 4},
      {"0.1", "0.1", 3},
      {"123456789012345678901234567890", "123456789012345680000000000000", 30},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.input));
    const std::string text = "invalid type: floating point `" + std::string(c.shown) + "`, expected u32";
    EXPECT_EQ(read_text<std::uint32_t>(c.input), text + " at line 1 column " + std::to_string(c.column));
    EXPECT_EQ(read_buffered<std::uint32_t>(c.input), text);
  }
  // The extremes are written out in full.
  EXPECT_EQ(read_text<std::uint32_t>("5e-324"),
            "invalid type: floating point `0." + std::string(323, '0') + "5`, expected u32 at line 1 column 6");
  EXPECT_EQ(read_text<std::uint32_t>("1.7976931348623157e308"),
            "invalid type: floating point `17976931348623157" + std::string(292, '0') +
                "`, expected u32 at line 1 column 22");
}

// Skipped values (unknown keys) are only checked for well-formed JSON: their
// numbers are not converted and their strings not checked as UTF-8.
TEST(JsonReader, SkippedValues) {
  static constexpr Case kCases[] = {
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"\"a\tb\"", R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 2)"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\uZZZZ")", "invalid escape at line 1 column 4"},
      {R"("\uDC00\uD800")", "ok"},
      {R"("\xff")", "invalid escape at line 1 column 3"},
      {"1e400", "ok"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:1}", "key must be a string at line 1 column 2"},
      {"[1,]", "expected value at line 1 column 4"},
      {R"({"a":1,})", "key must be a string at line 1 column 8"},
      {R"({"a"})", "expected `:` at line 1 column 5"},
      {"]", "expected value at line 1 column 1"},
      {R"([[[1]], {"x": [null, true, false, -1.5e-3, "s"]}])", "ok"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.input));
    Reader r(c.input);
    const bool ok = r.skip_value() && r.finish();
    EXPECT_EQ(ok ? std::string("ok") : r.error().display(), c.expected);
  }
}

std::string nested(std::size_t depth, char open, std::string_view inner, char close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) {
    s += open;
    if (open == '{') s += "\"k\":";
  }
  s += inner;
  s.append(depth, close);
  return s;
}

// 127 nested levels are read; the array or object that would open the 128th fails.
TEST(JsonReader, NestingLimit) {
  EXPECT_TRUE(qel::json::parse(nested(127, '[', "", ']')).ok());
  EXPECT_TRUE(qel::json::parse(nested(127, '{', "1", '}')).ok());
  EXPECT_EQ(read_text<BufferedValue>(nested(128, '[', "", ']')), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(read_text<BufferedValue>(nested(128, '{', "1", '}')), "recursion limit exceeded at line 1 column 636");
  EXPECT_EQ(read_text<BufferedValue>(nested(500, '[', "", ']')), "recursion limit exceeded at line 1 column 128");
}

// A skipped value has no nesting limit and takes no native stack per level.
TEST(JsonReader, MillionDeepSkippedValue) {
  const std::string deep = nested(1'000'000, '[', "", ']');
  Reader r(deep);
  EXPECT_TRUE(r.skip_value() && r.finish());

  const std::string mixed = nested(1'000'000, '{', "[1,{\"a\":null}]", '}');
  Reader m(mixed);
  EXPECT_TRUE(m.skip_value() && m.finish());

  // Unclosed: the error is found at the end without recursion either.
  const std::string open(1'000'000, '[');
  Reader o(open);
  EXPECT_FALSE(o.skip_value());
  EXPECT_EQ(o.error().display(), "EOF while parsing a list at line 1 column 1000000");
}

// The pull interface as a hand-written reader uses it.
TEST(JsonReader, PullInterface) {
  Reader r(R"( {"a": [1, "x"], "b": null} )");
  ASSERT_EQ(r.peek(), '{');
  ASSERT_TRUE(r.begin_object());
  std::string_view key;
  ASSERT_EQ(r.next_key(key), qel::json::Step::Item);
  EXPECT_EQ(key, "a");
  ASSERT_TRUE(r.key_colon());
  ASSERT_TRUE(r.begin_array());
  ASSERT_EQ(r.next_element(), qel::json::Step::Item);
  qel::json::Number n;
  ASSERT_TRUE(r.read_number(n, "u32"));
  EXPECT_EQ(n.u, 1U);
  ASSERT_EQ(r.next_element(), qel::json::Step::Item);
  std::string_view s;
  ASSERT_TRUE(r.read_string(s));
  EXPECT_EQ(s, "x");
  ASSERT_EQ(r.next_element(), qel::json::Step::End);
  ASSERT_TRUE(r.end_array());
  ASSERT_EQ(r.next_key(key), qel::json::Step::Item);
  EXPECT_EQ(key, "b");
  ASSERT_TRUE(r.key_colon());
  ASSERT_TRUE(r.read_null("unit"));
  ASSERT_EQ(r.next_key(key), qel::json::Step::End);
  ASSERT_TRUE(r.end_object());
  EXPECT_TRUE(r.finish());
}

// A failure without a position takes the one its container gives it: after
// the container's closing bracket when that comes next.
TEST(JsonReader, PositionlessFailureSettledByContainer) {
  Reader r(R"({"a":1 })");
  ASSERT_TRUE(r.begin_object());
  std::string_view key;
  ASSERT_EQ(r.next_key(key), qel::json::Step::Item);
  ASSERT_TRUE(r.key_colon());
  qel::json::Number n;
  ASSERT_TRUE(r.read_number(n, "u32"));
  EXPECT_FALSE(r.fail("rule broken"));
  r.place_error_after_object();
  EXPECT_EQ(r.error().display(), "rule broken at line 1 column 8");
}

TEST(JsonReader, InvalidUtf8IsRefused) {
  static constexpr Case kCases[] = {
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\xc3\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // an encoded surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},      // overlong
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // above U+10FFFF
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "= String(\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\")"},
  };
  expect_text_cases<BufferedValue>(kCases);
}

// Strings are scanned in blocks of sixteen bytes with a byte-wise tail, and a
// string closing within its first block is taken whole: each kind of byte that
// ends a plain run is placed at every offset of a 40-byte string (in a block,
// at its edges and in the tail) and at the end of a string of every shorter
// length followed by blanks. A malformed UTF-8 sequence is reported after the
// closing quote unless a syntax error further on comes first; skipping checks
// no UTF-8.
TEST(JsonReader, StringBytesAtEveryBlockOffset) {
  enum class Expect { Value, Control, Malformed };
  struct Insert {
    std::string_view bytes;
    Expect expect;
    std::string_view decoded;     // Value: what the insert reads as
    std::size_t control_at = 0;   // Control: index of the control byte in the insert
  };
  static constexpr Insert kInserts[] = {
      {"\xe2\x82\xac", Expect::Value, "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", Expect::Value, "\xf0\x9f\x98\x80"},
      {R"(\n)", Expect::Value, "\n"},
      {R"(\u00e9\")", Expect::Value, "\xc3\xa9\""},
      {"\t", Expect::Control, {}, 0},
      {"\x7f", Expect::Value, "\x7f"},
      {"\xff", Expect::Malformed, {}},
      {"\xe2\x82", Expect::Malformed, {}},             // cut short by the next plain byte
      {"\xc3\\n", Expect::Malformed, {}},              // cut short by an escape
      {"\xed\xa0\x80", Expect::Malformed, {}},         // an encoded surrogate
      {"\xff\x01", Expect::Control, {}, 1},            // the control after it is reported
  };
  constexpr std::size_t kLength = 40;
  for (const Insert& insert : kInserts) {
    for (std::size_t k = 0; k <= 2 * kLength; ++k) {
      const bool padded = k > kLength;  // a string of k - kLength - 1 bytes before the insert, then blanks
      const std::string before(padded ? k - kLength - 1 : k, 'a');
      const std::string after(padded ? 0 : kLength - k, 'b');
      const std::string doc = "\"" + before + std::string(insert.bytes) + after + "\"" + (padded ? "   \n   \t   \r   " : "");
      SCOPED_TRACE(doc);
      std::string expected;
      std::string skipped = "ok";
      switch (insert.expect) {
        case Expect::Value: expected = "= " + qel::json::debug_string(before + std::string(insert.decoded) + after); break;
        case Expect::Control: {
          const std::size_t column = 1 + before.size() + insert.control_at;
          const std::string text = R"(control character (\u0000-\u001F) found while parsing a string at line 1 column )";
          expected = text + std::to_string(column + 1);
          skipped = text + std::to_string(column);
          break;
        }
        case Expect::Malformed:
          expected = "invalid unicode code point at line 1 column " + std::to_string(doc.rfind('"') + 1);
          break;
      }
      EXPECT_EQ(read_text<std::string>(doc), expected);
      Reader r(doc);
      EXPECT_EQ(r.skip_value() && r.finish() ? std::string("ok") : r.error().display(), skipped);
    }
  }
}

}  // namespace
}  // namespace jt

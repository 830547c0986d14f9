// Records declared once: both forms, the field rules, value rules, unknown
// keys, the optional-field rule and the writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "json_test_support.hpp"
#include "json_test_types.hpp"

namespace jt {
namespace {

namespace json = qel::json;

// Each case pairs an input with either "= " and the debug form of the Rec that was read, or the
// error text with its line and column. Rec is read from an object with keys in any order, or from
// an array of four elements in field order. Keys are case-sensitive, so "A" is unknown and `a` is
// then missing. The value of an unknown key is skipped even when nested, but its syntax is still
// checked, as the broken "zz" list shows.
TEST(JsonRecord, ObjectAndArrayForms) {
  // A repeated key is reported just past its second name, whitespace included: column 10 in
  // {"a":1,"a":2} and 13 in the spaced form. A missing field is reported at the closing brace, so
  // {} gives column 2. A bad first value for a repeated key fails before the repeat is seen, as
  // the null and "x" cases show. An "index" key does not set index, which stays SourceIndex(0).
  // Team names lose the spaces around them, so " core " becomes "core".
  static constexpr Case kCases[] = {
      {R"({"a":1,"teamName":" core "})", R"(= Rec { a: 1, b: None, c: [], team: Team("core"), index: SourceIndex(0) })"},
      {R"({"teamName":"core","b":"note","c":[3,4],"a":7})", R"(= Rec { a: 7, b: Some("note"), c: [3, 4], team: Team("core"), index: SourceIndex(0) })"},
      {R"([7,"note",[3,4],"core"])", R"(= Rec { a: 7, b: Some("note"), c: [3, 4], team: Team("core"), index: SourceIndex(0) })"},
      {R"([7,null,[],"core"])", R"(= Rec { a: 7, b: None, c: [], team: Team("core"), index: SourceIndex(0) })"},
      {R"({"a":1,"b":null,"teamName":"x","c":null})", "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {R"({"a":1 , "a" :2})", "duplicate field `a` at line 1 column 13"},
      {R"({"a":null,"a":2})", "invalid type: null, expected u32 at line 1 column 9"},
      {R"({"a":"x","a":2})", R"(invalid type: string "x", expected u32 at line 1 column 8)"},
      {"{}", "missing field `a` at line 1 column 2"},
      {R"({"b":"x"})", "missing field `a` at line 1 column 9"},
      {R"({"teamName":"x"})", "missing field `a` at line 1 column 16"},
      {R"([1,null,[],"ok",4])", "trailing characters at line 1 column 17"},
      {R"([1,null,[],"ok",])", "trailing comma at line 1 column 17"},
      {"[1,null]", "invalid length 3, expected struct Rec with 4 elements at line 1 column 8"},
      {"[1]", "invalid length 1, expected struct Rec with 4 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Rec with 4 elements at line 1 column 2"},
      {R"("rec")", R"(invalid type: string "rec", expected struct Rec at line 1 column 5)"},
      {"null", "invalid type: null, expected struct Rec at line 1 column 4"},
      {R"({"a":[1]})", "invalid type: sequence, expected u32 at line 1 column 5"},
      {R"({"a":-1,"teamName":"x"})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"a":4294967296,"teamName":"x"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"a":1.5,"teamName":"x"})", "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
      {R"({"teamName":"a b"})", "invalid team name \"a b\"\n  Recovery: fix it at line 1 column 18"},
      {R"({"teamName":"a b"  , "a":1})", "invalid team name \"a b\"\n  Recovery: fix it at line 1 column 19"},
      {R"({"a":1,"teamName":"  "})", "invalid team name \"  \"\n  Recovery: fix it at line 1 column 23"},
      {R"({"a":1,"teamName":5})", "invalid type: integer `5`, expected a string at line 1 column 19"},
      {R"([1,null,[],"a b", 4])", "invalid team name \"a b\"\n  Recovery: fix it at line 1 column 18"},
      {R"({"a":1,"teamName":"x","zz":{"deep":[1,2,{"x":"y"}]},"a":3})", "duplicate field `a` at line 1 column 55"},
      {R"({"A":1,"teamName":"x"})", "missing field `a` at line 1 column 22"},
      {R"({"a":1,"teamName":"x","zz":[1,})", "expected value at line 1 column 31"},
      {R"({"a":1,"b":nul,"teamName":"x"})", "expected ident at line 1 column 15"},
      {R"({"a":1,"b" : null ,"teamName":"x"})", R"(= Rec { a: 1, b: None, c: [], team: Team("x"), index: SourceIndex(0) })"},
      {R"({"a":1,"teamName":"x"}x)", "trailing characters at line 1 column 23"},
      {R"({"a":1,"teamName":"x","index":5})", R"(= Rec { a: 1, b: None, c: [], team: Team("x"), index: SourceIndex(0) })"},
      {"{\"a\":1,\n \"teamName\":\n \"a b\"\n}", "invalid team name \"a b\"\n  Recovery: fix it at line 4 column 1"},
  };
  expect_text_cases<Rec>(kCases);
}

// From a buffered value the texts are the same, without positions; an array
// with too many elements names the count it read.
// Keys are told apart by length and then by their bytes in words of eight (or
// four): names of one length that differ in a single byte, at the start, in
// the middle or at the end of a word, each find their own field; a key that is
// a declared name's prefix or one byte longer is unknown and skipped.
struct NearNames {
  // One counter per declared key. Every field is defaulted, so a key left out reads as 0; the
  // all-unknown check below relies on that and expects seven zeros.
  std::uint32_t ab = 0, ac = 0, abcd1 = 0, abce1 = 0, long_a = 0, long_b = 0, long_c = 0;
};
constexpr auto describe_json(json::tag<NearNames>) {
  using N = NearNames;
  // The names come in pairs of equal length that differ in one byte: "ab"/"ac" in the last byte
  // and "abcd1"/"abce1" in the fourth. The three 18-byte names differ at byte 10 (m versus x,
  // inside the second eight-byte word) and at byte 17, which is alone in the third word.
  return json::record<N>("NearNames", json::field("ab", &N::ab).defaulted(), json::field("ac", &N::ac).defaulted(),
                         json::field("abcd1", &N::abcd1).defaulted(), json::field("abce1", &N::abce1).defaulted(),
                         json::field("selection_mode_one", &N::long_a).defaulted(),
                         json::field("selection_xode_one", &N::long_b).defaulted(),
                         json::field("selection_mode_onf", &N::long_c).defaulted());
}

// A long array is sized from its first elements: every element is read
// whatever its length beside the sizing point, and an array followed by much
// other text keeps no more than twice the room it uses.
TEST(JsonRecord, ListsOfEveryLengthAroundTheirSizingAreReadWhole) {
  // A 100,000-character value for b, placed after the list, so the reader still has a lot of text
  // to take in once the list is complete. The capacity check then shows the list was not left
  // oversized by that later text.
  const std::string tail(100'000, 'x');
  // Sizes on both sides of 64, which is the floor of the capacity bound checked below, plus an
  // empty list, a single element and two long lists.
  for (const std::size_t n : {0U, 1U, 63U, 64U, 65U, 200U, 5000U}) {
    std::string items;
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < n; ++i) {
      // Elements are multiples of seven, so a dropped or reordered element changes the comparison.
      // For example, n = 3 builds "0,7,14".
      items += (i ? "," : "") + std::to_string(i * 7);
      expected.push_back(static_cast<std::uint32_t>(i * 7));
    }
    for (const bool followed : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (followed ? " followed by a long text" : ""));
      // In the followed form c comes first, with the long b string, a and teamName after it.
      // Otherwise c sits between a and teamName with nothing long after it.
      const std::string text = followed ? R"({"c":[)" + items + R"(],"b":")" + tail + R"(","a":1,"teamName":"t"})"
                                        : R"({"a":1,"c":[)" + items + R"(],"teamName":"t"})";
      auto read = json::from_json<Rec>(text);
      ASSERT_TRUE(read.ok()) << read.error().display();
      EXPECT_EQ(read->c, expected);
      // The bound is 2n with a floor of 64. For n = 5000 that allows at most 10,000 slots; for n =
      // 0, 1 and 63 it allows at most 64.
      EXPECT_LE(read->c.capacity(), std::max<std::size_t>(2 * n, 64));
    }
  }
}

TEST(JsonRecord, KeysOfOneLengthDifferingInOneByte) {
  // Returns the seven counters in declaration order, or an empty vector when reading fails, so the
  // comparison after it fails as well.
  const auto read = [](std::string_view text) {
    auto n = json::from_json<NearNames>(text);
    EXPECT_TRUE(n.ok()) << text;
    return n.ok() ? std::vector<std::uint32_t>{n->ab, n->ac, n->abcd1, n->abce1, n->long_a, n->long_b, n->long_c}
                  : std::vector<std::uint32_t>{};
  };
  // Keys come in scrambled order, with values 1 to 7 that follow declaration order. Each value
  // landing in its own slot shows that no near name was taken for its twin.
  EXPECT_EQ(read(R"({"selection_mode_onf":7,"abce1":4,"ac":2,"selection_xode_one":6,"ab":1,"abcd1":3,)"
                 R"("selection_mode_one":5})"),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  // Every key here is unknown. "a", "abcd" and "selection_mode_on" are prefixes of declared names,
  // and "abcd11" and "selection_mode_onee" are one byte longer. "abc" matches no declared length,
  // and "Ab" differs from "ab" only in case. All of them are skipped, so every counter keeps its
  // default 0.
  EXPECT_EQ(read(R"({"a":9,"abc":9,"abcd":9,"abcd11":9,"selection_mode_on":9,"selection_mode_onee":9,"Ab":9})"),
            (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0}));
}

// Arrays of five or six elements report their own length with "elements in sequence" here. Reading
// from text reports trailing characters for the same input instead.
TEST(JsonRecord, FromBufferedValue) {
  static constexpr Case kCases[] = {
      {R"({"a":1,"teamName":" core "})", R"(= Rec { a: 1, b: None, c: [], team: Team("core"), index: SourceIndex(0) })"},
      {R"([7,"note",[3,4],"core"])", R"(= Rec { a: 7, b: Some("note"), c: [3, 4], team: Team("core"), index: SourceIndex(0) })"},
      {"[1,null]", "invalid length 3, expected struct Rec with 4 elements"},
      {R"([1,null,[],"x",5])", "invalid length 5, expected 4 elements in sequence"},
      {R"([1,null,[],"x",5,6])", "invalid length 6, expected 4 elements in sequence"},
      {R"("r")", R"(invalid type: string "r", expected struct Rec)"},
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {"{}", "missing field `a`"},
      {R"({"a":1,"teamName":"a b"})", "invalid team name \"a b\"\n  Recovery: fix it"},
      {R"({"a":"1","teamName":"x"})", R"(invalid type: string "1", expected u32)"},
  };
  expect_buffered_cases<Rec>(kCases);
}

// The same failure read from text and from a buffered value has the same text.
TEST(JsonRecord, SameTextsFromTextAndBuffer) {
  // Every input is valid JSON syntax, which the dereference of parse's result below depends on.
  // Each one fails only at the Rec level: a missing field, a duplicate, a wrong type, a bad team
  // name, a short array, a negative list element, and a number where b wants a string.
  static constexpr std::string_view kInputs[] = {
      R"({"b":"x"})",        R"({"a":1,"a":2})",          R"({"a":"x","teamName":"t"})",
      R"({"a":1,"teamName":"a b"})", R"([1,null])",         R"({"a":1,"teamName":"t","c":[1,-1]})",
      R"({"a":1,"teamName":"t","b":5})",
  };
  for (auto input : kInputs) {
    SCOPED_TRACE(std::string(input));
    auto from_text = json::from_json<Rec>(input);
    // Parses to a buffered value first and then reads Rec from it, the same path that
    // FromBufferedValue checks.
    auto from_buffer = json::from_value<Rec>(*json::parse(input));
    ASSERT_FALSE(from_text.ok());
    ASSERT_FALSE(from_buffer.ok());
    // The message texts must match exactly. Only the position differs: text reading gives one,
    // buffered reading gives none.
    EXPECT_EQ(from_text.error().text, from_buffer.error().text);
    EXPECT_TRUE(from_text.error().at.has_value());
    EXPECT_FALSE(from_buffer.error().at.has_value());
  }
}

// One declaration reads the object form and the array form and writes itself.
TEST(JsonRecord, DeclaredOnceReadsBothFormsAndWritesItself) {
  // The object has its keys out of order, spaces around the team name and an unknown key "other".
  // The array gives the same values in field order.
  auto from_object = json::from_json<Rec>(R"({"teamName":" core ","c":[3,4],"a":7,"b":"note","other":[1]})");
  auto from_array = json::from_json<Rec>(R"([7,"note",[3,4],"core"])");
  ASSERT_TRUE(from_object.ok());
  ASSERT_TRUE(from_array.ok());
  const std::string written = json::to_json(*from_object);
  // Fields are written in declaration order, not input order, and the trimmed team goes under
  // "teamName". Neither the unknown key nor index is written.
  EXPECT_EQ(written, R"({"a":7,"b":"note","c":[3,4],"teamName":"core"})");
  // Both forms write the same object.
  EXPECT_EQ(json::to_json(*from_array), written);
  // Reading the written text back and writing it again gives identical text.
  auto again = json::from_json<Rec>(written);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(json::to_json(*again), written);
  // The debug form uses the member names team and index, and shows index as SourceIndex(0), since
  // reading never sets it.
  EXPECT_EQ(json::debug_string(*again),
            R"(Rec { a: 7, b: Some("note"), c: [3, 4], team: Team("core"), index: SourceIndex(0) })");
  // An absent optional value is left out; a defaulted list is written.
  Rec bare;
  // The team is read from a JSON string so that it passes through Team's own rule; the dereference
  // assumes "t" is accepted.
  bare.team = *json::from_json<Team>(R"("t")");
  // a = 0 is written even though it is the default value, b is left out because it is absent, and
  // c is written as [].
  EXPECT_EQ(json::to_json(bare), R"({"a":0,"c":[],"teamName":"t"})");
}

// A missing trailing element takes the default only where the field has one.
TEST(JsonRecord, DefaultsOnlyForAbsenceOrMissingTrailingElements) {
  // In the array form Small's optional y may be left off but x may not. "[1,true,3]" has one
  // element too many and fails at the third, {"y":null} still lacks x, and 256 is out of range for
  // u8.
  static constexpr Case kCases[] = {
      {R"({"x":1})", "= Small { x: 1, y: None }"},
      {"[1]", "= Small { x: 1, y: None }"},
      {"[1,true]", "= Small { x: 1, y: Some(true) }"},
      {"[1,null]", "= Small { x: 1, y: None }"},
      {"[1,true,3]", "trailing characters at line 1 column 9"},
      {"[]", "invalid length 0, expected struct Small with 2 elements at line 1 column 2"},
      {R"({"y":null})", "missing field `x` at line 1 column 10"},
      {R"({"x":256})", "invalid value: integer `256`, expected u8 at line 1 column 8"},
  };
  expect_text_cases<Small>(kCases);
  // A present null is a value: a defaulted list refuses it.
  EXPECT_EQ(read_text<Rec>(R"({"a":1,"teamName":"x","c":null})"),
            "invalid type: null, expected a sequence at line 1 column 30");
}

// Each primitive is read alone as a whole document. Integer types accept only integer literals in
// range, so 1.0, 1e2 and -0 are refused as floating point even though their values are whole
// numbers.
TEST(JsonRecord, PrimitiveFields) {
  // 18446744073709551616 is one past the u64 maximum, so it is read as a floating-point number and
  // shown rounded as 18446744073709552000. The whitespace around " 7 " is skipped.
  static constexpr Case kU32[] = {
      {"4294967295", "= 4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"-0", "invalid type: floating point `-0`, expected u32 at line 1 column 2"},
      {"1.0", "invalid type: floating point `1`, expected u32 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100`, expected u32 at line 1 column 3"},
      {R"("3")", R"(invalid type: string "3", expected u32 at line 1 column 3)"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {R"({"a":1})", "invalid type: map, expected u32 at line 1 column 0"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000`, expected u32 at line 1 column 20"},
      {" 7 ", "= 7"},
  };
  expect_text_cases<std::uint32_t>(kU32);
  // The exact u64 maximum reads, and one past it fails as floating point just as it does for u32.
  static constexpr Case kU64[] = {
      {"18446744073709551615", "= 18446744073709551615"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 20"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
  };
  expect_text_cases<std::uint64_t>(kU64);
  // The i64 extremes read. One past the top is still an integer and fails as out of range; one
  // past the bottom becomes floating point and fails as a type error.
  static constexpr Case kI64[] = {
      {"-9223372036854775808", "= -9223372036854775808"},
      {"9223372036854775807", "= 9223372036854775807"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854776000`, expected i64 at line 1 column 20"},
  };
  expect_text_cases<std::int64_t>(kI64);
  // 255 reads; 256 is out of range for u8.
  static constexpr Case kU8[] = {{"255", "= 255"}, {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"}};
  expect_text_cases<std::uint8_t>(kU8);
  // f64 accepts integers and shows them with ".0".
  static constexpr Case kF64[] = {
      {"1", "= 1.0"}, {"-1", "= -1.0"}, {"1.5", "= 1.5"},
      {R"("x")", R"(invalid type: string "x", expected f64 at line 1 column 3)"},
  };
  expect_text_cases<double>(kF64);
  static constexpr Case kText[] = {
      {R"("a\u00e9")", "= \"a\xc3\xa9\""},
      {"1", "invalid type: integer `1`, expected a string at line 1 column 1"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {"1e16", "invalid type: floating point `10000000000000000`, expected a string at line 1 column 4"},
      {"1e-7", "invalid type: floating point `0.0000001`, expected a string at line 1 column 4"},
      {"0.5", "invalid type: floating point `0.5`, expected a string at line 1 column 3"},
      {R"("x\u001by\"")", R"(invalid type: string "x\u{1b}y\"", expected u32 at line 1 column 12)"},
  };
  // Only the first seven cases are read as std::string. The eighth is read as u32 further down, to
  // show how an error renders a string holding a control character and an escaped quote.
  for (const auto& c : std::span(kText).first(7)) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(read_text<std::string>(c.input), c.expected);
  }
  EXPECT_EQ(read_text<std::uint32_t>(kText[7].input), kText[7].expected);
  // A trailing comma, a missing comma and a wrong element type each fail at their position. "{}"
  // and null are refused as not being a sequence.
  static constexpr Case kList[] = {
      {"[]", "= []"},
      {"[1,2]", "= [1, 2]"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"([1,"a"])", R"(invalid type: string "a", expected u32 at line 1 column 6)"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"[-1]", "invalid value: integer `-1`, expected u32 at line 1 column 3"},
  };
  expect_text_cases<std::vector<std::uint32_t>>(kList);
  // Paths: the text as it is; a backslash is doubled in the debug form.
  EXPECT_EQ(read_text<std::filesystem::path>(R"("C:\\temp\\x.sock")"), R"(= "C:\\temp\\x.sock")");
  // A path refuses null with its own "expected path string" wording. Inside a list, the error is
  // placed at the offending element.
  EXPECT_EQ(read_text<std::filesystem::path>("null"), "invalid type: null, expected path string at line 1 column 4");
  EXPECT_EQ(read_text<std::vector<std::filesystem::path>>(R"(["/tmp/a",1])"),
            "invalid type: integer `1`, expected path string at line 1 column 11");
  // Non-ASCII UTF-8 bytes in a path are written unchanged.
  EXPECT_EQ(json::to_json(std::filesystem::path("/tmp/\xc3\xa9")), "\"/tmp/\xc3\xa9\"");
  // A value rule failing inside a list: the list places the error.
  static constexpr Case kRuleInList[] = {
      {R"({"v":["a","b c","d"]})", "invalid team name \"b c\"\n  Recovery: fix it at line 1 column 16"},
      {R"({"v":["a","b c" ]})", "invalid team name \"b c\"\n  Recovery: fix it at line 1 column 17"},
      {R"({"v":[5]})", "invalid type: integer `5`, expected a string at line 1 column 7"},
  };
  // The error is placed after the list reads the next separator: column 16 is the comma after "b
  // c", and with a space before the bracket, column 17 is the bracket itself. A wrong element type
  // is placed at the element, column 7.
  expect_text_cases<HoldV>(kRuleInList);
}

// ---- the optional-field rule ---------------------------------------------------

struct Summary {
  std::string name;
  // host is optional but not marked defaulted. The object form may leave it out, but the array
  // form must still give both elements, as the ["m"] case shows.
  std::optional<Team> host;
};
constexpr auto describe_json(json::tag<Summary>) {
  return json::record<Summary>("Summary", json::field("name", &Summary::name), json::field("host", &Summary::host));
}

struct Row {
  // task_id goes through TaskId's rule, which refuses blank text even though the field is
  // optional.
  std::optional<TaskId> task_id;
  std::optional<std::string> marker;
};
constexpr auto describe_json(json::tag<Row>) {
  return json::record<Row>("Row", json::field("task_id", &Row::task_id), json::field("marker", &Row::marker));
}

// An error-code-like text type: a known name, or "unknown ... code: <text>".
struct Code {
  // Set to 50 only by parse, for the one known name; a default-built Code holds 0.
  int value = 0;
  // Accepts only the exact name, case included. Any other text becomes the error message, which is
  // reported after the string, as in the lower-case case at column 40.
  static json::RuleResult<Code> parse(const std::string& text) {
    if (text == "QEL_MESSAGE_VALIDATION_FAILED") return Code{50};
    return std::string("unknown QEL error code: " + text);
  }
  // Ignores the value and always writes the one known name, which is the only name parse accepts.
  static std::string name(const Code&) { return "QEL_MESSAGE_VALIDATION_FAILED"; }
};
// Joins the reader and the writer. The JSON value must be a string, so the number 50 is refused
// before parse runs.
constexpr auto describe_json(json::tag<Code>) { return json::checked<Code>("Code", &Code::parse, &Code::name); }

struct Warning {
  // Neither member is defaulted, yet both null and absence give None.
  std::optional<Code> code;
  std::optional<Small> metrics;
};
constexpr auto describe_json(json::tag<Warning>) {
  return json::record<Warning>("Warning", json::field("code", &Warning::code), json::field("metrics", &Warning::metrics));
}

// Only a present, valid value gives Some. An empty host fails Team's rule rather than reading as
// None.
TEST(JsonOptionalField, NullAndAbsenceAreNone) {
  static constexpr Case kHost[] = {
      {R"({"name":"m","host":null})", R"(= Summary { name: "m", host: None })"},
      {R"({"name":"m"})", R"(= Summary { name: "m", host: None })"},
      {R"({"name":"m","host":" box-1 "})", R"(= Summary { name: "m", host: Some(Team("box-1")) })"},
      {R"({"name":"m","host":""})", "invalid team name \"\"\n  Recovery: fix it at line 1 column 22"},
      {R"({"name":"m","host":"a b"})", "invalid team name \"a b\"\n  Recovery: fix it at line 1 column 25"},
      {R"(["m",null])", R"(= Summary { name: "m", host: None })"},
      {R"(["m"])", "invalid length 1, expected struct Summary with 2 elements at line 1 column 5"},
  };
  expect_text_cases<Summary>(kHost);
  // A misspelt null such as "nothing" or "nul" is a syntax error at the bad token, and an
  // unterminated one reports end of input. A null split across lines with whitespace around it
  // still reads as None.
  static constexpr Case kRow[] = {
      {R"({"task_id":"   "})", "task id must not be blank\n  Recovery: pass a task id at line 1 column 17"},
      {R"({"task_id":null})", "= Row { task_id: None, marker: None }"},
      {R"({"marker":null})", "= Row { task_id: None, marker: None }"},
      {"{}", "= Row { task_id: None, marker: None }"},
      {"{\"marker\" :\n  null  \n}", "= Row { task_id: None, marker: None }"},
      {R"({"marker":nothing})", "expected ident at line 1 column 12"},
      {R"({"marker":nul})", "expected ident at line 1 column 14"},
      {R"({"marker":nul)", "EOF while parsing a value at line 1 column 13"},
  };
  expect_text_cases<Row>(kRow);
  // The metrics case with CRLF line endings reads like the one with plain whitespace, and a nested
  // object gives Some(Small).
  static constexpr Case kWarning[] = {
      {R"({"code":null})", "= Warning { code: None, metrics: None }"},
      {R"({"code":"QEL_MESSAGE_VALIDATION_FAILED"})", R"(= Warning { code: Some(Code("QEL_MESSAGE_VALIDATION_FAILED")), metrics: None })"},
      {R"({"code":"qel_message_validation_failed"})", "unknown QEL error code: qel_message_validation_failed at line 1 column 40"},
      {R"({"code":50})", "invalid type: integer `50`, expected a string at line 1 column 10"},
      {R"({"metrics": nul})", "expected ident at line 1 column 16"},
      {"{\"metrics\" :\r\n null \n}", "= Warning { code: None, metrics: None }"},
      {R"({"metrics":{"x":1}})", "= Warning { code: None, metrics: Some(Small { x: 1, y: None }) }"},
  };
  expect_text_cases<Warning>(kWarning);
}

// A whole reply that is one optional record.
TEST(JsonOptionalField, WholeBody) {
  // The whole document is an optional Small. null with any whitespace around it is None, anything
  // after it is trailing, and empty input fails at column 0.
  static constexpr Case kCases[] = {
      {"null", "= None"},
      {" \r\n null \t ", "= None"},
      {"null x", "trailing characters at line 1 column 6"},
      {"nullnull", "trailing characters at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"x":2})", "= Some(Small { x: 2, y: None })"},
  };
  expect_text_cases<std::optional<Small>>(kCases);
}

// ---- unknown keys kept, object-only records ---------------------------------------

TEST(JsonRecord, UnknownKeysKeptInKeyOrder) {
  // Keys that Envelope does not declare go into extra, sorted by key, nested objects included. A
  // repeated unknown key keeps its last value ("x" becomes 2), but a repeated declared key fails,
  // and 1e2 is kept as 100.0. threadMode takes a variant as a string or as a one-key map with a
  // null value, and variant names must match exactly.
  static constexpr Case kText[] = {
      {R"({"from":"ann","z":1,"a":{"b":2,"a":[true,null]},"x":1,"x":2,"n":null,"e":1e2})", R"(= Envelope { from: "ann", task_id: None, thread_mode: None, extra: {"a": Object {"a": Array [Bool(true), Null], "b": Number(2)}, "e": Number(100.0), "n": Null, "x": Number(2), "z": Number(1)} })"},
      {R"({"from":"ann","threadMode":"supersede"})", R"(= Envelope { from: "ann", task_id: None, thread_mode: Some(Supersede), extra: {} })"},
      {R"({"from":"ann","threadMode":{"supersede":null}})", R"(= Envelope { from: "ann", task_id: None, thread_mode: Some(Supersede), extra: {} })"},
      {R"({"from":"ann","threadMode":"Supersede"})", "unknown variant `Supersede`, expected `add-details` or `supersede` at line 1 column 38"},
      {R"({"from":"ann","threadMode":{"supersede":true}})", "invalid type: boolean `true`, expected unit at line 1 column 44"},
      {R"({"from":"ann","threadMode":{}})", "expected value at line 1 column 29"},
      {R"({"from":"ann","threadMode":{"add-details":null,"supersede":null}})", "expected value at line 1 column 46"},
      {R"({"from":"ann","threadMode":"add_details"})", "unknown variant `add_details`, expected `add-details` or `supersede` at line 1 column 40"},
      {R"({"from":"ann","taskId":"  "})", "task id must not be blank\n  Recovery: pass a task id at line 1 column 28"},
      {R"({"from":"ann","from":"bob"})", "duplicate field `from` at line 1 column 20"},
      {R"({"taskId":"t"})", "missing field `from` at line 1 column 14"},
      {R"(["ann"])", "invalid type: sequence, expected struct Envelope at line 1 column 0"},
  };
  expect_text_cases<Envelope>(kText);
  // The buffered texts match the text ones without positions, with one exception. An empty or
  // two-key map for threadMode gives "expected map with a single key" here instead of "expected
  // value".
  static constexpr Case kBuffered[] = {
      {R"({"from":"ann","z":1,"a":{"b":2,"a":[true,null]},"x":1,"x":2,"n":null,"e":1e2})", R"(= Envelope { from: "ann", task_id: None, thread_mode: None, extra: {"a": Object {"a": Array [Bool(true), Null], "b": Number(2)}, "e": Number(100.0), "n": Null, "x": Number(2), "z": Number(1)} })"},
      {R"({"from":"ann","threadMode":"supersede"})", R"(= Envelope { from: "ann", task_id: None, thread_mode: Some(Supersede), extra: {} })"},
      {R"({"from":"ann","threadMode":{"supersede":null}})", R"(= Envelope { from: "ann", task_id: None, thread_mode: Some(Supersede), extra: {} })"},
      {R"({"from":"ann","threadMode":"Supersede"})", "unknown variant `Supersede`, expected `add-details` or `supersede`"},
      {R"({"from":"ann","threadMode":{"supersede":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"from":"ann","threadMode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"from":"ann","threadMode":{"add-details":null,"supersede":null}})", "invalid value: map, expected map with a single key"},
      {R"({"from":"ann","threadMode":"add_details"})", "unknown variant `add_details`, expected `add-details` or `supersede`"},
      {R"({"from":"ann","taskId":"  "})", "task id must not be blank\n  Recovery: pass a task id"},
      {R"({"from":"ann","from":"bob"})", "duplicate field `from`"},
      {R"({"taskId":"t"})", "missing field `from`"},
      {R"(["ann"])", "invalid type: sequence, expected struct Envelope"},
  };
  expect_buffered_cases<Envelope>(kBuffered);
  // The unknown key z comes before from, and the task id has spaces around it.
  auto env = json::from_json<Envelope>(
      R"({"z":1,"from":"ann","a":{"b":2,"a":[true,null]},"x":1,"x":2,"n":null,"e":1e2,"taskId":" t "})");
  ASSERT_TRUE(env.ok());
  // Declared fields are written first (from, then the trimmed taskId), followed by the unknown
  // keys in key order. Nested keys are sorted as well, and 1e2 is written as 100.0.
  EXPECT_EQ(json::to_json(*env),
            R"({"from":"ann","taskId":"t","a":{"a":[true,null],"b":2},"e":100.0,"n":null,"x":2,"z":1})");
  // Members only, for a record written inside another object.
  std::string out = R"({"bucket":"unread")";
  // false records that out already holds a member, so the written members begin with a comma, as
  // the expected text shows.
  bool first = false;
  // Writes the members without braces; the caller adds the closing brace after it.
  json::write_members(out, *env, first);
  out += '}';
  EXPECT_EQ(out, R"({"bucket":"unread","from":"ann","taskId":"t","a":{"a":[true,null],"b":2},"e":100.0,"n":null,"x":2,"z":1})");
}


// ---- flattened members --------------------------------------------------------------

#define CL_DEBUG(bucket, envelope, n, note) \
  "= Classified { index: SourceIndex(0), bucket: " bucket ", envelope: Envelope { " envelope " }, n: " n ", note: " note " }"

// The record's own keys are read in place, the rest buffered for the flattened
// envelope, which is read at the closing brace after the missing fields are
// looked for; its errors stand after that brace.
TEST(JsonFlatten, ReadsInPlaceThenFromTheBufferedRest) {
  // Classified's own keys are bucket, n and note. index is not taken from input, so "index":5
  // lands in the envelope's extra together with "z". Own fields are checked first, so
  // {"bucket":"refused"} reports n rather than from. Envelope errors, such as the blank taskId or
  // the repeated from, are placed at the closing brace (columns 53 and 52), even when the bad key
  // came earlier.
  static constexpr Case kCases[] = {
      {R"({"bucket":"refused","from":"ann","n":1})",
       CL_DEBUG("Refused", R"(from: "ann", task_id: None, thread_mode: None, extra: {})", "1", "None")},
      {R"({"n":2,"index":5,"z":[1],"from":"ann","bucket":"completed","taskId":" t ","note":"x"})",
       CL_DEBUG("Completed", R"(from: "ann", task_id: Some(TaskId("t")), thread_mode: None, extra: {"index": Number(5), "z": Array [Number(1)]})",
                "2", R"(Some("x"))")},
      {R"({"bucket":"refused","bucket":"refused"})", "duplicate field `bucket` at line 1 column 28"},
      {R"({"bucket":"x","from":"ann","n":1})", "unknown variant `x`, expected one of `completed`, `refused`, `cancelled` at line 1 column 13"},
      {R"({"bucket":"refused","n":-1,"from":"ann"})", "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {R"({"bucket":"refused","from":"ann","from":"bob","n":1})", "duplicate field `from` at line 1 column 52"},
      {R"({"from":"ann","n":1})", "missing field `bucket` at line 1 column 20"},
      {R"({"bucket":"refused","from":"ann"})", "missing field `n` at line 1 column 33"},
      {R"({"bucket":"refused","n":1})", "missing field `from` at line 1 column 26"},
      {R"({"bucket":"refused"})", "missing field `n` at line 1 column 20"},
      {R"({"bucket":"refused","n":1,"taskId":"  ","from":"ann"})", "task id must not be blank\n  Recovery: pass a task id at line 1 column 53"},
      {R"({"bucket":"refused","n":1,"threadMode":{"supersede":1},"from":"ann"})", "invalid type: integer `1`, expected unit at line 1 column 68"},
      {R"({"bucket":"refused","n":1,"from":"ann","x":[})", "expected value at line 1 column 45"},
      {R"(["refused","ann",1])", "invalid type: sequence, expected struct Classified at line 1 column 0"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  expect_text_cases<Classified>(kCases);
  // The same flattened cases read from a buffered value give the same texts without positions.
  static constexpr Case kBuffered[] = {
      {R"({"n":2,"index":5,"z":[1],"from":"ann","bucket":"completed","taskId":" t ","note":"x"})",
       CL_DEBUG("Completed", R"(from: "ann", task_id: Some(TaskId("t")), thread_mode: None, extra: {"index": Number(5), "z": Array [Number(1)]})",
                "2", R"(Some("x"))")},
      {R"({"bucket":"refused","bucket":"refused"})", "duplicate field `bucket`"},
      {R"({"bucket":"refused","from":"ann","from":"bob","n":1})", "duplicate field `from`"},
      {R"({"from":"ann","n":1})", "missing field `bucket`"},
      {R"({"bucket":"refused","from":"ann"})", "missing field `n`"},
      {R"({"bucket":"refused","n":1})", "missing field `from`"},
      {R"({"bucket":"refused"})", "missing field `n`"},
      {R"({"bucket":"refused","n":1,"threadMode":{"supersede":1},"from":"ann"})", "invalid type: integer `1`, expected unit"},
      {R"(["refused","ann",1])", "invalid type: sequence, expected struct Classified"},
  };
  expect_buffered_cases<Classified>(kBuffered);
}

// Written: the envelope's members (its unknown keys last, in key order) at the
// flattened field's place, then the fields after it; what is written reads back.
TEST(JsonFlatten, WritesTheMembersInPlace) {
  auto value = json::from_json<Classified>(
      R"({"n":2,"index":5,"z":[1],"from":"ann","bucket":"completed","taskId":" t ","note":"x"})");
  ASSERT_TRUE(value.ok()) << value.error().display();
  const std::string written = json::to_json(*value);
  // The order is bucket, then the envelope's from and taskId, then its unknown keys index and z,
  // then n and note.
  EXPECT_EQ(written, R"({"bucket":"completed","from":"ann","taskId":"t","index":5,"z":[1],"n":2,"note":"x"})");
  // Reading the written text and writing it again gives the same text.
  EXPECT_EQ(json::to_json(*json::from_json<Classified>(written)), written);
  // A flattened record that travels in a wire form writes its own fields.
  static constexpr Case kRewritten[] = {
      {R"({"board":"b","text":"!hi"})", R"({"board":"b","text":"!hi","pinned":true})"},
      {R"({"text":"hi","pinned":null,"board":"b"})", R"({"board":"b","text":"hi","pinned":false})"},
      {R"({"text":"!hi","pinned":false,"board":"b","other":1})", R"({"board":"b","text":"!hi","pinned":false})"},
  };
  // A text starting with "!" and no pinned key reads as pinned true. A null pinned reads as false,
  // and an explicit false stays false. The unknown "other" key is not written.
  for (const auto& c : kRewritten) {
    SCOPED_TRACE(std::string(c.input));
    auto board = json::from_json<Pinboard>(c.input);
    ASSERT_TRUE(board.ok()) << board.error().display();
    EXPECT_EQ(json::to_json(*board), c.expected);
  }
  EXPECT_EQ(read_text<Pinboard>(R"({"board":"b","text":"!hi"})"),
            R"(= Pinboard { board: "b", note: Note { text: "!hi", pinned: true } })");
  // text has no default, so leaving it out fails at the closing brace.
  EXPECT_EQ(read_text<Pinboard>(R"({"board":"b"})"), "missing field `text` at line 1 column 13");
  // When pinned is present and not null, it must be a boolean.
  EXPECT_EQ(read_text<Pinboard>(R"({"board":"b","text":"x","pinned":1})"),
            "invalid type: integer `1`, expected a boolean at line 1 column 35");
}

// Struct variants take the same field options.
TEST(JsonFlatten, InStructVariants) {
  // On success the expected text is the written form: kind first, then from, then the other keys,
  // unknown "x" included. Failures in this table show no position.
  static constexpr Case kCases[] = {
      {R"({"from":"a","kind":"post","x":1})", R"(= {"kind":"post","from":"a","x":1})"},
      {R"({"kind":"post","tags":[1,2],"from":"a"})", R"(= {"kind":"post","from":"a","tags":[1,2]})"},
      {R"({"kind":"post","tags":[1]})", "missing field `from`"},
      {R"({"kind":"post","from":"a","from":"b"})", "duplicate field `from`"},
      {R"(["post","a"])", "invalid type: sequence, expected struct variant MailEvent::Post"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.input));
    auto event = json::from_json<MailEvent>(c.input);
    // Compares either "= " followed by the written JSON, or the error's display text.
    EXPECT_EQ(event.ok() ? "= " + json::to_json(*event) : event.error().display(), c.expected);
  }
}

// ---- records that travel in another form ------------------------------------------------

// Read through the wire record and the rule (whose rejection the enclosing
// list places), written back as the wire record, rendered as the record.
TEST(JsonTravels, CheckedRecordInItsWireForm) {
  // Read as the wire record {start, end} and turned into start and length. {start 2, end 5} gives
  // length 3, and a missing end gives length 0. An end before the start fails the rule, with no
  // position at top level.
  static constexpr Case kCases[] = {
      {R"({"start":2,"end":5})", "= Window { start: 2, length: 3 }"},
      {R"({"start":2})", "= Window { start: 2, length: 0 }"},
      {"[2,5]", "= Window { start: 2, length: 3 }"},
      {R"({"start":5,"end":2})", "window ends before it starts\n  Recovery: fix it"},
      {R"({"start":"x"})", R"(invalid type: string "x", expected u32 at line 1 column 12)"},
      {R"("w")", R"(invalid type: string "w", expected struct WindowWire at line 1 column 3)"},
      {"[2,5,6]", "trailing characters at line 1 column 6"},
  };
  expect_text_cases<Window>(kCases);
  // Inside a list the rule's rejection does get a position: column 33 is the closing bracket after
  // the second element.
  static constexpr Case kLists[] = {
      {R"([{"start":1},{"start":2,"end":4}])", "= [Window { start: 1, length: 0 }, Window { start: 2, length: 2 }]"},
      {R"([{"start":1},{"start":5,"end":2}])", "window ends before it starts\n  Recovery: fix it at line 1 column 33"},
      {R"([{"start":5,"end":2} , {"start":1}])", "window ends before it starts\n  Recovery: fix it at line 1 column 23"},
  };
  expect_text_cases<std::vector<Window>>(kLists);
  // Buffered reading reports [2,5,6] as length 3 against the wire record's two elements.
  static constexpr Case kBuffered[] = {
      {R"({"start":2,"end":5})", "= Window { start: 2, length: 3 }"},
      {R"({"start":5,"end":2})", "window ends before it starts\n  Recovery: fix it"},
      {"[2,5,6]", "invalid length 3, expected 2 elements in sequence"},
  };
  expect_buffered_cases<Window>(kBuffered);
  EXPECT_EQ(read_buffered<std::vector<Window>>(R"([{"start":1},{"start":5,"end":2}])"),
            "window ends before it starts\n  Recovery: fix it");
  // Written back as the wire record, with end = start + length = 2 + 3 = 5.
  EXPECT_EQ(json::to_json(Window{2, 3}), R"({"start":2,"end":5})");
  // A zero length leaves end out of the written form.
  EXPECT_EQ(json::to_json(Window{2, 0}), R"({"start":2})");
}

// A record that travels as one text keeps its record debug form.
TEST(JsonTravels, RecordAsText) {
  // Range is read from one "lo..hi" string. "15" has no ".." and fails without a position at top
  // level, and a non-string is refused before the text rule runs.
  static constexpr Case kCases[] = {
      {R"("1..5")", "= Range { lo: 1, hi: 5 }"},
      {R"("15")", "expected <lo>..<hi> range"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
  };
  expect_text_cases<Range>(kCases);
  // Inside a list, the text rule's error is placed at the closing bracket, column 12.
  EXPECT_EQ(read_text<std::vector<Range>>(R"(["1..2","x"])"), "expected <lo>..<hi> range at line 1 column 12");
  EXPECT_EQ(read_buffered<std::vector<Range>>(R"(["1..2","x"])"), "expected <lo>..<hi> range");
  // Each Range is written as its lo..hi text, with "30..4" written as given.
  EXPECT_EQ(json::to_json(std::vector<Range>{{1, 2}, {30, 4}}), R"(["1..2","30..4"])");
}

// ---- fields left out when writing --------------------------------------------------------

TEST(JsonOmit, EmptyAndDefaultFieldsAreLeftOut) {
  // list, counts, label, dry_run and tries are left out when they are empty, false or at their
  // default; for tries the default is 3, so tries 0 is written. always is written even when empty.
  // Map keys are written sorted, so b then a in the input becomes a then b.
  static constexpr Case kCases[] = {
      {"{}", R"({"always":[]})"},
      {R"({"list":[],"counts":{},"label":"","dry_run":false,"tries":3,"always":[]})", R"({"always":[]})"},
      {R"({"tries":0})", R"({"tries":0,"always":[]})"},
      {R"({"dry_run":true,"tries":4})", R"({"dry_run":true,"tries":4,"always":[]})"},
      {R"({"always":[1],"label":"x","counts":{"b":0,"a":1},"list":[2]})",
       R"({"list":[2],"counts":{"a":1,"b":0},"label":"x","always":[1]})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.input));
    auto value = json::from_json<Sparse>(c.input);
    ASSERT_TRUE(value.ok()) << value.error().display();
    const std::string written = json::to_json(*value);
    EXPECT_EQ(written, c.expected);
    auto again = json::from_json<Sparse>(written);
    ASSERT_TRUE(again.ok()) << again.error().display();
    // The value read back from the written text must equal the first one, so leaving fields out
    // loses nothing.
    EXPECT_EQ(*again, *value);
  }
}

}  // namespace
}  // namespace jt

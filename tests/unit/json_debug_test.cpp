// Debug forms: records, wrappers, variants, optional values, lists, maps of
// JSON values, text, integers, booleans, JSON values; and the hook points.

#include <gtest/gtest.h>

#include <string>

#include "json/debug.hpp"
#include "json_test_types.hpp"

namespace jt {
namespace {

namespace json = qel::json;

// Runs debug_text into a fresh string so each row's rendering can be compared whole.
std::string text_form(std::string_view s) {
  std::string out;
  json::debug_text(out, s);
  return out;
}

TEST(JsonDebug, TextEscapes) {
  struct Row {
    std::string_view text;
    std::string_view rendered;
  };
  static constexpr Row kRows[] = {
      {"line\nand \"quote\"", R"("line\nand \"quote\"")"},
      {"it's", R"("it's")"},
      {std::string_view("\0\t\r\\", 4), R"("\0\t\r\\")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\x01\x1f", R"("\u{1}\u{1f}")"},
      {" ~", R"(" ~")"},
      {"", R"("")"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},  // printable non-ASCII as is
      {"e\xcc\x81", R"("e\u{301}")"},                                  // combining mark
      {"\xc2\xa0\xc2\xad\xe2\x80\x8b\xe2\x80\xa8", R"("\u{a0}\u{ad}\u{200b}\u{2028}")"},
      {"\xcd\xb8", R"("\u{378}")"},                                    // unassigned
      {"\xef\xb8\x8f", R"("\u{fe0f}")"},
      {"a\xff" "b", R"("a\u{fffd}b")"},                               // not UTF-8
  };
  for (const auto& row : kRows) EXPECT_EQ(text_form(row.text), row.rendered);
  // ASCII: exactly the blank to the tilde is printable.
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_EQ(json::is_printable(c), c >= 0x20 && c <= 0x7e) << int(c);
  // U+301 is a combining mark and counts as grapheme-extending, so it is escaped after "e" rather
  // than joined to it; U+2FF just below it does not count.
  EXPECT_TRUE(json::is_grapheme_extend(0x301));
  EXPECT_FALSE(json::is_grapheme_extend(0x2FF));
  EXPECT_FALSE(json::is_grapheme_extend('e'));
}

// Every field kind at its default value, to show records print all fields even when they are
// empty.
struct Empty {
  std::optional<std::string> note;
  std::vector<std::uint32_t> items;
  std::string text;
  bool flag = false;
  std::int64_t delta = 0;
  double ratio = 0;
  std::map<std::string, json::BufferedValue> extra;
};
constexpr auto describe_json(json::tag<Empty>) {
  // extra is marked to take unknown keys, so keys the record does not declare are collected there
  // rather than rejected.
  return json::record<Empty>("Empty", json::field("note", &Empty::note), json::field("items", &Empty::items),
                             json::field("text", &Empty::text), json::field("flag", &Empty::flag),
                             json::field("delta", &Empty::delta), json::field("ratio", &Empty::ratio),
                             json::field("extra", &Empty::extra).unknown_keys());
}

TEST(JsonDebug, RecordsShowEveryField) {
  Empty e;
  EXPECT_EQ(json::debug_string(e),
            R"(Empty { note: None, items: [], text: "", flag: false, delta: 0, ratio: 0.0, extra: {} })");
  auto read = json::from_json<Empty>(
      R"({"b":{"y":[1,2.5,"s"],"x":null},"a":true,"note":"n","items":[1,2],"text":"","flag":true,"delta":-5,"ratio":1e16})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(json::debug_string(*read),
            R"(Empty { note: Some("n"), items: [1, 2], text: "", flag: true, delta: -5, ratio: 1e16, )"
            R"(extra: {"a": Bool(true), "b": Object {"x": Null, "y": Array [Number(1), Number(2.5), String("s")]}} })");
}

TEST(JsonDebug, WrappersVariantsAndValues) {
  // The padded input " core " prints as Team("core").
  EXPECT_EQ(json::debug_string(*json::from_json<Team>(R"(" core ")")), R"(Team("core"))");
  EXPECT_EQ(json::debug_string(SourceIndex{3}), "SourceIndex(3)");
  EXPECT_EQ(json::debug_string(std::optional<SourceIndex>{}), "None");
  // The largest 64-bit unsigned value prints in full inside both wrappers.
  EXPECT_EQ(json::debug_string(std::optional<SourceIndex>{SourceIndex{18446744073709551615ULL}}),
            "Some(SourceIndex(18446744073709551615))");
  EXPECT_EQ(json::debug_string(std::vector<bool>{}), "[]");
  EXPECT_EQ(json::debug_string(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(json::debug_string(MoveTarget{Before{TaskId{"t1"}}}), R"(Before { task_id: TaskId("t1") })");
  EXPECT_EQ(json::debug_string(MoveTarget{Head{}}), "Head");
  // Object keys print sorted. 1.0 keeps its fraction, 1e2 prints as 100.0, and integers print
  // without one.
  EXPECT_EQ(json::debug_string(*json::parse(R"([null,true,1,-1,1.0,1e2,"x\n",{"b":1,"a":[]}])")),
            R"(Array [Null, Bool(true), Number(1), Number(-1), Number(1.0), Number(100.0), String("x\n"), )"
            R"(Object {"a": Array [], "b": Number(1)}])");
  EXPECT_EQ(json::debug_string(std::map<std::string, std::uint32_t>{{"b", 2}, {"a", 1}}), R"({"a": 1, "b": 2})");
}

// A type gives its own debug form by a function next to it, or in its description.
struct Secret {
  std::string bytes;
};
// A free json_debug beside the type replaces its debug form, so the stored bytes never appear.
void json_debug(std::string& out, const Secret&) { out += "Secret([REDACTED])"; }

struct Stamp {
  std::string text;
  static json::RuleResult<Stamp> parse(std::string s) { return Stamp{std::move(s)}; }
};
void stamp_debug(std::string& out, const Stamp& s) {
  out += "Stamp(";
  out += s.text;
  out += ')';
}
constexpr auto describe_json(json::tag<Stamp>) {
  // debug_as hands the description's debug form to stamp_debug, which prints the stored text
  // unquoted.
  return json::checked<Stamp>("Stamp", &Stamp::parse, &Stamp::text).debug_as(&stamp_debug);
}

struct Holder {
  Secret secret;
  Stamp at;
};
constexpr auto describe_json(json::tag<Holder>) {
  // not_on_wire leaves secret out of the encoded output, yet it still appears in the debug form
  // through its own json_debug.
  return json::record<Holder>("Holder", json::field("secret", &Holder::secret).not_on_wire(),
                              json::field("at", &Holder::at));
}

TEST(JsonDebug, CustomForms) {
  auto h = json::from_json<Holder>(R"({"at":"2025-03-04T05:06:07Z","secret":"x"})");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(json::debug_string(*h), "Holder { secret: Secret([REDACTED]), at: Stamp(2025-03-04T05:06:07Z) }");
  EXPECT_EQ(json::to_json(*h), R"({"at":"2025-03-04T05:06:07Z"})");
}

TEST(JsonDebug, Floats) {
  struct Row {
    double value;
    std::string_view rendered;
  };
  // 1e16 switches to exponent form while 1e15 prints in full with ".0". 1e-4 stays decimal while
  // 1.5e-5 switches. Negative zero keeps its sign.
  static constexpr Row kRows[] = {{1.0, "1.0"},     {0.0, "0.0"},       {-0.0, "-0.0"},  {1e16, "1e16"},
                                  {1e15, "1000000000000000.0"}, {1.5e-5, "1.5e-5"}, {1e-4, "0.0001"}, {0.1, "0.1"}};
  for (const auto& row : kRows) {
    std::string out;
    json::debug_float(out, row.value);
    EXPECT_EQ(out, row.rendered);
  }
}

}  // namespace
}  // namespace jt
